/*
 * Checks that a PlatformException keeps its name and that what() joins name and reason.
 */
#include <gtest/gtest.h>

#include "platform/Exception.h"

TEST(PlatformException, CarriesNameAndReason) {
    vz::PlatformException e(QStringLiteral("VedazazException"), QStringLiteral("reason"));
    EXPECT_EQ(e.name(), QStringLiteral("VedazazException"));
    EXPECT_STREQ(e.what(), "VedazazException: reason");
}
