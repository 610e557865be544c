// The row's optional amount: absent and present values (zero, negative zero, extremes) stay
// apart through every way the items and the run write and read them, and it compares with
// std::optional<Decimal> as std::optional does.
#include <utility>

#include <gtest/gtest.h>

#include "model/ReportRow.h"
#include "support/TestValues.h"

namespace vz {
namespace {

using test::dec;

TEST(OptionalDecimal, AbsenceNeverMeetsAnyValue) {
    const OptionalDecimal none;
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(none);
    EXPECT_EQ(none.value_or(dec("7")), dec("7"));
    EXPECT_THROW((void)none.value(), std::bad_optional_access);

    const Decimal values[] = {Decimal(),
                              -Decimal(),
                              dec("-0.00"),
                              dec("1e6000"),
                              dec("-9999999999999999999999999999999999"),
                              dec("0.0000000000000000000000000000000001"),
                              Decimal(1) / Decimal(3)};
    for (const Decimal& value : values) {
        SCOPED_TRACE(value.toQString().toStdString());
        const OptionalDecimal some = value;
        EXPECT_TRUE(some.has_value());
        EXPECT_EQ(*some, value);
        EXPECT_EQ(some.value_or(dec("7")), value);
        EXPECT_NE(some, none);
        EXPECT_EQ(some, value);
        EXPECT_EQ(std::optional<Decimal>(some), std::optional<Decimal>(value));
    }
}

TEST(OptionalDecimal, WritesAsAnOptionalDoes) {
    ReportRow row;
    EXPECT_FALSE(row.amount);
    row.amount = 5; // from anything a decimal is made from
    EXPECT_EQ(row.amount, dec("5"));
    row.amount = std::nullopt;
    EXPECT_FALSE(row.amount);
    row.amount = std::optional<Decimal>(dec("2.50"));
    EXPECT_EQ(row.amount, dec("2.5"));
    row.amount = std::optional<Decimal>();
    EXPECT_FALSE(row.amount);
    row.amount = dec("1");
    row.amount = *row.amount + dec("2");
    EXPECT_FALSE(row.amount->isZero());
    EXPECT_EQ(row.amount, dec("3"));
    row.amount = {};
    EXPECT_FALSE(row.amount);
    row.amount.emplace(4);
    EXPECT_EQ(row.amount, dec("4"));
    row.amount.reset();
    EXPECT_FALSE(row.amount);

    // Rows copy and compare with their amounts, present or not.
    row.interest = Decimal();
    ReportRow copy = row;
    EXPECT_EQ(copy, row);
    EXPECT_TRUE(copy.interest);
    copy.interest.reset();
    EXPECT_FALSE(copy == row);
    EXPECT_TRUE(copy.value(QStringLiteral("interest")).isNull());
    EXPECT_EQ(row.value(QStringLiteral("interest")), Value(Decimal()));
}

// Amounts with a packed form sit in the amount's word; the rest are boxed. Either way the very
// bits come back, through copies, moves and assignments over one another.
TEST(OptionalDecimal, PacksCommonAmountsAndBoxesTheRest) {
    struct Case {
        const char* text;
        bool boxed;
    } const cases[] = {
        {"0", false},
        {"-0.00", false},
        {"123456.78", false},
        {"-281474976710655", false}, // 2^48 - 1
        {"1e6000", false},
        {"1e-6000", false},
        {"0e-6176", true},          // its packed word would be 0, absence
        {"2814749767106.56", true}, // 2^48 cents
        {"0.1234567890123456789", true},
        {"-9999999999999999999999999999999999", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Decimal value = dec(c.text);
        OptionalDecimal amount = value;
        EXPECT_EQ(amount.isBoxed(), c.boxed);
        EXPECT_TRUE((*amount).isIdenticalTo(value));
        OptionalDecimal copy = amount;
        EXPECT_TRUE(copy.value().isIdenticalTo(value));
        OptionalDecimal moved = std::move(copy);
        EXPECT_TRUE((*moved).isIdenticalTo(value));
        EXPECT_EQ(moved, amount);
        // Over a packed amount, a boxed one, and itself.
        OptionalDecimal packed = dec("1.50");
        packed = moved;
        EXPECT_TRUE((*packed).isIdenticalTo(value));
        OptionalDecimal boxed = Decimal(1) / Decimal(3);
        boxed = amount;
        EXPECT_TRUE((*boxed).isIdenticalTo(value));
        boxed = std::as_const(boxed);
        EXPECT_TRUE((*boxed).isIdenticalTo(value));
        boxed = dec("2");
        EXPECT_FALSE(boxed.isBoxed());
        EXPECT_EQ(boxed, dec("2.00"));
    }
}

TEST(OptionalDecimal, ComparesWithOptionalsByPresenceAndValue) {
    const std::optional<Decimal> empty;
    const std::optional<Decimal> zero = Decimal();
    const OptionalDecimal none;
    const OptionalDecimal some = Decimal();
    // Both orders, since the standard's own comparison of an optional with a value would
    // take an absent amount for a value.
    EXPECT_TRUE(none == empty);
    EXPECT_TRUE(empty == none);
    EXPECT_FALSE(none == zero);
    EXPECT_FALSE(zero == none);
    EXPECT_TRUE(some == zero);
    EXPECT_TRUE(zero == some);
    EXPECT_FALSE(some == empty);
    EXPECT_FALSE(empty == some);
    EXPECT_TRUE(none == std::nullopt);
    EXPECT_TRUE(some != std::nullopt);
    EXPECT_TRUE(some != dec("1"));
    EXPECT_TRUE(none != Decimal());
}

} // namespace
} // namespace vz
