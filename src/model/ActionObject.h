#pragma once
// The abstract scheduled money item (entity "ActionItem"): incomes, expenses, transfers, bank
// accounts and debts are all kinds of it. It fixes what every kind shares:
// - the run interface through which a payment-plan run drives each item in a report object
//   context (initializeForReportWithSortOrder, eventDate, isActive, performActionOnDate,
//   advanceToNextDateWithOptions, rollbackToBeforeDate) and the same-day order of items;
// - the active state, its text colour and tooltip, and the automatic-archiving test;
// - the catch-up that collects the advance rows of every due occurrence;
// - the item's colour, stored or taken from the palette by display order;
// - unique names, web-address completion and the names of the item's events;
// - the interest of one period at a yearly rate, compounded per occurrence of the item's rule;
// - the earliest next date and latest past occurrence of the items tied to an account;
// - the rows of its export table (the kinds give the columns).
// The operations a kind must give raise AbstractMethodException here.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "model/AdvanceRow.h"
#include "model/CompoundInterest.h"
#include "model/EntityExport.h"
#include "model/RepeatDateObject.h"
#include "model/ReportRow.h"
#include "platform/CatchBoundary.h"
#include "platform/VedazazException.h"

namespace vz {

class RefusalHandOver;

class ActionObject : public RepeatDateObject, public ExportRowSource {
    VZ_RECORD_CLASS(ActionObject, RepeatDateObject)

public:
    static constexpr char kClassName[] = "ActionObject";
    static constexpr char kEntityName[] = "ActionItem";
    static void declareKeys(RecordKeyTable& keys);

    // ---- run interface
    // "mappedEventDate" when set, else "nextDate" (never when missing). Asked many times per
    // event by the run's ordering: in line, and the same for every kind.
    Day eventDate() const { return ruleEventDate(); }
    // Whether the schedule still has occurrences to act on (see the .cpp for the rules).
    virtual bool isActive() const;
    // Acts on the event day in a run and appends the event's report rows to `rows`, the run's
    // own rows: the rows already there are not the item's to read or change. Rows are made in
    // place there, so that a row is never moved on its way to the run. Every kind gives it.
    virtual void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options, ReportRows& rows);
    // The same, with the event's rows alone as the result.
    ReportRows performActionOnDate(Day date, int sortOrder, const ValueMap& options) {
        ReportRows rows;
        performActionOnDateInto(date, sortOrder, options, rows);
        return rows;
    }
    ReportRows performActionOnDate(Day date, int sortOrder) {
        return performActionOnDate(date, sortOrder, {});
    }
    // The value of an event option, or null. A run event has a few options: a scan that
    // compares lengths first is cheaper than the map's ordered string comparisons.
    static const Value* eventOption(const ValueMap& options, const QString& key) noexcept;
    // The day under "unmappedEventDate"; none when absent or not a day. Asked on every event
    // of a run, whose options mostly hold that key alone: that case is answered in line.
    static std::optional<Day> unmappedEventDateOption(const ValueMap& options) {
        if (options.size() == 1) {
            const auto& [key, value] = *options.begin();
            if (isUnmappedEventDateKey(key)) return value.toDay();
            return std::nullopt;
        }
        return scannedUnmappedEventDateOption(options);
    }
    // Same-day order: event date, then class rank, then the kind's own tie-break; -1, 0 or 1.
    int sortForReportingPurposes(const ActionObject& other) const;
    // The tie-break of two items due on the same day with the same rank: their names.
    virtual int sortSpecificallyAtObjectLevel(const ActionObject& other) const;
    // Account 0, Income 1, Transfer 2, Expense 3, Debt 4; none for any other entity.
    static std::optional<int> classRank(const QString& entityName);
    std::optional<int> classRank() const { return classRank(entityName()); }

    // ---- presentation and names
    // The item's colour: "colorData" when stored, else black; read once and kept.
    QColor color() const;
    // Keeps the colour and stores it in "colorData".
    virtual void setColor(const QColor& color);
    // Black when active; inactive: white when archived, else gray.
    virtual QColor activeColor() const;
    std::optional<QString> tooltip() const override;
    virtual QString eventName() const;
    virtual QString transactionEventName() const;
    virtual QString accountName() const;
    // "Entity: name".
    QString entityPlusName() const;
    virtual QStringList associatedAccounts() const;
    virtual bool involvesAccount(const QString& accountName) const;
    virtual Decimal transactionAmount() const { return Decimal(); }
    virtual bool canSetReportVisibility() const { return true; }
    bool futureImperfect() const noexcept { return futureImperfect_; }
    void setFutureImperfect(bool stale) noexcept { futureImperfect_ = stale; }

    // ---- life cycle, catch-up and archiving
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didChangeValue(const QString& key) override;
    // Stores the context's default bank account under "account" / under a key.
    void setDefaultAccount();
    void setDefaultAccountForKey(const QString& key);
    // The first liquid, unarchived "Account" in display order; null when none or no context.
    static ManagedObject* defaultAccountInContext(Context* context);
    // Automatic archiving: "autoArchive" on, no further occurrence, and archiving allowed.
    virtual bool shouldBeArchived() const;

    // The advance rows of every due occurrence (next date up to today), in occurrence order;
    // the item itself does not move. After 367 occurrences the walk stops and `alert` tells
    // the user to advance the item by hand.
    struct CatchUp {
        AdvanceRows rows;
        std::optional<AlertRequest> alert;
    };
    static constexpr int kCatchUpLimit = 367;
    CatchUp makeCurrent();
    // Sent before the catch-up walks the occurrences.
    virtual void prepareToAdvance() {}
    // The advance rows of one due occurrence. Every kind gives it.
    virtual AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info);

    // ---- setters and validators
    // Stores the order; an item without a stored colour takes the palette colour of it.
    void setOrder(const Value& order);
    // Refuses a name another item of the same entity already has (exact comparison).
    bool validateName(Value& value, std::optional<Error>& error);
    // Prefixes "http://" to an address that holds no "http" in any case.
    bool validateUrl(Value& value, std::optional<Error>& error);
    // Refuses an amount below zero ("Income amounts cannot be negative", by entity); incomes,
    // expenses and transfers use it for "amount".
    bool validateAmount(Value& value, std::optional<Error>& error);

    // ---- compound interest
    CompoundingSchedule compoundingSchedule() const;
    // Periods per year of the item's repeat rule.
    Decimal multiplierForCompounding() const { return vz::multiplierForCompounding(compoundingSchedule()); }
    // The interest of one period on the principal at a yearly rate in percent, rounded to
    // cents; the period's rate is kept per item (the compounding code takes no part).
    Decimal interestFromCompoundingPrincipal(const Decimal& principal, const Decimal& rate, int compounding);
    // The same under a schedule the caller has read already (compoundingSchedule()).
    Decimal interestUnderSchedule(const Decimal& principal, const Decimal& rate,
                                  const CompoundingSchedule& schedule) {
        return compoundCache_.periodInterest(principal, rate, schedule);
    }
    Decimal compoundPrincipal(const Decimal& principal, const Decimal& rate, int compounding);
    const CompoundInterestCache& compoundCache() const noexcept { return compoundCache_; }

    // ---- account dates (over the records of an entity whose value for the key is the account)
    // The earliest "nextDate"; never when no record matches.
    static Day nextDateForAccount(const QString& entityName, ManagedObject* account, Context* context,
                                  const QString& accountKey = QStringLiteral("account"));
    // The latest occurrence on or before `date`; `date` itself when none (and for never).
    static Day lastDateBefore(Day date, const QString& entityName, ManagedObject* account, Context* context,
                              const QString& accountKey = QStringLiteral("account"));

    // ---- export table
    // One row: exportColumns.
    std::vector<QStringList> exportRows() const override;
    // The record's columns. Every exportable kind gives them.
    virtual QStringList exportColumns() const;
    // The class side; every exportable kind gives its own.
    static QString exportSectionHeader();
    static QStringList exportHeaders();
    static SortDescriptors exportSortDescriptors() { return descriptorToSortInOrder(); }

protected:
    void didEmptyDateCaches() override;

private:
    // Whether a key is "unmappedEventDate": its 17 code units compared as four 8-byte words
    // and one unit.
    static bool isUnmappedEventDateKey(const QString& key) noexcept {
        static constexpr char16_t kKey[] = u"unmappedEventDate";
        static_assert(std::size(kKey) - 1 == 17);
        if (key.size() != 17) return false;
        const auto* text = reinterpret_cast<const char16_t*>(key.constData());
        std::uint64_t words[4], wanted[4];
        std::memcpy(words, text, sizeof words);
        std::memcpy(wanted, kKey, sizeof wanted);
        return ((words[0] ^ wanted[0]) | (words[1] ^ wanted[1]) | (words[2] ^ wanted[2]) |
                (words[3] ^ wanted[3])) == 0 &&
               text[16] == kKey[16];
    }
    static std::optional<Day> scannedUnmappedEventDateOption(const ValueMap& options);
    // The name of the record under "account"; none when there is none or it has no name.
    std::optional<QString> accountNameValue() const;

    mutable std::optional<QColor> color_;
    mutable std::optional<QString> runAccountName_; // accountName() in a report object context
    CompoundInterestCache compoundCache_;
    bool futureImperfect_ = false;
    friend class RefusalHandOver;
    RefusalHandOver* refusalHandOver_ = nullptr; // open while the item acts in a run's turn
};

// While a run's turn has one open, the item acting in that turn may hand over a refusal for
// want of money instead of throwing it, and then return at once with nothing more done: the
// turn treats it exactly as the thrown exception, without the cost of unwinding the stack,
// which a run that keeps running short pays thousands of times. Outside a turn, and for any
// other item, handOver() refuses and the item throws as before.
class RefusalHandOver {
public:
    explicit RefusalHandOver(ActionObject& acting) noexcept
        : acting_(acting), previous_(acting.refusalHandOver_) {
        acting.refusalHandOver_ = this;
    }
    ~RefusalHandOver() { acting_.refusalHandOver_ = previous_; }
    RefusalHandOver(const RefusalHandOver&) = delete;
    RefusalHandOver& operator=(const RefusalHandOver&) = delete;

    // Keeps the refusal for the turn when a hand-over is open for `from`.
    static bool handOver(ActionObject& from, OutOfMoneyException&& refusal);
    // The refusal handed over, if any (once). A pointer: a turn without one pays nothing.
    std::unique_ptr<OutOfMoneyException> take() noexcept { return std::move(refusal_); }

private:
    ActionObject& acting_;
    RefusalHandOver* previous_;
    std::unique_ptr<OutOfMoneyException> refusal_;
};

} // namespace vz
