/*
 * Checks that a run's scratch copy mirrors the document's current records and that nothing done in
 * the copy reaches the main context. The cases fill a small two-entity model through the builder,
 * make a copy, and go from a main object to its double with counterpart(). A test account class
 * notes whether its preparation hook ran and in what kind of context. The shared application
 * delegate counts the live copies, and the last case hands a copy to a worker thread that uses and
 * ends it there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/ApplicationDelegate.h"
#include "app/Document.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedVedazazObject.h"
#include "support/DocumentBuilder.h"

using namespace vz;

namespace {

// An account that sets its run balance when prepared for a run.
class TestRocAccountObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(TestRocAccountObject, ManagedVedazazObject)
public:
    // Runs on the copy's object, not on the source. It carries balance into runBalance, so a
    // balance of 100 gives a run balance of 100.
    void prepForROC() override {
        prepared = true;
        sawReportContext = inReportObjectContext();
        setValueForKey("runBalance", decimalValueOrZero("balance"));
    }
    // Plain members outside the model, so every object starts with false and keeps it unless its
    // own hook runs.
    bool prepared = false;
    bool sawReportContext = false;
};

} // namespace

// The name must match the class name that rocModel() gives the Account entity.
VZ_REGISTER_RECORD_CLASS("TestRocAccountObject", TestRocAccountObject)

namespace {

// The two relationships name each other as inverse, so setting an expense's paymentSource also
// shows in the account's expenses.
std::unique_ptr<const ManagedObjectModel> rocModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Account", "TestRocAccountObject")
        .attribute("name", T::String)
        .attribute("archived", T::Boolean, Value(false))
        .attribute("balance", T::Decimal)
        .attribute("runBalance", T::Decimal, {}, EntityBuilder::kTransient)
        .toMany("expenses", "Expense", "paymentSource");
    b.entity("Expense", "ManagedVedazazObject")
        .attribute("name", T::String)
        .attribute("amount", T::Decimal)
        .toOne("paymentSource", "Account", "expenses");
    b.entity("MetaData", "ManagedVedazazObject").attribute("data", T::Binary);
    return b.build();
}

class ReportObjectContextTest : public ::testing::Test {
protected:
    // Declared before builder, which is made from a reference to it and so must not outlive it.
    std::unique_ptr<const ManagedObjectModel> model = rocModel();
    test::DocumentBuilder builder{*model};
    Context& main = builder.context();
};

} // namespace

TEST_F(ReportObjectContextTest, SeesUnsavedChangesAndLeavesTheMainContextUntouched) {
    ManagedObject* account = builder.add("Account", {{"name", "Checking"}, {"balance", 100}});
    ManagedObject* rent =
        builder.add("Expense", {{"name", "Rent"}, {"amount", 50}, {"paymentSource", account}});
    ManagedObject* car =
        builder.add("Expense", {{"name", "Car"}, {"amount", 20}, {"paymentSource", account}});
    builder.save();
    // Unsaved: an edit, a removed link, a delete and an insert.
    rent->setValueForKey("amount", 60);
    car->setValueForKey("paymentSource", Value());
    ManagedObject* gym = builder.add("Expense", {{"name", "Gym"}, {"paymentSource", account}});
    ManagedObject* gone = builder.add("Expense", {{"name", "Gone"}});
    // gone has to be saved before it is deleted, so that the delete is a pending change to a
    // stored record. The save takes in rent, car and gym too, which is why gym does not count as
    // an insert below.
    builder.save();
    main.deleteObject(gone);

    std::unique_ptr<ReportObjectContext> roc = builder.document().newReportObjectContext();
    Context& scratch = roc->context();
    ManagedObject* cAccount = roc->counterpart(account);
    ASSERT_NE(cAccount, nullptr);
    EXPECT_EQ(roc->counterpart(rent)->decimalValue("amount"), Decimal(60));
    EXPECT_EQ(roc->counterpart(car)->toOne("paymentSource"), nullptr); // the removed link stays removed
    EXPECT_EQ(roc->counterpart(gym)->toOne("paymentSource"), cAccount);
    EXPECT_EQ(roc->objectWithId(gone->objectId()), nullptr);
    // Rent and Gym; Car lost its link and Gone never had one.
    EXPECT_EQ(cAccount->toMany("expenses").size(), 2u);
    EXPECT_TRUE(roc->wasInsertedInSource(gym->objectId()) == false); // gym was saved above
    EXPECT_FALSE(scratch.undoManager()->isUndoRegistrationEnabled());

    auto* prepared = dynamic_cast<TestRocAccountObject*>(cAccount);
    ASSERT_NE(prepared, nullptr);
    EXPECT_TRUE(prepared->prepared);
    EXPECT_TRUE(prepared->sawReportContext);
    EXPECT_EQ(cAccount->decimalValue("runBalance"), Decimal(100));

    // A run's changes stay in the scratch copy.
    roc->counterpart(rent)->setValueForKey("amount", 1);
    scratch.deleteObject(roc->counterpart(gym));
    scratch.insertNewObject("Expense");
    EXPECT_EQ(rent->decimalValue("amount"), Decimal(60));
    EXPECT_FALSE(gym->isDeleted());
    // Rent, Car and Gym: the copy's delete and insert both leave this count alone.
    EXPECT_EQ(main.fetch("Expense").size(), 3u);
    EXPECT_FALSE(dynamic_cast<TestRocAccountObject*>(account)->prepared);
}

TEST_F(ReportObjectContextTest, PendingInsertsAreNamedAndPrepCanBeSkipped) {
    // Saved first, so that only the two records added next are pending.
    builder.save();
    ManagedObject* account = builder.add("Account", {{"archived", true}});
    ManagedObject* fresh = builder.add("Expense", {{"paymentSource", account}});
    auto roc = builder.document().newReportObjectContext({{"prepForROC", false}});
    // The vectors are compared in order, so the ids must come in the order of insertion.
    EXPECT_EQ(roc->insertedObjectIds(), (std::vector<ObjectId>{account->objectId(), fresh->objectId()}));
    EXPECT_TRUE(roc->wasInsertedInSource(fresh->objectId()));
    EXPECT_FALSE(
        roc->counterpartAs<TestRocAccountObject>(static_cast<TestRocAccountObject*>(account))->prepared);
}

TEST_F(ReportObjectContextTest, TheMainContextIsNeverAReportContext) {
    // The delegate is shared by the whole process, so the counts are taken relative to this one.
    const std::size_t before = ApplicationDelegate::shared().reportObjectContextCount();
    std::vector<std::unique_ptr<ReportObjectContext>> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back(ReportObjectContext::make(main, {{"prepForROC", false}}));
    }
    EXPECT_EQ(ApplicationDelegate::shared().reportObjectContextCount(), before + 1000);
    EXPECT_FALSE(ApplicationDelegate::shared().isReportObjectContext(&main));
    EXPECT_FALSE(ApplicationDelegate::shared().isReportObjectContext(nullptr));
    EXPECT_TRUE(ApplicationDelegate::shared().isReportObjectContext(&many.back()->context()));
    EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(&many.front()->context()),
              nullptr);
    EXPECT_EQ(ApplicationDelegate::shared().documentForManagedObjectContext(&main), &builder.document());
    // Destroying a copy must also take it off the delegate's list.
    many.clear();
    EXPECT_EQ(ApplicationDelegate::shared().reportObjectContextCount(), before);
}

TEST_F(ReportObjectContextTest, AScratchCopyWorksOnAnotherThread) {
    ManagedObject* account = builder.add("Account", {{"balance", 10}});
    for (int i = 0; i < 200; ++i) {
        builder.add("Expense", {{"amount", i}, {"paymentSource", account}});
    }
    std::unique_ptr<ReportObjectContext> roc = builder.document().newReportObjectContext();
    // Written by the worker through references and read here only after join(), so they need no
    // lock.
    Decimal total;
    bool noDocument = false;
    // The copy is moved into the closure, which makes the worker its sole owner; mutable is needed
    // for the reset() at the end.
    std::thread worker([&, owned = std::move(roc)]() mutable {
        Context& c = owned->context();
        // The condition follows the link to the account. It matches all 200 expenses because the
        // copy keeps the balance of 10 it was made with, whatever the main thread sets meanwhile.
        for (ManagedObject* e :
             c.fetch("Expense", Predicate::compare("paymentSource.balance", Predicate::Equal, 10))) {
            total += e->decimalValueOrZero("amount");
            e->setValueForKey("amount", 0); // a run's writes
        }
        noDocument = dynamic_cast<ManagedVedazazObject*>(c.fetch("Account").front())->document() == nullptr;
        c.rollback();
        // c refers into the copy, so it must not be used after this.
        owned.reset(); // ended on the worker
    });
    // The main thread keeps editing meanwhile.
    for (int i = 0; i < 200; ++i) {
        account->setValueForKey("balance", i);
    }
    worker.join();
    // The amounts run from 0 to 199, which makes 19900.
    EXPECT_EQ(total, Decimal(199 * 200 / 2));
    EXPECT_TRUE(noDocument);
    // Only the expense created with amount 0 matches; had the worker's zeros come through, all 200
    // would.
    EXPECT_EQ(main.fetch("Expense", Predicate::compare("amount", Predicate::Equal, 0)).size(), 1u);
}
