#pragma once
// A bank account (entity "Account"): the payment source whose envelopes are budgets. Incomes
// deposit into it, expenses and debt payments withdraw from it, scheduled transfers move money
// between accounts, and on the dates of its own repeat rule it earns interest (or pays
// overdraft interest) and pays its fee.
//
// At rest:
// - A new account (createOrder) gets its order and default name, a next date on the first of
//   next month, a monthly rule when it has none, and its primary budget "Debts and Expenses".
// - Loading fills a missing "liquid" (true) and "overdraftAPR" (0) and moves the next date of
//   an account that has no rate and no fee past today. Once the whole store is loaded, in the
//   document's own context only, an account without budgets gets its primary budget, and one
//   whose budgets have none flagged primary has its first budget by order flagged, with an
//   alert: it always has a primary budget afterwards.
// - Adding and removing a budget are one undo step each; the incomes' funding sources follow.
// - Archiving archives the account's expenses, debts, incomes and transfers with it.
// - The fee of one event is the yearly fee divided by the periods per year of the account's
//   rule, rounded to the cent.
//
// In a run (report object context only):
// - The run balance starts from the primary budget's audited balance: the other budgets run
//   on their own. Deposits, withdrawals, transfers and the interest-and-fee step change it; a
//   withdrawal or fee that would take it below "minimumBalance" raises OutOfMoneyException and
//   changes nothing.
// - Every deposit and withdrawal records the balance under its day, every advance under the
//   day it leaves; a rollback restores the balance from before a day and prunes the later
//   entries at the next record.

#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "debts/ManagedPaymentSourceObject.h"
#include "model/BalanceHistory.h"
#include "model/CompoundInterest.h"
#include "model/RunAccount.h"
#include "platform/store/ObservingAdditions.h"

namespace vz {

class ManagedBudgetObject;

class ManagedAccountObject : public ManagedPaymentSourceObject, public RunAccount {
    VZ_RECORD_CLASS(ManagedAccountObject, ManagedPaymentSourceObject)

public:
    static constexpr char kClassName[] = "ManagedAccountObject";
    static constexpr char kEntityName[] = "Account";
    static void declareKeys(RecordKeyTable& keys);
    ~ManagedAccountObject() override;

    // ---- record
    bool isBankAccount() const override { return true; }
    QString defaultName() const override { return QStringLiteral("Bank Account"); }
    void createOrder() override;
    // Inserts the primary budget "Debts and Expenses" and attaches it.
    ManagedBudgetObject* addDefaultEnvelope();
    // The budget flagged primary (the first met); null without budgets or when the account is
    // deleted. Raises DebtBudgetException when budgets exist but none is flagged.
    ManagedEnvelopeObject* primaryEnvelope() const override;
    ManagedEnvelopeObject* paymentEnvelope() const override { return primaryEnvelope(); }
    ManagedBudgetObject* primaryBudget() const;
    std::vector<ManagedBudgetObject*> budgets() const;
    // Every budget, archived ones included, by "order".
    std::vector<ManagedBudgetObject*> sortedEnvelopes() const;
    // One undo step each: the account observes the budget (or stops), the budget joins (or
    // leaves) "envelopes" and, unless undoing or redoing, the incomes' funding sources follow.
    void addEnvelopesObject(ManagedBudgetObject* budget);
    void removeEnvelopesObject(ManagedBudgetObject* budget);
    void addFundingSourcesForEnvelope(ManagedBudgetObject* budget);
    void removeFundingSourcesForEnvelope(ManagedBudgetObject* budget);
    // Observing "adjustingBalance" and "archived" of a budget; nothing in a report object context.
    void startObserving(ManagedVedazazObject* record) override;
    void stopObserving(ManagedVedazazObject* record) override;
    void setName(const Value& name);
    bool canBeArchivedWithReason(QString* reason) const override;
    void setArchived(const Value& archived) override;
    // Refuses the account itself.
    bool validateSecondaryFunding(Value& value, std::optional<Error>& error);
    // Refuse values that are not numbers; the rates and the maximum also refuse negative ones.
    bool validateApr(Value& value, std::optional<Error>& error);
    bool validateOverdraftApr(Value& value, std::optional<Error>& error);
    bool validateMinimumBalance(Value& value, std::optional<Error>& error);
    bool validateAnnualFee(Value& value, std::optional<Error>& error);

    // ---- figures, presentation
    // The interest of one event on the current balance: "overdraftAPR" below zero, else "apr".
    Decimal interest();
    // "annualFee" over the periods per year of the rule, rounded to the cent (0 without periods).
    Decimal monthlyFee() const;
    Decimal minimumBalance() const {
        return runFigures_ ? runFigures_->minimumBalance
                           : decimalValueOrZero(QStringLiteral("minimumBalance"));
    }
    bool canSetReportVisibility() const override;
    std::optional<QString> tooltip() const override;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;
    Value valueForUndefinedKey(const QString& key) const override;
    QString accountName() const override {
        return runFigures_ ? runFigures_->name : stringValue(QStringLiteral("name"));
    }
    // In a run: the name read with the run's figures (as accountName() gives it); null outside one.
    const QString* runAccountName() const noexcept { return runFigures_ ? &runFigures_->name : nullptr; }
    bool involvesAccount(const QString& accountName) const override;
    bool usingLedger();
    Decimal outstandingDebt() const;

    // ---- export
    static QString exportSectionHeader() { return QStringLiteral("Accounts"); }
    static QStringList exportHeaders();
    QStringList exportColumns() const override;
    std::vector<QStringList> exportRows() const override;
    QString qifString() const override;
    // The first liquid, unarchived account in display order; null when none or no context.
    static ManagedAccountObject* defaultAccountInContext(Context* context);

    // ---- in a run
    void prepForROC() override;
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) override;
    using ManagedPaymentSourceObject::initializeForReportWithSortOrder;
    void deposit(const Decimal& amount, const Day& date) override;
    // Raises OutOfMoneyException (nothing changed) when the balance would drop below the
    // minimum balance.
    void withdraw(const Decimal& amount, const Day& date) override;
    // The withdrawal, with the refusal returned (nothing changed) instead of thrown.
    std::optional<OutOfMoneyException> tryWithdraw(const Decimal& amount, const Day& date);
    void processPayment(const Decimal& amount, const Day& date) override { withdraw(amount, date); }
    std::optional<OutOfMoneyException> tryProcessPayment(const Decimal& amount, const Day& date) override {
        return tryWithdraw(amount, date);
    }
    // Nothing to the account itself; when the withdrawal raises, nothing is deposited.
    void transfer(const Decimal& amount, ManagedAccountObject* toAccount, const Day& date);
    void transferTo(const Decimal& amount, RunAccount& to, const Day& date) override {
        transfer(amount, dynamic_cast<ManagedAccountObject*>(&to), date);
    }
    // The balance above the minimum balance (0 when not above it).
    Decimal availableFunds() override;
    // At least `amount`: the account's available funds when larger; `amount` itself when the
    // balance is below the minimum (the withdrawal that follows raises).
    Decimal availableFundsForMinimumPayment(const Decimal& amount) override;
    // Interest and fee into the row; raises OutOfMoneyException (balance unchanged, the row
    // filled) when they take an account at or above its minimum balance below it.
    void applyInterestAndFeeAndRecordInto(ReportRow& row);
    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows) override;
    QString eventName() const override;
    Day advanceToNextDateWithOptions(const ValueMap& options) override;
    using ManagedPaymentSourceObject::advanceToNextDateWithOptions;
    Day rollbackToLastDate() override;
    Day rollbackToBeforeDate(Day date) override;
    void saveBalance(const std::optional<Decimal>& balance, const Day& date);
    void restoreBalanceFromBeforeDate(const Day& date);
    const BalanceHistory& balanceOnDate() const noexcept { return balanceOnDate_; }
    // The day of the last income into the account on or before `date`, or of the last
    // transfer into it before `date` when that is later; `date` when there is no income.
    Day lastIncomeDateBefore(const Day& date) const override;
    // One "Interest and Fees" row per due occurrence (interest minus fee on the current
    // balance; a net fee is a debit row of its amount).
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override;

    static Decimal totalFundsInContext(Context* context);
    static std::size_t negativeAccountBalancesForAccounts(const std::vector<ManagedObject*>& accounts);
    static std::size_t negativeAccountBalancesInContext(Context* context);

    // ---- lifecycle
    void awakeFromFetch() override;
    void didChangeValue(const QString& key) override;

protected:
    // No didChangeValue of this class or above it reacts to "nextDate": a step in a run sends
    // nothing.
    void didStepNextDate() override {}

private:
    // The budget flagged primary, or null; never raises.
    ManagedBudgetObject* flaggedPrimaryBudget() const;
    void changeEnvelopes(ManagedBudgetObject* budget, bool adding);
    // The load repair: a primary budget for an account that has none.
    void repairPrimaryBudget();
    void budgetChanged(ManagedObject& budget);

    // The figures a run reads on every event, read once when the run starts (an account in a
    // report object context, with a payoff order) and dropped when one of their keys changes.
    struct RunFigures {
        QString name;
        QString eventName;
        // The strings every turn row is given, boxed once.
        OptionalString rowName;
        OptionalString rowEvent;
        OptionalString rowEntity;
        Decimal apr;
        Decimal overdraftApr;
        Decimal annualFee;
        Decimal minimumBalance;
        // A zero minimum: a balance falls below it exactly when it is negative (a cheaper test).
        bool minimumIsZero = false;
        int aprCompounding = 0;
        // The fee of one event under the schedule it was computed for.
        CompoundingSchedule feeSchedule;
        Decimal fee;
        bool feeCharged = false; // above zero
    };
    void readRunFigures();
    // In a run (the figures read): the run balance, 0 while none is set.
    Decimal runBalance() const { return rocBalance().value_or(Decimal()); }
    // The interest of one event on `balance` under the run's rates and this schedule.
    Decimal runInterest(const Decimal& balance, const CompoundingSchedule& schedule);
    // The fee of one event under this schedule, recomputed (with feeCharged) when the
    // schedule changed.
    const Decimal& runFee(const CompoundingSchedule& schedule) const;
    // The turn row's common fields, and its income or expense flag once the step is done.
    void fillTurnRow(ReportRow& row, Day date, const OptionalString& name, const OptionalString& event,
                     const OptionalString& entity, const Decimal& start, const ValueMap& options) const;
    static void markTurnRow(ReportRow& row, const Decimal& start, const Decimal& finalBalance);
    // Whether a balance is below the run's minimum balance.
    static bool belowMinimum(const Decimal& balance, const RunFigures& f) {
        return f.minimumIsZero ? balance.isNegative() : balance < f.minimumBalance;
    }
    mutable std::optional<RunFigures> runFigures_; // the fee follows the schedule

    BalanceHistory balanceOnDate_;
    std::map<ObjectId, KeyObservations> budgetObservations_;
};

} // namespace vz
