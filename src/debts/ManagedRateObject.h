#pragma once
// One entry of a line item's dated schedules: an interest rate (entity "Rate") or a
// minimum-payment rule (entity "MinimumPayment"). Both entities share this class; the
// entity's name decides which schedule the entry belongs to and which formula it uses
// (RateSchedule.h). The entry applies from its "startDate" until the next entry of the same
// schedule starts; its owner's start date is the next due date of its line item's debt.
//
// Values: "apr" (percent), "monthlyFee", "composition" (0 sum, 1 lesser, 2 greater) and
// "interestAccrued"; a missing number counts as zero. Validation refuses negative values,
// a missing start date, two entries of one schedule starting on the same day and a schedule
// whose earliest start falls after the next due date, and (for a debt that never repeats) a
// minimum payment that does not pay the balance in full.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "debts/RateSchedule.h"
#include "model/CalculatedObject.h"

namespace vz {

class ManagedLineItem;
class ManagedPaymentSourceObject;

class ManagedRateObject : public CalculatedObject {
    VZ_RECORD_CLASS(ManagedRateObject, CalculatedObject)

public:
    static constexpr char kClassName[] = "ManagedRateObject";
    static constexpr char kRateEntityName[] = "Rate";
    static constexpr char kMinimumPaymentEntityName[] = "MinimumPayment";
    static void declareKeys(RecordKeyTable& keys);

    // ---- owner
    // True for a "Rate" entry; every other entity is a minimum-payment rule.
    bool isRate() const;
    ManagedLineItem* lineItem() const;
    // The line item's debt; null without one.
    ManagedPaymentSourceObject* debt() const;
    std::vector<ManagedObject*> othersLikeMe() const override;
    std::optional<Day> ownerStartDate() const override;

    // ---- the formula
    rate_schedule::EntryTerms terms() const;
    Decimal interestAndFeeForAmount(const Decimal& amount, const Day& date) const {
        return interestAndFeeForAmount(amount, date, Decimal());
    }
    // Zero when the line item has no debt; the date takes no part.
    Decimal interestAndFeeForAmount(const Decimal& amount, const Day& date,
                                    const Decimal& pendingInterest) const;
    bool isComplex() const { return rate_schedule::isComplex(terms()); }

    // ---- presentation
    // "this rate" or "this minimum payment".
    QString name() const override;
    // Every attribute name of the entry's entity.
    QStringList monitorKeys() const;

    // ---- creation, loading, archiving
    void setDefaultOrder() override;
    // The day after the last other entry of the schedule, or the owner's start date when the
    // entry is the first (or the last one has no start).
    void setStartDateToNextAvailable();
    void awakeFromFetch() override;
    // Refused while the entry is the only unarchived one of its schedule.
    bool canBeArchivedWithReason(QString* reason) const override;
    // Stores the flag, moves the schedule's first entry back to the owner's start date when it
    // starts later, and refreshes the line item's schedules.
    void setArchived(const Value& archived) override;

    // ---- validation
    bool validateApr(Value& value, std::optional<Error>& error);
    bool validateMonthlyFee(Value& value, std::optional<Error>& error);

    // An "apr" of a minimum-payment rule at or above this pays the whole amount.
    static Decimal paysInFullApr() { return Decimal(100); }

    // ---- the run's formula cache
    // Inside a report object context the entry keeps what its formula reads: its terms, its
    // percentage factor (for a rate, from the debt's compounding periods), its start date and
    // whether it has a debt. Filled on the first use in a run; dropped when any stored value of
    // the entry changes, when its line item fixes its schedules for a run, when the line item
    // changes debt and when the debt's repeat rule changes. It saves the dozen key reads of the
    // compounding periods and the five of the terms on every interest and minimum of a run.
    // (A primitive write bypasses the drop as it bypasses every observer; a run writes none of
    // these keys.)
    void dropRunFormula() noexcept { runFormula_.reset(); }
    // The start date, from the cache inside a report object context.
    std::optional<Day> runStartDate() const;
    void didChangeValue(const QString& key) override;

private:
    struct RunFormula {
        rate_schedule::EntryTerms terms;
        std::optional<Decimal> factor;
        std::optional<Day> start;
        bool hasDebt = false;
        // The last answer and the amount and pending interest it was for (matched on their
        // exact bits): a turn and the payoff keys ask the same line item's interest at the same
        // balance.
        bool hasLast = false;
        Decimal lastAmount;
        Decimal lastPending;
        Decimal last;
    };
    const RunFormula& runFormula() const;
    mutable std::optional<RunFormula> runFormula_;

    // The never-repeating debt this minimum-payment rule belongs to; null for a rate or a
    // repeating debt.
    ManagedPaymentSourceObject* neverRepeatingDebt() const;
};

} // namespace vz
