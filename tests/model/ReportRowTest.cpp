#include <gtest/gtest.h>

#include "model/AdvanceRow.h"
#include "model/ColorPalette.h"
#include "model/ReportRow.h"
#include "support/TestValues.h"

namespace vz {
namespace {

using test::dec;
using test::ymd;

TEST(ReportRow, KeysReachTheirFieldsBothWays) {
    struct Case {
        const char* key;
        Value value;
    };
    const Case cases[] = {
        {"date", Value(ymd(2009, 3, 15))},
        {"event", Value("Rent")},
        {"associatedAccounts", Value(ValueList{Value("Checking"), Value("Visa")})},
        {"amount", Value(dec("12.50"))},
        {"isVisible", Value(true)},
        {"order", Value(7)},
        {"debt_color", colorValue(colorAtIndex(3))},
        {"interestDictionary", Value(ValueMap{{"Purchases", Value(dec("1.25"))}})},
        {"debtSnapshot",
         Value(ValueList{Value(dec("900")), Value(ValueMap{{"name", Value("Visa")},
                                                           {"balance", Value(dec("900"))},
                                                           {"color", colorValue(colorAtIndex(1))}})})},
        {"outOfMoney", Value(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ReportRow row;
        EXPECT_TRUE(row.value(c.key).isNull());
        ASSERT_TRUE(row.setValue(c.key, c.value));
        EXPECT_EQ(row.value(c.key), c.value);
        EXPECT_EQ(row.presentKeys(), QStringList{c.key});
        ReportRow copy;
        ASSERT_TRUE(copy.setValue(c.key, row.value(c.key)));
        EXPECT_EQ(copy, row);
        ASSERT_TRUE(row.setValue(c.key, Value()));
        EXPECT_TRUE(row.value(c.key).isNull());
    }
}

TEST(ReportRow, FieldsAndKeysAgree) {
    ReportRow row;
    row.amount = dec("5");
    row.isDebt = true;
    row.editDetails().eventColor = colorAtIndex(2);
    EXPECT_EQ(row.value("amount"), Value(dec("5.00")));
    EXPECT_EQ(row.value("isDebt"), Value(true));
    EXPECT_EQ(colorFromValue(row.value("eventColor")), colorAtIndex(2));
    EXPECT_EQ(row.presentKeys(), (QStringList{"amount", "isDebt", "eventColor"}));
    EXPECT_EQ(ReportRow::keys().size(), 74);
    QStringList keys = ReportRow::keys();
    EXPECT_EQ(keys.removeDuplicates(), 0);
}

TEST(ReportRow, RefusesUnknownKeysAndValuesOfAnotherType) {
    ReportRow row;
    EXPECT_FALSE(row.setValue("nonsense", Value(1)));
    EXPECT_TRUE(row.value("nonsense").isNull());
    EXPECT_FALSE(row.setValue("date", Value("yesterday")));
    EXPECT_FALSE(row.setValue("amount", Value("lots")));
    EXPECT_FALSE(
        row.setValue("debt_color", Value(ValueList{Value(2.0), Value(0.0), Value(0.0), Value(1.0)})));
    EXPECT_FALSE(row.setValue("associatedAccounts", Value(ValueList{Value(1)})));
    EXPECT_TRUE(row.presentKeys().isEmpty());
}

TEST(AdvanceRow, KeysReachTheirFields) {
    AdvanceRow row;
    ASSERT_TRUE(row.setValue("date", Value(ymd(2009, 3, 1))));
    ASSERT_TRUE(row.setValue("amount", Value(dec("42.10"))));
    ASSERT_TRUE(row.setValue("credit", Value(true)));
    ASSERT_TRUE(row.setValue("color", colorValue(colorAtIndex(4))));
    EXPECT_EQ(row.date, ymd(2009, 3, 1));
    EXPECT_EQ(row.value("amount"), Value(dec("42.1")));
    EXPECT_EQ(row.value("credit"), Value(true));
    EXPECT_EQ(row.color, colorAtIndex(4));
    EXPECT_TRUE(row.value("debtOnly").isNull());
    ASSERT_TRUE(row.setValue("debtOnly", Value(false)));
    EXPECT_EQ(row.value("debtOnly"), Value(false));
    ASSERT_TRUE(row.setValue("debtOnly", Value()));
    EXPECT_FALSE(row.debtOnly.has_value());
    EXPECT_FALSE(row.setValue("date", Value("soon")));
    EXPECT_FALSE(row.setValue("authorize", Value(true)));
    EXPECT_TRUE(row.value("authorize").isNull());
}

} // namespace
} // namespace vz
