#pragma once
// A line item (entity "LineItem"): the envelope kind of a debt. A debt's balance is held in
// one or more line items, each with its own dated interest-rate schedule ("rates", entity
// "Rate") and minimum-payment schedule ("minimumFees", entity "MinimumPayment").
//
// At rest: its balance is its audited balance from the ledger transactions that touch it
// (charges and interest raise it, payments and bonuses lower it; a payment spread over the
// debt's line items counts only this line item's share); its schedules are answered sorted by
// start date whatever order the store holds them in; names are unique within the debt; the
// sunset settings never form a cycle.
//
// In a run (inside a report object context): the entries active on each date give the
// interest and the minimum payment; charges recorded by the debt stay out of the interest base
// while inside their grace window; every balance change is recorded per date, so a rollback
// restores the balance from before a date and forgets what was recorded on or after it.
//

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "debts/ManagedDebtObject.h"
#include "debts/RateSchedule.h"
#include "model/ManagedEnvelopeObject.h"
#include "platform/store/ObservingAdditions.h"

namespace vz {

class ManagedBudgetObject;
class ManagedRateObject;

class ManagedLineItem : public ManagedEnvelopeObject {
    VZ_RECORD_CLASS(ManagedLineItem, ManagedEnvelopeObject)

public:
    static constexpr char kClassName[] = "ManagedLineItem";
    static constexpr char kEntityName[] = "LineItem";
    static void declareKeys(RecordKeyTable& keys);
    ~ManagedLineItem() override;

    // The owning debt; null without one.
    ManagedDebtObject* debt() const;

    // ---- creation and loading
    // The base's order (and default name when none is given), then one entry in each schedule.
    void createOrder() override;
    QString defaultName() const override { return QStringLiteral("Line Item"); }
    void setDefaultRelationships();
    // Once the document is loaded: an archived line item with a balance is unarchived, and the
    // debt observes the line item.
    void awakeFromFetch() override;

    // ---- capabilities as an envelope
    QString paymentSourceKey() const override { return QStringLiteral("debt"); }
    bool canSetMaximum() const override { return false; }
    void setMaximum(const Value&) {}
    // None when the debt has no credit limit (or is not revolving); else this balance plus
    // the debt's available credit.
    std::optional<Decimal> maximum() const;
    bool canAdd() const override { return false; }
    bool canRemove() const override;
    bool canHaveTransactions() const override;
    bool validTransactionType(TransactionType type) const override;
    TransactionType defaultTransactionType() const override;
    bool isComplex() const;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;

    // ---- the balance rule
    TransactionEffect effectOfTransaction(const ManagedTransactionObject& transaction,
                                          const TransactionFields& fields) const override;
    // Also the payments that give this line item a share.
    bool countsTransaction(const ManagedTransactionObject& transaction) const override;

    // ---- moving money
    // The envelope base drops the payment's old shares; then a payment into this line item
    // that pays it past zero is spread over the debt's unarchived line items. true.
    bool applyTransaction(ManagedTransactionObject* transaction) override;
    // Never refuses: a revolving debt going over its credit limit, or a debt paid past zero,
    // adds a warning. `delta` is positive when money goes into the line item (its balance
    // falls); the correction is never written.
    bool canDeltaFunds(const Decimal& delta, std::optional<Error>& error,
                       std::optional<Decimal>& correction) override;
    using ManagedEnvelopeObject::canDeltaFunds;
    // A transfer out of this line item into a budget, reduced to the room below the budget's
    // maximum ("Transfer").
    MoneyMove transfer(const Decimal& amount, ManagedBudgetObject* toBudget, const Day& date);
    // A payment out of this line item to the debt's payment envelope, reduced to the debt's
    // balance ("Payment").
    MoneyMove pay(const Decimal& amount, EnvelopeOwner* toDebt, const Day& date);
    // Records the difference to a new balance as a Charge (the balance rises or stays) or a
    // Cash back bonus (it falls).
    MoneyMove adjustBalance(const Decimal& balance, const Day& date, const QString& name, bool cleared);
    void setBalanceFromProxy(const Decimal& balance, const Day& date, const QString& name,
                             bool cleared) override {
        adjustBalance(balance, date, name, cleared);
    }
    using ManagedEnvelopeObject::setBalanceFromProxy;
    // The user's edit of the balance: a change dated today, "Manual Adjustment", uncleared.
    void setAdjustingBalance(const Value& balance);
    // A missing value becomes 0; a value that is not a number is refused, and so is a balance
    // other than 0 on an archived debt or an archived line item.
    bool validateAdjustingBalance(Value& value, std::optional<Error>& error);

    // ---- schedules (sorted by start date; entries with the same start keep their stored order)
    RecordSet sortedRates() const { return sortedThingsInSet(kRatesKey); }
    RecordSet sortedMinimumFees() const { return sortedThingsInSet(kMinimumFeesKey); }
    // During a run the run's fixed lists, otherwise the sorted unarchived entries.
    RecordSet unarchivedSortedRates() const;
    RecordSet unarchivedSortedMinimumFees() const;
    RecordSet sortedThingsInSet(const QString& key) const;
    // sortedThingsInSet during a run, without a copy: kept while runCacheGeneration is
    // unchanged (a stored change of an entry or of the line item raises it). Outside a run the
    // list is sorted into `scratch`.
    const RecordSet& sortedThingsInSet(const QString& key, RecordSet& scratch) const;
    RecordSet unarchivedSortedThingsInSet(const QString& key) const;
    ManagedObject* firstThingInSet(const QString& key) const;
    ManagedObject* firstRate() const { return firstThingInSet(kRatesKey); }
    ManagedObject* firstMinimumFee() const { return firstThingInSet(kMinimumFeesKey); }
    // Each one undo step with its inverse registered. Removing the first entry moves the new
    // first entry's start back to the debt's next due date when it starts later.
    void addRatesObject(ManagedRateObject* entry) { addEntry(kRatesKey, entry); }
    void addMinimumFeesObject(ManagedRateObject* entry) { addEntry(kMinimumFeesKey, entry); }
    void removeRatesObject(ManagedRateObject* entry) { removeEntry(kRatesKey, entry); }
    void removeMinimumFeesObject(ManagedRateObject* entry) { removeEntry(kMinimumFeesKey, entry); }
    // Schedule entries are observed (every attribute) outside report object contexts; a
    // change refreshes "rates" and "minimumFees".
    void startObserving(ManagedVedazazObject* record) override;
    void stopObserving(ManagedVedazazObject* record) override;

    // ---- names
    // The debt's name while the debt has this one line item (archived ones counted), else
    // "debt/line item".
    QString extendedName() const;
    QString combinedName() const override { return extendedName(); }
    QString longName() const override;
    QString targetName() const override;
    // Stores the name and tells the document that the charts may need refreshing.
    void setName(const Value& name);
    // Refuses a name another line item of the same debt has.
    bool validateName(Value& value, std::optional<Error>& error);

    // ---- archiving
    bool canBeArchivedWithReason(QString* reason) const override;
    void setArchived(const Value& archived) override;

    // ---- sunset
    ManagedLineItem* sunsetDestination() const;
    // Stores the destination; the sunset date becomes today with one and none without.
    void setSunsetDestination(const Value& destination);
    bool validateSunsetDate(Value& value, std::optional<Error>& error);
    // Refuses this line item itself, a line item of another debt, and one whose own chain of
    // destinations leads back here.
    bool validateSunsetDestination(Value& value, std::optional<Error>& error);
    // Whether `other`'s chain of destinations reaches this line item (a cycle that does not
    // pass here answers false).
    bool isSunsetDestinationFor(const ManagedLineItem* other) const;
    RecordSet possibleSunsetDestinations() const;
    // The debt's unarchived line items in the debt's order.
    RecordSet othersLikeMe() const;
    RecordSet othersLikeMeExceptMe() const;

    // ---- run set-up
    // Seeds the run balance and history with the audited balance; no charges.
    void prepForROC() override;
    // With an order other than -1 (inside a report object context): fixes the schedules for
    // the run and sets the balance to the audited balance. Always: the history holds the
    // audited balance under the distant past, and no charges are recorded.
    void initializeForReportWithSortOrder(std::int64_t sortOrder, const ValueMap& options = {});
    // In a report object context with the schedules fixed by a run's set-up.
    bool inRun() const noexcept { return runSchedules_ && inReportObjectContext(); }
    // The run's caches: the debt this line item belongs to (kept inside a report object
    // context; saves a relationship look-up per interest), and each schedule entry's formula
    // (ManagedRateObject). Dropped when the line item fixes its schedules for a run, when it
    // changes debt, and (through the debt) when the debt's repeat rule changes.
    void dropRunCaches() noexcept;
    // Rises whenever a run cache of a line item or schedule entry of the record's context is
    // dropped (and on every stored change of a line item inside a report object context): a
    // debt's run memos, which read those values, hold the number they were made under. The
    // number is the context's own (Context::cacheGeneration), so runs on other threads, each in
    // its own context, leave each other's memos alone. No memo is kept outside a context.
    static std::uint64_t runCacheGeneration(const ManagedObject& record) noexcept {
        const Context* context = record.managedObjectContext();
        return context != nullptr ? context->cacheGeneration() : 0;
    }
    static void bumpRunCacheGeneration(const ManagedObject& record) noexcept {
        if (Context* context = record.managedObjectContext()) context->bumpCacheGeneration();
    }
    // Rises whenever the recorded charges change.
    std::uint64_t chargesVersion() const noexcept { return chargesVersion_; }

    // ---- queries
    // The entry active on a date among entries sorted by start date; null for none.
    static ManagedObject* activeObjectInArray(const RecordSet& sorted, const Day& date);
    ManagedRateObject* activeRateOnDate(const Day& date) const;
    ManagedRateObject* activeMinimumFeeOnDate(const Day& date) const;
    // Interest and fee due on the date; zero while the balance is not above zero. Charges in
    // their grace window are left out of the amount.
    Decimal interestOnDate(const Day& date, const Decimal& amount);
    Decimal interestOnDate(const Day& date) { return interestOnDate(date, currentBalance()); }
    // None without a debt.
    std::optional<Decimal> interestOnNextDate();
    // Zero for an amount of zero or less, or without an active rule.
    Decimal minimumFeeOnDate(const Day& date, const Decimal& amount, const Decimal& pendingInterest) const;
    Decimal minimumFeeOnDate(const Day& date, const Decimal& amount) {
        return minimumFeeOnDate(date, amount, interestOnDate(date, amount));
    }
    Decimal minimumFeeOnDate(const Day& date) { return minimumFeeOnDate(date, currentBalance()); }
    // None without a debt.
    std::optional<Decimal> minimumFee();

    // ---- balance changes (inside a report object context; each records the new balance)
    // Adds the interest unless the balance is zero; returns what was added.
    Decimal applyInterest(const Decimal& amount, const Day& date);
    Decimal applyInterestOnDate(const Day& date) { return applyInterest(interestOnDate(date), date); }
    void chargeAmount(const Decimal& amount, const Day& date);
    // Raises OverpaymentException when the amount is above the balance.
    void makePayment(const Decimal& amount, const Day& date);
    // On or after the sunset date a positive balance moves to the destination (never an
    // archived one); both balances are recorded under `recordDate`, the day of the occurrence
    // the debt just left.
    void sunsetOnDate(const Day& date, const Day& recordDate);
    void sunsetOnDate(const Day& date) { sunsetOnDate(date, date); }

    // ---- history and recorded charges
    void saveAmount(const Decimal& amount, const Day& date);
    // Takes back the balance from before the date and forgets the history entries and the
    // charges dated on or after it.
    void restoreAmountFromBeforeDate(const Day& date);
    bool futureImperfect() const noexcept { return futureImperfect_; }
    void setFutureImperfect(bool stale) noexcept { futureImperfect_ = stale; }
    const std::vector<rate_schedule::ChargeRecord>& myCharges() const noexcept { return charges_; }
    void setMyCharges(std::vector<rate_schedule::ChargeRecord> charges);
    // The debt's record of a charge made in its current billing period.
    void recordCharge(const Decimal& amount, const Day& date);
    // The same in the owning debt's billing period, given.
    void recordCharge(const Decimal& amount, const Day& date, const Decimal& period);

    static inline const QString kRatesKey = QStringLiteral("rates");
    static inline const QString kMinimumFeesKey = QStringLiteral("minimumFees");

protected:
    void didBuildAssociatedTransactions() override;
    void didChangeValue(const QString& key) override;

private:
    void addEntry(const QString& key, ManagedRateObject* entry);
    void removeEntry(const QString& key, ManagedRateObject* entry);
    // Moves the first unarchived entry of a schedule back to the debt's next due date when it
    // starts later.
    void pullFirstEntryBackToDueDate(const QString& key);
    Decimal currentBalance();
    ManagedDebtObject* runDebt() const;
    // In a run: the last active entry of a schedule with the span of dates it answers for (from
    // its start, or any day before when it has none or is taken for want of any, until the next
    // later start), kept under runCacheGeneration (a stored change of an entry raises it). A
    // turn asks the entry of the same few due dates over and over.
    struct ActiveEntryMemo {
        bool used = false;
        bool hasFrom = false;
        bool hasUntil = false;
        Day from;
        Day until;
        std::uint64_t generation = 0;
        ManagedRateObject* entry = nullptr;
    };
    mutable ActiveEntryMemo activeRateMemo_;
    mutable ActiveEntryMemo activeMinimumFeeMemo_;
    ManagedRateObject* activeRunEntry(const RecordSet& sorted, const Day& date, ActiveEntryMemo& memo) const;

    RecordSet runRates_;
    RecordSet runMinimumFees_;
    struct SortedSchedules {
        std::uint64_t generation = 0;
        RecordSet rates;
        RecordSet minimumFees;
    };
    mutable std::optional<SortedSchedules> runSortedSchedules_;
    bool runSchedules_ = false;
    mutable std::optional<ManagedDebtObject*> runDebt_;
    std::uint64_t chargesVersion_ = 0;
    // In a run: the last interest answers with what they were computed from (the date, the
    // amount's exact bits, the charges' version, the debt's billing and grace periods while
    // charges are recorded, and runCacheGeneration, which rises when a schedule entry, the
    // line item or the debt's repeat rule changes). A turn asks the same interest for the
    // line-item order, the payoff keys and the payment itself.
    struct InterestMemo {
        bool used = false;
        bool withCharges = false;
        Day date;
        Decimal amount;
        Decimal period;
        Decimal grace;
        std::uint64_t generation = 0;
        std::uint64_t charges = 0;
        Decimal interest;
    };
    std::array<InterestMemo, 2> interestMemo_;
    std::size_t interestMemoNext_ = 0;
    void dropInterestMemo() noexcept;
    bool futureImperfect_ = false;
    std::vector<rate_schedule::ChargeRecord> charges_;
    // Whether the charges' billing periods never fall along the list (dropping charges keeps it so).
    bool chargesInPeriodOrder_ = true;
    struct Observed {
        RecordRef entry;
        KeyObservations observations;
    };
    std::vector<Observed> observed_;

    friend class ManagedRateObject;
};

} // namespace vz
