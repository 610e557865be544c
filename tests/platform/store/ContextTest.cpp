/*
 * Exercises a record context from insert to reload: links and their inverses, undo, delete rules,
 * change notices, key observers, saving, fetching and cloning. Each test gets a fresh model,
 * memory store and context, builds a small graph of accounts, budgets, transactions and tags, and
 * checks it through the context's own fetches and the records' values. Notices are gathered until
 * the pending changes are processed, while key observers are called during the write itself, so
 * many tests process the changes by hand before they count notices. Undo works by groups, which
 * the tests open and close around what stands for one user action.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "platform/Exception.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/StoreTestModel.h"
#include "platform/store/StoreValidation.h"

using namespace vz;

namespace {

// Model, store and context are declared in the order they depend on each other, and are destroyed
// in reverse, so the context goes while its store and model still exist.
class ContextTest : public ::testing::Test {
protected:
    std::unique_ptr<const ManagedObjectModel> model = storetest::makeStoreTestModel();
    MemoryStore store{*model};
    std::unique_ptr<Context> ctx = std::make_unique<Context>(*model);

    void SetUp() override { ctx->setPersistentStore(&store); }

    // Without an account the link is left unset rather than written as null. With one, writing
    // this side also adds the budget to the account's own set.
    ManagedObject* budget(const QString& name, int amount, ManagedObject* account = nullptr) {
        ManagedObject* b = ctx->insertNewObject("Budget");
        b->setValueForKey("name", name);
        b->setValueForKey("amount", amount);
        if (account) {
            b->setValueForKey("account", account);
        }
        return b;
    }
    // Fills in a memo because the model requires one; a transaction without it would make every
    // later save fail validation.
    ManagedObject* txn(ManagedObject* envelope, int amount) {
        ManagedObject* t = ctx->insertNewObject("Txn");
        t->setValueForKey("memo", "m");
        t->setValueForKey("amount", amount);
        t->setValueForKey("envelope", envelope);
        return t;
    }
    QStringList names(const std::vector<ManagedObject*>& records) {
        QStringList out;
        for (const ManagedObject* r : records) {
            out << r->stringValue("name");
        }
        return out;
    }
    // One user action, closed like an event.
    template <typename F> void action(F&& f) {
        // The guard closes the undo group when it goes out of scope, so a single undo takes back
        // everything the callable did.
        UserActionGuard g(ctx->undoManager());
        f();
    }
};

} // namespace

// One account and three budgets, one of them unnamed, make the four results for the abstract
// parent entity. None of them has been saved, so the fetch must see pending inserts.
TEST_F(ContextTest, InsertAppliesDefaultsAndFetchIncludesSubEntitiesPendingInsertsNotDeletes) {
    ManagedObject* a = ctx->insertNewObject("Account");
    a->setValueForKey("name", "Checking");
    ManagedObject* b = budget("Food", 5, a);
    ManagedObject* c = budget("Rent", 7, a);
    EXPECT_EQ(ctx->insertNewObject("Budget")->decimalValue("amount"), Decimal(0));
    EXPECT_EQ(ctx->fetch("Item").size(), 4u);
    ctx->deleteObject(c);
    // Two budgets drop out for different reasons: Rent is deleted but not yet saved, and the
    // unnamed one fails the comparison with null.
    EXPECT_EQ(names(ctx->fetch("Item", Predicate::compare("name", Predicate::NotEqual, Value()))),
              (QStringList{"Checking", "Food"}));
    EXPECT_EQ(ctx->objectWithId(b->objectId()), b);
    EXPECT_THROW(ctx->insertNewObject("Item"), PlatformException);    // abstract
    EXPECT_THROW(ctx->insertNewObject("Nothing"), PlatformException); // unknown
}

// Writing either side of a relationship must update the other, and a record that can have only one
// partner must be taken from its former one, in to-many as well as one-to-one links.
TEST_F(ContextTest, InversesFollowEverySide) {
    ManagedObject* a1 = ctx->insertNewObject("Account");
    ManagedObject* a2 = ctx->insertNewObject("Account");
    ManagedObject* b = budget("Food", 5, a1);
    EXPECT_EQ(a1->toMany("budgets"), RecordSet{b});
    a2->addObjectToMany("budgets", b); // steals b from a1
    EXPECT_TRUE(a1->toMany("budgets").empty());
    EXPECT_EQ(b->toOne("account"), a2);
    b->setValueForKey("account", Value());
    EXPECT_TRUE(a2->toMany("budgets").empty());
    // one-to-one: a tag keeps one budget
    ManagedObject* tag = ctx->insertNewObject("Tag");
    ManagedObject* b2 = budget("Gas", 1);
    b->setToOne("keeper", tag);
    b2->setToOne("keeper", tag);
    // Giving the tag to the second budget also clears the first budget's link, although that
    // record was never written to directly.
    EXPECT_EQ(b->toOne("keeper"), nullptr);
    EXPECT_EQ(tag->toOne("kept"), b2);
    EXPECT_THROW(b->setToOne("keeper", a1), PlatformException); // wrong entity
}

// Reading and writing by path both walk the to-one links and act on the last record. A null link
// on the way ends a read with null, whereas a key that the entity lacks raises an error.
TEST_F(ContextTest, KeyPathsFollowToOneLinksAndNameTheKeyTheyDoNotKnow) {
    ManagedObject* a = ctx->insertNewObject("Account");
    a->setValueForKey("name", "Checking");
    ManagedObject* t = txn(budget("Food", 5, a), 3);
    EXPECT_EQ(t->valueForKeyPath("envelope.account.name"), Value("Checking"));
    EXPECT_EQ(t->valueForKeyPath("envelope.amount"), Value(5));
    EXPECT_EQ(t->valueForKeyPath("amount"), Value(3));
    EXPECT_TRUE(t->valueForKeyPath("tag.name").isNull()); // a nil link on the way
    t->setValueForKeyPath("envelope.account.name", "Savings");
    EXPECT_EQ(a->stringValue("name"), "Savings");
    // Caught by hand rather than with EXPECT_THROW so that the reason can be examined: it must
    // name owner, the part that failed, and not the whole path.
    try {
        (void)t->valueForKeyPath("envelope.owner.name");
        ADD_FAILURE() << "an unknown key in a path raises";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.name(), "NSUnknownKeyException");
        EXPECT_TRUE(e.reason().endsWith(QStringLiteral("for the key owner."))) << e.reason().toStdString();
    }
}

// The second action changes two values, inserts an account and moves the budget to it. Undo and
// redo must carry all of that together, links on both sides included.
TEST_F(ContextTest, UndoAndRedoOfGroupedChangesRestoreValuesLinksAndInserts) {
    ManagedObject* a = nullptr;
    ManagedObject* b = nullptr;
    action([&] {
        a = ctx->insertNewObject("Account");
        b = budget("Food", 5, a);
    });
    action([&] {
        b->setValueForKey("amount", 9);
        b->setValueForKey("name", "Groceries");
        ManagedObject* other = ctx->insertNewObject("Account");
        other->addObjectToMany("budgets", b);
    });
    UndoManager* undo = ctx->undoManager();
    undo->undo();
    EXPECT_EQ(b->decimalValue("amount"), Decimal(5));
    EXPECT_EQ(b->stringValue("name"), "Food");
    EXPECT_EQ(b->toOne("account"), a);
    EXPECT_EQ(a->toMany("budgets"), RecordSet{b});
    EXPECT_EQ(ctx->fetch("Account").size(), 1u);
    undo->redo();
    EXPECT_EQ(b->stringValue("name"), "Groceries");
    EXPECT_NE(b->toOne("account"), a);
    EXPECT_TRUE(a->toMany("budgets").empty());
    EXPECT_EQ(ctx->fetch("Account").size(), 2u);
    // The first call takes back the redone second action, the next one the original inserts. With
    // both gone nothing is left to save, so the context reports no changes.
    undo->undo();
    undo->undo();
    EXPECT_TRUE(ctx->fetch("Item").empty());
    EXPECT_FALSE(ctx->hasChanges());
    undo->redo();
    ASSERT_EQ(ctx->fetch("Budget").size(), 1u);
    // The link compares equal to the old pointer, so redoing the insert brought back the same
    // account record and not a new one.
    EXPECT_EQ(ctx->fetch("Budget").front()->toOne("account"), a);
}

// Deleting the account reaches the budget by cascade and only unlinks the transaction. A single
// undo must restore both records and the link on each side. The last part covers a rule that
// refuses the delete.
TEST_F(ContextTest, DeleteRulesCascadeNullifyDenyAndUndoOfDelete) {
    ManagedObject* a = ctx->insertNewObject("Account");
    ManagedObject* b = budget("Food", 5, a);
    ManagedObject* t = txn(b, 3);
    ManagedObject* tag = ctx->insertNewObject("Tag");
    t->setToOne("tag", tag);
    ASSERT_FALSE(ctx->save());
    action([&] { ctx->deleteObject(a); }); // cascades to the budget, nullifies the transaction
    EXPECT_TRUE(a->isDeleted());
    EXPECT_TRUE(b->isDeleted());
    EXPECT_EQ(t->toOne("envelope"), nullptr);
    EXPECT_TRUE(ctx->fetch("Budget").empty());
    ctx->undoManager()->undo();
    EXPECT_FALSE(b->isDeleted());
    EXPECT_EQ(t->toOne("envelope"), b);
    EXPECT_EQ(b->toOne("account"), a);
    EXPECT_EQ(b->toMany("transactions"), RecordSet{t});
    // one-way link cleared when its target goes
    action([&] { ctx->deleteObject(tag); });
    EXPECT_EQ(t->toOne("tag"), nullptr);
    // deny: a kept budget cannot be deleted while its keeper lives
    ManagedObject* keeper = ctx->insertNewObject("Tag");
    b->setToOne("keeper", keeper);
    ASSERT_FALSE(ctx->save());
    // The delete itself is accepted and marks the record; the rule that refuses it is applied when
    // the context is saved.
    ctx->deleteObject(b);
    const std::optional<Error> error = ctx->save();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kValidationRelationshipDeniedDeleteError);
    EXPECT_TRUE(b->isDeleted()); // nothing changed by the failed save
    EXPECT_TRUE(ctx->hasChanges());
}

// Changes are merged between two processings into their net effect, so listeners get one notice
// for many writes and never hear of a record that came and went in between.
TEST_F(ContextTest, ChangeNoticesAreCoalesced) {
    std::vector<ChangeNotice> notices;
    const auto token = ctx->addChangeListener([&](const ChangeNotice& n) { notices.push_back(n); });
    ManagedObject* b = budget("Food", 5);
    ManagedObject* gone = budget("Gone", 1);
    ctx->deleteObject(gone);
    ctx->processPendingChanges();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].inserted, std::vector<ManagedObject*>{b}); // changes of an insert are the insert
    EXPECT_TRUE(notices[0].updated.empty());
    EXPECT_TRUE(notices[0].deleted.empty()); // inserted and deleted in between: neither
    b->setValueForKey("amount", 6);
    b->setValueForKey("name", "Meals");
    b->setValueForKey("amount", 7);
    b->setValueForKey("name", "Meals"); // no change
    // Nothing is processed by hand this time: running the event loop delivers the notice.
    QCoreApplication::processEvents();  // end of the event
    ASSERT_EQ(notices.size(), 2u);
    ASSERT_EQ(notices[1].updated.size(), 1u);
    // Four writes leave two keys: repeats are merged, and writing Meals again adds nothing.
    EXPECT_EQ(notices[1].updatedKeys(b), (QStringList{"amount", "name"}));
    ctx->deleteObject(b);
    ctx->processPendingChanges();
    ASSERT_EQ(notices.size(), 3u); // listeners knew it: they hear that it went
    // The insert was already announced in the first notice, so this delete cannot cancel out
    // against it as the earlier one did.
    EXPECT_EQ(notices[2].deleted, std::vector<ManagedObject*>{b});
    ctx->removeChangeListener(token);
}

// An accessor is a key looked up once in a record's layout and then used in place of the name. The
// test compares the two ways of access, then covers the cases where the quick way does not apply
// directly: an accessor from another entity and a field that is still null.
TEST_F(ContextTest, WritesAndReadsThroughAResolvedKeyActAsByTheKey) {
    ManagedObject* food = budget("Food", 5);
    ManagedObject* t = txn(food, 1);
    const Day saved = Day::fromDayCount(20000), later = Day::fromDayCount(20031);
    t->setValueForKey("date", saved);
    ASSERT_FALSE(ctx->save());
    // Emptied so that the later check on undo can only be about the primitive writes.
    ctx->undoManager()->removeAllActions();
    // The lookup returns a pointer that is dereferenced unchecked, so the key must exist in the
    // layout of the record asked.
    const KeyAccessor& date = *t->layout().find(QStringLiteral("date"));
    const KeyAccessor& amount = *t->layout().find(QStringLiteral("amount"));
    const KeyAccessor& budgetAmount = *food->layout().find(QStringLiteral("amount"));
    std::vector<ChangeNotice> notices;
    const auto token = ctx->addChangeListener([&](const ChangeNotice& n) { notices.push_back(n); });

    // In place: counted, kept for the save and for a rollback, no undo and no notice.
    const std::uint64_t writes = t->attributeWriteCount();
    t->setPrimitiveDay(date, later);
    t->setPrimitiveDecimal(amount, *Decimal::fromString("2.50"));
    EXPECT_EQ(t->attributeWriteCount(), writes + 2);
    EXPECT_EQ(t->dayValue(date), later);
    EXPECT_EQ(t->dayValue("date"), later);
    EXPECT_EQ(t->decimalValue(amount)->toString(), "2.5");
    // The date was written first, yet amount leads: the changed keys are not listed in the order
    // of the writes.
    EXPECT_EQ(t->changedKeys(), (QStringList{"amount", "date"}));
    EXPECT_FALSE(ctx->undoManager()->canUndo());
    ctx->processPendingChanges();
    EXPECT_TRUE(notices.empty());
    // Primitive writes leave no undo step, but the saved values are still remembered, so rollback
    // can restore them.
    ctx->rollback();
    EXPECT_EQ(t->dayValue(date), saved);
    EXPECT_EQ(t->decimalValue("amount"), Decimal(1));

    // Another layout's accessor goes by its key; so does a write over a null value.
    t->setPrimitiveDecimal(budgetAmount, Decimal(7));
    // This accessor came from the budget's layout. The write must land on the transaction's own
    // amount and leave the budget at 5.
    EXPECT_EQ(t->decimalValue("amount"), Decimal(7));
    EXPECT_EQ(food->decimalValue(budgetAmount), Decimal(5));
    EXPECT_EQ(t->decimalValue(budgetAmount), Decimal(7));
    EXPECT_EQ(food->decimalValue("amount"), Decimal(5));
    ManagedObject* fresh = txn(food, 2);
    // No date was ever set, so the typed read gives an empty optional. The write that follows must
    // also give the field its type, not just its bits.
    EXPECT_EQ(fresh->dayValue(date), std::nullopt);
    fresh->setPrimitiveDay(date, later);
    EXPECT_EQ(fresh->dayValue("date"), later);
    EXPECT_EQ(fresh->primitiveValueForKey("date").type(), Value::Type::Day);
    ctx->removeChangeListener(token);
}

// Puts three listeners on the same writes: the notice, which merges them, the key observer, which
// hears each one, and the undo stack, which must lead back to the saved values.
TEST_F(ContextTest, WritesNoticeEachChangedKeyOnceAndUndoRestoresThem) {
    ManagedObject* food = budget("Food", 5);
    ManagedObject* t = txn(food, 1);
    const Day day = Day::fromDayCount(20000);
    t->setValueForKey("date", day);
    ASSERT_FALSE(ctx->save());
    std::vector<ChangeNotice> notices;
    const auto token = ctx->addChangeListener([&](const ChangeNotice& n) { notices.push_back(n); });
    int amountCalls = 0;
    const KeyObservation watch =
        t->observeKey("amount", [&](ManagedObject&, const QString&) { ++amountCalls; });
    action([&] {
        t->setValueForKey("amount", Decimal(2));                    // a decimal over a decimal
        t->setValueForKey("date", Day::fromDayCount(20001));        // a day over a day
        t->setValueForKey("envelope", nullptr);                     // relationship 0 beside attribute 0
        t->setValueForKey("amount", 3);                             // an integer, converted
        t->setValueForKey("amount", *Decimal::fromString("3.00"));  // equal by value: no change
        t->setValueForKey("date", Value(Day::fromDayCount(20001))); // the same day: no change
    });
    ctx->processPendingChanges();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].updatedKeys(t), (QStringList{"amount", "date", "envelope"}));
    // The writes are 2, 3 and 3.00. The last equals the value already there, so it adds no change,
    // but the observer is still called.
    EXPECT_EQ(amountCalls, 3); // observers hear every write, changed or not
    EXPECT_EQ(t->changedKeys().size(), 3);

    ctx->undoManager()->undo();
    EXPECT_EQ(t->decimalValue("amount"), Decimal(1));
    EXPECT_EQ(t->dayValue("date"), day);
    EXPECT_EQ(t->toOne("envelope"), food);
    // Undo brought each value back to what was saved, and a record equal to its saved state has no
    // changed keys.
    EXPECT_TRUE(t->changedKeys().isEmpty());

    // A rollback posts the pending changes, then the keys it restores.
    ctx->processPendingChanges();
    // The undo posted its own changes just above; they are dropped so that the count below covers
    // the rollback alone.
    notices.clear();
    t->setValueForKey("amount", Decimal(8));
    t->setValueForKey("memo", "changed");
    t->setValueForKey("amount", Decimal(9));
    ctx->rollback();
    // Listeners first hear of the edits still pending and then of the same keys going back, so
    // both notices list the same two keys.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].updatedKeys(t), (QStringList{"amount", "memo"}));
    EXPECT_EQ(notices[1].updatedKeys(t), (QStringList{"amount", "memo"}));
    EXPECT_EQ(t->decimalValue("amount"), Decimal(1));
    ctx->removeChangeListener(token);
}

// While a batch is open even an explicit processing posts nothing. Batches nest, and only the end
// of the outermost one sends the notice.
TEST_F(ContextTest, AChangeBatchPostsOneNoticeWhenItEnds) {
    std::vector<ChangeNotice> notices;
    const auto token = ctx->addChangeListener([&](const ChangeNotice& n) { notices.push_back(n); });
    ManagedObject* food = budget("Food", 5);
    ctx->processPendingChanges();
    notices.clear();
    ManagedObject* rent = nullptr;
    {
        const Context::ChangeBatch batch(ctx.get());
        {
            const Context::ChangeBatch nested(ctx.get());
            rent = budget("Rent", 9);
            // Still held after the inner batch ends, because the outer one is open; the insert is
            // announced together with the later edit of the other budget.
            ctx->processPendingChanges(); // held back
        }
        food->setValueForKey("amount", 6);
        ctx->processPendingChanges();
        EXPECT_TRUE(ctx->isBatchingChanges());
        EXPECT_TRUE(notices.empty());
    }
    EXPECT_FALSE(ctx->isBatchingChanges());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].inserted, std::vector<ManagedObject*>{rent});
    EXPECT_EQ(notices[0].updatedKeys(food), QStringList{"amount"});

    // A batch left by an exception posts nothing; the changes wait for the next processing.
    try {
        const Context::ChangeBatch batch(ctx.get());
        food->setValueForKey("amount", 7);
        // Unwinding destroys the batch without posting. The edit is not lost or undone: it stays
        // pending, and the next processing announces it.
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(notices.size(), 1u);
    ctx->processPendingChanges();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].updatedKeys(food), QStringList{"amount"});
    ctx->removeChangeListener(token);
}

// The count is checked directly after each write, with no processing in between, which shows that
// observers run inside the write.
TEST_F(ContextTest, KeyObserversAreCalledSynchronouslyAndEndWithTheirToken) {
    ManagedObject* b = budget("Food", 5);
    int calls = 0;
    KeyObservation obs = b->observeKey("amount", [&](ManagedObject&, const QString& key) {
        EXPECT_EQ(key, "amount");
        ++calls;
    });
    b->setValueForKey("amount", 6);
    EXPECT_EQ(calls, 1);
    // The pair notifies even though no value is written, which raises the count from 1 to 2.
    b->willChangeValueForKey("amount"); // a derived value to re-read: observers hear it
    b->didChangeValueForKey("amount");
    EXPECT_EQ(calls, 2);
    b->setValueForKey("name", "x");
    // Dropping the token ends the observation, so the write of 7 leaves the count at 2.
    obs.reset();
    b->setValueForKey("amount", 7);
    EXPECT_EQ(calls, 2);
}

// Mixes an edit, an unsaved insert and a cascading delete, so rollback has to undo each kind of
// change and then drop the undo history that described them.
TEST_F(ContextTest, RollbackReturnsToLastSaveAndClearsUndo) {
    ManagedObject* a = ctx->insertNewObject("Account");
    ManagedObject* b = budget("Food", 5, a);
    ASSERT_FALSE(ctx->save());
    b->setValueForKey("amount", 8);
    // A reference that turns null once its record is released, so the test can ask after the
    // insert without touching a dead pointer.
    const RecordRef c(budget("New", 1, a));
    ctx->deleteObject(a); // cascades to b and c
    ctx->rollback();
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_FALSE(b->isDeleted());
    EXPECT_EQ(b->decimalValue("amount"), Decimal(5));
    EXPECT_EQ(a->toMany("budgets"), RecordSet{b});
    EXPECT_EQ(c.pointer(), nullptr); // the unsaved insert is gone and released
    EXPECT_EQ(names(ctx->fetch("Budget")), QStringList{"Food"});
    EXPECT_FALSE(ctx->undoManager()->canUndo());
}

// A save that fails validation must leave both store and context as they were, so that the same
// records can be corrected and saved again. A second context then reads the stored graph back.
TEST_F(ContextTest, SaveValidatesFirstAndLoadRestoresTheGraph) {
    ManagedObject* a = ctx->insertNewObject("Account");
    a->setValueForKey("name", "Checking");
    ManagedObject* b = budget("Food", 5, a);
    ManagedObject* t = ctx->insertNewObject("Txn"); // "memo" is required
    t->setValueForKey("envelope", b);
    t->setValueForKey("date", *Day::fromYmd(2009, 3, 5));
    std::optional<Error> error = ctx->save();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kValidationMissingMandatoryPropertyError);
    // One invalid transaction keeps the valid account and budget out of the store too: validation
    // covers the whole save before anything is written.
    EXPECT_EQ(store.recordCount(), 0u);
    EXPECT_TRUE(t->isInserted());
    t->setValueForKey("memo", "lunch");
    b->setValueForKey("scratch", 3); // transient: not stored
    ASSERT_FALSE(ctx->save());
    // The account, the budget and the transaction.
    EXPECT_EQ(store.recordCount(), 3u);
    EXPECT_FALSE(ctx->hasChanges());

    Context reopened(*model);
    reopened.setPersistentStore(&store);
    reopened.loadFromStore();
    const auto budgets = reopened.fetch("Budget");
    ASSERT_EQ(budgets.size(), 1u);
    ManagedObject* rb = budgets.front();
    EXPECT_EQ(rb->objectId(), b->objectId());
    // Links come back as well as values, now pointing to the new context's own records;
    // identifiers are what the two contexts have in common.
    EXPECT_EQ(rb->toOne("account")->stringValue("name"), "Checking");
    ASSERT_EQ(rb->toMany("transactions").size(), 1u);
    EXPECT_EQ(rb->toMany("transactions").front()->dayValue("date"), Day::fromYmd(2009, 3, 5));
    EXPECT_TRUE(rb->valueForKey("scratch").isNull());
    EXPECT_FALSE(reopened.hasChanges());
    EXPECT_FALSE(reopened.undoManager()->canUndo());
    // new identifiers never reuse stored ones
    EXPECT_GT(reopened.insertNewObject("Tag")->objectId(), t->objectId());
}

// Every kind of link comes back from either store: to-many members in identifier order, both
// sides of a one-to-one, a one-way to-one that still clears when its target goes.
TEST_F(ContextTest, LoadRestoresEveryKindOfLinkFromEitherStore) {
    ManagedObject* a = ctx->insertNewObject("Account");
    ManagedObject* b = budget("Food", 5, a);
    ManagedObject* other = budget("Rent", 7, a);
    ManagedObject* tag = ctx->insertNewObject("Tag");
    b->setValueForKey("keeper", tag);
    // Created before the other two transactions, so it has the lowest identifier although it joins
    // this budget last.
    ManagedObject* t3 = txn(other, 3);
    ManagedObject* t1 = txn(b, 1);
    ManagedObject* t2 = txn(b, 2);
    t2->setValueForKey("tag", tag);
    t3->setValueForKey("envelope", b); // joins last, still lists by identifier
    ASSERT_FALSE(ctx->save());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto sqlite = SqliteStore::create(dir.filePath("links.db"), *model);
    ASSERT_FALSE(ctx->saveAs(sqlite.get()));
    // Closed before opening it again, so that the loop below reads what reached the file and not
    // the state of the object that wrote it.
    sqlite.reset();
    sqlite = SqliteStore::open(dir.filePath("links.db"), *model);

    // The casts give both entries one pointer type, which the braced list needs. Each pass saves
    // its delete only to the store it loaded from, so the second pass still finds the full graph.
    for (PersistentStore* from :
         {static_cast<PersistentStore*>(&store), static_cast<PersistentStore*>(sqlite.get())}) {
        SCOPED_TRACE(from == &store ? "memory" : "sqlite");
        Context reopened(*model);
        reopened.setPersistentStore(from);
        reopened.loadFromStore();
        ManagedObject* rb = reopened.objectWithId(b->objectId());
        ManagedObject* rtag = reopened.objectWithId(tag->objectId());
        ManagedObject* rt2 = reopened.objectWithId(t2->objectId());
        ASSERT_TRUE(rb && rtag && rt2);
        std::vector<ObjectId> members;
        for (ManagedObject* m : rb->toMany("transactions")) {
            members.push_back(m->objectId());
        }
        // Identifier order puts t3 first; the order of joining would have put it last.
        EXPECT_EQ(members, (std::vector<ObjectId>{t3->objectId(), t1->objectId(), t2->objectId()}));
        EXPECT_TRUE(reopened.objectWithId(other->objectId())->toMany("transactions").empty());
        EXPECT_EQ(reopened.objectWithId(a->objectId())->toMany("budgets").size(), 2u);
        EXPECT_EQ(rb->toOne("keeper"), rtag);
        EXPECT_EQ(rtag->toOne("kept"), rb);
        EXPECT_EQ(rt2->toOne("tag"), rtag);
        // With the one-to-one link taken off first, the only link left to the tag is the one-way
        // link of the second transaction, which the delete must clear.
        rb->setValueForKey("keeper", Value());
        reopened.deleteObject(rtag);
        reopened.processPendingChanges();
        EXPECT_EQ(rt2->toOne("tag"), nullptr);
        EXPECT_FALSE(reopened.save()) << "the graph after the delete saves";
    }
}

// The first sort key is read through the account link and the second, descending, settles ties.
// The missing account puts x3 first, account A gives x2, and within account B the amount 10 puts
// x1 before x4.
TEST_F(ContextTest, FetchSortsByValueNilFirstAcrossToOne) {
    ManagedObject* a1 = ctx->insertNewObject("Account");
    a1->setValueForKey("name", "B");
    ManagedObject* a2 = ctx->insertNewObject("Account");
    a2->setValueForKey("name", "A");
    budget("x1", 10, a1);
    budget("x2", 2, a2);
    budget("x3", 2); // no account: null sorts first
    budget("x4", 2, a1)->setValueForKey("amount", Value(Decimal::fromMantissaExponent(200, -2))); // 2.00 == 2
    const auto sorted =
        ctx->fetch("Budget", {}, {SortDescriptor("account.name"), SortDescriptor("amount", false)});
    EXPECT_EQ(names(sorted), (QStringList{"x3", "x2", "x1", "x4"}));
    // With MIN bound to 3 only x1, at 10, is large enough; the others are all 2. Leaving the
    // variable unbound raises an error.
    const auto bigOnes = ctx->fetch(ctx->fetchRequestFromTemplate("bigBudgets", {{"MIN", Decimal(3)}}));
    EXPECT_EQ(names(bigOnes), QStringList{"x1"});
    EXPECT_THROW(ctx->fetchRequestFromTemplate("bigBudgets"), PlatformException);
}

// The clone starts from what the source shows now, unsaved edits included, and treats that as its
// own clean state. After that, changes and rollbacks on one side must not reach the other.
TEST_F(ContextTest, CloneCopiesUnsavedStateAndStaysApart) {
    ManagedObject* a = ctx->insertNewObject("Account");
    ManagedObject* b = budget("Food", 5, a);
    ASSERT_FALSE(ctx->save());
    b->setValueForKey("amount", 9);
    ManagedObject* fresh = budget("Fresh", 1, a);
    ManagedObject* t = txn(b, 1);
    t->setValueForKey("envelope", Value()); // a link removed without saving
    std::vector<ObjectId> inserted;
    std::unique_ptr<Context> copy = ctx->clone(&inserted);
    ManagedObject* cb = copy->objectWithId(b->objectId());
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->decimalValue("amount"), Decimal(9));
    EXPECT_EQ(cb->toOne("account"), copy->objectWithId(a->objectId()));
    EXPECT_EQ(copy->objectWithId(t->objectId())->toOne("envelope"), nullptr);
    // Reports the records that the source had inserted but not saved; the clone itself no longer
    // shows them as changes.
    EXPECT_EQ(inserted, (std::vector<ObjectId>{fresh->objectId(), t->objectId()}));
    EXPECT_FALSE(copy->hasChanges());
    cb->setValueForKey("amount", 1);
    copy->deleteObject(copy->objectWithId(fresh->objectId()));
    EXPECT_EQ(b->decimalValue("amount"), Decimal(9));
    EXPECT_FALSE(fresh->isDeleted());
    copy->rollback();
    // Rolling back returns to the 9 copied at cloning, and not to the 5 that was last saved.
    EXPECT_EQ(cb->decimalValue("amount"), Decimal(9));
    EXPECT_GT(copy->insertNewObject("Tag")->objectId(), t->objectId()); // shared identifiers
}
