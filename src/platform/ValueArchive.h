#pragma once
// The system's stable archive format for values (metadata dictionary, cached run results,
// drag data): CBOR (RFC 8949).
//
// - nil, booleans, integers, doubles, strings, byte strings, lists and maps (text keys) are
//   native CBOR;
// - a Decimal is a decimal fraction (tag 4: [exponent, mantissa]) exactly as held, the
//   mantissa an integer or, beyond 64 bits, a bignum (tag 2 / tag 3);
// - a Day is tag 1 with the integer seconds of its midnight UTC; an Instant is tag 1 with
//   floating seconds (so the two read back as what they were);
// - a set (Value::makeSet) is tag 258 around an array.
// Record references cannot be archived (archiving one raises std::invalid_argument).
//
// A whole archive (archiveWithHeader) is self-described (tag 55799) and is a map holding
// "formatVersion" and "content".

#include <optional>

#include <QByteArray>

#include "platform/Value.h"

namespace vz {

// One value as CBOR, no header.
QByteArray archiveValue(const Value& value);
// The value of CBOR bytes; none when they are not a well-formed archive of a value.
std::optional<Value> unarchiveValue(const QByteArray& bytes);

struct ValueArchiveContent {
    int formatVersion = 0;
    Value content;
};
// Tag 55799 { "formatVersion": version, "content": content }.
QByteArray archiveWithHeader(const Value& content, int formatVersion);
// None for bytes that are not such an archive.
std::optional<ValueArchiveContent> unarchiveWithHeader(const QByteArray& bytes);

} // namespace vz
