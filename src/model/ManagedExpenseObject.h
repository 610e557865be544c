#pragma once
// An expense (entity "Expense"): a scheduled payment of a fixed amount out of one payment
// source, a bank account or a debt (an expense charged to a credit card).
//
// - In a run the payment source takes the payment: an account withdraws it (raising
//   OutOfMoneyException below its minimum balance), a debt is charged with it; the step
//   reports one row and lets the source's exception through.
// - With income mapping (the expense's flag or the run's option) each run event moves back to
//   the last income day of the paying account, never before the previous occurrence; an
//   expense charged to a debt keeps its own dates.
// - It warns (row colour and tooltip) when it falls due before any money reaches its payment
//   source; it is purple right after the advance sheet entered it.
// - In a document's own context it needs a payment source that is not archived.

#include "model/MonthlyObject.h"
#include "platform/ListenerList.h"

namespace vz {

class EnvelopeOwner;
class RunPaymentSource;
class RunAccount;

class ManagedExpenseObject : public MonthlyObject {
    VZ_RECORD_CLASS(ManagedExpenseObject, MonthlyObject)

public:
    static constexpr char kClassName[] = "ManagedExpenseObject";
    static constexpr char kEntityName[] = "Expense";
    static void declareKeys(RecordKeyTable& keys);
    // The repeat-rule keys and "amount" ("nextDate" is not among them).
    static const QStringList& importantKeys();

    ManagedObject* paymentSource() const { return toOne(QStringLiteral("paymentSource")); }
    ManagedObject* accountRecord() const override { return paymentSource(); }
    QString accountName() const override;
    QStringList associatedAccounts() const override;
    bool involvesAccount(const QString& accountName) const override;
    Decimal getBalance() const override;

    // ---- run
    void withdrawFundsOnDate(Day date);
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) override;
    using ActionObject::initializeForReportWithSortOrder;
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) override;
    using RepeatDateObject::dateAfter;
    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows) override;
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override;

    // ---- shares against other totals, presentation
    QString pieWidgetString() const override { return QStringLiteral("of expenses"); }
    // The expense's yearly amount over all incomes' yearly total; none unless loaded.
    std::optional<QString> percentageOfTotalIncomeToolTip() const;
    // The yearly amount over all expenses' yearly total plus the debts' yearly minimum fees.
    std::optional<QString> percentageOfTotalCashOutputToolTip() const;
    // The pie slices against those totals (labels "of income" and "of cash outflow").
    std::optional<PieSlice> percentageOfTotalIncomeSlice() const;
    std::optional<PieSlice> percentageOfTotalCashOutputSlice() const;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;
    std::optional<QString> tooltip() const override;
    QColor activeColor() const override;

    // ---- setters and validation
    // Stores the name; "tabby kittens", given in a document's own context, tells the
    // easter-egg listeners (the application shows its window with the image "easteregg").
    void setName(const Value& name);
    // Main thread only: the listeners are kept per thread.
    static ListenerList<QString>& easterEggListeners();
    // In a document's own context: "No payment source specified" when missing, and a refusal
    // for an archived payment source.
    bool validatePaymentSource(Value& value, std::optional<Error>& error);
    static QString exportSectionHeader() { return QStringLiteral("Expenses"); }

protected:
    // A new expense without a payment source gets the document's default bank account.
    void assignDefaultAccount() override;

    void didChangeValue(const QString& key) override;
    // No didChangeValue of this class or above it reacts to "nextDate": a step in a run sends
    // nothing.
    void didStepNextDate() override {}

private:
    // What each event of a run reads besides the balances: taken at the first event in a
    // report object context and dropped when the run starts again or "name", "amount",
    // "paymentSource" or "mapEventDateToIncome" changes (the payment source's name is
    // constant in a run).
    struct RunFields {
        EnvelopeOwner* owner = nullptr;
        RunPaymentSource* payer = nullptr;
        // The row's strings, boxed once.
        OptionalString account;
        OptionalString event;
        OptionalString name;
        OptionalString entity;
        Decimal amount;
        // The amount as a row holds it, when it fits the row's word (no box); else none.
        OptionalDecimal rowAmount;
        bool fromDebt = false; // the payment source is no bank account (its kind never changes)
        bool mapEventDateToIncome = false;
    };
    const RunFields& runFields() {
        if (runFields_ && inReportObjectContext()) return *runFields_;
        return readRunFields();
    }
    const RunFields& readRunFields();
    // income_mapping::isRequested, with the item's own flag read once per run in a run.
    bool mapsEventDateToIncome(const ValueMap& options);
    // dateAfter past its fast path: the rule's step, mapped to an income day when asked.
    [[gnu::noinline]] DateInfo& mappedDateAfter(Day date, int dayIndex, int repeatTimes,
                                                const ValueMap& options);
    std::optional<RunFields> runFields_;

    float yearlyIncome() const;
    float yearlyCashOutput() const;
    RunPaymentSource* runSource() const;
    RunAccount* runAccount() const;
    EnvelopeOwner* owner() const;
};

} // namespace vz
