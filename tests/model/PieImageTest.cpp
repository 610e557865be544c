/*
 * Draws small pie images and checks them by sampling single pixels, and checks the percentage
 * texts that go with them. sample turns an angle and a distance into a pixel, and the two colour
 * predicates then tell slice from background with enough tolerance for shading. The angles tested
 * keep away from the slice edges, where smoothing could blend the two colours.
 */
#include <cmath>
#include <numbers>

#include <QImage>
#include <gtest/gtest.h>

#include "model/PieImage.h"

using namespace vz;

namespace {

const QColor kSlice = QColor::fromRgbF(1, 0, 0);
const QColor kBackground = QColor::fromRgbF(0.85f, 0.85f, 0.85f);

// The pixel at `degrees` (y-up, counter-clockwise from the positive x axis) and `distance`
// from the centre of a 19 x 19 pie.
QColor sample(const QImage& image, double degrees, double distance) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double x = 9.5 + distance * std::cos(a);
    const double yUp = 9.5 + distance * std::sin(a);
    // Image rows count downwards, so the height is flipped. At 90 degrees and distance 5, yUp is
    // 14.5 and the row is 19 - 14.5 = 4.5, cut to 4, which is above the centre.
    return image.pixelColor(static_cast<int>(x), static_cast<int>(image.height() - yUp));
}

// The lower bound for red is loose because the gradient darkens the slice towards the centre.
bool isSliceColour(const QColor& c) {
    return c.alphaF() > 0.99 && c.redF() > 0.7 && c.greenF() < 0.05 && c.blueF() < 0.05;
}

bool isBackgroundColour(const QColor& c) {
    return c.alphaF() > 0.99 && c.redF() > 0.55 && c.redF() < 0.86 &&
           std::abs(c.redF() - c.greenF()) < 0.02 && std::abs(c.redF() - c.blueF()) < 0.02;
}

} // namespace

TEST(PieImage, SizeAndQuarterFromTheTop) {
    const auto pie = MicroPieWidget::pieChartOfSize({23, 23}, 0.25, 90, kSlice, kBackground);
    ASSERT_TRUE(pie);
    // The image is 4 pixels smaller than the requested size in both directions.
    EXPECT_EQ(pie->size(), QSize(19, 19));
    // The slice runs clockwise from 12 o'clock to 3 o'clock: the upper right quarter.
    for (const double degrees : {65.0, 45.0, 25.0})
        EXPECT_TRUE(isSliceColour(sample(*pie, degrees, 5))) << degrees;
    for (const double degrees : {120.0, 180.0, 225.0, 270.0, 320.0})
        EXPECT_TRUE(isBackgroundColour(sample(*pie, degrees, 5))) << degrees;
    // Outside the disc (radius 8.5) nothing is drawn.
    EXPECT_EQ(pie->pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(pie->pixelColor(18, 18).alpha(), 0);
    // The gradient runs from a darker shade at the centre towards the colour itself.
    EXPECT_LT(sample(*pie, 45, 1).redF(), sample(*pie, 45, 6).redF());
}

TEST(PieImage, StartAngleAndShareMoveTheSlice) {
    // The last fifth after shares of 0.8: from 90 - 288 = -198 degrees (162) clockwise to 90.
    const auto pie = MicroPieWidget::pieChartOfSize({23, 23}, 0.2, 90 - 360 * 0.8, kSlice, kBackground);
    ASSERT_TRUE(pie);
    // A fifth is 72 degrees, so the slice lies between 162 and 90 and 126 is its middle.
    EXPECT_TRUE(isSliceColour(sample(*pie, 126, 5)));
    for (const double degrees : {45.0, 0.0, 270.0, 200.0})
        EXPECT_TRUE(isBackgroundColour(sample(*pie, degrees, 5))) << degrees;
}

TEST(PieImage, OverfullShareIsAFullDiscOutlinedInRed) {
    const auto pie = MicroPieWidget::pieChartOfSize({23, 23}, 1.3, 90, kSlice, kBackground);
    ASSERT_TRUE(pie);
    for (const double degrees : {0.0, 90.0, 180.0, 270.0})
        EXPECT_TRUE(isSliceColour(sample(*pie, degrees, 5))) << degrees;
    // The rim is red, not gray.
    const QColor rim = sample(*pie, 180, 8.4);
    // The sample at 8.4 lies just inside the radius of 8.5, on the outline itself.
    EXPECT_GT(rim.redF(), 0.7);
    EXPECT_LT(rim.greenF(), 0.3);

    const auto full = MicroPieWidget::pieChartOfSize({23, 23}, 1.0, 90, QColor(Qt::blue), kBackground);
    ASSERT_TRUE(full);
    const QColor grayRim = full->pixelColor(1, 9);
    // A share of exactly 1 is full but not overfull. Equal red and green rule out the red outline.
    EXPECT_NEAR(grayRim.redF(), grayRim.greenF(), 0.05);
}

TEST(PieImage, NoImageForNothingOrLess) {
    EXPECT_FALSE(MicroPieWidget::pieChartOfSize({23, 23}, 0, 90, kSlice, kBackground));
    EXPECT_FALSE(MicroPieWidget::pieChartOfSize({23, 23}, -0.3, 90, kSlice, kBackground));
    // NaN compares false with everything, so it needs to end up on the side that draws nothing.
    EXPECT_FALSE(MicroPieWidget::pieChartOfSize({23, 23}, std::nan(""), 90, kSlice, kBackground));
}

TEST(PieImage, PercentageTexts) {
    struct Case {
        double share;
        const char* text;
    };
    // The limit for the greater-than sign is 1.01, not 1: that value still reads 100%, while
    // 1.0100001 is over it. Ordinary shares are rounded to two decimals, so 12.345 becomes 12.35.
    for (const Case& c :
         {Case{1.3, ">100% of debt"}, Case{1.0100001, ">100% of debt"}, Case{1.01, "100% of debt"},
          Case{1.005, "100% of debt"}, Case{0.9995, "100% of debt"}, Case{0.5, "50.00% of debt"},
          Case{0.12345, "12.35% of debt"}, Case{0, "0.00% of debt"}, Case{std::nan(""), "0.00% of debt"},
          Case{INFINITY, ">100% of debt"}}) {
        EXPECT_EQ(MicroPieWidget::formatPercentage(c.share, QStringLiteral("of debt")),
                  QString::fromUtf8(c.text))
            << c.share;
    }
}
