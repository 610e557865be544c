#include <vector>

#include <QPainterPath>
#include <gtest/gtest.h>

#include "model/ColorHelpers.h"

using namespace vz;

namespace {

void expectRgb(const QColor& color, float r, float g, float b, float a) {
    EXPECT_NEAR(color.redF(), r, 1e-3);
    EXPECT_NEAR(color.greenF(), g, 1e-3);
    EXPECT_NEAR(color.blueF(), b, 1e-3);
    EXPECT_NEAR(color.alphaF(), a, 1e-3);
}

std::vector<QPointF> points(const QPainterPath& path) {
    std::vector<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return result;
}

} // namespace

TEST(ColorHelpers, Darkening) {
    expectRgb(darkenBy(QColor(Qt::red), 51), 0.8f, 0, 0, 1);
    expectRgb(darkenBy(QColor(Qt::black), 80, 0.5f), 0, 0, 0, 0.5f);
    expectRgb(darkenBy(QColor::fromRgbF(0.3f, 0.9f, 0.6f), 255, 0.25f), 0, 0, 0, 0.25f);
    expectRgb(darkenBy(QColor::fromRgbF(1, 1, 1, 0.4f), 127), 128.0f / 255, 128.0f / 255, 128.0f / 255, 0.4f);
    expectRgb(adjustAlphaTo(QColor(Qt::blue), 0.3f), 0, 0, 1, 0.3f);
}

TEST(ColorHelpers, Similarity) {
    const QColor gray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(isSimilarTo(gray, QColor::fromRgbF(0.55f, 0.45f, 0.59f)));
    EXPECT_FALSE(isSimilarTo(gray, QColor::fromRgbF(0.5f, 0.5f, 0.65f)));
    EXPECT_TRUE(isSimilarTo(gray, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.1f))); // alpha is not compared
}

TEST(ColorHelpers, RadiusIsAtMostHalfTheShorterSide) {
    const QRectF rect(0, 0, 30, 10);
    const QPainterPath path = bezierPathWithRoundedRect(rect, 20);
    EXPECT_EQ(path.boundingRect(), rect);
    // Radius 5: the corner point is cut off, a point 5 in from it along both edges is not.
    EXPECT_FALSE(path.contains(QPointF(0.3, 0.3)));
    EXPECT_TRUE(path.contains(QPointF(5, 1)));
}

TEST(ColorHelpers, SquareRoundedAndOpenOutlines) {
    const QRectF rect(10, 20, 100, 50);
    const QPainterPath plain = bezierPathWithRoundedRect(rect, 8, 0);
    EXPECT_EQ(points(plain),
              (std::vector<QPointF>{{60, 70}, {10, 70}, {10, 20}, {110, 20}, {110, 70}, {60, 70}}));

    const QPainterPath rounded = bezierPathWithRoundedRect(rect, 8);
    EXPECT_EQ(rounded.boundingRect(), rect);
    EXPECT_FALSE(rounded.contains(QPointF(10.5, 69.5))); // every corner cut
    EXPECT_FALSE(rounded.contains(QPointF(109.5, 20.5)));

    // Flags 512: the same outline, left open after the top-right corner.
    const QPainterPath open = bezierPathWithRoundedRect(rect, 8, 85 | 512);
    const QPointF end(open.elementAt(open.elementCount() - 1).x, open.elementAt(open.elementCount() - 1).y);
    EXPECT_EQ(end, QPointF(102, 70));
    EXPECT_LT(open.elementCount(), rounded.elementCount());
}

TEST(ColorHelpers, FlaredCornersRunOutBeyondTheRectangle) {
    const QRectF rect(10, 20, 100, 50);
    // 97: top-left rounded, top-right flared, bottom-right rounded, bottom-left square.
    const QPainterPath tab = bezierPathWithRoundedRect(rect, 8, 1 + 32 + 64);
    EXPECT_DOUBLE_EQ(tab.boundingRect().right(), 118); // flared beyond the right edge
    EXPECT_DOUBLE_EQ(tab.boundingRect().left(), 10);   // nothing beyond the left edge
    EXPECT_TRUE(tab.contains(QPointF(10.3, 20.3)));    // bottom-left stays square
    EXPECT_FALSE(tab.contains(QPointF(10.3, 69.7)));   // top-left rounded
    EXPECT_FALSE(tab.contains(QPointF(109.7, 20.3)));  // bottom-right rounded

    // 256 + 8: no left side; it begins at (x - r, bottom) and ends on the top edge at x.
    const QPainterPath foot = bezierPathWithRoundedRect(rect, 8, 256 + 8);
    const std::vector<QPointF> p = points(foot);
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p.front(), QPointF(2, 20)); // the move to the top edge's middle is replaced by this one
    EXPECT_EQ(p.back(), QPointF(10, 70));
    for (std::size_t i = 1; i < p.size(); ++i)
        EXPECT_GE(p[i].x(), 10) << i; // no left side drawn
}
