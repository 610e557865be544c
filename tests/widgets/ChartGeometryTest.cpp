#include <gtest/gtest.h>

#include "support/TestValues.h"
#include "widgets/charts/ChartGeometry.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

TEST(ChartGeometry, Placeholder) {
    EXPECT_EQ(chart::valueTicks(dec("0"), dec("9"), 10).size(), 10u);
}
