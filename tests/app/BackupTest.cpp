/*
 * Exercises document backups against real files in temporary folders: how they are named and
 * placed, when one is due, what it holds and what deletion leaves behind. The fixture tests share
 * a stopped clock, a private backup root and a builder's document, so names and due dates come out
 * the same on every run. Contents are judged by opening the backup again and reading its records.
 * Two tests run saves and backups on separate threads and accept only record counts that fit whole
 * saves. Settings overrides nest by scope: an inner one wins until its block ends, then the
 * fixture's value counts again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Backups.h"
#include "app/Document.h"
#include "platform/Settings.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/StoreError.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"

using namespace vz;

namespace {

const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0), QTimeZone::utc());

// The accounts of a document file, opened read-only as a user would open a backup.
QStringList accountNames(const QString& path) {
    auto doc = Document::open(path, Document::OpenMode::ReadOnly);
    QStringList names;
    // The dereference relies on every account having a name.
    for (ManagedObject* account : doc->managedObjectContext()->fetch(QStringLiteral("Account")))
        names.append(*account->valueForKey(QStringLiteral("name")).toString());
    // Sorted so that callers can compare with a literal list whatever order the fetch gives.
    names.sort();
    return names;
}

// ReadWrite opens the file without truncating it, so only its time changes. A failed ASSERT
// returns from this helper alone; the calling test carries on, marked as failed.
void setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Member order matters: the backup root's path is built from the temporary folder, so that folder
// must be declared first. Destruction runs backwards, which ends the overrides before the folder
// is removed.
class BackupTest : public ::testing::Test {
protected:
    test::FixedClock clock{Instant::fromQDateTime(kNow)};
    QTemporaryDir root;
    SettingsOverride backupRoot{QStringLiteral("backupDirectory"), root.filePath(QStringLiteral("backups"))};
    // 3 is the weekly setting: a backup eight days old makes a new one due, one six days old does
    // not.
    SettingsOverride frequency{QStringLiteral("backupFrequency"), 3};
    test::DocumentBuilder builder;
    Document& doc() { return builder.document(); }
    QString folder() { return Backups::backupFolder(builder.path(), doc().documentIdentifier()); }
    // A backup file of the document dated `when`, modified then.
    void plantBackup(const QDateTime& when) {
        ASSERT_TRUE(QDir().mkpath(folder()));
        const QString file = QDir(folder()).filePath(Backups::backupFileName(builder.path(), when));
        QFile::copy(builder.path(), file);
        // Must follow the copy, which leaves the new file with a time of its own. File name and
        // modification time then agree on the backup's age.
        setModified(file, when);
    }
};

} // namespace

TEST_F(BackupTest, ABackupIsAValidDocumentThatOpens) {
    builder.add("Account", {{"name", "Checking"}});
    builder.add("Account", {{"name", "Savings"}});
    builder.save();
    const Backups::Result result = doc().backupFile();
    ASSERT_TRUE(result.succeeded()) << result.error.toStdString();
    EXPECT_EQ(QFileInfo(result.file).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    // The folder is the document's name, a blank and the first eight characters of its identifier,
    // which keeps documents of the same name apart.
    EXPECT_EQ(QFileInfo(folder()).fileName(),
              QStringLiteral("Test Document ") + doc().documentIdentifier().left(8));
    EXPECT_EQ(QFileInfo(result.file).fileName(),
              QStringLiteral("Test Document-2026-06-15 12-00-00 +0000.vedazaz"));
    EXPECT_EQ(doc().backUps(), QStringList{QFileInfo(result.file).fileName()});
    EXPECT_EQ(accountNames(result.file), (QStringList{"Checking", "Savings"}));
    // The backup leaves the open document's file as it was: the next save goes through.
    builder.add("Account", {{"name", "Cash"}});
    builder.save();
    // A second backup in the same second gets its own name.
    const Backups::Result second = doc().backupFile();
    ASSERT_TRUE(second.succeeded());
    // The clock stands still, so both backups ask for the same name; the later one gets " 2"
    // before the extension.
    EXPECT_EQ(QFileInfo(second.file).fileName(),
              QStringLiteral("Test Document-2026-06-15 12-00-00 +0000 2.vedazaz"));
    EXPECT_EQ(accountNames(second.file), (QStringList{"Cash", "Checking", "Savings"}));
    // The first backup still holds its two accounts, so the second neither replaced nor changed
    // it.
    EXPECT_EQ(accountNames(result.file).size(), 2);
}

TEST(BackupWhileSaving, EveryBackupIsOneCommittedSave) {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Item", "ManagedVedazazObject").attribute("name", T::String).attribute("blob", T::Binary);
    const std::unique_ptr<const ManagedObjectModel> model = b.build();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Busy.der3"));
    // The returned store is released at once; the writer thread opens its own on the finished
    // file.
    SqliteStore::create(path, *model).reset();

    // Each save is larger than the engine's page cache, so it writes into the file well
    // before its commit: a plain copy would catch half a save.
    constexpr int kBatch = 1000;
    // Each batch carries 1000 blobs of 4096 bytes, about 4 MB, so the file ends with 6000 items
    // and some 24 MB.
    constexpr int kBatches = 6;
    std::atomic<bool> writing{true};
    std::atomic<int> lockedSaves{0};
    std::thread writer([&] {
        auto store = SqliteStore::open(path, *model);
        // Runs on across batches, giving ids 1 to 6000 without repeats.
        std::int64_t next = 1;
        for (int batch = 0; batch < kBatches; ++batch) {
            StoreChangeSet changes;
            for (int i = 0; i < kBatch; ++i, ++next)
                changes.inserted.push_back(
                    {"Item",
                     ObjectId{next},
                     {{"name", Value(QStringLiteral("item %1").arg(next))},
                      {"blob", Value(QByteArray(4096, static_cast<char>('a' + batch)))}},
                     {}});
            // Repeats the same change set, ids included, until it commits; this relies on a locked
            // save having inserted nothing. Errors other than Locked are not retried.
            for (;;) {
                try {
                    store->save(changes);
                    break;
                } catch (const StoreError& e) {
                    // A backup's read may hold the commit off past the store's short wait.
                    if (e.code() != StoreError::Code::Locked) throw;
                    ++lockedSaves;
                }
            }
        }
        writing = false;
    });
    int backups = 0;
    std::vector<std::size_t> counts;
    // The second condition guarantees one backup even if the writer finishes before this loop
    // starts.
    while (writing || backups == 0) {
        const QString copy = dir.filePath(QStringLiteral("copy %1.der3").arg(backups++));
        try {
            SqliteStore::backUp(path, copy);
            auto store = SqliteStore::open(copy, *model, SqliteStore::OpenMode::ReadOnly);
            std::size_t items = 0;
            store->loadRecords([&](LoadedRecord&) { ++items; }); // every row's check value holds
            counts.push_back(items);
        } catch (const StoreError& e) {
            // Noted rather than rethrown: an exception leaving the test here would destroy the
            // writer thread unjoined, which terminates the program.
            ADD_FAILURE() << "backup " << backups << ": " << e.message().toStdString();
        }
        // The store opened on the copy went out of scope with the try block, so the file is closed
        // by now.
        QFile::remove(copy);
    }
    writer.join();
    // Whole saves give 0, 1000, 2000 and so on up to 6000; 2400 would leave 400 and betray a
    // half-written batch. Zero is valid, for a backup taken before the first commit.
    for (std::size_t items : counts)
        EXPECT_EQ(items % kBatch, 0u) << "a backup holds part of a save: " << items;
    EXPECT_GT(backups, 1);
    // Some backups were taken between the first save and the last.
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(),
                            [](std::size_t n) { return n > 0 && n < kBatch * kBatches; }));
    // Reported, not asserted, because the number depends on how the threads happen to interleave.
    RecordProperty("lockedSaves", lockedSaves.load());
    // Nothing of the copies is left beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("partial")).size(),
              0);
}

TEST_F(BackupTest, ABackupTakenWhileTheDocumentSavesOpensWithWholeSaves) {
    builder.save();
    // Path and identifier are fetched before the thread starts, so the backups work from the file
    // alone and never touch the document being edited.
    const QString path = builder.path();
    const QString identifier = doc().documentIdentifier();
    const qsizetype before = accountNames(path).size();
    // Each save is larger than the engine's page cache, so it writes into the file before
    // its commit.
    constexpr int kBatch = 300;
    constexpr int kBatches = 4;
    std::atomic<bool> saving{true};
    // Neither this list nor the failure text is locked: the backup thread alone uses them until
    // join, and the test reads them afterwards.
    std::vector<QString> kept; // one backup per state of the file seen
    QString failure;
    std::thread backups([&] {
        // No file has size -1, so the first backup is always kept.
        qint64 lastSize = -1;
        while (saving || kept.empty()) {
            const Backups::Result r = Backups::backupFromPath(path, identifier);
            if (!r.succeeded()) {
                failure = r.error;
                return;
            }
            const qint64 size = QFileInfo(r.file).size();
            // Size stands in for the state of the file: each batch adds about 3 MB, so an equal
            // size is taken as the same state and the duplicate is dropped. That keeps few files
            // to open at the end.
            if (size == lastSize) {
                QFile::remove(r.file);
            } else {
                kept.push_back(r.file);
                lastSize = size;
            }
        }
    });
    const QString filler(10000, QLatin1Char('x'));
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kBatch; ++i)
            builder.add("Account", {{"name", QStringLiteral("%1 %2").arg(batch * kBatch + i).arg(filler)}});
        // A backup's read may hold the commit off past the store's short wait: save again.
        std::optional<Error> error = doc().save();
        // An empty optional means the save succeeded. After the first try up to 100 more follow,
        // so a lock that never clears fails the test instead of hanging it.
        for (int attempt = 0; error && attempt < 100; ++attempt)
            error = doc().save();
        ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    }
    saving = false;
    backups.join();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    std::vector<qsizetype> counts;
    for (const QString& file : kept) {
        SCOPED_TRACE(file.toStdString());
        // Taking off the accounts present at the start leaves multiples of 300, from 0 to 1200.
        const qsizetype accounts = accountNames(file).size() - before; // opened as a document
        EXPECT_EQ(accounts % kBatch, 0) << "a backup holds part of a save: " << accounts;
        counts.push_back(accounts);
    }
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](qsizetype n) {
        return n > 0 && n < kBatch * kBatches;
    })) << "no backup was taken between the first save and the last";
}

TEST_F(BackupTest, OpeningBacksUpAtTheChosenFrequency) {
    builder.save();
    const QDateTime midnight(QDate(2026, 6, 15), QTime(0, 0), QTimeZone::utc());
    struct Case {
        int frequency;
        std::optional<QDateTime> newest;
        bool backsUp;
    };
    // The clock says 15 June, noon. Daily (2) goes by calendar day, not by 24 hours: yesterday
    // 09:00 is 27 hours back, yet no backup is due. Monthly (4) makes one due for 15 May but not
    // for 17 May. Settings 0, 1 and 5 make none here even when no backup exists.
    const Case cases[] = {
        {3, midnight.addDays(-8), true},
        {3, midnight.addDays(-6), false},
        {3, std::nullopt, true},
        {2, midnight.addDays(-1).addSecs(9 * 3600), false}, // yesterday 09:00
        {2, midnight.addDays(-2).addSecs(9 * 3600), true},  // the day after
        {4, midnight.addDays(-31), true},
        {4, midnight.addDays(-29), false},
        {1, std::nullopt, false}, // backs up when saving instead
        {0, std::nullopt, false},
        {5, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Clears what the case before left; a backup it made would otherwise count as the newest.
        QDir(folder()).removeRecursively();
        if (c.newest) plantBackup(*c.newest);
        const SettingsOverride f(QStringLiteral("backupFrequency"), c.frequency);
        const qsizetype before = doc().backUps().size();
        EXPECT_EQ(doc().backupAccordingToFrequency(), c.backsUp) << c.frequency;
        EXPECT_EQ(doc().backUps().size(), before + (c.backsUp ? 1 : 0)) << c.frequency;
    }
    // Only backups count: a newer file of another kind in the folder does not hold one off.
    QDir(folder()).removeRecursively();
    plantBackup(midnight.addDays(-8));
    const QString notes = QDir(folder()).filePath(QStringLiteral("notes.txt"));
    QFile(notes).open(QIODevice::WriteOnly);
    // Newer than the planted backup, so if it counted, the weekly setting would find nothing due.
    setModified(notes, midnight);
    EXPECT_TRUE(doc().backupAccordingToFrequency());
}

TEST_F(BackupTest, NewDocumentsAndNamesThatCouldClash) {
    auto untitled = Document::makeNewDocument();
    EXPECT_FALSE(untitled->backupAccordingToFrequency());
    EXPECT_TRUE(untitled->backUps().isEmpty());
    EXPECT_FALSE(untitled->backupFile().succeeded());

    // Two documents of one name in different folders keep their backups apart: each gets its
    // own on the same day.
    QTemporaryDir a;
    QTemporaryDir b;
    auto first = Document::create(a.filePath(QStringLiteral("Budget.der3")));
    auto second = Document::create(b.filePath(QStringLiteral("Budget.der3")));
    // save() gives back an error or nothing, so false is success.
    ASSERT_FALSE(first->save());
    ASSERT_FALSE(second->save());
    EXPECT_TRUE(first->backupAccordingToFrequency());
    EXPECT_TRUE(second->backupAccordingToFrequency());
    EXPECT_EQ(first->backUps().size(), 1);
    EXPECT_EQ(second->backUps().size(), 1);
    EXPECT_FALSE(first->backupAccordingToFrequency()) << "one a week";

    // A name of dots backs up inside the root, never into it or its parent.
    auto dots = Document::create(a.filePath(QStringLiteral("...der3")));
    ASSERT_FALSE(dots->save());
    const Backups::Result result = dots->backupFile();
    ASSERT_TRUE(result.succeeded()) << result.error.toStdString();
    const QDir backups(Backups::backupRoot());
    EXPECT_EQ(QFileInfo(result.folder).absolutePath(), backups.absolutePath());
    // Without its extension the file is named "..", which as a path means the parent folder; the
    // leading underscore makes it an ordinary name.
    EXPECT_TRUE(QFileInfo(result.folder).fileName().startsWith(QStringLiteral("_.. ")));

    // A long name of several-byte characters is cut to fit, never inside a character.
    const QString longName = QString(200, QChar(0x00E9)) + QStringLiteral(".der3");
    // 120 two-byte characters and the extension make 245 bytes, which a 255-byte limit on file
    // names admits. The backup's time stamp and longer extension add 34 bytes to the 240 of the
    // name, 274 in all, so the name has to be cut.
    auto longDoc = Document::create(a.filePath(longName.left(120) + QStringLiteral(".der3")));
    ASSERT_FALSE(longDoc->save());
    const Backups::Result cut = longDoc->backupFile();
    ASSERT_TRUE(cut.succeeded()) << cut.error.toStdString();
    for (const QString& name : {QFileInfo(cut.folder).fileName(), QFileInfo(cut.file).fileName()}) {
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    }
    EXPECT_TRUE(Backups::isBackupName(QFileInfo(cut.file).fileName(), longDoc->filePath()));
}

TEST_F(BackupTest, SavingBacksUpThePreviousFileWhenAsked) {
    builder.add("Account", {{"name", "Checking"}});
    builder.save();
    {
        const SettingsOverride everySave(QStringLiteral("backupFrequency"), 1);
        ASSERT_FALSE(doc().save());
        EXPECT_TRUE(doc().backUps().isEmpty()) << "nothing changed, nothing backed up";
        builder.add("Account", {{"name", "Savings"}});
        ASSERT_FALSE(doc().save());
        ASSERT_EQ(doc().backUps().size(), 1);
        // Only Checking is in it: the backup holds the file as it stood before this save wrote
        // Savings.
        EXPECT_EQ(accountNames(QDir(folder()).filePath(doc().backUps().front())), QStringList{"Checking"});
    }
    builder.add("Account", {{"name", "Cash"}});
    ASSERT_FALSE(doc().save());
    EXPECT_EQ(doc().backUps().size(), 1) << "weekly: not at saving";
}

TEST_F(BackupTest, AFailedBackupIsToldOnceAndTheSaveGoesOn) {
    // The backup root is a file: no folder can be made in it.
    const QString blocker = root.filePath(QStringLiteral("not a folder"));
    QFile(blocker).open(QIODevice::WriteOnly);
    const SettingsOverride rootIsFile(QStringLiteral("backupDirectory"), blocker);
    const SettingsOverride everySave(QStringLiteral("backupFrequency"), 1);
    std::vector<AlertRequest> alerts;
    doc().setAlertSink([&](const QString& title, const QString& message) {
        alerts.push_back({title, message});
    });
    builder.add("Account", {{"name", "Checking"}});
    builder.save();
    builder.add("Account", {{"name", "Savings"}});
    builder.save();
    // Two saves ran with the unusable root, yet one alert came.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Backup failed"));
    EXPECT_TRUE(alerts[0].message.contains(blocker)) << alerts[0].message.toStdString();
    EXPECT_EQ(accountNames(builder.path()).size(), 2);
}

TEST_F(BackupTest, DeletingBackupsRemovesOnlyBackupsAndTheFoldersItEmptied) {
    builder.save();
    ASSERT_TRUE(doc().backupFile().succeeded());
    ASSERT_TRUE(doc().backupFile().succeeded());
    auto other = Document::create(builder.pathFor(QStringLiteral("Other.der3")));
    ASSERT_FALSE(other->save());
    ASSERT_TRUE(other->backupFile().succeeded());
    const QString otherFolder = Backups::backupFolder(other->filePath(), other->documentIdentifier());
    const QString notes = QDir(otherFolder).filePath(QStringLiteral("notes.txt"));
    QFile(notes).open(QIODevice::WriteOnly);
    const QString emptyOfUser = QDir(Backups::backupRoot()).filePath(QStringLiteral("Mine 12345678"));
    ASSERT_TRUE(QDir().mkpath(emptyOfUser));

    // Counts files, not folders: two backups of the builder's document and one of the other.
    EXPECT_EQ(Backups::deleteAllBackups(Backups::backupRoot()), 3);
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_TRUE(QFileInfo::exists(notes));
    // The backup is gone but the user's notes remain, and so the folder stays.
    EXPECT_EQ(QDir(otherFolder).entryList(QDir::Files), QStringList{"notes.txt"});
    // Named like a backup folder, but it was empty before the deletion began, so it is left alone.
    EXPECT_TRUE(QFileInfo::exists(emptyOfUser)) << "not emptied here";
}
