// The sample document the build embeds: the reference household with a ledger of its last
// months, every schedule moved on past the ledger, and a plan run that pays every debt off.
#include <algorithm>
#include <set>

#include "ShellFixture.h"
#include "app/MetadataKeys.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "engine/RunTotals.h"
#include "model/ManagedTransactionObject.h"
#include "platform/store/Context.h"

namespace vz::test {
namespace {

class SampleDocument : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        QString error;
        const std::optional<QString> path = delegate().createDemoFile(error);
        ASSERT_TRUE(path) << error.toStdString();
        document = Document::open(*path);
        ASSERT_NE(document, nullptr);
        context = document->managedObjectContext();
    }

    std::vector<ManagedObject*> all(const char* entity) const {
        return context->fetch(QString::fromLatin1(entity));
    }
    ManagedObject* named(const char* entity, const char* name) const {
        for (ManagedObject* record : all(entity))
            if (record->stringValue(QStringLiteral("name")) == QLatin1String(name)) return record;
        ADD_FAILURE() << "no " << entity << " named " << name;
        return nullptr;
    }
    // The ledger's last day: no transaction is later.
    Day lastLedgerDay() const {
        Day last = Day::distantPast();
        for (ManagedObject* t : all("Transaction"))
            last = std::max(last, t->dayValue(QStringLiteral("date")).value_or(last));
        return last;
    }

    std::unique_ptr<Document> document;
    Context* context = nullptr;
};

TEST_F(SampleDocument, HoldsEveryKindOfDebtBesideIncomesBillsAndBudgets) {
    EXPECT_EQ(all("Account").size(), 3u);
    EXPECT_EQ(all("Income").size(), 2u);
    EXPECT_EQ(all("Expense").size(), 40u);
    EXPECT_EQ(all("Transfer").size(), 2u);
    EXPECT_EQ(all("Debt").size(), 20u);
    // Each account's primary budget, the two the incomes fund and two filled by hand.
    EXPECT_EQ(all("Budget").size(), 7u);
    ASSERT_NE(named("Budget", "Emergency fund"), nullptr);
    EXPECT_EQ(named("Budget", "Emergency fund")->decimalValue("maximum"), Decimal(10000));

    // Credit cards: a percentage-of-balance minimum with a floor, a second line item.
    auto* card = dynamic_cast<ManagedDebtObject*>(named("Debt", "Gold card"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->boolValue("isRevolving"));
    EXPECT_EQ(card->sortedEnvelopes().size(), 2u);
    auto* purchases = dynamic_cast<ManagedLineItem*>(card->toOne("purchaseEnvelope"));
    ASSERT_NE(purchases, nullptr);
    const ManagedObject* minimum = purchases->firstMinimumFee();
    ASSERT_NE(minimum, nullptr);
    EXPECT_GT(minimum->decimalValueOrZero("apr"), Decimal());
    EXPECT_GT(minimum->decimalValueOrZero("monthlyFee"), Decimal());
    // An introductory rate that ends, a loan whose rate changes, a mortgage with escrow.
    for (const char* name : {"Store card", "Student loan C"}) {
        SCOPED_TRACE(name);
        const auto* debt = dynamic_cast<ManagedDebtObject*>(named("Debt", name));
        ASSERT_NE(debt, nullptr);
        EXPECT_EQ(debt->sortedEnvelopes().front()->toMany("rates").size(), 2u);
    }
    EXPECT_GT(named("Debt", "Mortgage")->decimalValueOrZero("escrowAmount"), Decimal());
    for (const char* loan : {"Car loan", "Student loan A", "Mortgage", "Personal loan 1"}) {
        SCOPED_TRACE(loan);
        EXPECT_FALSE(named("Debt", loan)->boolValue("isRevolving"));
    }
    EXPECT_EQ(metadata::lastReported(*document), 1);
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(SampleDocument, HasALedgerOfTheMonthsBeforeItWasMadeAndSchedulesAfterThem) {
    const std::vector<ManagedObject*> transactions = all("Transaction");
    const Day last = lastLedgerDay();
    EXPECT_LE(last, todayAtMidnight());
    Day first = last;
    for (ManagedObject* t : transactions)
        first = std::min(first, *t->dayValue("date"));
    EXPECT_GE(last.daysSince(first), 80);
    EXPECT_LE(last.daysSince(first), 130);

    // Every scheduled item came due in those months and entered the ledger each time; its
    // schedule has moved on past the ledger.
    for (const char* entity : {"Income", "Expense", "Transfer", "Debt"})
        for (ManagedObject* item : all(entity)) {
            SCOPED_TRACE(item->stringValue("name").toStdString());
            std::set<Day> dates;
            for (ManagedObject* t : item->toMany("createdTransactions"))
                dates.insert(*t->dayValue("date"));
            EXPECT_GE(dates.size(), 3u);
            ASSERT_FALSE(dates.empty());
            EXPECT_EQ(item->dayValue("lastAppliedDate"), *dates.rbegin());
            EXPECT_GT(*item->dayValue("nextDate"), last);
        }
    for (ManagedObject* account : all("Account"))
        EXPECT_GT(*account->dayValue("nextDate"), last);

    // Payments with their escrow part, interest on the debts, and withdrawals split in parts
    // whose amounts add up to the transaction's.
    int splitTransactions = 0;
    std::set<TransactionType> types;
    for (ManagedObject* record : transactions) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(record);
        ASSERT_NE(t, nullptr);
        types.insert(t->type());
        if (!t->isComplex()) continue;
        ++splitTransactions;
        EXPECT_EQ(t->sumOfSplits(), t->amount());
        EXPECT_GT(t->amount(), Decimal());
    }
    EXPECT_GE(splitTransactions, 8);
    for (TransactionType type :
         {TransactionType::Deposit, TransactionType::Withdrawal, TransactionType::Transfer,
          TransactionType::Payment, TransactionType::Charge, TransactionType::Interest})
        EXPECT_TRUE(types.count(type)) << code(type);
    for (ManagedObject* t : named("Debt", "Mortgage")->toMany("createdTransactions")) {
        if (t->intValue("type") == code(TransactionType::Payment)) {
            EXPECT_EQ(t->decimalValueOrZero("escrowAmount"), Decimal(250));
        }
    }

    // The debts were paid down from their opening balances, and none is paid off yet.
    const auto* mortgage = dynamic_cast<ManagedEnvelopeObject*>(
        dynamic_cast<ManagedDebtObject*>(named("Debt", "Mortgage"))->paymentEnvelope());
    ASSERT_NE(mortgage, nullptr);
    ASSERT_TRUE(mortgage->balance());
    EXPECT_LT(*mortgage->balance(), Decimal(180000));
    EXPECT_GT(*mortgage->balance(), Decimal(170000));
    for (ManagedObject* item : all("LineItem")) {
        const auto* envelope = dynamic_cast<ManagedEnvelopeObject*>(item);
        ASSERT_NE(envelope, nullptr);
        EXPECT_GT(envelope->balance().value_or(Decimal()), Decimal())
            << item->stringValue("name").toStdString();
    }
}

TEST_F(SampleDocument, RunsUnderTheFirstPayoffOrderToADebtFreeDate) {
    Report report;
    std::vector<AlertRequest> alerts;
    Report::Hooks hooks;
    hooks.alert = [&alerts](const AlertRequest& a) { alerts.push_back(a); };
    report.setHooks(hooks);
    report.setReportObjectContext(ReportObjectContext::make(*context));
    const std::optional<ReportRows> rows = report.runReportWithSortOrder(1, {}, std::nullopt, true, true);
    ASSERT_FALSE(report.reportError()) << report.reportError()->localizedDescription().toStdString();
    EXPECT_TRUE(alerts.empty());
    ASSERT_TRUE(rows);
    ASSERT_FALSE(rows->empty());
    EXPECT_TRUE(run::consistencyCheckReportRows(*rows));
    // The run starts after the ledger and ends with every debt paid.
    EXPECT_GT(*rows->front().date, lastLedgerDay());
    ASSERT_TRUE(report.outtaDebtOnDate());
    EXPECT_GT(*report.outtaDebtOnDate(), lastLedgerDay().addingYears(1));
    EXPECT_LT(*report.outtaDebtOnDate(), lastLedgerDay().addingYears(30));
    EXPECT_EQ(rows->back().details().totalDebts, Decimal());
    ASSERT_TRUE(report.totalInterestPaid());
    EXPECT_GT(*report.totalInterestPaid(), Decimal());
}

} // namespace
} // namespace vz::test
