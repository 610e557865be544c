#pragma once
// A debt (entity "Debt"): a credit card or loan paid from one bank account on a repeat rule,
// made of one or more line items (its envelopes) that each carry a balance, a rate schedule
// and a minimum-payment schedule.
//
// At rest: its balance is the sum of its line items' balances (archived ones included); the
// line items are answered in the debt's line-item order; totals over a document, archiving
// rules, the cached upcoming amount, advance rows and the tab and QIF exports read from it.
// A credit limit counts only while the debt is revolving. Loading fills missing settings as
// primitive values: it never detaches expenses and never marks the document edited.
//
// In a run (inside a report object context): on each due date the debt accrues interest per
// line item, prices its minimum payment, takes the payment its payoff order allows from its
// account and spreads it over its line items (the arithmetic is the pure engine of
// DebtTurn.h; this class reads its records into it and writes the results back), and
// returns one report row. Advancing raises the billing period and moves sunset balances; a
// rollback restores the line items from before a date. Payoff orders rank debts by the keys
// of PayoffOrders.h, computed once per debt per sort.
//
// The paying account is reached through four functions in the .cpp (run balance, funds
// offered, withdrawal, last income day) over the payment-source interface.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include "debts/ManagedPaymentSourceObject.h"
#include "debts/PayoffOrders.h"
#include "debts/RateComparisonObject.h"
#include "model/DebtMinimumFees.h"
#include "model/ReportRow.h"
#include "model/RunAccount.h"
#include "platform/BlockBatch.h"
#include "platform/store/Context.h"
#include "platform/store/ObservingAdditions.h"

namespace vz {

class ManagedAccountObject;
class ManagedLineItem;
namespace debt_turn {
struct LineItemMinimum;
}

class ManagedDebtObject : public ManagedPaymentSourceObject, public RunPaymentSource, public DebtMinimumFees {
    VZ_RECORD_CLASS(ManagedDebtObject, ManagedPaymentSourceObject)

public:
    static constexpr char kClassName[] = "ManagedDebtObject";
    static constexpr char kEntityName[] = "Debt";
    static void declareKeys(RecordKeyTable& keys);
    ~ManagedDebtObject() override;

    // A line item and what a money question answers for it, in line-item order.
    using LineItemAmounts = std::vector<std::pair<ManagedLineItem*, Decimal>>;
    using LineItemAmountsView = std::span<const std::pair<ManagedLineItem*, Decimal>>;

    // ---- payment source
    bool isBankAccount() const override { return false; }
    ManagedEnvelopeObject* paymentEnvelope() const override;
    ManagedEnvelopeObject* primaryEnvelope() const override;
    // An expense paid with the debt charges it.
    void processPayment(const Decimal& amount, const Day& date) override;
    // The sum of every line item's balance, archived ones included; zero without line items.
    std::optional<Decimal> balance() const override { return debtBalance(); }
    Decimal debtBalance() const;
    ManagedPaymentSourceObject* account() const;

    // ---- creation and loading
    void setDefaultOrder() override;
    // One line item named "Default" with its first entries, and the default account.
    void setDefaultRelationships();
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    // A cleared, unarchived debt steps its due date past today.
    void cleanupAfterAwakeFromFetch();
    bool canRefreshUpcomingAmount() const noexcept { return canRefreshUpcomingAmount_; }

    // ---- line items
    RecordSet sortedEnvelopes() const;
    RecordSet unarchivedSortedEnvelopes() const;
    ManagedLineItem* firstEnvelope() const;
    ManagedLineItem* firstNonZeroEnvelope() const;
    ManagedLineItem* envelopeWithName(const QString& name) const;
    // Each one undo step with its inverse registered.
    void addEnvelopesObject(ManagedLineItem* item);
    void removeEnvelopesObject(ManagedLineItem* item);
    void startObserving(ManagedVedazazObject* record) override;
    void stopObserving(ManagedVedazazObject* record) override;
    // Zero while the balance is exactly zero, else the stored value.
    Decimal escrowAmount() const;
    bool isComplex() const;
    bool isActive() const override;
    std::optional<Decimal> freeRate() const;
    void setFreeRate(const Value& rate);
    std::optional<Decimal> freeMonthlyFee() const;
    void setFreeMonthlyFee(const Value& fee);

    // ---- credit
    bool isRevolving() const { return boolValue(QStringLiteral("isRevolving")); }
    // The stored limit while the debt is revolving; none otherwise.
    std::optional<Decimal> creditLimit() const;
    // Limit minus balance while revolving (none without a limit); zero when not revolving.
    std::optional<Decimal> availableCredit() const;
    // In a run: the limit minus the run balance while revolving with a limit; none otherwise.
    std::optional<Decimal> availableCreditInRun() const override;
    std::optional<Decimal> maximum() const override { return creditLimit(); }
    bool canSetMaximum() const override { return isRevolving(); }
    QStringList associatedAccounts() const override;
    bool involvesAccount(const QString& accountName) const override;

    // ---- totals over a context (every debt, archived ones included, in display order)
    static std::vector<ManagedDebtObject*> allDebtsInContext(Context* context);
    static std::vector<ManagedDebtObject*> outstandingDebtsInContext(Context* context);
    static Decimal totalDebtInContext(Context* context);
    static Decimal totalDebtInArray(const std::vector<ManagedDebtObject*>& debts);
    static Decimal totalAvailableCreditInContext(Context* context);
    static Decimal totalAvailableCreditInArray(const std::vector<ManagedDebtObject*>& debts);
    Decimal totalAvailableCredit() const { return totalAvailableCreditInContext(managedObjectContext()); }
    static Decimal totalYearlyMinimumFeesInContext(Context* context);
    Decimal totalCreditLimits() const;
    static std::vector<DebtSnapshot::Entry> debtSnapshotInContext(Context* context);
    Decimal yearlyMinimumFees() const override;

    // ---- archiving
    bool canBeArchivedWithReason(QString* reason) const override;
    bool canBeUnarchivedWithReason(QString* reason) const override;
    bool shouldBeArchived() const override;
    void setArchived(const Value& archived) override;

    // ---- name and colour
    // Stores the name, marks the charts stale and registers the old name as undo.
    void setName(const Value& name);
    void setColor(const QColor& color) override;
    QColor activeColor() const override;

    // ---- upcoming amount
    bool shouldRefreshUpcomingAmount() const;
    void refreshUpcomingAmount() override;
    // The minimum payments due from today through the date; none before the rule is loaded.
    std::optional<Decimal> amountUntil(const Day& date) const;

    // ---- advance rows and export
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override;
    static QString exportSectionHeader() { return QStringLiteral("Debts"); }
    static QStringList exportHeaders();
    QStringList exportColumns() const override;
    QString qifString() const override;

    // ---- setting rules
    // Turning a debt that pays expenses into a non-revolving one is refused; save-time checks
    // change nothing.
    bool validateIsRevolving(Value& value, std::optional<Error>& error);
    // true: no escrow, a credit limit of 0 and a purchase line item; false: the expenses are
    // detached and the purchase line item cleared.
    void setIsRevolving(const Value& value);
    // A revolving debt's missing limit becomes 0; always valid.
    bool validateCreditLimit(Value& value, std::optional<Error>& error);
    void setAnnualFee(const Value& fee);
    // "never" (4) is refused for a complex debt.
    bool validateRepeatRule(Value& value, std::optional<Error>& error);
    // With "never" the first line item's first minimum payment becomes the whole balance.
    void setRepeatRule(const Value& rule);
    // Moves the schedules' starts with the due date: a simple debt's single rate and single
    // minimum payment to the new date; for a complex debt only each schedule's earliest entry,
    // and only back.
    void setNextDate(const Value& date);

    // ---- shares, pies, tooltips and row colours (DebtPresentation.cpp)
    // The keys every share depends on.
    static const QStringList& importantKeys();
    // The balance as a percentage of the outstanding total debt; 0 when that total is 0.
    Decimal percentageOfTotalDebt() const;
    // "50.00% of debt" and the like; the first three none until the repeat rule is loaded, the
    // credit ones none unless the debt is revolving (the available-credit one also needs a
    // credit limit other than 0).
    std::optional<QString> percentageOfTotalToolTip() const;
    std::optional<QString> percentageOfTotalIncomeToolTip() const;
    std::optional<QString> percentageOfCashOutputToolTip() const;
    std::optional<QString> percentageOfAvailableCreditToolTip() const;
    std::optional<QString> percentageOfTotalCreditToolTip() const;
    enum class Pie { TotalDebt, Income, CashOutput, AvailableCredit, TotalCredit };
    // A pie's slice: its fraction of the circle (shares below 0 count as 0) and its start
    // angle in degrees (90 is the top; the slice runs clockwise). Each pie of the first three
    // starts where the slices of the debts before this one in display order end (the cash
    // output one after the expenses' slice). None until loaded, for a total not above 0.01 and
    // for credit pies of a debt that is not revolving or (available credit) has a limit of 0.
    struct PieShare {
        double percentage = 0.0;
        double startAngle = 90.0;
    };
    std::optional<PieShare> pieShare(Pie pie) const;
    // The pie drawn 23 by 23 in the debt's colour on light gray; none without a share above 0.
    std::optional<QImage> pieImage(Pie pie) const;
    // Over the credit limit, or due before the next income of the paying account.
    std::optional<QString> tooltip() const override;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const override;

    // ---- money questions (in and outside runs, at the entries active on the date)
    LineItemAmounts interestAndFeeDictionaryOnDate(const Day& date) const;
    static Decimal interestAndFeeOnDate(LineItemAmountsView interest);
    Decimal interestAndFeeOnDate(const Day& date) const;
    Decimal interestAndFee() const { return interestAndFeeOnDate(nextDueDate()); }
    // Returns what each line item actually took.
    LineItemAmounts applyInterestAndFeeOnDate(const Day& date, const LineItemAmounts& interest);
    LineItemAmounts minimumFeeDictionaryOnDate(const Day& date, const LineItemAmounts& pendingInterest) const;
    Decimal minimumFeeOnDate(const Day& date, const LineItemAmounts& minimums) const;
    // Capped at balance plus interest.
    Decimal minimumFeeOnDate(const Day& date) const;
    Decimal minimumFee() const { return minimumFeeOnDate(nextDueDate()); }
    Decimal additionalFeesOnDate(const Day& date) const;
    Decimal paymentTowardsAnnualFee() const;
    // Interest and fees over the balance; zero for a balance of zero or less.
    Decimal effectiveInterestRateOnDate(const Day& date) const;
    Decimal effectiveInterestRate() const { return effectiveInterestRateOnDate(nextDueDate()); }

    // ---- run
    void initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) override;
    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows) override;
    Day advanceToNextDateWithOptions(const ValueMap& options) override;
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) override;
    Day rollbackToLastDate() override;
    Day rollbackToBeforeDate(Day date) override;
    void restoreEnvelopeBalancesFromBeforeDate(const Day& date);
    // The account pays payment plus fees first; then the payment is spread over the
    // unarchived line items in order. OverpaymentException when some of it finds no balance.
    void makePayment(const Decimal& payment, const Decimal& fees, const Day& date);
    void makePayment(const Decimal& payment, const Day& date) {
        makePayment(payment, additionalFeesOnDate(date), date);
    }
    // ChargeException unless the debt is revolving, has the credit and a purchase line item.
    void validateChargeOfAmount(const Decimal& amount) const;
    void chargeAmount(const Decimal& amount, const Day& date);

    // ---- payoff orders
    // The line-item order of an "envelopeOrder" (outside 0 to 4: the user-defined order).
    static const SortDescriptors& envelopeSortDescriptors(int envelopeOrder);
    static std::vector<ManagedDebtObject*> outstandingDebtsInContext(Context* context, int payoffOrder);
    // As outstandingDebtsInContext (unranked, ranked by a payoff order) for the debt's context;
    // in a run the debts come from those noted at its set-up instead of a fetch.
    std::vector<ManagedDebtObject*> outstandingDebtsInRun() const;
    std::vector<ManagedDebtObject*> outstandingDebtsInRun(int payoffOrder) const;
    bool allowOverpaymentGivenSortOrder(int payoffOrder) const;
    // Whether the debt is unarchived and owes something.
    bool isOutstanding() const;
    int sortSpecificallyAtObjectLevel(const ActionObject& other) const override;
    Decimal minimumFeeAsPercentageOfBalance() const;
    Decimal dolpScore() const;
    // The keys of a payoff order's row (the others left zero).
    payoff::DebtKeys sortKeys(int payoffOrder) const;

    // ---- look-ahead keys
    Decimal highestFutureMinimumFee() const;
    Decimal highestFutureInterestAndFee() const;
    Decimal highestFutureEffectiveInterestRate() const;
    RateComparisonObject nextEffectiveInterestRateIncreaseDate() const;
    RateComparisonObject nextEffectiveInterestRateDecreaseDate() const;
    RateComparisonObject nextInterestAndFeeIncreaseDate() const;
    RateComparisonObject nextInterestAndFeeDecreaseDate() const;
    RateComparisonObject nextMinimumFeeIncreaseDate() const;
    RateComparisonObject nextMinimumFeeDecreaseDate() const;

    // Asked on every turn: "nextDate" is read through the rule's resolved accessor.
    Day nextDueDate() const { return storedNextDate(); }
    // The periods a charge's grace window is counted in: the current billing period and the
    // number of grace periods (in a run from the run record).
    Decimal billingPeriod() const;
    Decimal gracePeriods() const;
    // Both at once (one look at the run record).
    void billingAndGracePeriods(Decimal& period, Decimal& grace) const;

protected:
    // A change of the repeat rule drops the run caches: the debt's share of the annual fee
    // and the line items' (the compounding periods of their rates come from it). A change of
    // the annual fee drops the share.
    void didChangeValue(const QString& key) override;
    // A step's write of the due date: what didChangeValue does for it, without the bases' key
    // comparisons (none of them reacts to "nextDate" while a step applies its date).
    void didStepNextDate() override;

private:
    // makePayment with the account's refusal (nothing changed) returned instead of thrown.
    std::optional<OutOfMoneyException> tryMakePayment(const Decimal& payment, const Decimal& fees,
                                                      const Day& date);
    static void declarePresentationKeys(RecordKeyTable& keys);
    // Whether the paying account receives no income before the due date.
    bool dueBeforeNextIncome() const;
    enum class Measure { MinimumFee, InterestAndFee, EffectiveInterestRate };
    Decimal measureOnDate(Measure measure, const Day& date) const;
    // While the keys of a payoff order are computed: the measures computed so far.
    struct MeasureMemoEntry {
        Measure measure;
        Day date;
        Decimal value;
    };
    mutable std::vector<MeasureMemoEntry>* measureMemo_ = nullptr;
    Decimal highestFutureVersionOf(Measure measure, const QString& schedule) const;
    // direction -1: the next rise; 1: the next fall.
    RateComparisonObject nextChangeDateFor(Measure measure, int direction, const QString& schedule) const;
    Decimal minimumFromFigures(const Day& date, std::span<const debt_turn::LineItemMinimum> figures) const;
    // The helpers below that take a run record read it in place of the records (null: outside
    // a run, the records are read).
    struct RunRecord;
    Decimal minimumGivenFees(std::span<const debt_turn::LineItemMinimum> figures, const Decimal& fees,
                             const RunRecord* record) const;
    // escrowAmount given the debt's balance as it stands.
    Decimal escrowGivenBalance(const Decimal& balance, const RunRecord* record) const;
    // Fills a new row's fixed fields.
    void seedRow(ReportRow& row, const Day& date, const Decimal& startBalance, const Decimal& escrow,
                 const Value* unmappedEventDate, const RunRecord* record) const;
    Decimal debtBalanceGiven(const RunRecord* record) const;
    QStringList associatedAccountsGiven(const RunRecord* record) const;
    std::optional<OutOfMoneyException> tryMakePayment(const Decimal& payment, const Decimal& fees,
                                                      const Day& date, const RunRecord* record);
    // The paying account as a bank account (null for any other payment source).
    ManagedAccountObject* bankOf(ManagedPaymentSourceObject& paying) const;

    struct Observed {
        RecordRef item;
        KeyObservations observations;
    };
    std::vector<Observed> observed_;
    bool canRefreshUpcomingAmount_ = false;
    // Inside a report object context: the payment towards the annual fee per due date. Filled
    // on first use; dropped at each run set-up and when the annual fee or the repeat rule
    // changes. Saves the repeat rule's dozen key reads on every due date's fees.
    mutable std::optional<Decimal> runAnnualFeePart_;
    // The run's lists, carved from the run's blocks while it has them: made at the run's set-up
    // and refilled in place, they live as long as the run's context.
    template <class T> using RunList = std::vector<T, BlockBatch::Allocator<T, BlockBatch::Lifetime::Store>>;
    // Inside a report object context, from the run's set-up on: every debt of the context as
    // allDebtsInContext lists them. A run adds and deletes no records and reorders none, and
    // each debt turn asks for the outstanding debts (to rank them), so it asks this list.
    std::optional<RunList<ManagedDebtObject*>> runRoster_;
    // In a run: the place on the roster of the debt that last ranked before this one for the
    // spare money (asked first on the next turn; any value is only a hint).
    mutable std::size_t runRankedBefore_ = std::numeric_limits<std::size_t>::max();
    // Inside a run: the last ranking of the outstanding debts this debt answered, reused while
    // it stays in order under the current keys (checked in full on each use).
    struct Ranking {
        int payoffOrder = 0;
        // The outstanding debts in roster order, and ranked (each with its place in the first).
        std::vector<ManagedDebtObject*> outstanding;
        std::vector<ManagedDebtObject*> ranked;
        std::vector<std::size_t> places;
        // Each outstanding debt's memo of keys when ranked (SortKeysMemo::serial).
        std::vector<std::uint64_t> serials;
    };
    mutable std::optional<Ranking> lastRanking_;

    // Inside a report object context, from the run's set-up on: what a turn reads of the debt
    // that the run itself does not change, read once: its line items as stored (with each one's
    // name, order, archiving and whether it sunsets), whether it is archived, its paying account,
    // its settings and its billing period. Made on first use; valid while the debt's and each
    // line item's attribute write counts and ManagedLineItem::runCacheGeneration are those it
    // was made under. The debt's own writes of its due date, day index, mapped date and billing
    // period are counted in as they happen (the billing period is updated in place); any other
    // write, a primitive one or a context rollback included, makes it be remade, and a stored
    // change of any other key drops it. Saves the name look-ups of the relationship, the flags
    // and the settings on each of the many balance and ranking questions of a turn.
    using LineItemList = std::span<ManagedObject* const>;
    struct RunRecord {
        std::uint64_t generation = 0;
        // Distinct for every record the debt makes.
        std::uint64_t serial = 0;
        // The debt's and each line item's attribute write count when made.
        std::uint64_t writes = 0;
        RunList<std::uint64_t> itemWrites;
        RunList<ManagedLineItem*> items;
        // The same as records, and its unarchived line items.
        RunList<ManagedObject*> itemSet;
        RunList<ManagedObject*> unarchivedItemSet;
        RunList<QString> itemNames;
        RunList<Value> itemOrders;
        RunList<std::uint8_t> itemArchived;
        // Whether any line item moves its balance at sunset.
        bool anySunset = false;
        bool archived = false;
        bool revolving = false;
        bool mapsToIncome = false; // the stored "mapEventDateToIncome"
        // The stored escrow is the zero a debt without a balance answers.
        bool escrowIsPlainZero = false;
        ManagedPaymentSourceObject* account = nullptr;
        // The purchases line item; whether it is one of this debt's line items, owned by it.
        ManagedObject* purchases = nullptr;
        bool purchasesOwned = false;
        // The account as a bank account; null for any other payment source.
        ManagedAccountObject* bank = nullptr;
        QString name;
        // The name as the rows hold it, boxed once while the name stays.
        OptionalString rowName;
        // The entity name of the rows, boxed once for the debt's thread (boxes shared by many
        // threads would have their counts change hands on every copy).
        OptionalString rowEntity;
        // The debt's own colour, boxed while the record lasts.
        OptionalColor rowColor;
        std::int64_t order = 0;
        int envelopeOrder = 0;
        int minimumComposition = 0;
        int minimumFeeRounding = 0;
        std::optional<Decimal> maximumPayment;
        std::optional<Decimal> enforcedMinimumPayment;
        std::optional<Decimal> creditLimit;
        Decimal storedEscrow;
        Decimal billingPeriod;
        Decimal gracePeriods;
        // Whether nothing the record holds can have changed since it was made.
        bool isCurrent(const ManagedDebtObject& debt) const noexcept {
            const Context* context = debt.managedObjectContext();
            if (context == nullptr || generation != context->cacheGeneration() ||
                writes != debt.attributeWriteCount())
                return false;
            for (std::size_t i = 0; i < itemSet.size(); ++i)
                if (itemSet[i]->attributeWriteCount() != itemWrites[i]) return false;
            return true;
        }
    };
    // Asked millions of times in a run: the check stays inline and small, the remaking apart.
    // A record is only made in a report object context after the run's set-up (which drops it).
    const RunRecord* runRecord() const {
        if (runRecord_ && runRecord_->isCurrent(*this)) [[likely]]
            return &*runRecord_;
        return remakeRunRecord();
    }
    // The record made anew (none outside a run).
    [[gnu::noinline]] const RunRecord* remakeRunRecord() const;
    // Counts a write the run record need not follow (the billing period, the due date) as seen.
    void noteOwnWrite() const noexcept;
    mutable std::optional<RunRecord> runRecord_;
    // Inside a run: the paying account's name, valid while the account's write count is the
    // one it was read under.
    struct AccountName {
        const ManagedObject* account = nullptr;
        std::uint64_t writes = 0;
        QString name;
        // The name as the rows hold it, boxed once while the name stays.
        OptionalString rowName;
        // associatedAccounts, while the run record is the one (RunRecord::serial) it was made from.
        std::uint64_t recordSerial = 0;
        QStringList associated;
    };
    mutable std::uint64_t runRecordSerial_ = 0;
    // The minimum payment given each line item's pending interest (the line items and order of
    // interestAndFeeDictionaryOnDate, asked with the balances it was asked with).
    Decimal minimumFeeGivenInterest(const Day& date, LineItemAmountsView interest, const Decimal& fees,
                                    const RunRecord* record) const;
    mutable AccountName runAccountName_;
    // validateChargeOfAmount given the run record (or null); answers the purchases line item.
    ManagedLineItem* validateChargeGiven(const Decimal& amount, const RunRecord* record) const;
    const QString& payingAccountName(const ManagedPaymentSourceObject& paying) const;
    const OptionalString& payingAccountRowName(const ManagedPaymentSourceObject& paying) const {
        payingAccountName(paying);
        return runAccountName_.rowName;
    }

    // Inside a report object context a turn asks for the line-item order and every debt's
    // payoff keys many times over while little changes: each debt ranks all outstanding debts
    // on its own turn. Two memos hold the last answers with the state they were computed in
    // that a run changes without a change notice: each line item's balance (its exact bits)
    // and recorded charges, and ManagedLineItem::runCacheGeneration (which rises on any stored
    // change of a line item or schedule entry in a run). A memo answers while that state is
    // unchanged (checked in place against the run record's line items); it is dropped at each
    // run set-up, on any stored change of the debt (due date, repeat rule, settings, line items
    // joining or leaving) and when the billing period moves. Saves recomputing the order and
    // the keys (each a few interest and minimum calculations per line item) for the debts whose
    // turn has not come since. (Primitive writes bypass the notices; a run writes none but the
    // billing period, which drops the memos itself.)
    struct RunState {
        struct Item {
            Decimal balance; // matched on its exact bits
            std::uint64_t chargesVersion = 0;
            bool hasBalance = false;
        };
        std::uint64_t generation = 0;
        RunList<Item> items;
        // Notes the state of the run record's line items.
        void capture(const RunRecord& record);
        bool matches(const RunRecord& record) const noexcept;
    };
    void dropRunMemos() const noexcept;
    // What a new due date or billing period makes stale: the keys, and the line-item order
    // unless it goes by the line items' own order alone.
    void dropTurnMemos() const noexcept;
    // After the debt's own write of its billing period: the record follows it.
    void noteBillingPeriodWrite(const Decimal& period);
    // The run's line-item orders: every line item, and the unarchived ones. The sorted order of
    // "envelopeOrder" 4 (and any outside 0 to 3) reads no balance, so it stays valid through
    // balance changes.
    struct LineItemOrderMemo {
        RunState state;
        bool byOrderOnly = false;
        bool current = true;
        RunList<ManagedObject*> sorted;
        RunList<ManagedObject*> unarchivedSorted;
    };
    const LineItemOrderMemo& runLineItemOrder(const RunRecord& record) const;
    // The run's line items in order (the unarchived ones, or all).
    LineItemList runLineItems(const RunRecord& record, bool unarchivedOnly) const;
    // unarchivedSortedEnvelopes without a copy: in a run the memo's list (valid until the next
    // question about the line items' order after a change), else the list put in `scratch`.
    LineItemList orderedLineItems(RecordSet& scratch) const;
    // sortedEnvelopes the same way: every line item in order.
    LineItemList allLineItemsInOrder(RecordSet& scratch) const;
    QString lineItemName(const ManagedLineItem* item, const RunRecord* record) const;
    // A payoff order's keys are filled one at a time, as comparisons reach them: most
    // comparisons are settled by the row's first key, and the others cost a measure at every
    // schedule entry's start. The measures computed so far are kept with the keys.
    struct SortKeysMemo {
        RunState state;
        int payoffOrder = 0;
        bool current = true;
        // Distinct for every memo the debt makes: a ranking notes the memos it ranked by.
        std::uint64_t serial = 0;
        std::uint32_t filled = 0; // one bit per payoff::SortKey
        payoff::DebtKeys keys;
        std::vector<MeasureMemoEntry> measures;
    };
    mutable std::optional<LineItemOrderMemo> lineItemOrderMemo_;
    mutable std::optional<SortKeysMemo> sortKeysMemo_;
    // Empties a memo of keys for the state as it is now, keeping its storage.
    void restartKeysMemo(SortKeysMemo& memo, const RunRecord& record, int payoffOrder) const;
    mutable std::uint64_t sortKeysSerial_ = 0;
    // The run's sort keys of a payoff order, from the memo while it is valid: every key of the
    // row, or (runSortKey) at least the one asked for.
    const payoff::DebtKeys& runSortKeys(const RunRecord& record, int payoffOrder) const;
    const payoff::DebtKeys& runSortKey(const RunRecord& record, int payoffOrder, payoff::SortKey key) const;
    // How this debt and another order under a payoff order's row in a run (-1, 0 or 1), computing
    // only the keys the comparison reaches; none when either is outside a run.
    std::optional<int> compareInRun(const ManagedDebtObject& other, int payoffOrder) const;
    // Makes the memo of a payoff order's keys hold for the state as it is now (emptied when it
    // does not); false outside a run. A ranking readies each debt once, then compares them
    // with compareReady: computing one debt's keys reads only that debt's records.
    bool readyRunKeys(int payoffOrder) const;
    void readyRunKeys(const RunRecord& record, int payoffOrder) const;
    // isOutstanding given the debt's current run record.
    bool isOutstandingInRun(const RunRecord& record) const;
    // allowOverpaymentGivenSortOrder; `owing` (or null) is the debt's current run record, given
    // when its balance is known to be above zero.
    bool allowOverpaymentGiven(int payoffOrder, const RunRecord* owing) const;
    static int compareReady(const ManagedDebtObject& a, const ManagedDebtObject& b, int payoffOrder,
                            std::span<const payoff::Descriptor> row);
    const payoff::DebtKeys& readyKey(int payoffOrder, payoff::SortKey key) const;
    payoff::DebtKeys computeSortKeys(int payoffOrder) const;
    // The debts ranked by a payoff order: a stable sort by the order's keys.
    static std::vector<ManagedDebtObject*> rankedBy(const std::vector<ManagedDebtObject*>& debts,
                                                    int payoffOrder);
    void computeSortKey(payoff::SortKey key, payoff::DebtKeys& keys) const;
};

} // namespace vz
