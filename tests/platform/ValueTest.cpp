/*
 * Checks how Value compares across its kinds and how it survives being archived to CBOR bytes and
 * read back. Reading answers an empty result for bytes it cannot take in full, while writing
 * throws for a kind that cannot be archived. The last test writes CBOR by hand to produce numbers
 * at the edge of what fits.
 */
#include <gtest/gtest.h>

#include <QCborStreamWriter>

#include "platform/Value.h"
#include "platform/ValueArchive.h"

using vz::Day;
using vz::Decimal;
using vz::Instant;
using vz::Value;
using vz::ValueList;
using vz::ValueMap;

TEST(ValueTest, EqualityAndOrderByValue) {
    // Stored as 500 with exponent -2, yet equal to 5: numbers compare by value, whatever their
    // kind or trailing zeros.
    const Value fiveDecimal = Decimal::fromMantissaExponent(500, -2); // 5.00
    EXPECT_EQ(fiveDecimal, Value(5));
    EXPECT_EQ(Value(5), Value(5.0));
    EXPECT_EQ(Value(true), Value(1));
    // The double nearest to 0.1 is not exactly 0.1, but it still equals the decimal 0.1.
    EXPECT_EQ(Value(0.1), Value(Decimal::fromMantissaExponent(1, -1)));
    EXPECT_NE(Value("5"), Value(5));
    EXPECT_NE(Value(), Value(0));
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value::makeSet({1, 2, 2}), Value::makeSet({2, 1}));
    EXPECT_EQ(Value::makeSet({1, 2, 2}).toList().size(), 2u);
    EXPECT_NE(Value(ValueList{1, 2}), Value(ValueList{2, 1}));

    EXPECT_EQ(Value(4).compare(fiveDecimal), std::partial_ordering::less);
    // Text and numbers have no order between them, nor has nil with itself. Sorting needs an
    // answer for such pairs, which sortCompare gives.
    EXPECT_EQ(Value("a").compare(Value(1)), std::partial_ordering::unordered);
    EXPECT_EQ(Value().compare(Value()), std::partial_ordering::unordered);
    EXPECT_EQ(Value().sortCompare(Value(-1000)), std::weak_ordering::less); // nil first
    EXPECT_EQ(Value(*Day::fromYmd(2009, 1, 2)).compare(Value(*Day::fromYmd(2009, 1, 1))),
              std::partial_ordering::greater);
    // By character code, capital "B" comes before small "a".
    EXPECT_EQ(Value("B").compare(Value("a")), std::partial_ordering::less); // literal compare

    EXPECT_EQ(Value(3.9).toInteger(), 3);
    EXPECT_EQ(Value("x").toDecimal(), std::nullopt);
    EXPECT_EQ(Value(Decimal(2)).toBool(), true);
    EXPECT_EQ(Value(ValueMap{{"a", 1}}).debugText(), QStringLiteral("{\"a\": 1}"));
}

TEST(ValueTest, ArchiveRoundTripsEveryKindExactly) {
    const Decimal cohort = Decimal::fromMantissaExponent(1200, -2); // 12.00, not 12
    const ValueList values{
        Value(),
        Value(true),
        Value(-42),
        Value(2.5),
        Value(cohort),
        Value(*Decimal::fromString("9999999999999999999999999999999999")),
        Value(*Decimal::fromString("-9999999999999999999999999999999999")),
        Value(-Decimal::fromMantissaExponent(static_cast<long long>(1) << 62, 3)),
        Value(*Day::fromYmd(1969, 12, 31)),
        Value(Day::never()),
        Value(Day::distantPast()),
        Value(Instant::fromMSecsSinceEpoch(-1)),
        Value(Instant::fromMSecsSinceEpoch(86400000)), // midnight, still an instant
        Value("text ✓"),
        Value(QByteArray("\x00\x01", 2)),
        Value(ValueList{1, "a"}),
        Value(ValueMap{{"k", ValueMap{{"inner", 1}}}}),
        Value::makeSet({"x", "y"}),
    };
    for (const Value& v : values) {
        const std::optional<Value> back = vz::unarchiveValue(vz::archiveValue(v));
        ASSERT_TRUE(back) << v.debugText().toStdString();
        // Equality alone would not notice a changed kind, since Value(true) equals Value(1).
        EXPECT_EQ(back->type(), v.type()) << v.debugText().toStdString();
        EXPECT_EQ(*back, v) << v.debugText().toStdString();
    }
    // 12.00 and 12 are equal, so only the raw bits show that the exponent was kept.
    const Decimal readBack = *vz::unarchiveValue(vz::archiveValue(cohort))->toDecimal();
    EXPECT_EQ(readBack.rawLow(), cohort.rawLow());
    EXPECT_EQ(readBack.rawHigh(), cohort.rawHigh());

    EXPECT_FALSE(vz::unarchiveValue(QByteArray("\xff\x00", 2)));
    EXPECT_FALSE(vz::unarchiveValue(vz::archiveValue(1) + vz::archiveValue(2))); // trailing bytes
    // A bare value without the header is refused here.
    EXPECT_FALSE(vz::unarchiveWithHeader(vz::archiveValue(1)));
    const auto archive = vz::unarchiveWithHeader(vz::archiveWithHeader(ValueMap{{"a", 1}}, 3));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->formatVersion, 3);
    EXPECT_THROW(vz::archiveValue(Value(vz::RecordSet{})), std::invalid_argument);
}

// Numbers an archive holds that do not fit what they are read into are refused, never cut.
TEST(ValueTest, ArchiveRefusesNumbersThatDoNotFit) {
    // Builds an archive with empty content and any 64-bit version number.
    const auto header = [](qint64 version) {
        QByteArray out;
        QCborStreamWriter w(&out);
        w.append(QCborTag(55799));
        w.startMap(2);
        w.append(QStringLiteral("content"));
        w.startMap(0);
        w.endMap();
        w.append(QStringLiteral("formatVersion"));
        w.append(version);
        w.endMap();
        return out;
    };
    // Shows that the handmade form is accepted, so the refusals below are due to the version
    // alone.
    ASSERT_TRUE(vz::unarchiveWithHeader(header(1)));
    // The lower 32 bits of 2^32 + 1 are 1, so cutting the number would pass it off as a valid
    // version.
    EXPECT_FALSE(vz::unarchiveWithHeader(header((qint64{1} << 32) + 1))) << "read as version 1";
    EXPECT_FALSE(vz::unarchiveWithHeader(header(-(qint64{1} << 40))));

    // A decimal fraction whose negative bignum -1 - (2^128 - 1) wraps to 0 in 128 bits.
    const auto fraction = [](quint64 bignumTag, const QByteArray& magnitude) {
        QByteArray out;
        QCborStreamWriter w(&out);
        w.append(QCborTag(4));
        w.startArray(2);
        w.append(qint64{0});
        w.append(QCborTag(bignumTag));
        w.appendByteString(magnitude.constData(), magnitude.size());
        w.endArray();
        return out;
    };
    // Tag 3 means -1 - n: with n = 4 that is -5. This proves the handmade form readable before the
    // refusals.
    ASSERT_EQ(vz::unarchiveValue(fraction(3, QByteArray(1, '\x04'))), Value(Decimal(-5)));
    EXPECT_FALSE(vz::unarchiveValue(fraction(3, QByteArray(16, '\xff'))));
    // 2^128 - 1 fits 128 bits but has 39 digits, more than the 34 a Decimal holds.
    EXPECT_FALSE(vz::unarchiveValue(fraction(2, QByteArray(16, '\xff'))));
    // 17 bytes with a non-zero first byte need more than 128 bits.
    EXPECT_FALSE(vz::unarchiveValue(fraction(2, QByteArray(17, '\x01'))));
}
