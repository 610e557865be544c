/*
 * Follows documents from creation through caching, backup and reopening to closing, with the
 * user's folders and backup settings redirected for each test. The cache tests store a result
 * under the document's current identity and look it up again after a change, which shows what
 * makes a stored result stop answering. Opening a file and initializeDocument() are separate steps
 * here, and the second does the clean-up and the backup. Process-wide state, such as the
 * environment, the settings and the application version, is changed through scope objects that put
 * it back.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "app/ApplicationDelegate.h"
#include "app/Document.h"
#include "debts/ManagedAccountObject.h"
#include "platform/Settings.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;

namespace {

// Points the user's cache and data folders into a temporary folder for a test's lifetime.
class PrivateUserFolders {
public:
    PrivateUserFolders() {
        for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            // The old value has to be read before the next line overwrites it.
            saved_.emplace_back(name, qgetenv(name));
            qputenv(name, QFile::encodeName(dir_.filePath(QString::fromLatin1(name))));
        }
    }
    // Runs before the members are destroyed, so the variables stop pointing into the temporary
    // folder before it is deleted.
    ~PrivateUserFolders() {
        for (const auto& [name, value] : saved_) {
            // qgetenv() gives an empty array for an unset variable as well as for an empty one.
            // Both end up unset, and the XDG rules treat the two alike.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // A copy would restore the environment a second time, possibly while the first object is still
    // in use.
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

class LifecycleTest : public ::testing::Test {
protected:
    // First of the members, so that the cache and data folders are redirected before the builder
    // makes a document. It is also destroyed last, after that document.
    PrivateUserFolders folders;
    QTemporaryDir backups;
    // Reads backups.path() while it is constructed, so the temporary folder must be declared above
    // it.
    SettingsOverride backupRoot{QStringLiteral("backupDirectory"), backups.path()};
    // With 0, initializeDocument() makes no backup, which keeps the tests' backup lists under
    // their own control.
    SettingsOverride frequency{QStringLiteral("backupFrequency"), 0};
    test::DocumentBuilder builder;
    Document& doc() { return builder.document(); }

    // Storing and looking up share these options, so a miss must come from the identity, the order
    // or the version.
    ValueMap cacheOptions{{QStringLiteral("useCachedReports"), Value(true)},
                          {QStringLiteral("payoffOutOfOrder"), Value(false)},
                          {QStringLiteral("mapEventDateToIncome"), Value(false)}};
    // Stores a run of order 1 for the document as it is now; false when nothing was stored.
    bool cacheRun(Document& d, int order = 1) {
        ReportRows rows(1);
        rows[0].event = QStringLiteral("Salary");
        return d.reportCache().store(d.runCacheIdentity(), order, cacheOptions, std::nullopt,
                                     {rows, std::nullopt, std::nullopt},
                                     ApplicationDelegate::applicationVersion());
    }
    // Tells only whether an entry answers; the rows in it are not compared.
    bool cacheHits(Document& d, int order = 1) {
        return d.reportCache()
            .lookup(d.runCacheIdentity(), order, cacheOptions, std::nullopt,
                    ApplicationDelegate::applicationVersion())
            .has_value();
    }
    qsizetype cachedFiles(Document& d) {
        // The name pattern starts with the document's identifier, so files of other documents in
        // the same folder are not counted.
        return QDir(d.cachedReportsFolder())
            .entryList({d.documentIdentifier() + QStringLiteral(".*.rpt")}, QDir::Files)
            .size();
    }
};

} // namespace

TEST_F(LifecycleTest, ANewDocumentHasItsBankAccountAndNothingToUndo) {
    auto fresh = Document::makeNewDocument();
    const std::vector<ManagedObject*> accounts =
        fresh->managedObjectContext()->fetch(QStringLiteral("Account"));
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->valueForKey(QStringLiteral("name")), Value("Default Bank Account"));
    EXPECT_EQ(accounts[0]->valueForKey(QStringLiteral("order")), Value(0));
    // The generic record must really be an account object, since primaryEnvelope() is not part of
    // the generic interface.
    auto* account = dynamic_cast<ManagedAccountObject*>(accounts[0]);
    ASSERT_NE(account, nullptr);
    EXPECT_NE(account->primaryEnvelope(), nullptr);
    EXPECT_EQ(fresh->metadataValueForKey(QStringLiteral("version")), Value(13));
    EXPECT_EQ(fresh->metadataValueForKey(QStringLiteral("includedReportRows")).toMap().size(), 7u);
    EXPECT_FALSE(QUuid::fromString(fresh->documentIdentifier()).isNull());
    // The account was inserted by the document itself, so the user must not be able to undo it
    // away or be asked to save it.
    EXPECT_FALSE(fresh->undoManager()->canUndo());
    EXPECT_FALSE(fresh->isDocumentEdited());
    EXPECT_TRUE(fresh->isUntitled());

    // Saved and opened again: the account, the settings and the identity travel with the file.
    const QString path = builder.pathFor(QStringLiteral("New.der3"));
    const QString identifier = fresh->documentIdentifier();
    ASSERT_FALSE(fresh->saveTo(path));
    // Lets go of the file first: the opening below is for writing, and only one document may hold
    // a file that way.
    fresh.reset();
    auto reopened = Document::open(path);
    ASSERT_EQ(reopened->managedObjectContext()->fetch(QStringLiteral("Account")).size(), 1u);
    EXPECT_EQ(reopened->metadataValueForKey(QStringLiteral("version")), Value(13));
    EXPECT_EQ(reopened->documentIdentifier(), identifier);
}

TEST_F(LifecycleTest, CachedResultsAnswerOnlyForTheSavedContentTheyCameFrom) {
    ManagedObject* checking = builder.add("Account", {{"name", "Checking"}});
    ManagedObject* savings = builder.add("Account", {{"name", "Savings"}});
    builder.save();
    const QString identifier = doc().documentIdentifier();
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The changes run in this order on one document, each starting from the state the previous one
    // saved. The delete takes savings, so checking is still there for the backup part below.
    const Change changes[] = {
        {"an edit", [&] { checking->setValueForKey(QStringLiteral("name"), Value("Main")); }},
        {"an insert", [&] { doc().managedObjectContext()->insertNewObject(QStringLiteral("Account")); }},
        {"a delete", [&] { doc().managedObjectContext()->deleteObject(savings); }},
    };
    for (const Change& change : changes) {
        ASSERT_TRUE(cacheRun(doc())) << change.what;
        EXPECT_TRUE(cacheHits(doc())) << change.what;
        const QString token = doc().contentToken();
        change.make();
        // Brings the context up to date with the change before the cache is asked.
        doc().managedObjectContext()->processPendingChanges();
        // The stored file still exists at this point; it merely no longer answers. It is removed
        // by the save that follows, which also gives the document a new content token.
        EXPECT_FALSE(cacheHits(doc())) << change.what << ", unsaved";
        EXPECT_FALSE(cacheRun(doc())) << "a copy with unsaved changes is not cached";
        ASSERT_FALSE(doc().save()) << change.what;
        EXPECT_NE(doc().contentToken(), token) << change.what;
        EXPECT_EQ(cachedFiles(doc()), 0) << change.what << ": the stale results are removed";
        EXPECT_FALSE(cacheHits(doc())) << change.what << ", saved";
    }
    EXPECT_EQ(doc().documentIdentifier(), identifier);

    // Settings alone change no record: the results stay and answer.
    ASSERT_TRUE(cacheRun(doc()));
    const QString token = doc().contentToken();
    doc().setMetadataValue(Value("ledger"), QStringLiteral("lastTab"));
    ASSERT_FALSE(doc().save());
    // The settings live in a record of the file too, but saving them does not renew the content
    // token, so results computed from the other records stay valid.
    EXPECT_EQ(doc().contentToken(), token);
    EXPECT_TRUE(cacheHits(doc()));

    // A backup of an older state shares the identifier but never the newer results.
    ASSERT_TRUE(doc().backupFile().succeeded());
    const QString backup =
        QDir(Backups::backupFolder(doc().filePath(), identifier)).filePath(doc().backUps().front());
    checking->setValueForKey(QStringLiteral("name"), Value("Checking again"));
    ASSERT_FALSE(doc().save());
    // Stored under the token of the save just made. The backup has the same identifier but the
    // older token, so it misses where the current document hits.
    ASSERT_TRUE(cacheRun(doc()));
    auto restored = Document::open(backup, Document::OpenMode::ReadOnly);
    EXPECT_EQ(restored->documentIdentifier(), identifier);
    EXPECT_FALSE(cacheHits(*restored));
    EXPECT_TRUE(cacheHits(doc()));

    // Two documents of one file name never share an entry.
    QTemporaryDir a;
    QTemporaryDir b;
    // The same file name in two folders: only the first gets an entry, so a hit for the second
    // would mean that entries are found by name.
    auto first = Document::create(a.filePath(QStringLiteral("Budget.der3")));
    auto second = Document::create(b.filePath(QStringLiteral("Budget.der3")));
    ASSERT_FALSE(first->save());
    ASSERT_FALSE(second->save());
    ASSERT_TRUE(cacheRun(*first));
    EXPECT_TRUE(cacheHits(*first));
    EXPECT_FALSE(cacheHits(*second));
}

TEST_F(LifecycleTest, TheOpeningDropsSearchTextsAndTheResultsOfAnotherVersion) {
    const QString oldVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0"));
    // Runs on every way out, including the early return of a failed ASSERT, so that later tests
    // see the old version again.
    const auto restoreVersion = ScopeExit([&]() noexcept {
        QCoreApplication::setApplicationVersion(oldVersion);
        Settings::shared().removeValue(QStringLiteral("appVersion"));
    });
    // With no stored version, the first opening below looks like one after a change of version.
    Settings::shared().removeValue(QStringLiteral("appVersion"));
    builder.add("Account", {{"name", "Checking"}});
    doc().setMetadataValueForKeyPath({"dateFilterDictionary", "transactionFilter", "searchFilter"},
                                     Value("rent"));
    // The one filter here that is not a search text; it must survive the clean-up that removes the
    // other three.
    doc().setMetadataValueForKeyPath({"dateFilterDictionary", "transactionFilter", "rangeFilter"}, Value(30));
    doc().setMetadataValue(Value("visa"), QStringLiteral("paymentPlanSearchFilter"));
    doc().setMetadataValue(Value("x"), QStringLiteral("searchTransactionFilter"));
    builder.save();
    ASSERT_TRUE(cacheRun(doc(), 1));
    // Two runs of different order give two files, so a count of 0 later shows that all of the
    // document's results go, not just one.
    ASSERT_TRUE(cacheRun(doc(), 7));

    // First opening under version 2.0: the version is stored and the results go, once.
    Document& opened = builder.reopen();
    opened.initializeDocument();
    EXPECT_EQ(Settings::shared().stringValue(QStringLiteral("appVersion")), QStringLiteral("2.0"));
    EXPECT_EQ(cachedFiles(opened), 0);
    EXPECT_TRUE(opened.metadataValueForKeyPath({"dateFilterDictionary", "transactionFilter", "searchFilter"})
                    .isNull());
    EXPECT_EQ(opened.metadataValueForKeyPath({"dateFilterDictionary", "transactionFilter", "rangeFilter"}),
              Value(30));
    EXPECT_TRUE(opened.metadataValueForKey(QStringLiteral("paymentPlanSearchFilter")).isNull());
    EXPECT_TRUE(opened.metadataValueForKey(QStringLiteral("searchTransactionFilter")).isNull());
    // Stored after the version was recorded, so the next opening finds the same version and must
    // leave it alone.
    ASSERT_TRUE(cacheRun(opened));
    Document& again = builder.reopen();
    again.initializeDocument();
    EXPECT_EQ(cachedFiles(again), 1) << "same version: kept";
    EXPECT_TRUE(cacheHits(again));

    // The opening makes the backup its frequency asks for.
    const SettingsOverride weekly(QStringLiteral("backupFrequency"), 3);
    Document& third = builder.reopen();
    // Still empty after two initializations with frequency 0, so the single backup below comes
    // from the third one.
    EXPECT_TRUE(third.backUps().isEmpty());
    third.initializeDocument();
    EXPECT_EQ(third.backUps().size(), 1);
}

TEST_F(LifecycleTest, FlagsWindowPositionAndOptionLists) {
    std::vector<std::pair<QString, bool>> heard;
    doc().addFlagListener([&](const QString& key, bool value) { heard.emplace_back(key, value); });
    EXPECT_EQ(doc().paymentPlanFilter(), 99);
    EXPECT_FALSE(doc().autosizing());
    EXPECT_FALSE(doc().lockedMetadata());

    doc().recordWindowTopLeft(QPoint(10, 20));
    EXPECT_EQ(doc().metadataValueForKey(QStringLiteral("upperLeftPoint")), Value("{10, 20}"));
    doc().setAutosizing(true);
    // While autosizing is on, the window moves because of the program and not the user, so this
    // position is not recorded.
    doc().recordWindowTopLeft(QPoint(30, 40));
    doc().setAutosizing(false);
    {
        // Sets the flag for the length of the scope and clears it at the end. The position given
        // inside is ignored, so {10, 20} is still stored afterwards.
        const Document::MetadataLock locked(&doc());
        EXPECT_TRUE(doc().lockedMetadata());
        doc().recordWindowTopLeft(QPoint(50, 60));
    }
    EXPECT_FALSE(doc().lockedMetadata());
    EXPECT_EQ(doc().windowTopLeft(), QPoint(10, 20));
    const std::vector<std::pair<QString, bool>> expected = {
        {"autosizing", true}, {"autosizing", false}, {"lockedMetadata", true}, {"lockedMetadata", false}};
    // Only the flags are reported to the listener; recording a position adds no entry.
    EXPECT_EQ(heard, expected);

    // A window on a screen to the left of the main one has a negative x, so the text form must
    // keep the sign.
    doc().recordWindowTopLeft(QPoint(-1200, 35));
    builder.save();
    EXPECT_EQ(builder.reopen().windowTopLeft(), QPoint(-1200, 35));
    // An empty text, a single number, letters and missing braces: each gives no point at all
    // rather than a partly read one.
    for (const char* bad : {"", "{10}", "{a, b}", "10, 20"}) {
        doc().setMetadataValue(Value(bad), QStringLiteral("upperLeftPoint"));
        EXPECT_FALSE(builder.document().windowTopLeft()) << bad;
    }

    // The lists are compared in order, so moving an entry fails here as much as renaming one.
    EXPECT_EQ(Document::compounding(), (QStringList{"monthly", "annually", "daily", "continuously"}));
    EXPECT_EQ(Document::compositions(), (QStringList{"sum of", "lesser of", "greater of"}));
    EXPECT_EQ(Document::ordering(),
              (QStringList{"lowest interest rate first", "greatest interest rate first",
                           "lowest balance first", "greatest balance first", "user defined"}));
}

TEST_F(LifecycleTest, ClosingStopsTheWorkersFirstAndEndsTheLifetime) {
    auto d = Document::create(builder.pathFor(QStringLiteral("Closing.der3")));
    Context* context = d->managedObjectContext();
    std::vector<int> stopped;
    d->addCloseHandler([&] {
        // Still open while its workers stop.
        EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(context), d.get());
        stopped.push_back(1);
    });
    // Sits between the two others, so that {1, 2} shows both the removal and that the rest keep
    // their order.
    const std::uint64_t removed = d->addCloseHandler([&] { stopped.push_back(99); });
    d->addCloseHandler([&] { stopped.push_back(2); });
    d->removeCloseHandler(removed);
    // A weak pointer does not prolong the lifetime; code that outlives the document can test it to
    // learn that the document has closed.
    const std::weak_ptr<const void> lifetime = d->lifetime();
    EXPECT_FALSE(lifetime.expired());
    d->close();
    EXPECT_EQ(stopped, (std::vector<int>{1, 2}));
    EXPECT_TRUE(d->isClosed());
    EXPECT_TRUE(lifetime.expired());
    EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(context), nullptr);
    d.reset();
    EXPECT_EQ(stopped.size(), 2u) << "destroying a closed document closes nothing again";

    // Timed calls bound to a document run only while it is open.
    auto timed = Document::makeUntitled();
    int ran = 0;
    timed->performAfterDelay(20, [&] { ++ran; });
    timed->performAfterDelay(20, [&] { ++ran; });
    QCoreApplication::processEvents();
    // Closes with both calls still pending, which must cancel them.
    timed->close();
    timed.reset();
    auto open = Document::makeUntitled();
    open->performAfterDelay(20, [&] { ran += 10; });
    QElapsedTimer waited;
    waited.start();
    // Waits 100 ms for calls due after 20 ms, long enough for a surviving one to fire. The open
    // document's call gives 10; each cancelled call that still ran would add 1.
    while (waited.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, 10);

    // Destroying an open document closes it.
    bool closed = false;
    auto other = Document::makeUntitled();
    other->addCloseHandler([&] { closed = true; });
    other.reset();
    EXPECT_TRUE(closed);
}

TEST_F(LifecycleTest, LaunchRegistersTheFoldersOfTheSupportFolder) {
    // Works out its folders from the environment, which the fixture has already redirected.
    ApplicationDelegate::shared().registerDefaults();
    const QString support = ApplicationDelegate::applicationSupportFolder();
    EXPECT_TRUE(support.startsWith(folders.path())) << support.toStdString();
    EXPECT_TRUE(QFileInfo(support).isDir());
    // Registered defaults are kept apart from the values in force: the fixture overrides the
    // backup folder and sets the frequency to 0, yet the defaults read here are the support
    // folder's and 3.
    EXPECT_EQ(Settings::shared().registeredDefault(QStringLiteral("backupDirectory")).toString(),
              QDir(support).filePath(QStringLiteral("backups")));
    EXPECT_EQ(Settings::shared().registeredDefault(QStringLiteral("receiptsDirectory")).toString(),
              QDir(support).filePath(QStringLiteral("Receipts")));
    EXPECT_EQ(Settings::shared().registeredDefault(QStringLiteral("backupFrequency")), QVariant(3));
    EXPECT_TRUE(QFileInfo(Document::makeUntitled()->cachedReportsFolder())
                    .absoluteFilePath()
                    .startsWith(folders.path()));
}
