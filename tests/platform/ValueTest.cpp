#include <gtest/gtest.h>

#include "platform/Value.h"
#include "platform/ValueArchive.h"

using vz::Day;
using vz::Decimal;
using vz::Instant;
using vz::Value;
using vz::ValueList;
using vz::ValueMap;

TEST(ValueTest, EqualityAndOrderByValue) {
    const Value fiveDecimal = Decimal::fromMantissaExponent(500, -2); // 5.00
    EXPECT_EQ(fiveDecimal, Value(5));
    EXPECT_EQ(Value(5), Value(5.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_EQ(Value(0.1), Value(Decimal::fromMantissaExponent(1, -1)));
    EXPECT_NE(Value("5"), Value(5));
    EXPECT_NE(Value(), Value(0));
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value::makeSet({1, 2, 2}), Value::makeSet({2, 1}));
    EXPECT_EQ(Value::makeSet({1, 2, 2}).toList().size(), 2u);
    EXPECT_NE(Value(ValueList{1, 2}), Value(ValueList{2, 1}));

    EXPECT_EQ(Value(4).compare(fiveDecimal), std::partial_ordering::less);
    EXPECT_EQ(Value("a").compare(Value(1)), std::partial_ordering::unordered);
    EXPECT_EQ(Value().compare(Value()), std::partial_ordering::unordered);
    EXPECT_EQ(Value().sortCompare(Value(-1000)), std::weak_ordering::less); // nil first
    EXPECT_EQ(Value(*Day::fromYmd(2009, 1, 2)).compare(Value(*Day::fromYmd(2009, 1, 1))),
              std::partial_ordering::greater);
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
        EXPECT_EQ(back->type(), v.type()) << v.debugText().toStdString();
        EXPECT_EQ(*back, v) << v.debugText().toStdString();
    }
    const Decimal readBack = *vz::unarchiveValue(vz::archiveValue(cohort))->toDecimal();
    EXPECT_EQ(readBack.rawLow(), cohort.rawLow());
    EXPECT_EQ(readBack.rawHigh(), cohort.rawHigh());

    EXPECT_FALSE(vz::unarchiveValue(QByteArray("\xff\x00", 2)));
    EXPECT_FALSE(vz::unarchiveValue(vz::archiveValue(1) + vz::archiveValue(2))); // trailing bytes
    EXPECT_FALSE(vz::unarchiveWithHeader(vz::archiveValue(1)));
    const auto archive = vz::unarchiveWithHeader(vz::archiveWithHeader(ValueMap{{"a", 1}}, 3));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->formatVersion, 3);
    EXPECT_THROW(vz::archiveValue(Value(vz::RecordSet{})), std::invalid_argument);
}
