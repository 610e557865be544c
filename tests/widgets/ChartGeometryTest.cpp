// The chart frame's arithmetic over plain values: tick choice on both axes, positions along an
// axis, label corners, the plot area and the legend's size and placement.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestValues.h"
#include "widgets/charts/ChartGeometry.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

std::vector<std::string> texts(const std::vector<Decimal>& values) {
    std::vector<std::string> result;
    for (const Decimal& v : values)
        result.push_back(roundCurrency(v).toString());
    return result;
}

} // namespace

TEST(ChartGeometry, ValueTicksForATableOfRanges) {
    struct Row {
        const char* minimum;
        const char* maximum;
        std::uint64_t tickMarks;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"0", "9", 10, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"-100", "300", 5, {"-100", "0", "100", "200", "300"}},
        {"0", "10", 4, {"0", "3.33", "6.67", "10"}},
        {"0", "1", 0, {"0", "1"}}, // fewer than two ticks ask for the two ends
        {"0", "1", 1, {"0", "1"}},
        {"4", "6", 3, {"4", "5", "6"}},
        {"0", "1000000000000", 3, {"0", "500000000000", "1000000000000"}},
        {"20000000.07", "20000000.09", 3, {"20000000.07", "20000000.08", "20000000.09"}}, // cents kept
        {"5", "5", 3, {"5", "5", "5"}}, // an empty range still ends: no step, no endless loop
        {"-1", "-3", 3, {"-1", "-2", "-3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.minimum) + ".." + row.maximum);
        const auto ticks = chart::valueTicks(dec(row.minimum), dec(row.maximum), row.tickMarks);
        EXPECT_EQ(texts(ticks), row.expected);
        EXPECT_EQ(ticks.back(), dec(row.maximum)); // the last tick is the maximum exactly
    }
}

TEST(ChartGeometry, DateTicksForATableOfRanges) {
    struct Row {
        const char* name;
        Day start, end;
        std::uint64_t tickMarks;
        std::vector<Day> expected;
    };
    const Day d = ymd(2020, 3, 1);
    const std::vector<Row> rows = {
        {"four whole days give five labels a day apart",
         d,
         d.addingDays(4),
         10,
         {d, d.addingDays(1), d.addingDays(2), d.addingDays(3), d.addingDays(4)}},
        {"fewer than two tick marks give the two ends", d, d.addingDays(30), 1, {d, d.addingDays(30)}},
        {"no tick marks", d, d.addingDays(30), 0, {d, d.addingDays(30)}},
        {"a single day still gives two labels", d, d, 10, {d, d}},
        {"one day apart", d, d.addingDays(1), 10, {d, d.addingDays(1)}},
        {"thirty days in three steps",
         d,
         d.addingDays(30),
         4,
         {d, d.addingDays(10), d.addingDays(20), d.addingDays(30)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chart::dateTicks(row.start, row.end, row.tickMarks), row.expected);
    }
}

TEST(ChartGeometry, DateTicksOverFiftyYearsStayInTheRange) {
    const Day start = ymd(2000, 1, 1);
    const Day end = ymd(2050, 1, 1);
    const auto ticks = chart::dateTicks(start, end, 10);
    ASSERT_EQ(ticks.size(), 10u);
    EXPECT_EQ(ticks.front(), start);
    EXPECT_LE(ticks.back(), end);
    EXPECT_GE(ticks.back(), end.addingDays(-1)); // the step is whole seconds, truncated
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_LT(ticks[i - 1], ticks[i]);
}

TEST(ChartGeometry, PositionsAlongAnAxis) {
    EXPECT_DOUBLE_EQ(chart::locationForLineAtPoint(0, -100, 300), 0.25);
    EXPECT_DOUBLE_EQ(chart::locationForLineAtPoint(5, 5, 5), 0.0); // empty range: no division by zero
    const Day start = ymd(2020, 1, 1);
    EXPECT_DOUBLE_EQ(chart::locationForLineAtDate(start.addingDays(5), start, start.addingDays(20)), 0.25);
    EXPECT_DOUBLE_EQ(chart::locationForLineAtDate(start, start, start), 0.0);
    EXPECT_EQ(chart::dateAtPoint(0.5, start, start.addingDays(10)), start.addingDays(5));
    EXPECT_EQ(chart::dateAtPoint(0.49, start, start.addingDays(10)), start.addingDays(4));
    EXPECT_EQ(chart::dateAtPoint(-0.01, start, start.addingDays(10)), start.addingDays(-1));
    EXPECT_EQ(chart::dateAtPoint(1.0, start, start.addingDays(10)), start.addingDays(10));

    EXPECT_DOUBLE_EQ(chart::deltaAlongAxis(100, 5), 25);
    EXPECT_DOUBLE_EQ(chart::deltaAlongAxis(100, 0), 100);
    EXPECT_DOUBLE_EQ(chart::deltaAlongAxis(100, 1), 100); // one label sits at the start
}

TEST(ChartGeometry, TurnedLabelLengths) {
    const QSizeF size(40, 13);
    EXPECT_DOUBLE_EQ(chart::maximumLabelLengthOf({size}, 0, true), 40);  // width of an upright label
    EXPECT_DOUBLE_EQ(chart::maximumLabelLengthOf({size}, 0, false), 13); // its height
    EXPECT_NEAR(chart::maximumLabelLengthOf({size}, 90, false), 40, 1e-9);
    EXPECT_NEAR(chart::maximumLabelLengthOf({size}, 20, true),
                40 * std::cos(0.349066) + 13 * std::sin(0.349066), 1e-4);
    EXPECT_DOUBLE_EQ(chart::maximumLabelLengthOf({}, 20, true), 0);
    EXPECT_DOUBLE_EQ(chart::maximumLabelLengthOf({QSizeF(10, 13), QSizeF(50, 13)}, 0, true), 50);
}

TEST(ChartGeometry, DefaultLabelCornersMeetTheirGridPoints) {
    const QRectF plot(60, 40, 500, 300);
    const QSizeF size(40, 13);
    // Date labels at 20 degrees: the top-right corner of the box lies 1 point below the grid point.
    const double a = 20 * M_PI / 180;
    const QPointF corner = chart::dateLabelCorner(1, 5, size, 20, 6, plot, 160);
    const QPointF topRight =
        corner + QPointF(40 * std::cos(a) - 13 * std::sin(a), 40 * std::sin(a) + 13 * std::cos(a));
    EXPECT_NEAR(topRight.x(), 160, 1e-9);
    EXPECT_NEAR(topRight.y(), plot.y() - 1, 1e-9);
    // The last date label moves left so its bottom-right corner lies under the last grid point.
    const QPointF last = chart::dateLabelCorner(4, 5, size, 20, 6, plot, plot.right());
    EXPECT_NEAR(last.x() + 40 * std::cos(a), plot.right(), 1e-9);

    // Upright value labels end 1 point left of the plot: the bottom one on the bottom edge, the
    // middle ones centred on their lines, the top one hanging below the top edge.
    const QPointF bottom = chart::valueLabelCorner(0, 3, size, 0, 10, plot, plot.y());
    EXPECT_DOUBLE_EQ(bottom.x() + 40, plot.x() - 1);
    EXPECT_DOUBLE_EQ(bottom.y(), plot.y());
    const QPointF middle = chart::valueLabelCorner(1, 3, size, 0, 10, plot, 190);
    EXPECT_DOUBLE_EQ(middle.y(), 190 - 6.5);
    const QPointF top = chart::valueLabelCorner(2, 3, size, 0, 10, plot, plot.y() + plot.height());
    EXPECT_DOUBLE_EQ(top.y() + 13, plot.y() + plot.height());
}

TEST(ChartGeometry, PlotAreaInsideTheMargins) {
    const QRectF plot = chart::plotRect(QSizeF(600, 400), 50, 30, 45, 13);
    EXPECT_DOUBLE_EQ(plot.right(), 598);
    EXPECT_DOUBLE_EQ(plot.y() + plot.height(), 398);
    EXPECT_DOUBLE_EQ(plot.x(), 52); // 2 points beyond the wider of the margins
    EXPECT_DOUBLE_EQ(plot.y(), 32);
    // Labels wider than the drawing leave an empty plot, never a negative one.
    const QRectF tiny = chart::plotRect(QSizeF(2, 2), 50, 30, 45, 13);
    EXPECT_EQ(tiny.width(), 0);
    EXPECT_EQ(tiny.height(), 0);
}

TEST(ChartGeometry, LegendSizeAndCorners) {
    const QSizeF size = chart::legendSize({QSizeF(40.6, 13), QSizeF(55.7, 13), QSizeF(30, 13)});
    EXPECT_EQ(size, QSizeF(65, 53)); // 10 + 3 x 15 - 2 high, 10 wider than the widest (truncated)

    const QRectF area(10, 20, 400, 300);
    struct Row {
        std::uint64_t corner;
        QPointF origin;
    };
    for (const Row& row : {Row{1, {15, 320 - 53 - 5}}, Row{2, {410 - 65 - 5, 262}}, Row{4, {340, 25}},
                           Row{8, {15, 25}}, Row{77, {340, 262}}}) {
        QPointF offset;
        EXPECT_EQ(chart::placeLegend(size, area, row.corner, offset).topLeft(), row.origin) << row.corner;
    }
}

TEST(ChartGeometry, LegendDraggedPastTheEdgeStopsAndComesBackAtOnce) {
    const QSizeF size(65, 53);
    const QRectF area(10, 20, 400, 300);
    QPointF offset(1000, 1000);
    QRectF placed = chart::placeLegend(size, area, 1, offset);
    EXPECT_DOUBLE_EQ(placed.right(), area.right());
    EXPECT_DOUBLE_EQ(placed.y() + placed.height(), 320);
    offset -= QPointF(20, 0); // drag back 20 points
    placed = chart::placeLegend(size, area, 1, offset);
    EXPECT_DOUBLE_EQ(placed.right(), area.right() - 20);
    // Down and left it stops at the drawing's origin.
    offset = QPointF(-1000, -1000);
    placed = chart::placeLegend(size, area, 1, offset);
    EXPECT_EQ(placed.topLeft(), QPointF(0, 0));
}

TEST(ChartGeometry, HoverTextStaysInsideThePlot) {
    const QRectF plot(50, 30, 500, 300);
    EXPECT_EQ(chart::textRectForLabel(QSizeF(80, 13), {100, 100}, plot), QRectF(105, 105, 80, 13));
    // Near the top-right corner it ends 2 points inside the plot.
    const QRectF moved = chart::textRectForLabel(QSizeF(80, 13), {540, 325}, plot);
    EXPECT_DOUBLE_EQ(moved.right(), plot.right() - 2);
    EXPECT_DOUBLE_EQ(moved.y() + moved.height(), plot.y() + plot.height() - 2);
}
