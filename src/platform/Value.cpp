/*
 * Implements conversion, equality, ordering and debug printing for a variant-backed value. Types
 * are grouped into ranks, and bool, integer, floating and decimal share one rank, so they compare
 * with each other through compareNumbers. Equality, compare and sortCompare build on one another:
 * compare falls back to equality for types without an order, and sortCompare turns compare's
 * answer, plus the rank order, into one usable for sorting. Reads of the wrong type give an empty
 * optional or a shared empty container.
 */
#include "platform/Value.h"

#include <algorithm>
#include <cmath>

#include "platform/ValueDetail.h"

namespace vz {

namespace detail {
// While this is null, debugText prints "<record>" for each record.
QString (*recordDebugTextHook)(const ManagedObject*) = nullptr;
}

namespace {

// Empty containers that the reference-returning reads hand out when the value holds another type.
const RecordSet kNoRecords;
const ValueList kNoList;
const ValueMap kNoMap;

// The order of the enumerators is the sort order between kinds of values in sortCompare, so moving
// one changes how mixed lists sort.
enum class Rank { Null, Number, Day, Instant, String, Bytes, Record, Records, List, Map, Set };

Rank rankOf(Value::Type type) {
    switch (type) {
    case Value::Type::Null:
        return Rank::Null;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Floating:
    case Value::Type::Decimal:
        return Rank::Number;
    case Value::Type::Day:
        return Rank::Day;
    case Value::Type::Instant:
        return Rank::Instant;
    case Value::Type::String:
        return Rank::String;
    case Value::Type::Bytes:
        return Rank::Bytes;
    case Value::Type::Record:
        return Rank::Record;
    case Value::Type::Records:
        return Rank::Records;
    case Value::Type::List:
        return Rank::List;
    case Value::Type::Map:
        return Rank::Map;
    case Value::Type::Set:
        return Rank::Set;
    }
    return Rank::Null;
}

// Only the sign of a three-way string or byte comparison counts, not its size.
std::partial_ordering fromInt(int c) {
    return c < 0   ? std::partial_ordering::less
           : c > 0 ? std::partial_ordering::greater
                   : std::partial_ordering::equivalent;
}

// Needs only operator<: when neither side is less, the two count as equivalent.
template <typename T> std::partial_ordering partial(const T& a, const T& b) {
    return a < b   ? std::partial_ordering::less
           : b < a ? std::partial_ordering::greater
                   : std::partial_ordering::equivalent;
}

// Numbers: integers and booleans exactly, decimals exactly, doubles through their shortest
// decimal text (so 0.1 equals the decimal 0.1).
std::partial_ordering compareNumbers(const Value& a, const Value& b) {
    // Both values must be numbers, because the optionals below are dereferenced unchecked. The
    // callers make sure of this through the rank.
    const auto ta = a.type(), tb = b.type();
    const bool aInt = ta == Value::Type::Bool || ta == Value::Type::Integer;
    const bool bInt = tb == Value::Type::Bool || tb == Value::Type::Integer;
    if (aInt && bInt) {
        return partial(*a.toInteger(), *b.toInteger());
    }
    if (ta == Value::Type::Floating || tb == Value::Type::Floating) {
        const double da = *a.toDouble(), db = *b.toDouble();
        // Infinities and NaN have no decimal form, so they are compared as doubles, and NaN comes
        // out unordered. Two doubles also compare directly. A finite double against an integer or
        // decimal goes on to the decimal comparison below.
        if (!std::isfinite(da) || !std::isfinite(db) ||
            (ta == Value::Type::Floating && tb == Value::Type::Floating)) {
            return da <=> db;
        }
    }
    return partial(*a.toDecimal(), *b.toDecimal());
}

} // namespace

// Puts a backslash before each quote and backslash so the end of the text stays unambiguous: a"b
// becomes "a\"b". The reserve covers the two outer quotes; escapes may grow the string further.
QString detail::quotedText(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

namespace {
QString quoted(const QString& s) {
    return detail::quotedText(s);
}
} // namespace

// Any nonzero number is true, so 0.5 gives true even though it converts to the integer 0. Types
// that are not numbers give no value.
std::optional<bool> Value::otherToBool() const noexcept {
    switch (type()) {
    case Type::Integer:
        return std::get<std::int64_t>(data_) != 0;
    case Type::Floating:
        return std::get<double>(data_) != 0.0;
    case Type::Decimal:
        return !std::get<vz::Decimal>(data_).isZero();
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> Value::otherToInteger() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(data_) ? 1 : 0;
    case Type::Floating: {
        const double d = std::get<double>(data_);
        // The bound is 2^63, one past the largest 64-bit integer. A cast from outside the range
        // would be undefined behaviour, so such values, and both bounds themselves, give no value.
        // Within it the cast drops the fraction: -2.7 gives -2.
        if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    case Type::Decimal: {
        // Anything thrown by the decimal's conversion becomes "no value", so callers see the same
        // result as for an oversized double.
        try {
            return static_cast<std::int64_t>(std::get<vz::Decimal>(data_).toLongLong());
        } catch (...) {
            return std::nullopt;
        }
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> Value::toDouble() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(data_) ? 1.0 : 0.0;
    case Type::Integer:
        return static_cast<double>(std::get<std::int64_t>(data_));
    case Type::Floating:
        return std::get<double>(data_);
    case Type::Decimal:
        return std::get<vz::Decimal>(data_).toDouble();
    default:
        return std::nullopt;
    }
}

// The decimal case is answered inline by toDecimal before this is called, so it needs no branch
// here.
std::optional<vz::Decimal> Value::otherToDecimal() const {
    switch (type()) {
    case Type::Bool:
        return vz::Decimal(std::get<bool>(data_) ? 1 : 0);
    case Type::Integer:
        return vz::Decimal(static_cast<long long>(std::get<std::int64_t>(data_)));
    case Type::Floating: {
        const double d = std::get<double>(data_);
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        return vz::Decimal::fromDouble(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> Value::toBytes() const {
    if (const auto* b = std::get_if<QByteArray>(&data_)) {
        return *b;
    }
    return std::nullopt;
}

// The reference points into the shared payload and lasts only while some Value still holds it, so
// don't keep one taken from a temporary. The same goes for toList and toMap.
const RecordSet& Value::toRecords() const noexcept {
    if (const auto* p = std::get_if<std::shared_ptr<const RecordSet>>(&data_)) {
        return **p;
    }
    return kNoRecords;
}

const ValueList& Value::toList() const noexcept {
    if (const auto* p = std::get_if<std::shared_ptr<const ValueList>>(&data_)) {
        return **p;
    }
    if (const auto* p = std::get_if<std::shared_ptr<const ValueSetMembers>>(&data_)) {
        return (*p)->members;
    }
    return kNoList;
}

// Keeps the first of equal members, using operator==, so numbers of different types can collapse:
// integer 5, decimal 5.00, integer 1 and true give the set 5, 1. Each member is searched for among
// those already kept, so the cost grows with the square of the size.
Value Value::makeSet(const ValueList& members) {
    auto set = std::make_shared<ValueSetMembers>();
    for (const Value& m : members) {
        if (std::find(set->members.begin(), set->members.end(), m) == set->members.end()) {
            set->members.push_back(m);
        }
    }
    Value v;
    v.data_ = std::shared_ptr<const ValueSetMembers>(std::move(set));
    return v;
}

const ValueMap& Value::toMap() const noexcept {
    if (const auto* p = std::get_if<std::shared_ptr<const ValueMap>>(&data_)) {
        return **p;
    }
    return kNoMap;
}

bool Value::isNumber() const noexcept {
    return rankOf(type()) == Rank::Number;
}

bool Value::operator==(const Value& other) const {
    const Type ta = type(), tb = other.type();
    // Values of different types are equal only when both are numbers; a string "5" never equals
    // the number 5.
    if (ta != tb) {
        return rankOf(ta) == Rank::Number && rankOf(tb) == Rank::Number &&
               compareNumbers(*this, other) == std::partial_ordering::equivalent;
    }
    switch (ta) {
    case Type::Null:
        return true;
    case Type::Bool:
        return std::get<bool>(data_) == std::get<bool>(other.data_);
    case Type::Integer:
        return std::get<std::int64_t>(data_) == std::get<std::int64_t>(other.data_);
    case Type::Decimal: // by value: 5.00 == 5
        return std::get<vz::Decimal>(data_) == std::get<vz::Decimal>(other.data_);
    case Type::Floating:
        // Goes through the double comparison, so NaN is not equal even to itself.
        return compareNumbers(*this, other) == std::partial_ordering::equivalent;
    case Type::Day:
        return std::get<vz::Day>(data_) == std::get<vz::Day>(other.data_);
    case Type::Instant:
        return std::get<vz::Instant>(data_) == std::get<vz::Instant>(other.data_);
    case Type::String:
        return std::get<QString>(data_) == std::get<QString>(other.data_);
    case Type::Bytes:
        return std::get<QByteArray>(data_) == std::get<QByteArray>(other.data_);
    case Type::Record:
        return toRecord() == other.toRecord();
    case Type::Records: {
        const RecordSet& a = toRecords();
        const RecordSet& b = other.toRecords();
        // Copies of a Value share one payload, so the same address settles the answer without
        // sorting.
        if (&a == &b) {
            return true;
        }
        if (a.size() != b.size()) {
            return false;
        }
        // The payload is shared and const, so copies are sorted instead. Sorting both sides
        // ignores order but still counts repeats: a, a, b differs from a, b, b.
        RecordSet sa = a, sb = b;
        std::sort(sa.begin(), sa.end());
        std::sort(sb.begin(), sb.end());
        return sa == sb;
    }
    case Type::List:
        return toList() == other.toList();
    case Type::Map:
        return toMap() == other.toMap();
    case Type::Set: {
        const ValueList& a = toList();
        const ValueList& b = other.toList();
        // Checking one direction is enough: makeSet keeps members distinct, so with equal sizes,
        // finding every member of a in b leaves none over in b.
        return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&b](const Value& m) {
                   return std::find(b.begin(), b.end(), m) != b.end();
               });
    }
    }
    return false;
}

std::partial_ordering Value::compare(const Value& other) const {
    const Rank ra = rankOf(type()), rb = rankOf(other.type());
    // Two nulls are unordered here although operator== calls them equal, so a less-than or
    // greater-than test involving null is false.
    if (ra != rb || ra == Rank::Null) {
        return std::partial_ordering::unordered;
    }
    switch (ra) {
    case Rank::Number:
        return compareNumbers(*this, other);
    case Rank::Day:
        return partial(std::get<vz::Day>(data_), std::get<vz::Day>(other.data_));
    case Rank::Instant:
        return partial(std::get<vz::Instant>(data_), std::get<vz::Instant>(other.data_));
    case Rank::String:
        return fromInt(
            QString::compare(std::get<QString>(data_), std::get<QString>(other.data_), Qt::CaseSensitive));
    case Rank::Bytes:
        return fromInt(std::get<QByteArray>(data_).compare(std::get<QByteArray>(other.data_)));
    // Records, record sets, lists, maps and sets have no less or greater: they are either equal or
    // unordered.
    default:
        return *this == other ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
    }
}

// Different ranks are settled by rank alone: the number 7 sorts before the string "3" because
// Number comes before String. Two nulls tie, which has to be decided before compare, as that would
// call them unordered.
std::weak_ordering Value::sortCompare(const Value& other) const {
    const Rank ra = rankOf(type()), rb = rankOf(other.type());
    if (ra != rb) {
        return ra < rb ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    if (ra == Rank::Null) {
        return std::weak_ordering::equivalent;
    }
    const std::partial_ordering c = compare(other);
    if (c == std::partial_ordering::less) {
        return std::weak_ordering::less;
    }
    if (c == std::partial_ordering::greater) {
        return std::weak_ordering::greater;
    }
    // Also reached when compare finds no order within a rank. Two different lists therefore tie,
    // and their final order depends on the sorting algorithm used.
    return std::weak_ordering::equivalent;
}

// Containers recurse into their members, and the brackets tell them apart: a list prints as (1,
// 2), a set as set(1, 2), and maps and record sets use braces.
QString Value::debugText() const {
    switch (type()) {
    case Type::Null:
        return QStringLiteral("nil");
    case Type::Bool:
        return std::get<bool>(data_) ? QStringLiteral("YES") : QStringLiteral("NO");
    case Type::Integer:
        return QString::number(std::get<std::int64_t>(data_));
    case Type::Floating:
        // Seventeen significant digits are enough to tell any two doubles apart, so 0.1 prints as
        // 0.10000000000000001 and not like the decimal 0.1.
        return QString::number(std::get<double>(data_), 'g', 17);
    case Type::Decimal:
        return std::get<vz::Decimal>(data_).toQString();
    case Type::Day:
        return std::get<vz::Day>(data_).isoText();
    case Type::Instant:
        return std::get<vz::Instant>(data_).toQDateTime().toString(Qt::ISODateWithMs);
    case Type::String:
        return quoted(std::get<QString>(data_));
    case Type::Bytes:
        return QStringLiteral("<") + QString::fromLatin1(std::get<QByteArray>(data_).toHex()) +
               QStringLiteral(">");
    case Type::Record: {
        const ManagedObject* r = toRecord();
        return detail::recordDebugTextHook ? detail::recordDebugTextHook(r) : QStringLiteral("<record>");
    }
    case Type::Records: {
        QStringList parts;
        for (const ManagedObject* r : toRecords()) {
            parts << (detail::recordDebugTextHook ? detail::recordDebugTextHook(r)
                                                  : QStringLiteral("<record>"));
        }
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case Type::List: {
        QStringList parts;
        for (const Value& v : toList()) {
            parts << v.debugText();
        }
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case Type::Map: {
        QStringList parts;
        // The map iterates in key order, so equal keys print in the same order however the map was
        // filled.
        for (const auto& [k, v] : toMap()) {
            parts << quoted(k) + QStringLiteral(": ") + v.debugText();
        }
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case Type::Set: {
        QStringList parts;
        for (const Value& v : toList()) {
            parts << v.debugText();
        }
        return QStringLiteral("set(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    }
    return {};
}

} // namespace vz
