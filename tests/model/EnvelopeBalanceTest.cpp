/*
 * Checks that the balances cached by envelopes and payment sources stay equal to a fresh
 * computation from the relationships. Each fixture test starts from the same small household; most
 * of them change it and call checkedState, which compares both the unfiltered and the filtered
 * figures. The snapshot it returns lets undo, redo and reopening be compared with earlier states.
 * Hand-worked amounts anchor the figures, and further tests cover damaged records, report runs,
 * deletion and naming. The filter is held both by the fixture and by the document, and setFilter
 * keeps the two in step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "platform/VedazazException.h"
#include "support/BalanceRecomputation.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::DocumentBuilder;
using vz::test::ref;
using vz::test::ymd;

namespace {

// A day of the month the fixture lives in.
Day day(int d) {
    return ymd(2010, 3, d);
}

// A household: a checking account with three budgets, a savings account, a debt with two
// line items, and ledger transactions of every type, future, zero, damaged ones included.
class EnvelopeBalances : public ::testing::Test {
public:
    void SetUp() override {
        // Leaves out only entries that are cleared and dated before day 3. At the start that is
        // just the deposit of day 1; toFood, on day 2, stays in because its cleared value is -1,
        // not 1.
        setFilter(Predicate::compare(QStringLiteral("cleared"), Predicate::NotEqual, Value(1)) ||
                  Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual, Value(day(3))));
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
        savings = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Savings"}});
        visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
        primary = envelope("Budget", "Debts and Expenses", checking, 0, true);
        food = envelope("Budget", "Food", checking, 1);
        car = envelope("Budget", "Car", checking, 2);
        rainy = envelope("Budget", "Rainy day", savings, 0, true);
        purchases = envelope("LineItem", "Purchases", visa, 0);
        advance = envelope("LineItem", "Cash advance", visa, 1);
        deposit = txn(TransactionType::Deposit, "1000", primary, nullptr, day(1), 1);
        groceries = txn(TransactionType::Withdrawal, "45.50", food, nullptr, day(2), 0);
        toFood = txn(TransactionType::Transfer, "200", primary, food, day(2), -1);
        charge = txn(TransactionType::Charge, "80", purchases, nullptr, day(3), 1);
        interest = txn(TransactionType::Interest, "12.34", purchases, nullptr, day(4), 0);
        bonus = txn(TransactionType::CashBackBonus, "5", advance, nullptr, day(4), 0);
        // Entered after the card's charges: it pays Purchases past zero, and the rest stays
        // with Purchases, the debt's primary line item.
        payVisa = txn(TransactionType::Payment, "150", primary, purchases, day(3), 0);
        b.set(payVisa, {{"escrowAmount", dec("10")}});
        toSavings = txn(TransactionType::Transfer, "300", primary, rainy, day(5), 0);
        invalid = txn(TransactionType::Invalid, "77", food, nullptr, day(5), 0);
        // 42 is a stored number that matches no known type. Unlike Invalid, such an entry is still
        // a dated member, with an effect of zero.
        unknownType = txn(TransactionType{42}, "66", car, nullptr, day(5), 1);
        planned = txn(TransactionType::Deposit, "500", food, nullptr, day(5), 0);
        b.set(planned, {{"future", true}});
        zero = txn(TransactionType::Deposit, "0", car, nullptr, day(1), 0);
        loose = txn(TransactionType::Withdrawal, "20", nullptr, nullptr, day(2), 0);
    }
    // The ledger's filter, which the document answers to the envelopes.
    void setFilter(std::optional<Predicate> filter) {
        // Copied before the move below empties the argument. checkedState computes its expected
        // filtered figures from this copy.
        currentFilter = filter;
        b.document().setCurrentLedgerFilter(std::move(filter));
    }

    ManagedEnvelopeObject* envelope(const char* entity, const char* name, ManagedPaymentSourceObject* source,
                                    int order, bool isPrimary = false) {
        auto* e =
            b.addAs<ManagedEnvelopeObject>(QString::fromLatin1(entity), {{"name", name}, {"order", order}});
        // Bank accounts and debts hold their envelopes through different relationships, so the key
        // depends on the kind of source.
        b.set(e, {{source->isBankAccount() ? "account" : "debt", ref(source)}});
        if (isPrimary) b.set(e, {{"primaryEnvelope", true}});
        return e;
    }
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to, Day date, int cleared) {
        // loaded is set at creation, before the envelopes are linked, because one unloaded
        // transaction makes the whole balance of an envelope unknown.
        auto* t = b.addAs<ManagedTransactionObject>("Transaction", {{"type", Value(code(type))},
                                                                    {"amount", dec(amount)},
                                                                    {"date", date},
                                                                    {"cleared", cleared},
                                                                    {"loaded", true}});
        // A null envelope leaves its relationship unset: an entry with only from is one-sided, one
        // with both is a transfer or payment, and loose has neither.
        if (from) b.set(t, {{"envelope", ref(from)}});
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }

    std::vector<ManagedEnvelopeObject*> envelopes() const {
        return {primary, food, car, rainy, purchases, advance};
    }
    std::vector<ManagedPaymentSourceObject*> sources() const { return {checking, savings, visa}; }

    // The straightforward answers, from the relationships as they stand.
    std::vector<ManagedObject*> expectedMembers(const ManagedEnvelopeObject* e, const Predicate* filter) {
        return test::countedTransactions(b.context(), e, filter);
    }
    std::optional<BalanceInfo> expectedInfo(ManagedEnvelopeObject* e, const Predicate* filter) {
        // Only the choice of members is independent here; the arithmetic is the envelope's own
        // auditedBalanceForTransactions. An error in the effect of a transaction would therefore
        // show in the hand-worked figures, not in this comparison. Empty when a member is not
        // loaded.
        return e->auditedBalanceForTransactions(expectedMembers(e, filter));
    }
    std::optional<BalanceInfo> expectedSum(ManagedPaymentSourceObject* s, const Predicate* filter) {
        std::vector<BalanceInfo> infos;
        for (ManagedEnvelopeObject* e : s->envelopes()) {
            // Archived envelopes do not count towards their source, so archiving one changes the
            // sum without touching a transaction.
            if (e->isArchivedObject()) continue;
            const auto info = expectedInfo(e, filter);
            // One unknown envelope makes the whole sum unknown, rather than too small.
            if (!info) return std::nullopt;
            infos.push_back(*info);
        }
        return BalanceInfo::sumOf(infos);
    }

    // Every cached info of every envelope and payment source, checked against the
    // straightforward answers.
    std::vector<std::optional<BalanceInfo>> checkedState(const std::string& when) {
        SCOPED_TRACE(when);
        // The layout is fixed: six envelopes and then three sources, each with its unfiltered info
        // followed by the filtered one. That makes 18 entries, with the unfiltered ones at even
        // positions, which the reopening test relies on.
        std::vector<std::optional<BalanceInfo>> state;
        const Predicate* filter = currentFilter ? &*currentFilter : nullptr;
        for (ManagedEnvelopeObject* e : envelopes()) {
            SCOPED_TRACE(e->stringValue(QStringLiteral("name")).toStdString());
            const auto& members = e->associatedTransactions();
            const auto wanted = expectedMembers(e, nullptr);
            // Compared as sets, since the order of the members does not affect a balance. The
            // reopening test checks the order separately.
            EXPECT_EQ(std::set<ManagedObject*>(members.begin(), members.end()),
                      std::set<ManagedObject*>(wanted.begin(), wanted.end()));
            state.push_back(e->unfilteredCachedBalanceInfo());
            EXPECT_EQ(state.back(), expectedInfo(e, nullptr));
            state.push_back(e->filteredCachedBalanceInfo());
            EXPECT_EQ(state.back(), expectedInfo(e, filter));
            // The entry two from the end is this envelope's unfiltered info. When it is unknown
            // there is no balance to compare with.
            if (state[state.size() - 2]) {
                EXPECT_EQ(e->auditedBalance(), state[state.size() - 2]->balance);
            }
        }
        for (ManagedPaymentSourceObject* s : sources()) {
            SCOPED_TRACE(s->stringValue(QStringLiteral("name")).toStdString());
            state.push_back(s->unfilteredCachedBalanceInfo());
            EXPECT_EQ(state.back(), expectedSum(s, nullptr));
            state.push_back(s->filteredCachedBalanceInfo());
            EXPECT_EQ(state.back(), expectedSum(s, filter));
        }
        return state;
    }

    DocumentBuilder b;
    std::optional<Predicate> currentFilter;
    ManagedPaymentSourceObject *checking = nullptr, *savings = nullptr, *visa = nullptr;
    ManagedEnvelopeObject *primary = nullptr, *food = nullptr, *car = nullptr, *rainy = nullptr,
                          *purchases = nullptr, *advance = nullptr;
    // Plain pointers into the current context. After a reopen, only those looked up again by id
    // refer to the new one.
    ManagedTransactionObject *deposit = nullptr, *groceries = nullptr, *toFood = nullptr, *payVisa = nullptr,
                             *charge = nullptr, *interest = nullptr, *bonus = nullptr, *toSavings = nullptr,
                             *invalid = nullptr, *unknownType = nullptr, *planned = nullptr, *zero = nullptr,
                             *loose = nullptr;
};

TEST_F(EnvelopeBalances, StartingFiguresOfEveryKind) {
    checkedState("start");
    // By hand: 1000 in, 200 and 150 and 300 out.
    EXPECT_EQ(primary->auditedBalance(), dec("350"));
    EXPECT_EQ(food->auditedBalance(), dec("154.50"));      // +200 -45.50; Invalid and future left out
    EXPECT_EQ(car->auditedBalance(), dec("0"));            // an unknown type counts as zero
    EXPECT_EQ(purchases->auditedBalance(), dec("-47.66")); // -150+10 escrow, +80, +12.34
    // The budgets add up to 350 + 154.50 + 0. Visa below is -47.66 from Purchases and -5 from the
    // cash back on the advance.
    EXPECT_EQ(checking->auditedBalance(), dec("504.50"));
    EXPECT_EQ(savings->auditedBalance(), dec("300"));
    EXPECT_EQ(visa->auditedBalance(), dec("-52.66"));
    // The transfer is the only credit and the groceries are the only debit. Both fall on day 2, so
    // that day's figure is 200 - 45.50 = 154.50.
    const BalanceInfo info = *food->unfilteredCachedBalanceInfo();
    EXPECT_EQ(info.credits, dec("200"));
    EXPECT_EQ(info.debits, dec("-45.50"));
    EXPECT_EQ(info.clearedBalance, dec("200")); // -1 (partly cleared) counts as cleared
    EXPECT_EQ(info.unclearedDebits, dec("-45.50"));
    EXPECT_EQ(info.dateDetails.find(day(2)), dec("154.50"));
    // Food has two entries on day 5, the Invalid one and the future one; neither may create a
    // date.
    EXPECT_FALSE(info.dateDetails.find(day(5)).has_value()); // the Invalid one leaves no trace
    const BalanceInfo carInfo = *car->unfilteredCachedBalanceInfo();
    EXPECT_EQ(carInfo.dateDeltaDetails.find(day(5)), Decimal()); // counted as zero, still dated
    EXPECT_FALSE(carInfo.dateDetails.find(day(1)).has_value());  // amount zero: no trace
}

// After opening, balances are built on first use: each envelope gets its own transactions,
// then those it receives, and the same unfiltered figures as before the save.
TEST_F(EnvelopeBalances, BalancesBuiltAfterOpeningAreExact) {
    const auto saved = checkedState("before saving");
    std::vector<ObjectId> membersBefore;
    for (ManagedObject* t : primary->associatedTransactions())
        membersBefore.push_back(t->objectId());
    // Pointers to the fixture's own fields, so that the loops below can redirect them to the
    // reopened objects and checkedState works on the new context without change.
    const std::vector<ManagedPaymentSourceObject**> sourceFields = {&checking, &savings, &visa};
    const std::vector<ManagedEnvelopeObject**> envelopeFields = {&primary, &food,      &car,
                                                                 &rainy,   &purchases, &advance};
    // The ids are taken before the save and looked up after it, so the test also relies on an id
    // staying valid across saving and reopening.
    std::vector<ObjectId> sourceIds, envelopeIds;
    for (auto** s : sourceFields)
        sourceIds.push_back((*s)->objectId());
    for (auto** e : envelopeFields)
        envelopeIds.push_back((*e)->objectId());
    b.save();
    Context& reopened = *b.reopen().managedObjectContext();
    // The reopened document has not been given the filter yet; without this call the filtered
    // figures would be compared under different filters.
    setFilter(currentFilter);
    // The single = is meant: it stores the looked-up object in the fixture field, and the
    // assertion then fails if the id was not found or has another class.
    for (std::size_t i = 0; i < sourceFields.size(); ++i)
        ASSERT_TRUE(*sourceFields[i] =
                        dynamic_cast<ManagedPaymentSourceObject*>(reopened.objectWithId(sourceIds[i])));
    for (std::size_t i = 0; i < envelopeFields.size(); ++i)
        ASSERT_TRUE(*envelopeFields[i] =
                        dynamic_cast<ManagedEnvelopeObject*>(reopened.objectWithId(envelopeIds[i])));
    EXPECT_EQ(food->auditedBalance(), dec("154.50"));
    std::vector<ObjectId> membersAfter;
    for (ManagedObject* t : primary->associatedTransactions())
        membersAfter.push_back(t->objectId());
    // Compared as lists, so the order must also be the one from before the save.
    EXPECT_EQ(membersAfter, membersBefore);
    // Opening clears partly cleared entries (automatic clearing), so the filtered figures
    // move; every figure still equals the straightforward answer.
    const auto opened = checkedState("reopened");
    // Steps over the filtered entries and compares just the unfiltered ones, at even positions.
    for (std::size_t i = 0; i < saved.size(); i += 2)
        EXPECT_EQ(opened[i], saved[i]) << "unfiltered info " << i / 2;
}

// The name labels failures; apply receives the fixture, so each step works on the objects as the
// earlier steps left them.
struct Edit {
    const char* name;
    std::function<void(EnvelopeBalances&)> apply;
};

// Each edit is one undo step; after each the caches equal the straightforward computation,
// and undoing the steps one by one gives back every earlier state exactly.
TEST_F(EnvelopeBalances, EveryEditAndItsUndoKeepTheCachesExact) {
    // The steps are cumulative and their order matters. The first takes food from 154.50 to
    // 139.75; turning the groceries into a deposit then makes it 260.25, and it is as a deposit of
    // 60.25 that they later move to car. By the time car is archived it holds that 60.25 less the
    // inserted 33, since the 66 was removed from it, so checking must drop by 27.25.
    const std::vector<Edit> edits = {
        {"amount", [](EnvelopeBalances& f) { f.groceries->setValueForKey("amount", dec("60.25")); }},
        {"type",
         [](EnvelopeBalances& f) {
             f.groceries->setValueForKey("type", Value(code(TransactionType::Deposit)));
         }},
        {"date", [](EnvelopeBalances& f) { f.toFood->setValueForKey("date", Value(day(5))); }},
        {"cleared", [](EnvelopeBalances& f) { f.deposit->setValueForKey("cleared", Value(0)); }},
        {"partly cleared", [](EnvelopeBalances& f) { f.groceries->setValueForKey("cleared", Value(-1)); }},
        {"envelope", [](EnvelopeBalances& f) { f.groceries->setValueForKey("envelope", ref(f.car)); }},
        {"destination",
         [](EnvelopeBalances& f) { f.toFood->setValueForKey("destinationEnvelope", ref(f.car)); }},
        {"destination to another account",
         [](EnvelopeBalances& f) { f.toFood->setValueForKey("destinationEnvelope", ref(f.rainy)); }},
        {"applied", [](EnvelopeBalances& f) { f.planned->setValueForKey("future", Value(false)); }},
        {"made future", [](EnvelopeBalances& f) { f.deposit->setValueForKey("future", Value(true)); }},
        {"to Invalid",
         [](EnvelopeBalances& f) {
             f.charge->setValueForKey("type", Value(code(TransactionType::Invalid)));
         }},
        {"to an unknown type", [](EnvelopeBalances& f) { f.interest->setValueForKey("type", Value(57)); }},
        {"from an unknown type",
         [](EnvelopeBalances& f) {
             f.unknownType->setValueForKey("type", Value(code(TransactionType::Deposit)));
         }},
        {"escrow", [](EnvelopeBalances& f) { f.payVisa->setValueForKey("escrowAmount", dec("25")); }},
        {"delete", [](EnvelopeBalances& f) { f.b.context().deleteObject(f.toSavings); }},
        {"insert",
         [](EnvelopeBalances& f) {
             ManagedObject* t = f.b.context().insertNewObject("Transaction");
             t->setValueForKey("type", Value(code(TransactionType::Withdrawal)));
             t->setValueForKey("amount", dec("33"));
             t->setValueForKey("date", Value(day(4)));
             t->setValueForKey("loaded", true);
             t->setValueForKey("envelope", ref(f.car));
         }},
        {"envelope side adds", [](EnvelopeBalances& f) { f.food->addTransactionsObject(f.loose); }},
        {"envelope side removes",
         [](EnvelopeBalances& f) { f.car->removeTransactionsObject(f.unknownType); }},
        {"recipient side adds",
         [](EnvelopeBalances& f) { f.advance->addRecipientTransactionsObject(f.payVisa); }},
        {"archived", [](EnvelopeBalances& f) { f.car->setValueForKey("archived", true); }},
        {"amount to zero", [](EnvelopeBalances& f) { f.bonus->setValueForKey("amount", dec("0")); }},
        {"simplified", [](EnvelopeBalances& f) { f.payVisa->simplifyTransactionFor(f.primary); }},
        {"name only", [](EnvelopeBalances& f) { f.deposit->setValueForKey("name", "Pay day"); }},
    };
    UndoManager* undo = b.context().undoManager();
    // states[i] is the state before edits[i], so there is one more state than there are edits.
    std::vector<std::vector<std::optional<BalanceInfo>>> states{checkedState("start")};
    for (const Edit& edit : edits) {
        {
            // The inner block ends the guard before the check and before the next edit. Without it
            // several edits could fall into one undo step, and the one-to-one count of undo calls
            // below would break.
            UserActionGuard action(undo);
            edit.apply(*this);
        }
        states.push_back(checkedState(std::string("after ") + edit.name));
    }
    // Runs backwards: undoing edits[i - 1] must bring back states[i - 1], ending with the starting
    // state.
    for (std::size_t i = edits.size(); i > 0; --i) {
        undo->undo();
        const std::string when = std::string("undo of ") + edits[i - 1].name;
        EXPECT_EQ(checkedState(when), states[i - 1]) << when;
    }
    // Redo runs forwards, and repeating edits[i] must give states[i + 1]. This also shows that
    // undo lost nothing needed to repeat a step.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        undo->redo();
        const std::string when = std::string("redo of ") + edits[i].name;
        EXPECT_EQ(checkedState(when), states[i + 1]) << when;
    }
}

TEST_F(EnvelopeBalances, FilterEntriesFollowTheCurrentFilterAndStaleOnesGo) {
    // A copy, because setFilter below overwrites currentFilter.
    const Predicate a = *currentFilter;
    const Predicate later =
        Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual, Value(day(4)));
    const QString aKey = a.formatText();
    // Entries are keyed by the filter's text. The one for A exists before this test has asked for
    // any filtered figure.
    ASSERT_NE(food->cachedBalanceInfo().find(aKey), nullptr);
    setFilter(later);
    EXPECT_EQ(food->filteredCachedBalanceInfo(), expectedInfo(food, &later));
    EXPECT_EQ(food->cachedBalanceInfo().size(), 3U); // unfiltered, A, B
    // An edit keeps up the unfiltered entry and the one for the current filter. An entry for
    // another filter is dropped, and built anew when that filter returns.
    groceries->setValueForKey("date", Value(day(4)));
    checkedState("edited under B");
    EXPECT_EQ(food->cachedBalanceInfo().find(aKey), nullptr); // A would be stale: dropped
    setFilter(a);
    EXPECT_EQ(food->filteredCachedBalanceInfo(), expectedInfo(food, &a));
    // A filter with the same text shares the entry.
    const Predicate same =
        Predicate::compare(QStringLiteral("cleared"), Predicate::NotEqual, Value(1)) ||
        Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual, Value(day(3)));
    EXPECT_EQ(ManagedEnvelopeObject::hashKeyForPredicate(&same), FilterKey(aKey));
    EXPECT_EQ(ManagedEnvelopeObject::hashKeyForPredicate(nullptr), FilterKey());
}

TEST_F(EnvelopeBalances, DamagedDataCountsInNoBalanceAndNeverRaises) {
    // 154.50: toFood less the groceries. The records damaged below belong to food or to no
    // envelope.
    const std::optional<Decimal> before = food->auditedBalance();
    // Type numbers written to an entry that counted for nothing as Invalid, so the balance may not
    // move.
    for (long long type : {9LL, 12LL, -3LL, 1000000LL}) {
        SCOPED_TRACE(type);
        EXPECT_NO_THROW(invalid->setValueForKey("type", Value(type)));
        EXPECT_EQ(food->auditedBalance(), before);
    }
    EXPECT_NO_THROW(loose->setValueForKey("amount", dec("99")));
    // Without a date the 45.50 withdrawal drops out, which raises food from 154.50 to the 200 of
    // the transfer. Taking its envelope away afterwards changes nothing more.
    EXPECT_NO_THROW(groceries->setValueForKey("date", Value())); // no date: not counted
    EXPECT_EQ(food->auditedBalance(), dec("200"));
    EXPECT_NO_THROW(groceries->setValueForKey("envelope", Value())); // no envelope at all
    EXPECT_EQ(food->auditedBalance(), dec("200"));
    checkedState("damaged");
    // A stored document with such records loads and shows the same figures.
    b.save();
    const ObjectId foodId = food->objectId();
    Document& reopened = b.reopen();
    auto* food2 = dynamic_cast<ManagedEnvelopeObject*>(reopened.managedObjectContext()->objectWithId(foodId));
    ASSERT_NE(food2, nullptr);
    // After the reopen the transfer is still the only entry that counts.
    EXPECT_EQ(food2->auditedBalance(), dec("200"));
}

TEST_F(EnvelopeBalances, AnUnloadedTransactionMakesTheInfoUnknownAndThePaymentSourceKeepsItsSum) {
    const std::optional<Decimal> visaBefore = visa->auditedBalance();
    // Leaving the 80 charge out would turn -52.66 into -132.66, a plausible but wrong figure, so
    // the old sum is kept instead. checkedState cannot be used in this state, as its expected sum
    // is unknown.
    charge->setValueForKey("loaded", false);
    EXPECT_FALSE(expectedInfo(purchases, nullptr).has_value());
    EXPECT_EQ(visa->auditedBalance(), visaBefore); // the previous sum stays; it is not lowered
    EXPECT_FALSE(purchases->updateUnfilteredReconciliationCache().has_value()); // its entry stays as it was
    // The two levels answer differently: the envelope reports that it does not know, while the
    // source returns its last known sum.
    EXPECT_EQ(visa->updateUnfilteredReconciliationCache()->balance, *visaBefore);
    charge->setValueForKey("loaded", true);
    checkedState("loaded again");
}

TEST_F(EnvelopeBalances, RunBalancesLiveOnlyInTheReportContext) {
    const std::optional<Decimal> foodBefore = food->auditedBalance();
    const std::optional<Decimal> checkingBefore = checking->auditedBalance();
    // Written as try and catch rather than EXPECT_THROW, because the reason and the empty user
    // info are checked as well.
    try {
        food->setBalance(dec("1"));
        ADD_FAILURE() << "setBalance outside a report object context must raise";
    } catch (const VedazazException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot setBalance outside of a ReportObjectContext."));
        EXPECT_TRUE(e.userInfo().empty());
    }
    EXPECT_THROW(checking->setBalance(dec("1")), VedazazException);
    // Outside a run, balance() gives the audited balance, and the refused call has not changed it.
    EXPECT_EQ(food->balance(), foodBefore);
    {
        // The block limits the life of the report context, so the final check below sees the
        // document after the run is over.
        auto roc = ReportObjectContext::make(b.context());
        auto* runFood = roc->counterpartAs(food);
        auto* runChecking = roc->counterpartAs(checking);
        auto* runPurchases = roc->counterpartAs(purchases);
        ASSERT_TRUE(runFood && runChecking && runPurchases);
        // Seeded from the audited balances (an account's from its primary budget's only).
        EXPECT_EQ(runChecking->balance(), primary->auditedBalance());
        EXPECT_EQ(runPurchases->balance(), purchases->auditedBalance());
        // The starting balance also applies to the days before any movement of the run.
        EXPECT_EQ(runPurchases->balanceOnDate().balanceBefore(day(1)), purchases->auditedBalance());
        // Setting a run balance changes only the copy's running figure; its audited balance and
        // the original envelope keep theirs.
        runFood->setBalance(dec("12.34"));
        runChecking->setBalance(dec("999"));
        EXPECT_EQ(runFood->balance(), dec("12.34"));
        EXPECT_EQ(runChecking->balance(), dec("999"));
        EXPECT_EQ(runFood->auditedBalance(), foodBefore);
        EXPECT_EQ(runFood->filteredCachedBalanceInfo(),
                  runFood->unfilteredCachedBalanceInfo()); // no filter in a run
        // A run moves money without recomputing audited balances.
        ManagedObject* t = roc->context().insertNewObject("Transaction");
        t->setValueForKey("type", Value(code(TransactionType::Deposit)));
        t->setValueForKey("amount", dec("5"));
        t->setValueForKey("envelope", ref(runFood));
        EXPECT_EQ(runFood->cachedBalanceInfo().find(std::nullopt)->balance, *foodBefore);
        EXPECT_EQ(food->balance(), foodBefore);
        EXPECT_EQ(checking->balance(), checkingBefore);
    }
    checkedState("after the run");
}

TEST_F(EnvelopeBalances, DeletingAnEnvelopeMovesItsTransactionsToThePrimary) {
    // Food sent a transfer to the primary budget and received one from Car.
    ManagedTransactionObject* back = txn(TransactionType::Transfer, "25", food, primary, day(4), 0);
    ManagedTransactionObject* fromCar = txn(TransactionType::Transfer, "70", car, food, day(4), 0);
    UndoManager* undo = b.context().undoManager();
    const auto before = checkedState("before");
    {
        // Emptying and deleting share one guard, so that the single undo below takes back both.
        UserActionGuard action(undo);
        EXPECT_TRUE(food->cleanupBeforeDelete());
        b.context().deleteObject(food);
    }
    EXPECT_EQ(back->managedObjectContext(), nullptr); // never saved: gone at once
    EXPECT_NE(fromCar->managedObjectContext(), nullptr);
    EXPECT_EQ(fromCar->destinationEnvelope(), primary);
    EXPECT_EQ(groceries->envelope(), primary);
    // checkedState would also visit the deleted food, so just the remaining budgets and their
    // account are checked until the undo.
    for (ManagedEnvelopeObject* e : {primary, car})
        EXPECT_EQ(e->unfilteredCachedBalanceInfo(), expectedInfo(e, nullptr));
    EXPECT_EQ(checking->unfilteredCachedBalanceInfo(), expectedSum(checking, nullptr));
    // The refusal leaves no undo step behind, so the next undo still reaches the deletion.
    EXPECT_FALSE(primary->cleanupBeforeDelete()); // the primary envelope is never emptied
    undo->undo();
    EXPECT_EQ(checkedState("undone"), before);
}

TEST_F(EnvelopeBalances, AbstractOperationsNameThemselves) {
    // A subclass that overrides nothing. The operations have throwing bodies in the base class
    // instead of being pure virtual, which is why this compiles and the failure appears only on
    // the call.
    struct Bare : ManagedEnvelopeObject {};
    const Bare bare;
    try {
        (void)bare.combinedName();
        ADD_FAILURE();
    } catch (const AbstractMethodException& e) {
        // The text is compared as a whole, so its spelling has to match the thrown message
        // exactly.
        EXPECT_EQ(e.reason(),
                  QStringLiteral(
                      "ManagedEnvelopeObjecs don't know how to find their combinedName. Please subclass"));
    }
    EXPECT_THROW((void)bare.effectOfTransaction(*deposit, deposit->fields()), AbstractMethodException);
    EXPECT_THROW((void)bare.paymentSourceKey(), AbstractMethodException);
}

TEST_F(EnvelopeBalances, NamesOrderAndQif) {
    // The display name puts spaces around the slash, while the QIF category uses a bare one; the
    // record ends with ^ on its own line.
    EXPECT_EQ(food->fullName(), QStringLiteral("Checking / Food"));
    EXPECT_EQ(food->qifString(), QStringLiteral("!Type:Cat\nNChecking/Food\n^\n"));
    EXPECT_TRUE(primary->isPrimary());
    EXPECT_FALSE(food->isPrimary());
    // The suggestion is one more than the highest order among the other envelopes of the source,
    // or 0 when there are none. An envelope's own order does not count, otherwise rainy, with
    // order 0, would get 1. Gaps are not filled: once car has 7, food gets 8.
    EXPECT_EQ(food->suggestOrder(), 3);  // orders 0, 1, 2
    EXPECT_EQ(rainy->suggestOrder(), 0); // the only one
    b.set(car, {{"order", 7}});
    EXPECT_EQ(food->suggestOrder(), 8);
}

} // namespace
