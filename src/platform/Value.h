#pragma once
// A value addressed by key (key-value coding): null, bool, integer, floating, Decimal, Day,
// Instant, string, bytes, record reference, record set, list, map or set of values. Lists,
// maps and sets are shared immutable payloads, so copying a Value is cheap.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class ManagedObject;
class Value;

using ValueList = std::vector<Value>;
using ValueMap = std::map<QString, Value>;
// Members of a set of values (Value::makeSet): distinct by value, in insertion order.
struct ValueSetMembers {
    ValueList members;
};
// Records of a to-many relationship; non-owning, valid on the thread of their context.
using RecordSet = std::vector<ManagedObject*>;

class Value {
public:
    enum class Type {
        Null,
        Bool,
        Integer,
        Floating,
        Decimal,
        Day,
        Instant,
        String,
        Bytes,
        Record,
        Records,
        List,
        Map,
        Set
    };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}                           // NOLINT
    Value(bool v) : data_(v) {}                                 // NOLINT
    Value(int v) : data_(static_cast<std::int64_t>(v)) {}       // NOLINT
    Value(long v) : data_(static_cast<std::int64_t>(v)) {}      // NOLINT
    Value(long long v) : data_(static_cast<std::int64_t>(v)) {} // NOLINT
    Value(double v) : data_(v) {}                               // NOLINT
    Value(const vz::Decimal& v) : data_(v) {}                   // NOLINT
    Value(const vz::Day& v) : data_(v) {}                       // NOLINT
    Value(const vz::Instant& v) : data_(v) {}                   // NOLINT
    Value(const QString& v) : data_(v) {}                       // NOLINT
    Value(const char* v) : data_(QString::fromUtf8(v)) {}       // NOLINT
    Value(const QByteArray& v) : data_(v) {}                    // NOLINT
    Value(ManagedObject* v) {
        if (v) data_ = v;
    }                                                                              // NOLINT
    Value(RecordSet v) : data_(std::make_shared<const RecordSet>(std::move(v))) {} // NOLINT
    Value(ValueList v) : data_(std::make_shared<const ValueList>(std::move(v))) {} // NOLINT
    Value(ValueMap v) : data_(std::make_shared<const ValueMap>(std::move(v))) {}   // NOLINT
    template <typename T> Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    } // NOLINT
    // A set: members equal by value are kept once.
    static Value makeSet(const ValueList& members);

    Type type() const noexcept { return static_cast<Type>(data_.index()); }
    bool isNull() const noexcept { return data_.index() == 0; }

    // Typed reads; a Value of another type gives no value (numbers convert among themselves).
    // The reads of a value of the asked type itself are inline: they are the common case.
    std::optional<bool> toBool() const {
        if (const auto* b = std::get_if<bool>(&data_)) return *b;
        return otherToBool();
    }
    std::optional<std::int64_t> toInteger() const {
        if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
        return otherToInteger();
    }
    std::optional<double> toDouble() const;
    std::optional<vz::Decimal> toDecimal() const {
        if (const auto* d = std::get_if<vz::Decimal>(&data_)) return *d;
        return otherToDecimal();
    }
    std::optional<vz::Day> toDay() const noexcept {
        if (const auto* d = std::get_if<vz::Day>(&data_)) return *d;
        return std::nullopt;
    }
    std::optional<vz::Instant> toInstant() const noexcept {
        if (const auto* t = std::get_if<vz::Instant>(&data_)) return *t;
        return std::nullopt;
    }
    std::optional<QString> toString() const {
        if (const auto* s = std::get_if<QString>(&data_)) return *s;
        return std::nullopt;
    }
    std::optional<QByteArray> toBytes() const;
    ManagedObject* toRecord() const noexcept {
        if (const auto* r = std::get_if<ManagedObject*>(&data_)) return *r;
        return nullptr;
    }
    // The string or decimal held, in place; null for a value of any other type (no conversion).
    const QString* ifString() const noexcept { return std::get_if<QString>(&data_); }
    const vz::Decimal* ifDecimal() const noexcept { return std::get_if<vz::Decimal>(&data_); }
    const vz::Day* ifDay() const noexcept { return std::get_if<vz::Day>(&data_); }
    // The decimal or day held, in place and writable; null for a value of any other type.
    vz::Decimal* mutableDecimal() noexcept { return std::get_if<vz::Decimal>(&data_); }
    vz::Day* mutableDay() noexcept { return std::get_if<vz::Day>(&data_); }
    const RecordSet& toRecords() const noexcept; // empty for other types
    const ValueList& toList() const noexcept;    // a list's or a set's members; empty for other types
    const ValueMap& toMap() const noexcept;      // empty for other types

    // Equality by value: numbers compare numerically (5.00 == 5, YES == 1), strings, days,
    // instants and bytes by content, records by identity, record sets and sets by membership
    // (order ignored), lists and maps element by element. nil equals only nil.
    bool operator==(const Value& other) const;
    // Order by value for comparisons: numbers numerically, decimals exactly, days and instants
    // by time, strings by UTF-16 code units (the platform's literal compare). Unordered when
    // either side is nil or the two types cannot be compared (a number and a string).
    std::partial_ordering compare(const Value& other) const;
    // A total order for sorting: nil before every value, then compare(); values of types that
    // cannot be compared order by type so that the result is deterministic.
    std::weak_ordering sortCompare(const Value& other) const;
    bool isNumber() const noexcept;
    // Text for tests and diagnostics: nil, YES/NO, 12.5, 2009-03-05, "text", <Entity 12>, ...
    QString debugText() const;

private:
    // The typed reads of the other types (conversions among numbers).
    std::optional<bool> otherToBool() const noexcept;
    std::optional<std::int64_t> otherToInteger() const;
    std::optional<vz::Decimal> otherToDecimal() const;

    std::variant<std::monostate, bool, std::int64_t, double, vz::Decimal, vz::Day, vz::Instant, QString,
                 QByteArray, ManagedObject*, std::shared_ptr<const RecordSet>,
                 std::shared_ptr<const ValueList>, std::shared_ptr<const ValueMap>,
                 std::shared_ptr<const ValueSetMembers>>
        data_;
};

} // namespace vz
