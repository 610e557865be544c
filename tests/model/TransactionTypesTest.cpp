/*
 * Checks the plain functions that derive direction, sides, names and signed amounts from a
 * transaction type code, without any document or record. A table holds the expected answers for
 * each code, and one test runs every function over every row. Two smaller tests cover the sign
 * rule for directions and the reading of cleared states.
 */
#include <gtest/gtest.h>

#include "model/TransactionTypes.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::transaction_types;
using vz::test::dec;

namespace {

// Expected answers for one code. Each side column holds the type seen from that side: a transfer,
// code 2, is 5 at its source and 6 at its destination, while a withdrawal is 1 on both. Codes
// without sides of their own, 5 to 8 among them, give 9.
struct TypeRow {
    std::int64_t code;
    int direction;
    int sourceSide;
    int destinationSide;
    bool targetted;
    const char* displayed; // nullptr: none
    const char* directed50OnSource;
    const char* directed50OnDestination;
};

// Every code of the table, the side codes, and codes outside it.
const TypeRow kTypes[] = {
    {0, 1, 0, 0, false, "Deposit", "50", "50"},         {1, 2, 1, 1, false, "Withdrawal", "-50", "-50"},
    {2, 2, 5, 6, true, "Transfer", "-50", "50"},        {3, 2, 7, 8, true, "Payment", "-50", "50"},
    {4, 2, 4, 4, false, "Charge", "-50", "-50"},        {5, 2, 9, 9, false, nullptr, "-50", "-50"},
    {6, 1, 9, 9, false, nullptr, "-50", "-50"},         {7, 2, 9, 9, false, nullptr, "-50", "-50"},
    {8, 1, 9, 9, false, nullptr, "-50", "-50"},         {9, 0, 9, 9, false, "Invalid", "-50", "-50"},
    {10, 2, 10, 10, false, "Interest", "-50", "-50"},   {11, 1, 11, 11, false, "Cashback bonus", "50", "50"},
    {12, 0, 9, 9, false, nullptr, "-50", "-50"},        {13, 0, 9, 9, false, nullptr, "-50", "-50"},
    {-1, 0, 9, 9, false, nullptr, "-50", "-50"},        {64, 0, 9, 9, false, nullptr, "-50", "-50"},
    {1LL << 40, 0, 9, 9, false, nullptr, "-50", "-50"},
};

TEST(TransactionTypes, TableOfEveryCode) {
    const Decimal fifty(50);
    for (const TypeRow& row : kTypes) {
        SCOPED_TRACE(row.code);
        // Brace initialisation makes an enum value from any number, so codes outside the named
        // ones, such as 1LL << 40, can be passed without being cut short.
        const TransactionType type{row.code}; // any stored code, damaged ones included
        const TransactionDirection direction{row.direction};
        EXPECT_EQ(code(type), row.code);
        EXPECT_EQ(directionOfType(type), direction);
        EXPECT_EQ(sourceTypeForType(type), TransactionType{row.sourceSide});
        EXPECT_EQ(destinationTypeForType(type), TransactionType{row.destinationSide});
        EXPECT_EQ(isTargettedType(type), row.targetted);
        EXPECT_EQ(isIncomingType(type), direction == TransactionDirection::Incoming);
        EXPECT_EQ(isOutgoingType(type), direction == TransactionDirection::Outgoing);
        const auto name = displayedTypeName(type);
        if (row.displayed)
            EXPECT_EQ(name, QString::fromUtf8(row.displayed));
        else
            EXPECT_FALSE(name.has_value());
        // The sign depends on type and side together: 50 in a transfer is -50 at the source and 50
        // at the destination. Code 6 is incoming but still gives -50.
        EXPECT_EQ(sideDirectedAmount(fifty, type, TransactionSide::Source), dec(row.directed50OnSource));
        EXPECT_EQ(sideDirectedAmount(fifty, type, TransactionSide::Destination),
                  dec(row.directed50OnDestination));
    }
}

TEST(TransactionTypes, DirectedAmountNegatesForEveryDirectionButIncoming) {
    const Decimal amount = dec("12.34");
    EXPECT_EQ(directedAmount(amount, TransactionDirection::Incoming), amount);
    EXPECT_EQ(directedAmount(amount, TransactionDirection::Outgoing), -amount);
    EXPECT_EQ(directedAmount(amount, TransactionDirection::None), -amount);
    // A direction outside the enumeration falls under the same rule as None and is negated.
    EXPECT_EQ(directedAmount(amount, TransactionDirection{7}), -amount);
    // Negating zero must still give a value that counts as zero.
    EXPECT_TRUE(directedAmount(Decimal(), TransactionDirection::None).isZero());
}

TEST(TransactionTypes, EveryNonZeroClearedStateCountsAsCleared) {
    EXPECT_FALSE(countsAsCleared(0));
    EXPECT_TRUE(countsAsCleared(1));
    EXPECT_TRUE(countsAsCleared(-1));
    EXPECT_TRUE(countsAsCleared(2));
}

} // namespace
