#pragma once
// The running totals of a payment-plan run, pure over report rows: completing the rows of one
// event with per-debt and run-wide totals, the running total debt, available credit, funds,
// net worth and the debts' snapshot; the display order of visible rows; and the consistency
// check of a finished run (each balance starts where the same debt's or account's previous
// row left it).
//
// Every history entry carries the date of the row that added it, so rolling the run back
// before a date truncates each history to the entries dated earlier: rows dropped as
// invisible are undone as exactly as kept ones.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>

#include "model/ReportRow.h"
#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz::run {

// The four run-wide totals and the four per-debt totals, in this order.
inline constexpr std::size_t kTotalCount = 4;

// Running totals that move together: their values, oldest first, each entry with the date of
// the row that added it. They start at 0 (dated before every day).
template <std::size_t N> class TotalsHistory {
public:
    using Values = std::array<Decimal, N>;

    TotalsHistory() {
        // Room for the entries of a few years of monthly rows before the first move.
        entries_.reserve(64);
        entries_.push_back({Day::distantPast(), Values{}});
    }
    const Decimal& current(std::size_t index = 0) const noexcept { return entries_.back().values[index]; }
    void push(Day date, const Values& values) {
        if (date < entries_.back().date) inDateOrder_ = false;
        entries_.push_back({date, values});
    }
    // Drops every entry from the first one dated on or after `date`; the starting 0 stays.
    void truncateFrom(Day date) {
        if (inDateOrder_) {
            while (entries_.size() > 1 && !(entries_.back().date < date))
                entries_.pop_back();
            return;
        }
        const auto first = std::find_if(entries_.begin() + 1, entries_.end(),
                                        [date](const Entry& entry) { return !(entry.date < date); });
        entries_.erase(first, entries_.end());
    }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        Day date;
        Values values;
    };
    std::vector<Entry> entries_;
    bool inDateOrder_ = true; // no entry dated before the one above it: truncating drops a tail
};

// "totalInterestToDate", "totalAmountToDate", "totalAmountTowardsPrincipalToDate", "totalOverpaymentsToDate".
const std::array<QString, kTotalCount>& totalsToDateKeys();
// "interestToDate", "amountToDate", "amountTowardsPrincipalToDate", "overpaymentsToDate".
const std::array<QString, kTotalCount>& debtTotalsToDateKeys();
// Total key to the row key it sums: interest, debtPayment, amountTowardsPrincipal, overpayment.
const std::map<QString, QString>& rowKeyToTotalKeyMap();

// What a row falls back on when no earlier row carries a total: the context's state now.
struct ContextTotals {
    std::function<Decimal()> totalDebt;
    std::function<Decimal()> totalAvailableCredit;
    std::function<Decimal()> totalFunds;
    std::function<std::vector<DebtSnapshot::Entry>()> debtSnapshot;
};

class RunTotals {
public:
    RunTotals(Decimal startingDebt, std::map<QString, Decimal> initialBalances)
        : startingDebt_(std::move(startingDebt)), initialBalances_(std::move(initialBalances)) {}

    // Completes one row. `previous` is the last kept row (null when none); `runningDebt` is
    // updated where the row changes the total debt. Returns true when the row is visible and
    // so is to be kept ("order" set from the counter, which then grows). An invisible row gets
    // only what goes on past it: the debt's and the run's totals to date and the total debt.
    bool completeRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                     const ContextTotals& context);

    // Truncates every history before `date`.
    void rollback(Day date);

    std::int64_t orderCounter() const noexcept { return order_; }
    const Decimal& startingDebt() const noexcept { return startingDebt_; }
    // The run-wide total now.
    const Decimal& total(std::size_t index) const { return totals_.current(index); }
    // The debt's totals; null when the debt has none yet.
    const TotalsHistory<kTotalCount>* debtTotals(const QString& debt) const;

private:
    Decimal startingDebt_;
    std::map<QString, Decimal> initialBalances_;
    TotalsHistory<kTotalCount> totals_;
    // A debt's histories, with its initial balance read once when its first row comes. Debts
    // go by name (two debts of one name share them).
    struct DebtTotals {
        QString name;
        TotalsHistory<kTotalCount> histories;
        Decimal initialBalance;
        // The name's places in the snapshots' roster, found once for the roster of `placesIn`.
        std::shared_ptr<const DebtSnapshot> placesIn;
        std::vector<std::size_t> places;
    };
    DebtTotals& debtTotalsOf(const ReportRow& row);
    // completeRow for any row (completeRow itself takes the common row's short way).
    [[gnu::noinline]] bool completeAnyRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                                          const ContextTotals& context);
    std::vector<DebtTotals> perDebt_; // in the order of their first rows
    QHash<QString, std::size_t> perDebtSlot_;
    // The slot the acting record's rows found last, by identifier: most rows find theirs there
    // and only compare their name with the slot's (the same string data, as a rule).
    struct RecentDebt {
        ObjectId actor;
        std::size_t slot = 0;
    };
    static constexpr std::size_t kRecentDebts = 32;
    std::array<RecentDebt, kRecentDebts> recentDebts_{};
    std::int64_t order_ = 0;
};

// True when each debt row starts where the same debt's previous row ended and each row's
// account (for a charge to a debt, that debt) starts where its previous row left it.
bool consistencyCheckReportRows(const ReportRows& rows);

} // namespace vz::run
