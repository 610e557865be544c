/*
 * Converts stored bit masks and transaction type codes into lists and names, and back again. The
 * functions in the transformers namespace do the conversion; the classes below them wrap it for
 * Values, and valueTransformerForName hands out one shared instance per name. List elements that
 * cannot be converted are left out instead of stopping the conversion, so a result list can be
 * shorter than its input.
 */
#include "model/ValueTransformers.h"

#include <array>

namespace vz {

namespace transformers {

namespace {

// Elements of the set bits of `mask` below `bits`, each bit i giving i + offset.
std::vector<int> maskToList(std::int64_t mask, int bits, int offset) {
    // Bits at or above the given count are ignored: a week mask of 130 has bits 1 and 7 set and
    // gives only 1. A mask of -1 has every bit set and gives the full list.
    const auto m = static_cast<std::uint32_t>(static_cast<std::int32_t>(mask)); // its 32-bit value
    std::vector<int> list;
    for (int i = 0; i < bits; ++i)
        if ((m >> i) & 1U) list.push_back(i + offset);
    return list;
}

std::uint32_t listToMask(const std::vector<int>& list, int bits, int offset) noexcept {
    std::uint32_t mask = 0;
    for (const int v : list) {
        const int bit = v - offset;
        // The range test must come before the shift, because shifting by a negative or too large
        // count is undefined. Repeats fold into one bit: the month list 1, 3, 3, 32 gives bits 0
        // and 2, a mask of 5, and 32 is dropped.
        if (bit >= 0 && bit < bits) mask |= std::uint32_t{1} << bit;
    }
    return mask;
}

// The codes that name a transaction's own type; their names come from the type table.
constexpr std::array<TransactionType, 8> kNamedTypes{
    TransactionType::Deposit,  TransactionType::Withdrawal,   TransactionType::Transfer,
    TransactionType::Payment,  TransactionType::Charge,       TransactionType::Invalid,
    TransactionType::Interest, TransactionType::CashBackBonus};

} // namespace

std::vector<int> weekMaskToList(std::int64_t mask) {
    return maskToList(mask, 7, 0);
}
// Month values run from 1 to 31, so bit 0 stands for 1; week and year values start at 0. Each
// reverse function must use the same count and offset as its partner, or a list would not return
// to its mask.
std::vector<int> monthMaskToList(std::int64_t mask) {
    return maskToList(mask, 31, 1);
}
std::vector<int> yearMaskToList(std::int64_t mask) {
    return maskToList(mask, 12, 0);
}
std::uint32_t weekListToMask(const std::vector<int>& list) noexcept {
    return listToMask(list, 7, 0);
}
std::uint32_t monthListToMask(const std::vector<int>& list) noexcept {
    return listToMask(list, 31, 1);
}
std::uint32_t yearListToMask(const std::vector<int>& list) noexcept {
    return listToMask(list, 12, 0);
}

std::optional<QString> transactionTypeName(TransactionType type) {
    return transaction_types::displayedTypeName(type);
}

// The comparison is exact, including case. Dereferencing is valid only because displayedTypeName
// has a text for each entry of kNamedTypes; a type added there needs a text first.
std::optional<TransactionType> transactionTypeForName(QStringView name) {
    for (const TransactionType type : kNamedTypes)
        if (name == *transaction_types::displayedTypeName(type)) return type;
    return std::nullopt;
}

// Codes without a name are skipped, so positions need not match the input: Deposit, TransferFrom,
// Charge gives two names.
QStringList transactionTypeNames(const std::vector<TransactionType>& types) {
    QStringList names;
    for (const TransactionType type : types)
        if (auto name = transactionTypeName(type)) names.append(*name);
    return names;
}

std::vector<TransactionType> transactionTypesForNames(const QStringList& names) {
    std::vector<TransactionType> types;
    for (const QString& name : names)
        if (auto type = transactionTypeForName(name)) types.push_back(*type);
    return types;
}

} // namespace transformers

namespace {

ValueList toValueList(const std::vector<int>& list) {
    ValueList values;
    values.reserve(list.size());
    for (const int v : list)
        values.emplace_back(v);
    return values;
}

std::vector<int> toIntList(const Value& value) {
    std::vector<int> list;
    for (const Value& v : value.toList())
        if (auto i = v.toInteger()) list.push_back(static_cast<int>(*i));
    return list;
}

using MaskToList = std::vector<int> (*)(std::int64_t);
using ListToMask = std::uint32_t (*)(const std::vector<int>&) noexcept;

// One class serves the week, month and year masks; the two functions passed in must be inverses of
// the same layout.
class MaskTransformer final : public ValueTransformer {
public:
    constexpr MaskTransformer(MaskToList forward, ListToMask reverse)
        : forward_(forward), reverse_(reverse) {}
    Value transformedValue(const Value& value) const override {
        // A value that holds no integer counts as mask 0 and gives an empty list, not a null
        // value.
        return toValueList(forward_(value.toInteger().value_or(0)));
    }
    Value reverseTransformedValue(const Value& value) const override {
        return Value(static_cast<long long>(reverse_(toIntList(value))));
    }
    Value::Type transformedValueType() const noexcept override { return Value::Type::List; }

private:
    MaskToList forward_;
    ListToMask reverse_;
};

class TypeTransformer final : public ValueTransformer {
public:
    Value transformedValue(const Value& value) const override {
        const auto stored = value.toInteger();
        // The enum can hold any stored integer, so a damaged code reaches the name lookup
        // unchanged and simply finds no name there.
        return stored ? Value(transformers::transactionTypeName(TransactionType{*stored})) : Value();
    }
    Value reverseTransformedValue(const Value& value) const override {
        const auto name = value.toString();
        const auto type = name ? transformers::transactionTypeForName(*name) : std::nullopt;
        return type ? Value(code(*type)) : Value();
    }
    Value::Type transformedValueType() const noexcept override { return Value::Type::String; }
};

// Converts element by element through the single-type transformer, so both follow the same naming
// rules. That transformer is looked up by name and used without a null check, so its name must
// stay registered in valueTransformerForName.
class TypeArrayTransformer final : public ValueTransformer {
public:
    Value transformedValue(const Value& value) const override {
        ValueList names;
        for (const Value& v : value.toList()) {
            const Value name = valueTransformerForName(u"TransactionTypeTransformer")->transformedValue(v);
            if (!name.isNull()) names.push_back(name);
        }
        return Value(std::move(names));
    }
    Value reverseTransformedValue(const Value& value) const override {
        ValueList types;
        for (const Value& v : value.toList()) {
            const Value type =
                valueTransformerForName(u"TransactionTypeTransformer")->reverseTransformedValue(v);
            if (!type.isNull()) types.push_back(type);
        }
        return Value(std::move(types));
    }
    Value::Type transformedValueType() const noexcept override { return Value::Type::List; }
};

} // namespace

// The instances are built on the first call and live until the program ends; callers share them
// and must not delete them. Names must match exactly, and an unknown one gives null, which the
// caller has to check.
const ValueTransformer* valueTransformerForName(QStringView name) noexcept {
    static const MaskTransformer week(&transformers::weekMaskToList, &transformers::weekListToMask);
    static const MaskTransformer month(&transformers::monthMaskToList, &transformers::monthListToMask);
    static const MaskTransformer year(&transformers::yearMaskToList, &transformers::yearListToMask);
    static const TypeTransformer type;
    static const TypeArrayTransformer typeArray;
    if (name == u"WeekIntToArrayTransformer") return &week;
    if (name == u"MonthIntToArrayTransformer") return &month;
    if (name == u"YearIntToArrayTransformer") return &year;
    if (name == u"TransactionTypeTransformer") return &type;
    if (name == u"TransactionTypeArrayTransformer") return &typeArray;
    return nullptr;
}

} // namespace vz
