/*
 * Turns a Value tree into CBOR bytes and back. The function write() walks the tree recursively and
 * picks the encoding by value type, while Reader::value() looks at the next item's type or tag and
 * reads it there or through a helper. The Reader methods share a single stream, so a helper that
 * succeeds must leave it just past its own item, or the next call reads from the wrong place. A
 * nullopt from a nested item is passed straight up and ends the whole read, with no partial
 * result.
 */
#include "platform/ValueArchive.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <QCborStreamReader>
#include <QCborStreamWriter>

namespace vz {

namespace {

constexpr quint64 kSelfDescribedTag = 55799;
constexpr quint64 kSetTag = 258;
constexpr qint64 kSecondsPerDay = 86400;
// Limit on nesting while reading, counted from 0 at the outermost item: depth 64 is still read, 65
// is refused. It bounds the recursion of value(). Under the archive header the content starts at
// depth 2, after the tag and the map.
constexpr int kMaxDepth = 64;
const QString kFormatVersionKey = QStringLiteral("formatVersion");
const QString kContentKey = QStringLiteral("content");

// ---- writing

QByteArray bigEndian(std::uint64_t high, std::uint64_t low) {
    QByteArray out;
    for (int i = 7; i >= 0; --i) {
        out.append(static_cast<char>((high >> (8 * i)) & 0xff));
    }
    for (int i = 7; i >= 0; --i) {
        out.append(static_cast<char>((low >> (8 * i)) & 0xff));
    }
    // Drops leading zero bytes but keeps the last byte whatever it is, so the result is never
    // empty: high 1, low 0 gives nine bytes, 01 and eight 00.
    int start = 0;
    while (start < out.size() - 1 && out.at(start) == 0) {
        ++start;
    }
    return out.mid(start);
}

void writeDecimal(QCborStreamWriter& w, const Decimal& d) {
    const Decimal::Parts p = d.parts();
    w.append(QCborKnownTags::Decimal);
    w.startArray(2);
    w.append(static_cast<qint64>(p.exponent));
    // The plain integer form ends at 2^63 - 1, the largest magnitude that can be cast to qint64
    // and negated; a coefficient of 2^63 already goes out as a bignum.
    const auto maxInt = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    if (p.coefficientHigh == 0 && p.coefficientLow <= maxInt) {
        const auto m = static_cast<qint64>(p.coefficientLow);
        w.append(p.negative ? -m : m);
    } else if (!p.negative) {
        w.append(QCborKnownTags::PositiveBignum);
        w.append(bigEndian(p.coefficientHigh, p.coefficientLow));
    } else {
        // Tag 3 holds -1 - n: n = coefficient - 1 (the coefficient is large here, so no borrow past 0).
        std::uint64_t low = p.coefficientLow - 1;
        // Borrows from the high word when the low word is 0: for a coefficient of 2^64 (high 1,
        // low 0) the low word wraps to 2^64 - 1 and high becomes 0.
        std::uint64_t high = p.coefficientHigh - (p.coefficientLow == 0 ? 1 : 0);
        w.append(QCborKnownTags::NegativeBignum);
        w.append(bigEndian(high, low));
    }
    w.endArray();
}

void write(QCborStreamWriter& w, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        w.append(nullptr);
        return;
    case Value::Type::Bool:
        w.append(*v.toBool());
        return;
    case Value::Type::Integer:
        w.append(static_cast<qint64>(*v.toInteger()));
        return;
    case Value::Type::Floating:
        w.append(*v.toDouble());
        return;
    case Value::Type::Decimal:
        writeDecimal(w, *v.toDecimal());
        return;
    case Value::Type::Day:
        w.append(QCborKnownTags::UnixTime_t);
        // Day 1 is written as the integer 86400; date() relies on the integer form and the exact
        // multiple to recognise a Day.
        w.append(static_cast<qint64>(v.toDay()->dayCount()) * kSecondsPerDay);
        return;
    case Value::Type::Instant:
        w.append(QCborKnownTags::UnixTime_t);
        // Stays floating even for a whole second: 86400000 ms is written as 86400.0, where the
        // integer 86400 would read back as a Day.
        w.append(static_cast<double>(v.toInstant()->msecsSinceEpoch()) / 1000.0);
        return;
    case Value::Type::String:
        w.append(*v.toString());
        return;
    case Value::Type::Bytes:
        w.append(*v.toBytes());
        return;
    case Value::Type::List: {
        const ValueList& list = v.toList();
        w.startArray(static_cast<quint64>(list.size()));
        for (const Value& item : list) {
            write(w, item);
        }
        w.endArray();
        return;
    }
    case Value::Type::Set: {
        const ValueList& list = v.toList();
        w.append(QCborTag(kSetTag));
        w.startArray(static_cast<quint64>(list.size()));
        for (const Value& item : list) {
            write(w, item);
        }
        w.endArray();
        return;
    }
    case Value::Type::Map: {
        const ValueMap& map = v.toMap();
        w.startMap(static_cast<quint64>(map.size()));
        for (const auto& [key, item] : map) {
            w.append(key);
            write(w, item);
        }
        w.endMap();
        return;
    }
    case Value::Type::Record:
    case Value::Type::Records:
        // Also reached for a reference deep inside a list or map; the exception leaves
        // archiveValue() or archiveWithHeader() before they return, so the half-written bytes
        // never get out.
        throw std::invalid_argument("a record reference cannot be archived");
    }
}

// ---- reading

struct Reader {
    QCborStreamReader r;
    explicit Reader(const QByteArray& bytes) : r(bytes) {}

    std::optional<QString> text() {
        // Strings can come in chunks, so they are joined until EndOfString. Reaching that status
        // is also what moves the stream on to the next item, which is why no next() follows.
        QString s;
        auto chunk = r.readString();
        while (chunk.status == QCborStreamReader::Ok) {
            s += chunk.data;
            chunk = r.readString();
        }
        if (chunk.status != QCborStreamReader::EndOfString) {
            return std::nullopt;
        }
        return s;
    }

    std::optional<QByteArray> bytes() {
        QByteArray b;
        auto chunk = r.readByteArray();
        while (chunk.status == QCborStreamReader::Ok) {
            b += chunk.data;
            chunk = r.readByteArray();
        }
        if (chunk.status != QCborStreamReader::EndOfString) {
            return std::nullopt;
        }
        return b;
    }

    std::optional<qint64> integer() {
        if (r.isUnsignedInteger()) {
            const quint64 u = r.toUnsignedInteger();
            r.next();
            if (u > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
                return std::nullopt;
            }
            return static_cast<qint64>(u);
        }
        if (r.isNegativeInteger()) {
            const auto n = static_cast<quint64>(r.toNegativeInteger());
            r.next();
            if (n > static_cast<quint64>(std::numeric_limits<qint64>::max()) + 1) {
                return std::nullopt;
            }
            // The magnitude 2^63 fits only as the smallest qint64; casting it first and negating
            // after would not work, as +2^63 is out of range.
            return n == static_cast<quint64>(std::numeric_limits<qint64>::max()) + 1
                       ? std::numeric_limits<qint64>::min()
                       : -static_cast<qint64>(n);
        }
        return std::nullopt;
    }

    std::optional<double> floating() {
        double d = 0;
        if (r.isDouble()) {
            d = r.toDouble();
        } else if (r.isFloat()) {
            d = static_cast<double>(r.toFloat());
        } else if (r.isFloat16()) {
            d = static_cast<double>(static_cast<float>(r.toFloat16()));
        } else {
            return std::nullopt;
        }
        r.next();
        return d;
    }

    std::optional<Value> decimal() {
        // Called with tag 4 already consumed. The array must state a length of exactly two, so an
        // open-ended array is refused even if it holds two items.
        if (!r.isArray() || !r.isLengthKnown() || r.length() != 2 || !r.enterContainer()) {
            return std::nullopt;
        }
        const std::optional<qint64> exponent = integer();
        if (!exponent || *exponent < std::numeric_limits<int>::min() ||
            *exponent > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        Decimal::Parts parts;
        parts.exponent = static_cast<int>(*exponent);
        if (r.isTag()) {
            const auto tag = static_cast<quint64>(r.toTag());
            r.next();
            if ((tag != 2 && tag != 3) || !r.isByteArray()) {
                return std::nullopt;
            }
            const std::optional<QByteArray> b = bytes();
            // Sixteen bytes fill the two 64-bit words exactly; one more would push the top byte
            // out of high in the loop below.
            if (!b || b->size() > 16) {
                return std::nullopt;
            }
            std::uint64_t high = 0, low = 0;
            for (const char c : *b) {
                // Shifts the 128-bit pair left by one byte. The high word goes first because it
                // takes the top byte of low before the next line shifts it away.
                high = (high << 8) | (low >> 56);
                low = (low << 8) | static_cast<unsigned char>(c);
            }
            if (tag == 3) {
                // -1 - n: n + 1 must not wrap around to a small coefficient.
                if (high == std::numeric_limits<std::uint64_t>::max() &&
                    low == std::numeric_limits<std::uint64_t>::max()) {
                    return std::nullopt;
                }
                // Undoes the writer's coefficient - 1. If low wraps to 0 the carry goes into high:
                // high 0, low 2^64 - 1 becomes high 1, low 0.
                low += 1;
                high += low == 0 ? 1 : 0;
                parts.negative = true;
            }
            parts.coefficientHigh = high;
            parts.coefficientLow = low;
        } else {
            const std::optional<qint64> m = integer();
            if (!m) {
                return std::nullopt;
            }
            parts.negative = *m < 0;
            // Takes the magnitude without negating the smallest qint64, which would overflow: -5
            // gives -(-4) + 1 = 5, and -2^63 gives 2^63 - 1, then 2^63 in unsigned arithmetic.
            parts.coefficientLow =
                *m < 0 ? static_cast<std::uint64_t>(-(*m + 1)) + 1 : static_cast<std::uint64_t>(*m);
        }
        if (r.hasNext() || !r.leaveContainer()) {
            return std::nullopt;
        }
        // Parts that Decimal refuses by throwing count as a malformed archive, so the caller sees
        // a nullopt, not an exception.
        try {
            return Value(Decimal::fromParts(parts));
        } catch (...) {
            return std::nullopt;
        }
    }

    std::optional<Value> date() {
        // Tag 1 was consumed by value(). An integer multiple of 86400 becomes a Day, so 172800 is
        // day 2, while 90000 becomes the Instant at 90000000 ms. A whole day outside the int32
        // range falls through to the Instant branch.
        if (r.isInteger()) {
            const std::optional<qint64> secs = integer();
            if (!secs) {
                return std::nullopt;
            }
            if (*secs % kSecondsPerDay == 0) {
                const qint64 days = *secs / kSecondsPerDay;
                if (days >= std::numeric_limits<std::int32_t>::min() &&
                    days <= std::numeric_limits<std::int32_t>::max()) {
                    return Value(Day::fromDayCount(static_cast<std::int32_t>(days)));
                }
            }
            // Keeps the multiplication by 1000 below from overflowing.
            if (*secs > std::numeric_limits<qint64>::max() / 1000 ||
                *secs < std::numeric_limits<qint64>::min() / 1000) {
                return std::nullopt;
            }
            return Value(Instant::fromMSecsSinceEpoch(*secs * 1000));
        }
        const std::optional<double> secs = floating();
        // The test is a negated range check so that NaN, which fails both comparisons, is refused
        // too. The limits lie just within the qint64 range, so llround() gets a value it can
        // return.
        if (!secs || !(*secs * 1000.0 < 9.2e18 && *secs * 1000.0 > -9.2e18)) {
            return std::nullopt;
        }
        // Rounds instead of truncating because a fraction such as 0.001 has no exact binary form
        // and the product may land just below the whole millisecond.
        return Value(Instant::fromMSecsSinceEpoch(std::llround(*secs * 1000.0)));
    }

    std::optional<ValueList> array(int depth) {
        if (!r.isArray() || !r.enterContainer()) {
            return std::nullopt;
        }
        ValueList list;
        while (r.hasNext()) {
            std::optional<Value> item = value(depth + 1);
            if (!item) {
                return std::nullopt;
            }
            list.push_back(std::move(*item));
        }
        if (!r.leaveContainer()) {
            return std::nullopt;
        }
        return list;
    }

    std::optional<Value> value(int depth) {
        if (depth > kMaxDepth || r.lastError() != QCborError::NoError) {
            return std::nullopt;
        }
        switch (r.type()) {
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger: {
            const std::optional<qint64> i = integer();
            return i ? std::optional<Value>(Value(static_cast<long long>(*i))) : std::nullopt;
        }
        case QCborStreamReader::Float16:
        case QCborStreamReader::Float:
        case QCborStreamReader::Double: {
            const std::optional<double> d = floating();
            return d ? std::optional<Value>(Value(*d)) : std::nullopt;
        }
        case QCborStreamReader::String: {
            std::optional<QString> s = text();
            return s ? std::optional<Value>(Value(*s)) : std::nullopt;
        }
        case QCborStreamReader::ByteArray: {
            std::optional<QByteArray> b = bytes();
            return b ? std::optional<Value>(Value(*b)) : std::nullopt;
        }
        case QCborStreamReader::SimpleType: {
            const QCborSimpleType t = r.toSimpleType();
            r.next();
            switch (t) {
            case QCborSimpleType::False:
                return Value(false);
            case QCborSimpleType::True:
                return Value(true);
            case QCborSimpleType::Null:
            // Undefined reads as a null Value, so archiving it again writes null.
            case QCborSimpleType::Undefined:
                return Value();
            }
            return std::nullopt;
        }
        case QCborStreamReader::Array: {
            std::optional<ValueList> list = array(depth);
            return list ? std::optional<Value>(Value(std::move(*list))) : std::nullopt;
        }
        case QCborStreamReader::Map: {
            if (!r.enterContainer()) {
                return std::nullopt;
            }
            ValueMap map;
            while (r.hasNext()) {
                if (!r.isString()) {
                    return std::nullopt;
                }
                std::optional<QString> key = text();
                if (!key) {
                    return std::nullopt;
                }
                std::optional<Value> item = value(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                // If a key occurs twice, the later item replaces the earlier one.
                map.insert_or_assign(*key, std::move(*item));
            }
            if (!r.leaveContainer()) {
                return std::nullopt;
            }
            return Value(std::move(map));
        }
        case QCborStreamReader::Tag: {
            const auto tag = static_cast<quint64>(r.toTag());
            // The tag is consumed here, so the helpers start at the item it marks. Tags other than
            // those listed are refused, not skipped.
            r.next();
            switch (tag) {
            case 1:
                return date();
            case 4:
                return decimal();
            case kSetTag: {
                std::optional<ValueList> list = array(depth);
                return list ? std::optional<Value>(Value::makeSet(*list)) : std::nullopt;
            }
            case kSelfDescribedTag:
                // The marker adds nothing to the value, but it counts as a level so that a long
                // run of such tags also hits kMaxDepth.
                return value(depth + 1);
            default:
                return std::nullopt;
            }
        }
        default:
            return std::nullopt;
        }
    }
};

} // namespace

QByteArray archiveValue(const Value& value) {
    QByteArray out;
    QCborStreamWriter w(&out);
    write(w, value);
    return out;
}

std::optional<Value> unarchiveValue(const QByteArray& bytes) {
    Reader reader(bytes);
    std::optional<Value> v = reader.value(0);
    if (!v || reader.r.lastError() != QCborError::NoError || reader.r.currentOffset() != bytes.size()) {
        return std::nullopt; // malformed or trailing bytes
    }
    return v;
}

QByteArray archiveWithHeader(const Value& content, int formatVersion) {
    QByteArray out;
    QCborStreamWriter w(&out);
    w.append(QCborTag(kSelfDescribedTag));
    // The 2 has to match the number of entries below; a further entry needs a higher count.
    // Reading looks entries up by key, so their order is free.
    w.startMap(2);
    w.append(kContentKey);
    write(w, content);
    w.append(kFormatVersionKey);
    w.append(static_cast<qint64>(formatVersion));
    w.endMap();
    return out;
}

std::optional<ValueArchiveContent> unarchiveWithHeader(const QByteArray& bytes) {
    const std::optional<Value> v = unarchiveValue(bytes);
    if (!v || v->type() != Value::Type::Map) {
        return std::nullopt;
    }
    const ValueMap& map = v->toMap();
    const auto version = map.find(kFormatVersionKey);
    const auto content = map.find(kContentKey);
    // The version is held as a 64-bit integer, so its range is tested before the narrowing below;
    // the type test comes first because toInteger() is dereferenced. Content may be of any type,
    // null included.
    if (version == map.end() || content == map.end() || version->second.type() != Value::Type::Integer ||
        *version->second.toInteger() < std::numeric_limits<int>::min() ||
        *version->second.toInteger() > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return ValueArchiveContent{static_cast<int>(*version->second.toInteger()), content->second};
}

} // namespace vz
