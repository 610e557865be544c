/*
 * Turns a payoff order number into a row of sort descriptors and ranks debts by it.
 * sortDescriptors looks up the row, compare walks it until one descriptor separates two debts, and
 * stableOrder sorts positions with that comparison, leaving the key values where they are. The
 * only state is constant tables, whose entries are found by position, so table order and numbering
 * must change together. allowOverpayment works apart from the sorting: it takes a list that is
 * already ranked and decides whether the marked debt may receive extra money.
 */
#include "debts/PayoffOrders.h"

#include <algorithm>
#include <compare>
#include <numeric>

#include <QStringList>

#include "debts/DebtTurn.h"

namespace vz::payoff {

namespace {

using K = SortKey;
constexpr bool kAsc = true;
constexpr bool kDesc = false;

// The payoff table, one row per order. Rows 0, 1, 6 and 7 break a tie of the current value by
// the next change in their own direction; rows 10 and 11 pair them the other way round.
constexpr Descriptor kRow0[] = {{K::EffectiveInterestRate, kAsc},
                                {K::NextEffectiveInterestRateDecreaseDate, kAsc},
                                {K::HighestFutureEffectiveInterestRate, kAsc}};
// The date key stays ascending even in a descending row: ascending already means the soonest
// change first, and turning it round would put debts that never change ahead of the others.
constexpr Descriptor kRow1[] = {{K::EffectiveInterestRate, kDesc},
                                {K::NextEffectiveInterestRateIncreaseDate, kAsc},
                                {K::HighestFutureEffectiveInterestRate, kDesc}};
constexpr Descriptor kRow2[] = {{K::HighestFutureEffectiveInterestRate, kAsc}};
constexpr Descriptor kRow3[] = {{K::HighestFutureEffectiveInterestRate, kDesc}};
constexpr Descriptor kRow4[] = {{K::Balance, kAsc}};
constexpr Descriptor kRow5[] = {{K::Balance, kDesc}};
constexpr Descriptor kRow6[] = {{K::InterestAndFee, kAsc},
                                {K::NextInterestAndFeeDecreaseDate, kAsc},
                                {K::HighestFutureInterestAndFee, kAsc}};
constexpr Descriptor kRow7[] = {{K::InterestAndFee, kDesc},
                                {K::NextInterestAndFeeIncreaseDate, kAsc},
                                {K::HighestFutureInterestAndFee, kDesc}};
constexpr Descriptor kRow8[] = {{K::HighestFutureInterestAndFee, kAsc}};
constexpr Descriptor kRow9[] = {{K::HighestFutureInterestAndFee, kDesc}};
constexpr Descriptor kRow10[] = {
    {K::MinimumFee, kAsc}, {K::NextMinimumFeeIncreaseDate, kAsc}, {K::HighestFutureMinimumFee, kAsc}};
constexpr Descriptor kRow11[] = {
    {K::MinimumFee, kDesc}, {K::NextMinimumFeeDecreaseDate, kAsc}, {K::HighestFutureMinimumFee, kDesc}};
constexpr Descriptor kRow12[] = {{K::HighestFutureMinimumFee, kAsc}};
constexpr Descriptor kRow13[] = {{K::HighestFutureMinimumFee, kDesc}};
// Shared by orders 14 to 17 and 21, which therefore rank debts alike and differ only outside the
// sorting, as in allowOverpayment.
constexpr Descriptor kRowOrder[] = {{K::Order, kAsc}};
// Descending: the largest share of the balance first.
constexpr Descriptor kRow18[] = {{K::MinimumFeeAsPercentageOfBalance, kDesc}};
constexpr Descriptor kRow19[] = {{K::DolpScore, kAsc}};
constexpr Descriptor kRow20[] = {{K::DolpScore, kDesc}};

// The index is the payoff order number, so a row may not be moved or inserted without renumbering.
// An entry left out at the end would still compile as an empty row, under which all debts compare
// equal and keep their given order.
constexpr std::array<std::span<const Descriptor>, debt_turn::kPayoffOrderCount> kTable = {
    kRow0,  kRow1,  kRow2,  kRow3,     kRow4,     kRow5,     kRow6,     kRow7,  kRow8,  kRow9,  kRow10,
    kRow11, kRow12, kRow13, kRowOrder, kRowOrder, kRowOrder, kRowOrder, kRow18, kRow19, kRow20, kRowOrder};

// An index into kTable, and the row that numbers outside the table fall back to.
constexpr int kUserDefinedOrder = 14;

} // namespace

// The names stand in the declaration order of SortKey, since the enumerator's value is the index;
// a key added to the enum needs its name at the same position.
QString keyName(SortKey key) {
    static const std::array<const char*, kKeyCount> names = {"effectiveInterestRate",
                                                             "interestAndFee",
                                                             "minimumFee",
                                                             "balance",
                                                             "order",
                                                             "minimumFeeAsPercentageOfBalance",
                                                             "dolpScore",
                                                             "highestFutureEffectiveInterestRate",
                                                             "highestFutureInterestAndFee",
                                                             "highestFutureMinimumFee",
                                                             "nextEffectiveInterestRateIncreaseDate",
                                                             "nextEffectiveInterestRateDecreaseDate",
                                                             "nextInterestAndFeeIncreaseDate",
                                                             "nextInterestAndFeeDecreaseDate",
                                                             "nextMinimumFeeIncreaseDate",
                                                             "nextMinimumFeeDecreaseDate"};
    return QString::fromLatin1(names[static_cast<std::size_t>(key)]);
}

std::span<const Descriptor> sortDescriptors(int payoffOrder) {
    // Tested while the number is still signed, because -1 converted to std::size_t would index far
    // beyond the table.
    if (payoffOrder < 0 || payoffOrder >= debt_turn::kPayoffOrderCount) return kTable[kUserDefinedOrder];
    return kTable[static_cast<std::size_t>(payoffOrder)];
}

QString formatText(int payoffOrder) {
    QStringList parts;
    for (const Descriptor& d : sortDescriptors(payoffOrder))
        parts.push_back(keyName(d.key) + (d.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
    return parts.join(QStringLiteral(", "));
}

int compare(const DebtKeys& a, const DebtKeys& b, const Descriptor& d) {
    int c = 0;
    // Decimals and next changes live in separate arrays, so the key must go to the matching
    // accessor: date() subtracts 10 from the key's value, which takes key 10 to dates[0] and would
    // wrap round for a decimal key.
    if (isDateKey(d.key)) {
        c = a.date(d.key).compare(b.date(d.key));
    } else {
        // One comparison of the two values (a Decimal's order is total).
        const std::strong_ordering o = a.value(d.key) <=> b.value(d.key);
        c = o < 0 ? -1 : (o > 0 ? 1 : 0);
    }
    // Reversing by sign turns rates 5 and 8 from -1 into 1 under a descending key, so the debt at
    // 8 comes first.
    return d.ascending ? c : -c;
}

int compare(const DebtKeys& a, const DebtKeys& b, std::span<const Descriptor> row) {
    for (const Descriptor& d : row)
        if (const int c = compare(a, b, d); c != 0) return c;
    return 0;
}

// The result holds positions, not ranks: balances 300, 100 and 200 under order 4 give 1, 2, 0,
// meaning the debt at position 1 comes first.
std::vector<std::size_t> stableOrder(std::span<const DebtKeys> keys, int payoffOrder) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::span<const Descriptor> row = sortDescriptors(payoffOrder);
    // The comparison has to be strictly below zero; answering true for equal debts would break the
    // ordering std::stable_sort requires and lose their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return compare(keys[i], keys[j], row) < 0; });
    return order;
}

// The pointers are followed without a check, so none may be null.
std::vector<std::size_t> stableOrder(std::span<const DebtKeys* const> keys, int payoffOrder) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::span<const Descriptor> row = sortDescriptors(payoffOrder);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return compare(*keys[i], *keys[j], row) < 0; });
    return order;
}

bool allowOverpayment(int payoffOrder, std::span<const Ranked> ranked) {
    if (payoffOrder == debt_turn::kMinimumOnlyOrder) return false;
    if (payoffOrder >= debt_turn::kUserDefinedOverpaymentOrder && payoffOrder <= debt_turn::kCashOnHandOrder)
        return true;
    const auto self = std::find_if(ranked.begin(), ranked.end(), [](const Ranked& r) { return r.isSelf; });
    // Without a marked debt there is nobody to offer the money to, and no account to compare with
    // below.
    if (self == ranked.end()) return false;
    for (const Ranked& r : ranked) {
        if (r.account != self->account) continue;
        // Tested before the cap, so a maximum payment on the marked debt itself does not rule it
        // out. With A capped, then B and C uncapped on one account, B gets true and C gets false
        // because B stands ahead of it.
        if (r.isSelf) return true;
        // A capped debt takes at most its maximum and leaves the rest to the next one.
        if (!r.hasMaximumPayment) return false;
    }
    return false;
}

} // namespace vz::payoff
