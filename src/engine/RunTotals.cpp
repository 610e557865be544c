#include "engine/RunTotals.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include <QHash>

namespace vz::run {

namespace {

bool isYes(OptionalBool flag) {
    return flag.value_or(false);
}

// The row's fields behind the four per-debt keys and the four summed keys, in key order.
std::array<OptionalDecimal*, kTotalCount> perDebtFields(ReportRowDetails& details) {
    return {&details.interestToDate, &details.amountToDate, &details.amountTowardsPrincipalToDate,
            &details.overpaymentsToDate};
}
std::array<OptionalDecimal*, kTotalCount> totalFields(ReportRowDetails& details) {
    return {&details.totalInterestToDate, &details.totalAmountToDate,
            &details.totalAmountTowardsPrincipalToDate, &details.totalOverpaymentsToDate};
}
std::array<const OptionalDecimal*, kTotalCount> summedFields(const ReportRow& row,
                                                             const ReportRowDetails& details) {
    return {&row.interest, &details.debtPayment, &details.amountTowardsPrincipal, &details.overpayment};
}

Decimal orZero(const OptionalDecimal& value) {
    return value.value_or(Decimal());
}

} // namespace

const std::array<QString, kTotalCount>& totalsToDateKeys() {
    static const std::array<QString, kTotalCount> keys = {
        QStringLiteral("totalInterestToDate"), QStringLiteral("totalAmountToDate"),
        QStringLiteral("totalAmountTowardsPrincipalToDate"), QStringLiteral("totalOverpaymentsToDate")};
    return keys;
}

const std::array<QString, kTotalCount>& debtTotalsToDateKeys() {
    static const std::array<QString, kTotalCount> keys = {
        QStringLiteral("interestToDate"), QStringLiteral("amountToDate"),
        QStringLiteral("amountTowardsPrincipalToDate"), QStringLiteral("overpaymentsToDate")};
    return keys;
}

const std::map<QString, QString>& rowKeyToTotalKeyMap() {
    static const std::map<QString, QString> map = {
        {QStringLiteral("totalInterestToDate"), QStringLiteral("interest")},
        {QStringLiteral("totalAmountToDate"), QStringLiteral("debtPayment")},
        {QStringLiteral("totalAmountTowardsPrincipalToDate"), QStringLiteral("amountTowardsPrincipal")},
        {QStringLiteral("totalOverpaymentsToDate"), QStringLiteral("overpayment")}};
    return map;
}

const TotalsHistory<kTotalCount>* RunTotals::debtTotals(const QString& debt) const {
    const auto it = perDebtSlot_.constFind(debt);
    return it == perDebtSlot_.constEnd() ? nullptr : &perDebt_[*it].histories;
}

RunTotals::DebtTotals& RunTotals::debtTotalsOf(const ReportRow& row) {
    static const QString noName;
    const QString& debt = row.originalEvent ? *row.originalEvent : noName;
    RecentDebt& recent = recentDebts_[static_cast<std::uint64_t>(row.actor.value) % kRecentDebts];
    if (!recent.actor.isNull() && recent.actor == row.actor) {
        const QString& name = perDebt_[recent.slot].name;
        if ((name.constData() == debt.constData() && name.size() == debt.size()) || name == debt)
            return perDebt_[recent.slot];
    }
    auto known = perDebtSlot_.constFind(debt);
    if (known == perDebtSlot_.constEnd()) {
        const auto initial = initialBalances_.find(debt);
        perDebt_.push_back(
            {debt, {}, initial == initialBalances_.end() ? Decimal() : initial->second, {}, {}});
        known = perDebtSlot_.insert(debt, perDebt_.size() - 1);
    }
    recent = {row.actor, *known};
    return perDebt_[*known];
}

bool RunTotals::completeRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                            const ContextTotals& context) {
    // Most rows are visible, change no debt and carry no details (so no delta of the total debt
    // or credit), and follow a row with every running total: only the funds and the net worth
    // move, and the rest is the previous row's. The same steps as below, without the tests.
    if (previous != nullptr && !row.hasDetails() && isYes(row.isVisible) && !isYes(row.isActiveDebt) &&
        !isYes(row.isDebt) && previous->totalDebtsCalculator && previous->totalAvailableCreditCalculator &&
        previous->totalFunds && previous->debtSnapshot) {
        row.totalDebtsCalculator = previous->totalDebtsCalculator;
        row.totalAvailableCreditCalculator = previous->totalAvailableCreditCalculator;
        Decimal funds = *previous->totalFunds;
        if (isYes(row.isTransfer) || isYes(row.paidFromDebt)) {
            row.totalFunds = previous->totalFunds;
        } else {
            funds = funds + (orZero(row.accountFinalBalance) - orZero(row.accountStartBalance));
            row.totalFunds = funds;
        }
        row.netWorth = funds - *previous->totalDebtsCalculator;
        row.debtSnapshot = previous->debtSnapshot;
        row.order = order_++;
        return true;
    }
    return completeAnyRow(row, previous, runningDebt, context);
}

bool RunTotals::completeAnyRow(ReportRow& row, const ReportRow* previous, Decimal& runningDebt,
                               const ContextTotals& context) {
    const Day date = row.date.value_or(Day::distantPast());

    // 1. Running totals of an active debt.
    DebtTotals* debtTotals = nullptr;
    if (isYes(row.isActiveDebt)) {
        DebtTotals& known = debtTotalsOf(row);
        ReportRowDetails& details = row.editDetails();
        const auto own = perDebtFields(details);
        // The values now, copied once: the row's fields written below are no part of them.
        TotalsHistory<kTotalCount>::Values values = known.histories.currentValues();
        for (std::size_t k = 0; k < kTotalCount; ++k) {
            values[k] = orZero(*own[k]) + values[k];
            *own[k] = values[k];
        }
        known.histories.push(date, values);
        const auto summed = summedFields(row, details);
        const auto totals = totalFields(details);
        values = totals_.currentValues();
        for (std::size_t k = 0; k < kTotalCount; ++k) {
            values[k] = values[k] + orZero(*summed[k]);
            *totals[k] = values[k];
        }
        totals_.push(date, values);
        debtTotals = &known;
    }

    // 2. Total debt. A row with a delta of the total debt or credit has details of its own.
    const OptionalDecimal& totalDebtsDelta = row.details().totalDebtsDelta;
    if (previous != nullptr && previous->totalDebtsCalculator) {
        if (totalDebtsDelta) {
            const Decimal value = *previous->totalDebtsCalculator + *totalDebtsDelta;
            row.totalDebtsCalculator = value;
            row.editDetails().totalDebts = value;
            runningDebt = value;
        } else {
            row.totalDebtsCalculator = previous->totalDebtsCalculator;
        }
    } else {
        const Decimal value = context.totalDebt();
        row.totalDebtsCalculator = value;
        runningDebt = value;
        if (totalDebtsDelta) row.editDetails().totalDebts = value;
    }

    // An invisible row is dropped: it has added to the histories and the total debt, which go
    // on past it, and the rest serves only the rows that are kept.
    if (!isYes(row.isVisible)) return false;

    if (debtTotals != nullptr) {
        const Decimal& initialBalance = debtTotals->initialBalance;
        ReportRowDetails& details = row.editDetails();
        details.initialBalance = initialBalance;
        details.percentOutstanding =
            initialBalance.isZero() ? Decimal(1) : orZero(row.finalBalance) / initialBalance;
    }

    // 3. Total available credit.
    const OptionalDecimal& totalAvailableCreditDelta = row.details().totalAvailableCreditDelta;
    if (previous != nullptr && previous->totalAvailableCreditCalculator) {
        if (totalAvailableCreditDelta) {
            const Decimal value = *previous->totalAvailableCreditCalculator + *totalAvailableCreditDelta;
            row.totalAvailableCreditCalculator = value;
            row.editDetails().totalAvailableCredit = value;
        } else {
            row.totalAvailableCreditCalculator = previous->totalAvailableCreditCalculator;
        }
    } else {
        const Decimal value = context.totalAvailableCredit();
        row.totalAvailableCreditCalculator = value;
        if (totalAvailableCreditDelta) row.editDetails().totalAvailableCredit = value;
    }

    // 4. Total funds: transfers and charges to a debt move no money out of the accounts.
    Decimal funds;
    if (previous != nullptr && previous->totalFunds) {
        funds = *previous->totalFunds;
        if (isYes(row.isTransfer) || isYes(row.paidFromDebt)) {
            row.totalFunds = previous->totalFunds;
        } else {
            funds = funds + (orZero(row.accountFinalBalance) - orZero(row.accountStartBalance));
            row.totalFunds = funds;
        }
    } else {
        funds = context.totalFunds();
        row.totalFunds = funds;
    }

    // 5. Net worth.
    row.netWorth = funds - *row.totalDebtsCalculator;

    // 8. Snapshot: a row that changes no debt shares the previous row's; a row that changes
    // one debt copies it with that debt's new balance (the debt row's own, a charge's debt's).
    const QString* changed = isYes(row.isDebt) ? (row.originalEvent ? &*row.originalEvent : nullptr)
                             : totalDebtsDelta ? (row.account ? &*row.account : nullptr)
                                               : nullptr;
    const OptionalDecimal& changedBalance = isYes(row.isDebt) ? row.finalBalance : row.accountFinalBalance;
    if (changed == nullptr && previous != nullptr && previous->debtSnapshot) {
        row.debtSnapshot = previous->debtSnapshot;
    } else if (changed != nullptr && changedBalance && previous != nullptr && previous->debtSnapshot) {
        auto snapshot = DebtSnapshot::make(*previous->debtSnapshot);
        if (debtTotals != nullptr && isYes(row.isDebt)) {
            // An active debt's own row: its name's places are kept with its totals (the slot's
            // name is the row's).
            if (!debtTotals->placesIn || !debtTotals->placesIn->sharesRosterWith(*snapshot)) {
                debtTotals->placesIn = previous->debtSnapshot;
                debtTotals->places = snapshot->placesOf(*changed);
            }
            for (const std::size_t place : debtTotals->places)
                snapshot->setBalanceAt(place, *changedBalance);
        } else {
            snapshot->setBalance(*changed, *changedBalance);
        }
        row.debtSnapshot = std::move(snapshot);
    } else {
        row.debtSnapshot = DebtSnapshot::make(startingDebt_, context.debtSnapshot());
    }

    // 9. Visible rows get the next display order and are kept.
    row.order = order_++;
    return true;
}

void RunTotals::rollback(Day date) {
    totals_.truncateFrom(date);
    for (DebtTotals& debt : perDebt_)
        debt.histories.truncateFrom(date);
}

namespace {

// The last balance of each debt or account by name. The rows of one item share its name's
// box, so a small table keyed by the address of the boxed name (a box never changes its
// text) answers most lookups before the hash of the name is needed.
class BalanceBook {
public:
    // Room for the debts and accounts of a household at once.
    BalanceBook() { slots_.reserve(kRecentSize); }
    OptionalDecimal& balanceOf(const QString& name) {
        Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(&name) >> 4) % kRecentSize];
        if (recent.name == &name) return *recent.balance;
        auto known = slots_.constFind(name);
        if (known == slots_.constEnd()) known = slots_.insert(name, &balances_.emplace_back());
        recent = {&name, *known};
        return **known;
    }

private:
    struct Recent {
        const QString* name = nullptr;
        OptionalDecimal* balance = nullptr;
    };
    static constexpr std::size_t kRecentSize = 64;
    QHash<QString, OptionalDecimal*> slots_;
    std::deque<OptionalDecimal> balances_; // never moved as it grows
    std::array<Recent, kRecentSize> recent_{};
};

} // namespace

bool consistencyCheckReportRows(const ReportRows& rows) {
    // Every name a lookup sees lives in the rows' boxes (or is `none`) until the check ends.
    BalanceBook debts;
    BalanceBook accounts;
    const QString none;
    auto check = [](BalanceBook& book, const QString& name, const OptionalDecimal& start,
                    const OptionalDecimal& final) {
        OptionalDecimal& known = book.balanceOf(name);
        if (known && start != known) return false; // absent or another amount
        known = final ? final : start;             // none when neither is given
        return true;
    };
    for (const ReportRow& row : rows) {
        if (isYes(row.isDebt) &&
            !check(debts, row.originalEvent ? *row.originalEvent : none, row.startBalance, row.finalBalance))
            return false;
        if (!check(isYes(row.paidFromDebt) ? debts : accounts, row.account ? *row.account : none,
                   row.accountStartBalance, row.accountFinalBalance))
            return false;
    }
    return true;
}

} // namespace vz::run
