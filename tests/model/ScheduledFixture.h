/*
 * Builds small budget documents for tests whose clock stands at 1 January 2010, and prepares them
 * for report runs. The helpers insert records through one shared builder and link them by
 * reference, so an account has to exist before its budgets, and those before the items that draw
 * on them. Once the document is filled, startRun opens a report context on it and inRun maps a
 * document record to its counterpart there. The context pointer is null until startRun has been
 * called, so inRun must not be used earlier.
 */
#pragma once
// Bank accounts with budgets, and the incomes, expenses and transfers that use them, in a few
// lines; their copies in a report object context for runs; edits that go through validation
// the way the interface makes them.

#include <gtest/gtest.h>

#include <memory>

#include "debts/ManagedAccountObject.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedExpenseObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ManagedTransferObject.h"
#include "model/RepeatRule.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

namespace vz::test {

class ScheduledFixture : public ::testing::Test {
public:
    // Members are built in this order and destroyed in reverse: the clock is in place before the
    // builder exists, and the report context goes away before the document it was made from.
    FixedClock clock{ymd(2010, 1, 1).midnight()};
    DocumentBuilder b;
    std::unique_ptr<ReportObjectContext> roc;

    // The repeatRule value given to each account and scheduled item made here.
    static constexpr int kMonthly = 2;

    // An account with its primary budget holding `money`.
    ManagedAccountObject* account(const char* name, const char* money = "0", const char* minimum = "0") {
        // The account's own next date, 1 February, falls after the default first dates of the
        // items below (transfer on the 10th, income on the 15th, expense on the 20th of January),
        // so with the defaults all of them come due before it.
        auto* a = b.addAs<ManagedAccountObject>("Account", {{"name", name},
                                                            {"nextDate", ymd(2010, 2, 1)},
                                                            {"repeatRule", kMonthly},
                                                            {"minimumBalance", dec(minimum)}});
        // The primary budget is an ordinary Budget record marked by its primaryEnvelope flag. Only
        // the account is returned, so a test that needs this budget has to reach it through the
        // account.
        ManagedObject* primary =
            b.add("Budget", {{"name", "Debts and Expenses"}, {"primaryEnvelope", true}, {"account", ref(a)}});
        deposit(primary, money);
        return a;
    }
    ManagedBudgetObject* budget(ManagedAccountObject* a, const char* name, int order,
                                const char* money = "0") {
        auto* budget =
            b.addAs<ManagedBudgetObject>("Budget", {{"name", name}, {"order", order}, {"account", ref(a)}});
        deposit(budget, money);
        return budget;
    }
    void deposit(ManagedObject* envelope, const char* amount) {
        // A negative amount is a withdrawal of its size.
        const Decimal value = dec(amount);
        // Zero adds no Transaction at all, so an account or budget made with the default money
        // starts with an empty ledger.
        if (value.isZero()) return;
        // The sign moves into the type and the stored amount stays positive: "-25" becomes type 1
        // with amount 25, "25" becomes type 0 with amount 25. The date lies a month before the
        // clock's day, so the money is there before the first scheduled item.
        b.add("Transaction", {{"type", value.isNegative() ? 1 : 0},
                              {"amount", value.isNegative() ? -value : value},
                              {"date", ymd(2009, 12, 1)},
                              {"loaded", true},
                              {"envelope", ref(envelope)}});
    }
    ManagedIncomeObject* income(const char* name, const char* amount, ManagedAccountObject* a,
                                Day next = ymd(2010, 1, 15)) {
        return b.addAs<ManagedIncomeObject>("Income", {{"name", name},
                                                       {"nextDate", next},
                                                       {"repeatRule", kMonthly},
                                                       {"amount", dec(amount)},
                                                       {"account", ref(a)}});
    }
    ManagedExpenseObject* expense(const char* name, const char* amount, ManagedObject* source,
                                  Day next = ymd(2010, 1, 20)) {
        return b.addAs<ManagedExpenseObject>("Expense", {{"name", name},
                                                         {"nextDate", next},
                                                         {"repeatRule", kMonthly},
                                                         {"amount", dec(amount)},
                                                         {"paymentSource", ref(source)}});
    }
    // The rule goes unchanged into overtransfer; the amount is stored beside it whatever the rule
    // is.
    ManagedTransferObject* transfer(const char* name, int rule, const char* amount,
                                    ManagedAccountObject* from, ManagedAccountObject* to,
                                    Day next = ymd(2010, 1, 10)) {
        return b.addAs<ManagedTransferObject>("Transfer", {{"name", name},
                                                           {"nextDate", next},
                                                           {"repeatRule", kMonthly},
                                                           {"overtransfer", rule},
                                                           {"amount", dec(amount)},
                                                           {"fromAccount", ref(from)},
                                                           {"toAccount", ref(to)}});
    }

    // A new report object context of the document; every account (and so every budget) and
    // every scheduled item of it set up for a run.
    void startRun(const ValueMap& options = {}) {
        // Assigning destroys the context of an earlier run, so counterparts fetched from that run
        // must be fetched again through inRun. Records added to the document after this call are
        // not set up by the loop below.
        roc = ReportObjectContext::make(b.context());
        for (const char* entity : {"Account", "Debt", "Income", "Expense", "Transfer"}) {
            // The records are fetched from the run's context, not from the document, so the setup
            // acts on the counterparts. A record that is not a RepeatDateObject is skipped.
            for (ManagedObject* record :
                 ManagedVedazazObject::retrieveEntitiesNamed(QString::fromLatin1(entity), &roc->context()))
                if (auto* item = dynamic_cast<RepeatDateObject*>(record))
                    item->initializeForReportWithSortOrder(0, options);
        }
    }
    template <class T> T* inRun(T* record) { return roc->counterpartAs(record); }

    // Validates the value as the interface does, then sets it; the refusal text, or empty.
    static QString edit(ManagedObject* record, const char* key, Value value) {
        std::optional<Error> error;
        // Validation takes the value by reference and may replace it, so the value set below is
        // the validated one. On refusal the setter is not reached. A refusal without an error
        // still returns a text, because an empty string means success.
        if (!record->validateValue(QString::fromLatin1(key), value, error))
            return error ? error->localizedDescription() : QStringLiteral("(no error)");
        record->setValueForKey(QString::fromLatin1(key), value);
        return {};
    }
    // Returns -1 when the income has no funding source for the budget, which keeps a missing
    // source apart from one whose amount is zero.
    static Decimal shareOf(const ManagedIncomeObject* income, const ManagedBudgetObject* budget) {
        const ManagedFundingSourceObject* source = income->fundingSourceForEnvelope(budget);
        return source == nullptr ? dec("-1") : source->amount();
    }
};

} // namespace vz::test
