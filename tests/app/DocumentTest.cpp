/*
 * Checks a document's settings, edited state, listeners and saving against a small three-entity
 * model. Several tests change the builder's document, save it and read it back through reopen(),
 * so that what is compared came from the file and not from memory. Others write records straight
 * through SqliteStore to get particular file contents, then open them as documents. save() and
 * saveTo() return an error or nothing, so success is asserted with ASSERT_FALSE and an expected
 * failure with EXPECT_TRUE.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/ApplicationDelegate.h"
#include "app/Document.h"
#include "model/DataModel.h"
#include "platform/Exception.h"
#include "platform/ValueArchive.h"
#include "platform/store/SqliteStore.h"
#include "support/DocumentBuilder.h"

using namespace vz;

namespace {

std::unique_ptr<const ManagedObjectModel> documentModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Budget", "ManagedVedazazObject").attribute("name", T::String).attribute("amount", T::Decimal);
    b.entity("MetaData", "ManagedVedazazObject").attribute("data", T::Binary);
    // The required memo gives the tests a record that cannot be saved: a Txn inserted without it
    // makes saveTo() fail.
    b.entity("Txn", "ManagedVedazazObject").attribute("memo", T::String, {}, EntityBuilder::kRequired);
    return b.build();
}

class DocumentTest : public ::testing::Test {
protected:
    // Declared before the builder, which is constructed from *model. Members are destroyed in
    // reverse order, so the model also outlives the builder and its document.
    std::unique_ptr<const ManagedObjectModel> model = documentModel();
    test::DocumentBuilder builder{*model};
    Document& doc() { return builder.document(); }
};

} // namespace

TEST_F(DocumentTest, NewDocumentMetadata) {
    EXPECT_EQ(doc().metadataValueForKey("version"), Value(13));
    const ValueMap& rows = doc().metadataValueForKey("includedReportRows").toMap();
    EXPECT_EQ(rows.size(), 7u);
    // Seven entries in all and these seven distinct keys found among them leave no room for an
    // unexpected one.
    for (const char* key : {"Account", "Debt", "Expense", "Budget", "Income", "Transfer", "dna"}) {
        ASSERT_EQ(rows.count(QString::fromLatin1(key)), 1u) << key;
        EXPECT_TRUE(rows.at(QString::fromLatin1(key)).toMap().empty());
    }
    EXPECT_EQ(doc().metadataValueForKey("rowLevelFiltration").type(), Value::Type::Map);
    // The default settings are in place by now, yet they count neither as an edit nor as something
    // to undo.
    EXPECT_FALSE(doc().isDocumentEdited());
    EXPECT_FALSE(doc().undoManager()->canUndo());
}

TEST_F(DocumentTest, MetadataTravelsWithTheFileExactly) {
    // 123456789 with exponent -4 is 12345.6789.
    const Decimal interest = Decimal::fromMantissaExponent(123456789, -4);
    // 31 significant digits, more than a double or a 64-bit integer can hold, so a detour through
    // either would show after reopening.
    const Decimal huge = *Decimal::fromString("-123456789012345678901234567890.5");
    const Day day = *Day::fromYmd(2009, 3, 5);
    // The last three digits are milliseconds; storing whole seconds would lose the 123.
    const Instant when = Instant::fromMSecsSinceEpoch(1236250000123);
    doc().setMetadataValue(interest, "paymentPlanTotalInterestPaid");
    doc().setMetadataValue(huge, "huge");
    doc().setMetadataValue(day, "paymentPlanPayOffDate");
    doc().setMetadataValue(when, "paymentPlanDate");
    // "Food" is given twice on purpose. The reopened value is compared with a set of two names in
    // another order, so neither duplicates nor order may matter.
    doc().setMetadataValue(Value::makeSet({"Food", "Rent", "Food"}), "ledgerExpandedBudgets");
    doc().setMetadataValue(ValueMap{{"rangeFilter", -1}, {"startDate", Day::never()}},
                           "dateFilterDictionary");
    // Set first so that the null on the next line has an entry to remove.
    doc().setMetadataValue(7, "gone");
    doc().setMetadataValue(Value(), "gone"); // null removes
    EXPECT_TRUE(doc().metadataValueForKey("gone").isNull());
    EXPECT_FALSE(doc().isDocumentEdited()); // metadata alone does not mark the document
    EXPECT_FALSE(doc().undoManager()->canUndo());
    ASSERT_FALSE(doc().save());
    EXPECT_FALSE(doc().undoManager()->canUndo()); // writing it back is no undoable step

    Document& reopened = builder.reopen();
    const Value total = reopened.metadataValueForKey("paymentPlanTotalInterestPaid");
    // Stops here if the number came back as another type, before toDecimal() is dereferenced.
    ASSERT_EQ(total.type(), Value::Type::Decimal);
    EXPECT_EQ(total.toDecimal()->rawLow(), interest.rawLow()); // exactly as held
    EXPECT_EQ(total.toDecimal()->rawHigh(), interest.rawHigh());
    EXPECT_EQ(reopened.metadataValueForKey("huge"), Value(huge));
    EXPECT_EQ(reopened.metadataValueForKey("paymentPlanPayOffDate"), Value(day));
    EXPECT_EQ(reopened.metadataValueForKey("paymentPlanDate"), Value(when));
    const Value set = reopened.metadataValueForKey("ledgerExpandedBudgets");
    EXPECT_EQ(set.type(), Value::Type::Set);
    EXPECT_EQ(set, Value::makeSet({"Rent", "Food"}));
    EXPECT_EQ(reopened.metadataValueForKey("dateFilterDictionary").toMap().at("startDate"),
              Value(Day::never()));
    EXPECT_TRUE(reopened.metadataValueForKey("gone").isNull());
    EXPECT_EQ(reopened.metadataValueForKey("version"), Value(13));

    // The stored form: self-described CBOR with a format version, decimals as tag 4.
    const QByteArray data = reopened.managedObjectContext()->fetch("MetaData").front()->bytesValue("data");
    EXPECT_TRUE(data.startsWith(QByteArray::fromHex("d9d9f7")));
    EXPECT_EQ(unarchiveWithHeader(data)->formatVersion, Document::kMetadataFormatVersion);
    // In CBOR c4 is tag 4 and 82 opens an array of two items, the exponent and the mantissa.
    EXPECT_TRUE(archiveValue(interest).startsWith(QByteArray::fromHex("c482")));
    EXPECT_TRUE(archiveValue(day).startsWith(QByteArray::fromHex("c1")));
    // A record set is refused when it is set, not later at the save, so the settings dictionary
    // never takes it in.
    EXPECT_THROW(doc().setMetadataValue(Value(RecordSet{}), "records"), std::invalid_argument);
}

TEST_F(DocumentTest, NestedMetadataByKeyPath) {
    const QStringList range{"dateFilterDictionary", "transactionFilter", "rangeFilter"};
    // Reading a path that leads nowhere gives null, not an error. The write below supplies
    // whatever levels are missing.
    EXPECT_TRUE(doc().metadataValueForKeyPath(range).isNull());
    doc().setMetadataValueForKeyPath(range, 30);
    // Shares only its first key with the range path. The write must merge into that dictionary;
    // replacing it would lose the 30 checked next.
    doc().setMetadataValueForKeyPath({"dateFilterDictionary", "chartFilter", "searchFilter"}, "car");
    EXPECT_EQ(doc().metadataValueForKeyPath(range), Value(30));
    ASSERT_FALSE(doc().save());
    Document& reopened = builder.reopen();
    EXPECT_EQ(reopened.metadataValueForKeyPath(range), Value(30));
    EXPECT_EQ(reopened.metadataValueForKeyPath({"dateFilterDictionary", "chartFilter", "searchFilter"}),
              Value("car"));
    reopened.setMetadataValueForKeyPath(range, Value());
    EXPECT_TRUE(reopened.metadataValueForKeyPath(range).isNull());
    EXPECT_TRUE(reopened.metadataValueForKeyPath({"version", "x"}).isNull()); // not a dictionary
}

TEST_F(DocumentTest, UnsavedMetadataIsLostOnClose) {
    ASSERT_FALSE(doc().save());
    // Comes after the save and does not mark the document as edited, so reopening finds only the
    // settings saved before it.
    doc().setMetadataValue("{10, 20}", "upperLeftPoint");
    EXPECT_TRUE(builder.reopen().metadataValueForKey("upperLeftPoint").isNull());
}

TEST_F(DocumentTest, TheLowestMetaDataRecordCountsAndMissingOnesAreMade) {
    // A file with two metadata records and one without any.
    const QString twoPath = builder.pathFor("two.vedazaz");
    {
        auto store = SqliteStore::create(twoPath, *model);
        StoreChangeSet changes;
        // Record 5 is inserted before record 3, so insertion order and id order disagree: "a" can
        // only win by the lower id.
        changes.inserted.push_back(
            {"MetaData", ObjectId{5}, {{"data", archiveWithHeader(ValueMap{{"lastTab", "b"}}, 1)}}, {}});
        changes.inserted.push_back(
            {"MetaData", ObjectId{3}, {{"data", archiveWithHeader(ValueMap{{"lastTab", "a"}}, 1)}}, {}});
        store->save(changes);
    }
    for (int i = 0; i < 3; ++i) {
        // Each document is a temporary that is gone at the end of the statement, which frees the
        // file for the next opening for writing.
        EXPECT_EQ(Document::open(twoPath, *model)->metadataValueForKey("lastTab"), Value("a"));
    }
    const QString nonePath = builder.pathFor("none.vedazaz");
    // The store is dropped at once, leaving a file with the model's tables but no record, and free
    // to be opened.
    SqliteStore::create(nonePath, *model).reset();
    {
        // Nothing but the document's identity, made at this first opening.
        auto d = Document::open(nonePath, *model);
        ValueMap settings = d->metadataDictionary();
        // erase() returns how many entries it removed, so 1 + 1 = 2 proves that both keys were
        // there. The check for emptiness then proves there was nothing else.
        EXPECT_EQ(settings.erase("documentIdentifier") + settings.erase("contentToken"), 2u);
        EXPECT_TRUE(settings.empty());
        ASSERT_FALSE(d->save());
    }
    auto d = Document::open(nonePath, *model);
    EXPECT_EQ(d->managedObjectContext()->fetch("MetaData").size(), 1u);
    // Unreadable settings give way to default ones, with a warning (DocumentFileTest).
    const QString badPath = builder.pathFor("bad.vedazaz");
    {
        auto store = SqliteStore::create(badPath, *model);
        StoreChangeSet changes;
        changes.inserted.push_back({"MetaData", ObjectId{1}, {{"data", QByteArray("not cbor")}}, {}});
        store->save(changes);
    }
    auto bad = Document::open(badPath, *model);
    EXPECT_EQ(bad->openingWarnings().size(), 1u);
    // Unlike the file without a record, which got no version setting, a record that cannot be read
    // is replaced by the full defaults.
    EXPECT_EQ(bad->metadataValueForKey("version"), Value(Document::kMetadataVersion));
}

TEST_F(DocumentTest, EditedStateFollowsTheUndoStack) {
    std::vector<bool> flips;
    doc().addEditedListener([&](bool edited) { flips.push_back(edited); });
    Context& ctx = builder.context();
    ManagedObject* budget = nullptr;
    {
        // The guard's scope ends before the checks, and the single undo() below takes back the
        // whole insert.
        UserActionGuard action(doc().undoManager());
        budget = ctx.insertNewObject("Budget");
    }
    EXPECT_TRUE(doc().isDocumentEdited());
    doc().undoManager()->undo();
    EXPECT_FALSE(doc().isDocumentEdited());
    doc().undoManager()->redo();
    EXPECT_TRUE(doc().isDocumentEdited());
    // Saving moves the point that counts as unedited: from here on the state is measured against
    // the saved file, not against an empty undo stack.
    ASSERT_FALSE(doc().save());
    EXPECT_FALSE(doc().isDocumentEdited());
    {
        UndoRegistrationDisabler off(doc().undoManager());
        budget->setValueForKey("amount", 3); // a computed value: no edit
    }
    // Lets queued work run first, so that the check below does not pass merely because it came too
    // early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(doc().isDocumentEdited());
    doc().undoManager()->undo(); // back past the save point
    EXPECT_TRUE(doc().isDocumentEdited());
    // One entry per change of state: insert, undo, redo, save, undo. The computed amount adds
    // none.
    EXPECT_EQ(flips, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(DocumentTest, FlagsAlertsAndTheDocumentOfAContext) {
    std::vector<std::pair<QString, bool>> flags;
    doc().addFlagListener([&](const QString& key, bool value) { flags.emplace_back(key, value); });
    doc().setPaymentPlanMayBeDirty(true);
    doc().setChartsMayNeedRefresh(true);
    EXPECT_TRUE(doc().paymentPlanMayBeDirty());
    EXPECT_TRUE(doc().chartsMayNeedRefresh());
    EXPECT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].first, "paymentPlanMayBeDirty");

    std::vector<AlertRequest> alerts;
    doc().setAlertSink([&](const QString& title, const QString& message) {
        alerts.push_back({title, message});
    });
    doc().displaySheetWith({"Automatic archival", "now"});
    // join() returns only after the worker's call has finished, so the count below shows that the
    // alert was queued and not delivered on the worker thread.
    std::thread([&] { doc().displaySheetWith({"From a run", "queued"}); }).join();
    EXPECT_EQ(alerts.size(), 1u); // the worker's alert waits for the main thread
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].title, "From a run");

    EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(doc().managedObjectContext()),
              &doc());
    // Built from the same model but belonging to no document, so the lookup must go by the context
    // itself.
    Context stray(*model);
    EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(&stray), nullptr);
    // Starts out non-null, so that the nullptr checked below can only come from the lookup on the
    // other thread.
    const Document* found = &doc();
    std::thread([&] {
        found = ApplicationDelegate::shared().documentForManagedObjectContext(doc().managedObjectContext());
    }).join();
    EXPECT_EQ(found, nullptr); // never read off the main thread
}

TEST_F(DocumentTest, UntitledDocumentsSaveToANewFile) {
    auto untitled = Document::makeUntitled(*model);
    EXPECT_TRUE(untitled->isUntitled());
    ManagedObject* b = untitled->managedObjectContext()->insertNewObject("Budget");
    b->setValueForKey("name", "Food");
    untitled->setMetadataValue("ledger", "lastTab");
    EXPECT_TRUE(untitled->save()); // no file yet
    const QString path = builder.pathFor("saved.vedazaz");
    ASSERT_FALSE(untitled->saveTo(path));
    EXPECT_FALSE(untitled->isUntitled());
    EXPECT_EQ(untitled->filePath(), path);
    // The record inserted before saveTo() is still usable afterwards: the document keeps its
    // context and only gains a file.
    b->setValueForKey("name", "Meals");
    ASSERT_FALSE(untitled->save());
    untitled.reset();
    auto reopened = Document::open(path, *model);
    EXPECT_EQ(reopened->managedObjectContext()->fetch("Budget").front()->stringValue("name"), "Meals");
    EXPECT_EQ(reopened->metadataValueForKey("lastTab"), Value("ledger"));

    // Saving over that file: a failed save leaves it as it was, a good one replaces it whole.
    const QDir folder(QFileInfo(path).absolutePath());
    // Hidden files are listed too, so that a leftover temporary file with a leading dot would show
    // in the comparison at the end.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    auto other = Document::makeUntitled(*model);
    other->managedObjectContext()->insertNewObject("Txn"); // its required "memo" is missing
    EXPECT_TRUE(other->saveTo(path));
    // A failed save must not attach the document to the path, or the next plain save() would go to
    // a file it never wrote.
    EXPECT_TRUE(other->isUntitled());
    // Read-only because the document reopened above still holds this file for writing, and a
    // second writer would be refused.
    EXPECT_EQ(Document::open(path, *model, Document::OpenMode::ReadOnly)
                  ->managedObjectContext()
                  ->fetch("Budget")
                  .size(),
              1u);
    other->managedObjectContext()->fetch("Txn").front()->setValueForKey("memo", "lunch");
    ASSERT_FALSE(other->saveTo(path));
    auto replaced = Document::open(path, *model, Document::OpenMode::ReadOnly);
    // No Budget is left: the new file takes the old one's place and is not merged with it.
    EXPECT_TRUE(replaced->managedObjectContext()->fetch("Budget").empty());
    EXPECT_EQ(replaced->managedObjectContext()->fetch("Txn").size(), 1u);
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden), files)
        << "no temporary file left beside the document";
}

TEST(DocumentRealModelTest, ANewDocumentOfTheApplicationModelSavesAndOpens) {
    // With no model passed, the builder uses its default one, so this test covers what the small
    // model above cannot.
    test::DocumentBuilder builder;
    ASSERT_NO_THROW(builder.save());
    Document& reopened = builder.reopen();
    EXPECT_EQ(reopened.metadataValueForKey("version"), Value(13));
    EXPECT_EQ(reopened.managedObjectContext()->fetch("MetaData").size(), 1u);
}
