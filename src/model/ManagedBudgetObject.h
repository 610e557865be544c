#pragma once
// A budget: the envelope kind of a bank account (entity "Budget"). The account's money is
// split into budgets; the primary budget ("primaryEnvelope" true, one per account) takes what
// incomes do not assign elsewhere. Other budgets may have a maximum and, with "capType" 1,
// are capped at it while a run funds them.
//
// - Balance rule: deposits in; withdrawals and payments out; a transfer out of its envelope
//   and into its destination; Invalid not counted at all; every other type counted as zero.
// - canDeltaFunds refuses only a change that lifts the budget above its maximum; taking the
//   account below zero or below its minimum balance is a warning (true with an error).
// - Names are unique among the budgets of one account.
// - Archiving is refused for the primary budget, a budget holding money and a funded budget;
//   archiving drops the budget's funding sources and its planned incoming transfers.
// - Loading an archived budget that holds money unarchives it, once the store is loaded, in
//   the document's own context (never in a report object context).
// - In a run: the cap record of the incomes that fund the budget, keyed by funding source,
//   unmapped event date and day index, and the funds a capped budget may still receive.

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <QString>

#include "model/ManagedEnvelopeObject.h"
#include "platform/CatchBoundary.h"

namespace vz {

class ManagedBudgetObject : public ManagedEnvelopeObject {
    VZ_RECORD_CLASS(ManagedBudgetObject, ManagedEnvelopeObject)

public:
    static constexpr char kClassName[] = "ManagedBudgetObject";
    static constexpr char kEntityName[] = "Budget";
    static constexpr char kPrimaryBudgetName[] = "Debts and Expenses";
    static void declareKeys(RecordKeyTable& keys);
    static QString exportSectionHeader() { return QStringLiteral("Budgets"); }

    // The bank account that holds the budget (its payment source), and its record.
    EnvelopeOwner* account() const { return paymentSource(); }
    void setAccount(EnvelopeOwner* account) { setPaymentSource(account); }
    ManagedVedazazObject* accountRecord() const;
    bool primaryEnvelope() const;
    std::optional<Decimal> maximum() const { return decimalValue(QStringLiteral("maximum")); }

    // ---- names
    QString paymentSourceKey() const override { return QStringLiteral("account"); }
    // The account's name alone when the account has exactly one budget (archived ones
    // counted); the primary budget "account / budget"; any other "budget [account]".
    QString combinedName() const override;
    QString longName() const override { return combinedName(); }
    QString targetName() const override { return combinedName(); }
    // Refuses a name another budget of the same account has; a null name passes.
    bool validateName(Value& value, std::optional<Error>& error);
    // Stores the name and tells the document that the charts may need refreshing.
    void setName(const Value& name);
    // A negative value or one that is not a number is refused; null (no maximum) passes.
    bool validateMaximum(Value& value, std::optional<Error>& error);

    // ---- balance and transactions
    TransactionEffect effectOfTransaction(const ManagedTransactionObject& transaction,
                                          const TransactionFields& fields) const override;
    // Withdrawal when withdrawals are allowed and the balance is above zero, else Deposit.
    TransactionType defaultTransactionType() const override;
    // Deposit, Withdrawal, Transfer, Payment and Invalid.
    bool validTransactionType(TransactionType type) const override;
    bool shouldAllowDeposit() const override { return true; }
    // The account's "liquid" flag.
    bool shouldAllowWithdrawal() const override;
    bool canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                       std::optional<Decimal>& correction) override;
    using ManagedEnvelopeObject::canDeltaFunds;
    // The same check as a value for the caller to act on: a refusal carries the error, a
    // warning also the alert request to show ("Warning", the messages) before going on.
    struct FundsCheck {
        bool allowed = true;
        std::optional<Error> error;
        std::optional<Decimal> correction;
        std::optional<AlertRequest> warning;
    };
    FundsCheck checkDeltaFunds(const Decimal& delta);
    // The lowest balance the budget can reach before its account drops below the account's
    // minimum balance (shown by key only).
    Decimal minimumBalance();

    // ---- moving money (MoneyMove: see ManagedEnvelopeObject)
    // Records the difference to a new balance as a Deposit or Withdrawal; nothing for an
    // unchanged balance.
    MoneyMove adjustBalance(const Decimal& balance, const Day& date, const QString& name, bool cleared);
    void setBalanceFromProxy(const Decimal& balance, const Day& date, const QString& name,
                             bool cleared) override {
        adjustBalance(balance, date, name, cleared);
    }
    using ManagedEnvelopeObject::setBalanceFromProxy;
    // A transfer into another budget, reduced to what the target's maximum leaves room for.
    MoneyMove transfer(const Decimal& amount, ManagedBudgetObject* toBudget, const Day& date);
    // A payment to a debt's payment envelope, reduced to the debt's balance.
    MoneyMove pay(const Decimal& amount, EnvelopeOwner* toDebt, const Day& date);

    // ---- capabilities, presentation and archiving
    bool ofBankAccount() const override { return true; }
    bool canSetMaximum() const override { return !primaryEnvelope(); }
    bool canRemove() const override;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;
    bool canBeArchivedWithReason(QString* reason) const override;
    bool canBeUnarchivedWithReason(QString* reason) const override;
    // Stores "archived"; when it changes, the account's incomes drop (or regain) their funding
    // source for the budget and the planned transfers into the budget are deleted. A budget
    // archived with money hands it to the account's primary budget (a negative balance is
    // made up from the primary budget), by a transfer dated today.
    void setArchived(const Value& archived) override;

    // ---- runs
    // Clears the cap record; inside a report object context a capped budget with a maximum
    // may then still receive its maximum minus its audited balance.
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options);
    // Whether incomes are capped at the maximum in this run: "capType" 1 and a maximum.
    bool isCappedInRuns() const;
    const std::optional<Decimal>& lastAvailableFunds() const noexcept { return lastAvailableFunds_; }
    void setLastAvailableFunds(const std::optional<Decimal>& funds) { lastAvailableFunds_ = funds; }
    // One capped funding of the budget: the funding source, the event's unmapped date and the
    // occurrence's day index, so that two incomes (or two occurrences of one income) on one
    // day each have their own record.
    struct CapKey {
        ObjectId fundingSource;
        Day unmappedDate;
        int dayIndex = -1;
        bool operator<(const CapKey& other) const {
            return std::tie(fundingSource, unmappedDate, dayIndex) <
                   std::tie(other.fundingSource, other.unmappedDate, other.dayIndex);
        }
    };
    std::optional<Decimal> cappedAmountOnDate(const CapKey& key) const;
    void capAmount(const Decimal& amount, const CapKey& key);

    // ---- lifecycle
    void awakeFromFetch() override;

private:
    // Deletes the planned (future) transactions into this budget.
    void deletePlannedIncomingTransfers();
    // Moves the balance of a budget being archived to or from the primary budget.
    void handBalanceToPrimaryBudget();

    std::optional<Decimal> lastAvailableFunds_;
    std::map<CapKey, Decimal> cappedAmountOnDate_;
};

} // namespace vz
