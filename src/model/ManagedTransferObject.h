#pragma once
// A scheduled transfer (entity "Transfer"): money moved, on a repeat rule, from one bank
// account ("fromAccount", the transfer's "account") to another ("toAccount"). Its rule
// ("overtransfer", 0-7) decides at each run event how much moves, from the source's available
// funds and the destination's balance, and which part of it is an overpayment the run may
// take back later when money runs short. A run step reports a withdrawal row and a deposit
// row and lets the source account's OutOfMoneyException through.
//
// The two accounts must differ, and in a document's own context both must be set.

#include <optional>

#include <QColor>
#include <QStringList>

#include "model/ActionObject.h"

namespace vz {

class RunAccount;
class EnvelopeOwner;

class ManagedTransferObject : public ActionObject {
    VZ_RECORD_CLASS(ManagedTransferObject, ActionObject)

public:
    static constexpr char kClassName[] = "ManagedTransferObject";
    static constexpr char kEntityName[] = "Transfer";
    static void declareKeys(RecordKeyTable& keys);

    // The transfer rules, in "overtransfer" order.
    enum class Rule {
        ExactAmount = 0,
        AtLeast = 1,
        AtMost = 2,
        ExactIfPossible = 3,
        LeavingAmount = 4,
        DestinationAtLeast = 5,
        DestinationAtMost = 6,
        DestinationExactly = 7,
    };
    static const QStringList& transferRules();
    QString transferRule() const;
    int overtransfer() const { return static_cast<int>(intValue(QStringLiteral("overtransfer"))); }

    ManagedObject* fromAccount() const { return toOne(QStringLiteral("fromAccount")); }
    ManagedObject* toAccount() const { return toOne(QStringLiteral("toAccount")); }
    Decimal amount() const { return decimalValueOrZero(QStringLiteral("amount")); }
    Decimal amountOnDate(Day date) const {
        (void)date;
        return amount();
    }
    // What must move at the least: the amount for rules 0 and 1, zero for the others.
    Decimal minimumAmount() const;

    // What a rule moves, before any cap, and the part of it that is an overpayment, from the
    // amount, the source's available funds (and, for rule 1, its funds for a minimum payment)
    // and the destination's balance. Rule values outside 1-7 move the amount.
    struct Move {
        Decimal moved;
        Decimal overpayment;
    };
    static Move ruleMove(int rule, const Decimal& amount, const Decimal& available,
                         const Decimal& availableForMinimum, const Decimal& destination,
                         const std::optional<Decimal>& cap);

    // ---- run
    Decimal transferFunds(const Decimal& amount, Day date);
    void transferFundsOnDate(Day date) { transferFunds(amount(), date); }
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) override;
    using ActionObject::initializeForReportWithSortOrder;
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) override;
    using RepeatDateObject::dateAfter;
    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows) override;
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override;
    // Whether the advance sheet offers this transfer's rows unapproved: rules 4-7 work from
    // balances, so their amount is a threshold or a target, not what moves.
    bool advanceRowsNeedAmount() const;

    // ---- names and presentation
    QString accountName() const override;
    QStringList associatedAccounts() const override;
    bool involvesAccount(const QString& accountName) const override;
    QString transactionEventName() const override { return QStringLiteral("Transfer"); }
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;
    std::optional<QString> tooltip() const override;
    QColor activeColor() const override;
    bool canBeUnarchivedWithReason(QString* reason) const override;

    // ---- validation
    bool validateFromAccount(Value& value, std::optional<Error>& error);
    bool validateToAccount(Value& value, std::optional<Error>& error);
    bool validateBankAccount(const Value& value, const QString& key, std::optional<Error>& error);

    // ---- export
    QStringList exportColumns() const override;
    static QStringList exportHeaders();
    static QString exportSectionHeader() { return QStringLiteral("Transfers"); }

    void setDefaultOrder() override;
    void awakeFromFetch() override;
    void didChangeValue(const QString& key) override;
    // No didChangeValue of this class or above it reacts to "nextDate": a step in a run sends
    // nothing.
    void didStepNextDate() override {}

private:
    RunAccount* runAccount(const QString& key) const;
    EnvelopeOwner* owner(const QString& key) const;

    // What every event of a run reads, read once in a report object context and dropped when
    // one of the transfer's own keys ("name", "amount", "fromAccount", "toAccount",
    // "overtransfer", "mapEventDateToIncome") changes; elsewhere read afresh on every event.
    struct RunFields {
        RunAccount* from = nullptr;
        RunAccount* to = nullptr;
        EnvelopeOwner* fromOwner = nullptr;
        EnvelopeOwner* toOwner = nullptr;
        QString event, fromName, toName, name;
        QString withdrawalEvent, depositEvent, icalString;
        // The rows' strings, boxed once.
        OptionalString rowEvent, rowFromName, rowToName, rowName, rowWithdrawalEvent, rowDepositEvent,
            rowEntity;
        QStringList associated;
        Decimal amount;
        int overtransfer = 0;
        bool mapEventDateToIncome = false;
        // The withdrawal row's "icalAmntString" of the last amount moved: a transfer mostly
        // moves the same amount, and formatting it is most of a turn's cost.
        mutable std::optional<Decimal> icalAmount;
        mutable QString icalAmntString;
    };
    const RunFields& runFields();
    std::optional<RunFields> runFields_;
};

} // namespace vz
