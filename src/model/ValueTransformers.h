#pragma once
// Value transformers between stored values and what the interface shows: the repeat-rule bit
// masks as lists of chosen days, weekdays or months (and back), and transaction type codes as
// names (and back). They hold no state, so every thread may use them.
//
// Mask layouts, forward (mask to list) and reverse (list to mask):
//   "WeekIntToArrayTransformer"   daysOfWeek   bits 0-6   bit i <-> element i (0 Sunday)
//   "MonthIntToArrayTransformer"  daysOfMonth  bits 0-30  bit i <-> element i + 1 (day 1-31)
//   "YearIntToArrayTransformer"   monthsOfYear bits 0-11  bit i <-> element i (0 January)
// The reverse sets the bit of each element (a repeated element counts once; an element outside
// the layout is ignored).

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QStringView>

#include "model/TransactionTypes.h"
#include "platform/Value.h"

namespace vz {

namespace transformers {

std::vector<int> weekMaskToList(std::int64_t mask);
std::vector<int> monthMaskToList(std::int64_t mask);
std::vector<int> yearMaskToList(std::int64_t mask);
std::uint32_t weekListToMask(const std::vector<int>& list) noexcept;
std::uint32_t monthListToMask(const std::vector<int>& list) noexcept;
std::uint32_t yearListToMask(const std::vector<int>& list) noexcept;

// Transaction type names: 0 "Deposit", 1 "Withdrawal", 2 "Transfer", 3 "Payment", 4 "Charge",
// 9 "Invalid", 10 "Interest", 11 "Cashback bonus"; none for any other code (5-8 included).
std::optional<QString> transactionTypeName(TransactionType type);
// The type whose name is exactly the text; none otherwise.
std::optional<TransactionType> transactionTypeForName(QStringView name);
// Lists of types to lists of names and back, leaving out elements without a counterpart.
QStringList transactionTypeNames(const std::vector<TransactionType>& types);
std::vector<TransactionType> transactionTypesForNames(const QStringList& names);

} // namespace transformers

// A named transformer over key-value-coded values, for bindings.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    // The input transformed; null when it has no transformation.
    virtual Value transformedValue(const Value& value) const = 0;
    virtual Value reverseTransformedValue(const Value& value) const = 0;
    virtual Value::Type transformedValueType() const noexcept = 0;
    static bool allowsReverseTransformation() noexcept { return true; }
};

// The transformer registered under a name: "WeekIntToArrayTransformer",
// "MonthIntToArrayTransformer", "YearIntToArrayTransformer", "TransactionTypeTransformer",
// "TransactionTypeArrayTransformer"; nullptr for any other name.
const ValueTransformer* valueTransformerForName(QStringView name) noexcept;

} // namespace vz
