#pragma once
// The 22 payoff orders of debts as values: each order's sort keys and directions (the payoff
// table), a stable sort of debts' key values by a row, and the overpayment rule over a ranked
// list (which debt of a paying account may take the money left above the minimums). The debt
// record computes the keys (ManagedDebtObject); nothing here reads a record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <QString>

#include "debts/RateComparisonObject.h"
#include "platform/Decimal.h"

namespace vz::payoff {

// The debt sort keys. The first ten are decimals, the last six next-change values.
enum class SortKey : std::uint8_t {
    EffectiveInterestRate,
    InterestAndFee,
    MinimumFee,
    Balance,
    Order,
    MinimumFeeAsPercentageOfBalance,
    DolpScore,
    HighestFutureEffectiveInterestRate,
    HighestFutureInterestAndFee,
    HighestFutureMinimumFee,
    NextEffectiveInterestRateIncreaseDate,
    NextEffectiveInterestRateDecreaseDate,
    NextInterestAndFeeIncreaseDate,
    NextInterestAndFeeDecreaseDate,
    NextMinimumFeeIncreaseDate,
    NextMinimumFeeDecreaseDate,
};
inline constexpr std::size_t kDecimalKeyCount = 10;
inline constexpr std::size_t kKeyCount = 16;

constexpr bool isDateKey(SortKey key) noexcept {
    return static_cast<std::size_t>(key) >= kDecimalKeyCount;
}
// The key's name as the debt answers it by key.
QString keyName(SortKey key);

struct Descriptor {
    SortKey key;
    bool ascending;
};

// The row of a payoff order (0 to 21); an order outside the table gives the user-defined row.
std::span<const Descriptor> sortDescriptors(int payoffOrder);
// "effectiveInterestRate ASC, ..." for a row.
QString formatText(int payoffOrder);

// One debt's key values; only the keys of the row being sorted need be filled.
struct DebtKeys {
    std::array<Decimal, kDecimalKeyCount> values{};
    std::array<RateComparisonObject, kKeyCount - kDecimalKeyCount> dates{};
    const Decimal& value(SortKey key) const { return values[static_cast<std::size_t>(key)]; }
    Decimal& value(SortKey key) { return values[static_cast<std::size_t>(key)]; }
    const RateComparisonObject& date(SortKey key) const {
        return dates[static_cast<std::size_t>(key) - kDecimalKeyCount];
    }
    RateComparisonObject& date(SortKey key) {
        return dates[static_cast<std::size_t>(key) - kDecimalKeyCount];
    }
};

// -1, 0 or 1: how two debts order under a row.
int compare(const DebtKeys& a, const DebtKeys& b, std::span<const Descriptor> row);
// -1, 0 or 1: how two debts order under one descriptor of a row.
int compare(const DebtKeys& a, const DebtKeys& b, const Descriptor& d);
// The positions of `keys` in the row's order; debts alike under every descriptor keep their
// given (display) order.
std::vector<std::size_t> stableOrder(std::span<const DebtKeys> keys, int payoffOrder);
// The same over keys held elsewhere.
std::vector<std::size_t> stableOrder(std::span<const DebtKeys* const> keys, int payoffOrder);

// A debt of a ranked list as the overpayment rule sees it.
struct Ranked {
    const void* account = nullptr; // the paying account (compared by identity; null is an account too)
    bool hasMaximumPayment = false;
    bool isSelf = false;
};
// Whether the debt marked `isSelf` may be offered more than its minimum under the order: never
// under 21, always under 15 to 17; otherwise only the first debt of its account in the ranked
// list, passing over debts of that account whose payment is capped by a maximum payment.
bool allowOverpayment(int payoffOrder, std::span<const Ranked> ranked);

} // namespace vz::payoff
