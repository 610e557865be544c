/*
 * Checks which change notices a record sends when one of its fields is set, including those for
 * computed keys that depend on the field. Observers are attached to a record, a value is written
 * by key, and the notices heard are compared exactly, so a missing, extra or repeated one fails.
 * The schedule test looks at the order of notices, while the other two count them per key.
 */
#include <gtest/gtest.h>

#include <QMap>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "model/ManagedBudgetObject.h"
#include "platform/store/ObservingAdditions.h"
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
    return ymd(2011, 6, d);
}

// How often each observed key was heard.
class Heard {
public:
    // The callback captures this, so a Heard must stay where it was built; a copy or a move would
    // leave the observation counting into the old object.
    Heard(ManagedObject& record, const QStringList& keys)
        : observations_(
              observeObject(record, keys, [this](ManagedObject&, const QString& key) { ++counts_[key]; })) {}
    // Returns the counts and starts again from none, so each call covers just the time since the
    // previous one.
    QMap<QString, int> take() { return std::exchange(counts_, {}); }

private:
    QMap<QString, int> counts_;
    // Declared after counts_, so that the map exists before the first notice can arrive and
    // outlives the observation on destruction.
    KeyObservations observations_;
};

using Counts = QMap<QString, int>;

// One write and the full set of notices it must cause. An edited key that is not observed, such as
// minimumAmount below, does not appear in heard.
struct Edit {
    const char* key;
    Value value;
    Counts heard;
};

void expectHeard(ManagedObject& record, Heard& heard, const std::vector<Edit>& edits) {
    // Drops whatever was counted before the first edit, so that it is not charged to it.
    heard.take();
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.key);
        record.setValueForKey(QString::fromLatin1(e.key), e.value);
        EXPECT_EQ(heard.take(), e.heard);
    }
}

} // namespace

// A schedule's setters may store several fields at once; every did-change of a field is
// followed by one notice of each key that depends on it.
TEST(DependentModelKeys, ScheduleFieldsTellTheRulesTheColourAndTheDaysInMonth) {
    // Each stored field with the computed keys told after it. The lists are in alphabetical order
    // because the notices are sorted before they are compared.
    const QMap<QString, QStringList> follows = {
        {"nextDate", {"activeColor", "repeatRules"}},
        {"customRepeatRule", {"allDaysInMonth", "repeatRules"}},
        {"ends", {"activeColor"}},
        {"endDate", {"activeColor"}},
        {"repeatRule", {"repeatRules"}},
        {"repeatMultiplier", {"repeatRules"}},
        {"daysOfWeek", {"repeatRules"}},
        {"daysOfMonth", {"repeatRules"}},
        {"monthsOfYear", {"repeatRules"}},
        {"closestWeekday", {"repeatRules"}},
    };
    DocumentBuilder b;
    ManagedObject* pay = b.add("Income", {{"name", "Pay"}, {"nextDate", day(1)}, {"repeatRule", 3}});
    QStringList seen;
    // Fields and computed keys go into one list, in order of arrival, which is what lets the loop
    // below tell whose notice belongs to which field.
    const KeyObservations obs = observeObject(
        *pay, follows.keys() + QStringList{"activeColor", "repeatRules", "allDaysInMonth", "name"},
        [&](ManagedObject&, const QString& key) { seen << key; });
    const std::pair<const char*, Value> edits[] = {
        {"nextDate", day(15)}, {"customRepeatRule", 2}, {"ends", 1}, {"endDate", day(30)}, {"daysOfMonth", 6},
    };
    for (const auto& [key, value] : edits) {
        SCOPED_TRACE(key);
        seen.clear();
        pay->setValueForKey(QString::fromLatin1(key), value);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.front(), key);
        // Splits the notices into groups, each a field followed by everything up to the next
        // field. Setting nextDate, for example, must give nextDate and then activeColor and
        // repeatRules in either order. A setter that stores a second field starts a second group
        // with its own followers; a computed key told twice makes its group too long and fails.
        for (qsizetype i = 0; i < seen.size();) {
            const QString field = seen.at(i);
            ASSERT_TRUE(follows.contains(field)) << field.toStdString();
            QStringList told;
            for (++i; i < seen.size() && !follows.contains(seen.at(i)); ++i)
                told << seen.at(i);
            told.sort();
            EXPECT_EQ(told, follows.value(field)) << field.toStdString();
        }
    }
    // A field on which no computed key depends is told alone.
    seen.clear();
    pay->setValueForKey("name", "Salary");
    EXPECT_EQ(seen, QStringList({"name"}));
}

TEST(DependentModelKeys, AmountAndMinimumTellTheOverpaymentOnceAndTypeTellsItsKeysOnce) {
    DocumentBuilder b;
    auto* checking = b.add("Account", {{"name", "Checking"}});
    auto* main = b.add("Budget", {{"name", "Main"}, {"account", ref(checking)}});
    ManagedObject* t =
        b.add("Transaction", {{"type", Value(static_cast<long long>(TransactionType::Withdrawal))},
                              {"amount", dec("10")},
                              {"loaded", true},
                              {"envelope", ref(main)}});
    Heard heard(*t, {"amount", "overpayment", "overpaymentColor", "eventColor", "typeName", "creators",
                     "possibleEnvelopes", "sourceDirectedAmount"});
    // The edits build on each other: the type changes on a record that already has the new amount
    // and minimum, and the envelope is taken away last.
    expectHeard(*t, heard,
                {
                    {"amount",
                     dec("12.50"),
                     {{"amount", 1},
                      {"overpayment", 1},
                      {"overpaymentColor", 1},
                      {"eventColor", 1},
                      {"sourceDirectedAmount", 1}}},
                    {"minimumAmount", dec("5"), {{"overpayment", 1}, {"overpaymentColor", 1}}},
                    {"type",
                     Value(static_cast<long long>(TransactionType::Deposit)),
                     {{"eventColor", 1}, {"typeName", 1}, {"creators", 1}, {"sourceDirectedAmount", 1}}},
                    {"envelope", Value(), {{"possibleEnvelopes", 1}}},
                });
}

// Observers of "adjustingBalance" hear once when the audited balance changes, through
// "auditedBalance" alone; a change that leaves the unfiltered balance as it was sends neither.
TEST(DependentModelKeys, AdjustingBalanceIsToldOnceWhenTheAuditedBalanceChanges) {
    DocumentBuilder b;
    auto* checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}});
    auto* main = b.addAs<ManagedEnvelopeObject>("Budget", {{"name", "Main"}, {"account", ref(checking)}});
    ManagedObject* t =
        b.add("Transaction", {{"type", Value(static_cast<long long>(TransactionType::Deposit))},
                              {"amount", dec("100")},
                              {"date", day(2)},
                              {"cleared", 0},
                              {"loaded", true},
                              {"envelope", ref(main)}});
    // The balances are read before the observers are attached, so that working them out for the
    // first time cannot be counted as a change.
    ASSERT_EQ(checking->auditedBalance(), dec("100"));
    ASSERT_EQ(main->auditedBalance(), dec("100"));
    Heard source(*checking, {"auditedBalance", "adjustingBalance"});
    Heard envelope(*main, {"auditedBalance", "adjustingBalance"});
    const Counts once = {{"adjustingBalance", 1}, {"auditedBalance", 1}};

    // Checking has this one budget, so both balances go from 100 to 120 and both records must tell
    // it.
    t->setValueForKey("amount", dec("120"));
    EXPECT_EQ(checking->auditedBalance(), dec("120"));
    EXPECT_EQ(source.take(), once);
    EXPECT_EQ(envelope.take(), once);

    // Clearing moves the 120 from the uncleared to the cleared part, but the total stays the same,
    // so neither observer may hear anything.
    t->setValueForKey("cleared", 1);
    t->setValueForKey("memo", "same balance");
    EXPECT_EQ(checking->auditedBalance(), dec("120"));
    EXPECT_EQ(source.take(), Counts());
    EXPECT_EQ(envelope.take(), Counts());
}
