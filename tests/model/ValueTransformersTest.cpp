#include <gtest/gtest.h>

#include "model/ValueTransformers.h"

using vz::Value;
using vz::ValueList;
namespace tf = vz::transformers;

TEST(ValueTransformers, MasksToListsAndBack) {
    EXPECT_EQ(tf::monthMaskToList(5), (std::vector<int>{1, 3}));
    EXPECT_EQ(tf::monthListToMask({1, 3}), 5u);
    EXPECT_EQ(tf::weekMaskToList(65), (std::vector<int>{0, 6}));
    EXPECT_EQ(tf::yearMaskToList(2048), (std::vector<int>{11}));
    EXPECT_EQ(tf::monthMaskToList(std::int64_t{1} << 31 | 2), (std::vector<int>{2})); // bit 31 ignored
    EXPECT_EQ(tf::weekMaskToList(0xFF80), std::vector<int>{});                        // bits past Saturday
    EXPECT_EQ(tf::yearMaskToList(0), std::vector<int>{});
    // A repeated element counts once; elements outside the layout are ignored.
    EXPECT_EQ(tf::monthListToMask({1, 1}), 1u);
    EXPECT_EQ(tf::monthListToMask({0}), 0u);
    EXPECT_EQ(tf::monthListToMask({32}), 0u);
    EXPECT_EQ(tf::weekListToMask({0, 6, 7, -1}), 65u);
    EXPECT_EQ(tf::yearListToMask({11, 12}), 2048u);
    EXPECT_EQ(tf::yearListToMask({}), 0u);
}

TEST(ValueTransformers, TransactionTypeNames) {
    using vz::TransactionType;
    EXPECT_EQ(tf::transactionTypeName(TransactionType::Deposit), "Deposit");
    EXPECT_EQ(tf::transactionTypeName(TransactionType::CashBackBonus), "Cashback bonus");
    for (const int side : {5, 6, 7, 8, 12, -1})
        EXPECT_FALSE(tf::transactionTypeName(TransactionType{side}).has_value()) << side;
    EXPECT_EQ(tf::transactionTypeForName(u"Cashback bonus"), TransactionType::CashBackBonus);
    EXPECT_FALSE(tf::transactionTypeForName(u"Cash back bonus").has_value());
    EXPECT_EQ(tf::transactionTypeNames(
                  {TransactionType::Deposit, TransactionType::TransferFrom, TransactionType::Interest}),
              (QStringList{"Deposit", "Interest"}));
    EXPECT_EQ(tf::transactionTypesForNames({"Charge", "Nothing", "Invalid"}),
              (std::vector<TransactionType>{TransactionType::Charge, TransactionType::Invalid}));
}

TEST(ValueTransformers, NamedTransformersOverValues) {
    const vz::ValueTransformer* month = vz::valueTransformerForName(u"MonthIntToArrayTransformer");
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->transformedValue(Value(5)), Value(ValueList{Value(1), Value(3)}));
    EXPECT_EQ(month->transformedValue(Value()), Value(ValueList{}));
    EXPECT_EQ(month->reverseTransformedValue(Value(ValueList{Value(1), Value(3)})), Value(5));
    EXPECT_EQ(month->reverseTransformedValue(Value()), Value(0));
    EXPECT_EQ(month->transformedValueType(), Value::Type::List);

    const vz::ValueTransformer* type = vz::valueTransformerForName(u"TransactionTypeTransformer");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->transformedValue(Value(3)), Value("Payment"));
    EXPECT_TRUE(type->transformedValue(Value(7)).isNull());
    EXPECT_EQ(type->reverseTransformedValue(Value("Withdrawal")), Value(1));
    EXPECT_TRUE(type->reverseTransformedValue(Value("withdrawal")).isNull());

    const vz::ValueTransformer* types = vz::valueTransformerForName(u"TransactionTypeArrayTransformer");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->transformedValue(Value(ValueList{Value(2), Value(6), Value(4)})),
              Value(ValueList{Value("Transfer"), Value("Charge")}));
    EXPECT_EQ(types->reverseTransformedValue(Value(ValueList{Value("Transfer"), Value("x")})),
              Value(ValueList{Value(2)}));
    EXPECT_EQ(types->transformedValue(Value()), Value(ValueList{}));

    EXPECT_NE(vz::valueTransformerForName(u"WeekIntToArrayTransformer"), nullptr);
    EXPECT_NE(vz::valueTransformerForName(u"YearIntToArrayTransformer"), nullptr);
    EXPECT_EQ(vz::valueTransformerForName(u"GradientDateTitleTransformer"), nullptr);
}
