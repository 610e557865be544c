// Graphs rendered into images, checked at sampled pixels, and the value and date ranges the
// graphs choose from their data, including the degenerate inputs.
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "support/FixedClock.h"
#include "widgets/YUpGeometry.h"
#include "widgets/charts/BarGraph.h"
#include "widgets/charts/ChartGeometry.h"

using namespace vz;
using vz::test::dec;
using vz::test::series;
using vz::test::ymd;

namespace {

// The colour of the pixel at a y-up point of an image `height` points high.
QColor pixelAt(const QImage& image, const QPointF& point) {
    // Turns y-up points into y-down pixels. At ratio 2 an 800-pixel-high image is 400 points high,
    // so the point (300, 100) reads pixel (600, 600). A y of 0 would give a row one past the last,
    // so samples must lie above the bottom edge.
    const qreal ratio = image.devicePixelRatio();
    const double height = image.height() / ratio;
    return image.pixelColor(static_cast<int>(point.x() * ratio),
                            static_cast<int>((height - point.y()) * ratio));
}

// Compares channel by channel, leaving room for antialiasing. Only the first colour's alpha is
// tested, so the sampled pixel goes first: a nearly transparent pixel fails even if its channels
// match.
bool isNear(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() > 200;
}

// The darkest grey level of the pixels within a point of a y-up point (a 1-point line drawn on
// a whole coordinate covers two half pixels).
int darkestNear(const QImage& image, const QPointF& point) {
    // Starts from white and takes the minimum of nine samples, so one dark pixel in the
    // neighbourhood is enough.
    int darkest = 255;
    for (double dx : {-1.0, 0.0, 1.0}) {
        for (double dy : {-1.0, 0.0, 1.0})
            darkest = std::min(darkest, qGray(pixelAt(image, point + QPointF(dx, dy)).rgb()));
    }
    return darkest;
}

// The plain fill expected where nothing is drawn. Checks against it pass a tolerance of 12, much
// tighter than the default 40.
const QColor kBackground = QColor::fromRgbF(220.0f / 255, 228.0f / 255, 235.0f / 255);

// GoogleTest builds a new fixture for each test, so the clock is fixed before the body runs and
// released after it, even when an assertion ends the test early.
class GraphRenderTest : public ::testing::Test {
protected:
    // Today well inside 2020, so the today line's place is known.
    test::FixedClock clock{ymd(2020, 7, 1).midnight()};
};

} // namespace

// An empty range is widened by 1 at both ends, so 5..5 becomes 4..6 and later divisions by the
// range have something to work with. The labels are rebuilt by the setter itself; no drawing is
// needed before reading them.
TEST_F(GraphRenderTest, RangeSettersAbsorbEmptyAndInvertedRanges) {
    Graph graph;
    graph.setVerticalMinimum(dec("5"), dec("5"));
    EXPECT_EQ(graph.yMin(), dec("4"));
    EXPECT_EQ(graph.yMax(), dec("6"));
    ASSERT_EQ(graph.horizontalLines().size(), 10);
    EXPECT_EQ(graph.horizontalLines().first(), "$4.00");
    EXPECT_EQ(graph.horizontalLines().last(), "$6.00");
    // For an inverted range the minimum wins: 7..3 is treated as 7..7 and widened to 6..8, and the
    // 3 plays no part.
    graph.setVerticalMinimum(dec("7"), dec("3"));
    EXPECT_EQ(graph.yMin(), dec("6"));
    EXPECT_EQ(graph.yMax(), dec("8"));

    // Dates widen by a day each way. Three tick marks over the resulting two days put one label on
    // each day.
    graph.setTickMarks(3);
    graph.setHorizontalMinimum(ymd(2020, 3, 5), ymd(2020, 3, 5));
    EXPECT_EQ(graph.xMin(), ymd(2020, 3, 4));
    EXPECT_EQ(graph.xMax(), ymd(2020, 3, 6));
    EXPECT_EQ(graph.verticalLines(), QStringList({"3/4/20", "3/5/20", "3/6/20"}));
}

// The range runs from the lowest value to the highest, but its upper end is at least 0, so -20 and
// -5 give -20..0. Without any value the result is -1..1, as for an empty range at 0. Empty slots
// are skipped and all series share one range: 3, 9, -4 and 2 give -4..9. The rows of 10^12 need
// exact decimals to come out 1 away on each side.
TEST_F(GraphRenderTest, LineSeriesSetTheValueRange) {
    struct Row {
        const char* name;
        std::vector<GraphSeries> lines;
        const char* minimum;
        const char* maximum;
    };
    const std::vector<Row> rows = {
        {"positive values do not start at 0", {series({"5", "50", "20"})}, "5", "50"},
        {"negative values end at 0", {series({"-20", "-5"})}, "-20", "0"},
        {"no series", {}, "-1", "1"},
        {"only empty slots", {series({"", ""})}, "-1", "1"},
        {"all equal", {series({"7", "7", "7"})}, "6", "8"},
        {"values of 10^12", {series({"1000000000000", "1000000000000"})}, "999999999999", "1000000000001"},
        {"two series", {series({"3", "", "9"}), series({"-4", "2"})}, "-4", "9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LineGraph graph;
        graph.setLines(row.lines);
        EXPECT_EQ(graph.yMin(), dec(row.minimum));
        EXPECT_EQ(graph.yMax(), dec(row.maximum));
    }
}

TEST_F(GraphRenderTest, LineColourOriginLineAndLegendAtSampledPixels) {
    LineGraph graph;
    // July 1 is 182 of the 365 days into this range, a fraction of about 0.499, so the today line
    // would run almost through the plot's centre and blacken the pixel sampled there for the
    // series colour.
    graph.setShouldDrawTodayLine(false);
    graph.setLegend({"Visa"});
    graph.setLegendColors({QColor(Qt::red)});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 12, 31));
    // Zero lies at (0 + 100) / 400 = 0.25 of the height. With two points the series spans the full
    // width, from the bottom left corner to the top right.
    graph.setLines({series({"-100", "300"})}); // the range -100..300 puts zero at a quarter
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    test::saveScreenshot(image, "line");
    const QRectF plot = graph.lastPlotRect();
    EXPECT_DOUBLE_EQ(plot.right(), 598);
    EXPECT_DOUBLE_EQ(plot.y() + plot.height(), 398);

    // The line runs corner to corner: its middle is at the plot's centre, in the series colour.
    EXPECT_TRUE(isNear(pixelAt(image, plot.center()), Qt::red))
        << pixelAt(image, plot.center()).name().toStdString();
    // Off the line: the background.
    EXPECT_TRUE(isNear(pixelAt(image, plot.center() + QPointF(0, 40)), kBackground, 12));

    // The origin line: black across the plot at a quarter of its height, with "$0.00" at its end.
    const double originY = plot.y() + 0.25 * plot.height();
    // The series itself crosses zero at a quarter of the width, so the samples keep away from that
    // place, and the last one stays 80 points short of the right edge to miss the "$0.00". The
    // sample 6 points higher shows that the line is thin.
    for (double x : {plot.x() + 20, plot.x() + 200, plot.right() - 80}) {
        EXPECT_TRUE(isNear(pixelAt(image, {x, originY}), Qt::black, 60)) << x;
        EXPECT_TRUE(isNear(pixelAt(image, {x, originY + 6}), kBackground, 12)) << x;
    }

    // The legend sits in the top-right corner inside the image, filled near-white, framed in black.
    const QRectF legend = graph.legendRect();
    EXPECT_TRUE(QRectF(0, 0, 600, 400).contains(legend));
    EXPECT_DOUBLE_EQ(legend.right(), plot.right() - 5);
    const double legendTop = legend.y() + legend.height();
    // A point 1.5 in from the corner falls between the outer frame and the inner one, which is 3
    // points further in, so it reads the fill alone.
    EXPECT_TRUE(isNear(pixelAt(image, {legend.x() + 1.5, legendTop - 1.5}), QColor(245, 247, 249), 15));
    // Sampling 8 points below the top keeps clear of the corners, where a horizontal frame edge
    // could supply the dark pixel instead of the vertical one.
    EXPECT_LT(darkestNear(image, {legend.x(), legendTop - 8}), 60);     // the outer frame
    EXPECT_LT(darkestNear(image, {legend.x() + 3, legendTop - 8}), 60); // the inner frame
}

TEST_F(GraphRenderTest, TheLegendBoxHoldsEveryEntry) {
    LineGraph graph;
    QStringList legend;
    QList<QColor> colors;
    for (int i = 1; i <= 20; ++i) {
        legend << QStringLiteral("Debt %1").arg(i);
        colors << QColor(0, 255, 0); // green used nowhere else in the chart
    }
    graph.setLegend(legend);
    graph.setLegendColors(colors);
    // No series are set, so the value range is given by hand and the legend entries are the only
    // source of green pixels.
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 1, 1));
    graph.setVerticalMinimum(dec("0"), dec("100"));
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    // The legend's rectangle is y-up while the pixel loop counts rows downwards, hence the
    // mirroring in the image height of 400. By the size rule in ChartGeometry, 20 entries need 10
    // + 20 x 15 - 2 = 308 points of height.
    const QRectF legendRect =
        mirroredRect(graph.legendRect(), 400).adjusted(3, 3, -3, -3); // inside the frames
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Keeps clearly green pixels only. The background fails on its red of 220, and faint
            // antialiased edges of the entries fail as well.
            if (c.green() < 150 || c.red() > 120 || c.blue() > 120) continue;
            (legendRect.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside) += 1;
        }
    }
    // Without a lower bound here, a legend that drew nothing would pass the check for stray pixels
    // below.
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(QRectF(0, 0, 600, 400).contains(graph.legendRect()));
}

namespace {
// Records what a graph asks its target to redisplay.
class RecordingTarget : public GraphTarget {
public:
    // The same size as the image drawn in the test, so mouse points and the legend's rectangle
    // share one coordinate system.
    QSizeF targetSize() const override { return {600, 400}; }
    void setNeedsDisplay() override { whole = true; }
    // Each call overwrites the last rectangle, so the test sees only the final request, which must
    // cover the legend's old and new places by itself.
    void setNeedsDisplayInRect(const QRectF& rect) override { dirty = rect; }
    bool whole = false;
    QRectF dirty;
};
} // namespace

TEST_F(GraphRenderTest, ALegendDragRepaintsWhereTheLegendWasAndIsNow) {
    LineGraph graph;
    graph.setLegend({"Visa", "Car loan"});
    // Corner 1 is the top left, which gives the drag to the right a real distance to travel; the
    // default place is already near the right edge.
    graph.setLegendCorner(1);
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 1, 1));
    graph.setLines({series({"1", "2"})});
    // The legend is placed while drawing, so one drawing has to come before its rectangle is read
    // and pressed on.
    graph.graphOfSize(QSizeF(600, 400));
    const QRectF before = graph.legendRect();
    RecordingTarget target;
    // The press must land inside the legend for a drag to start; its centre is sure to.
    graph.mouseDown({before.center()}, &target);
    ASSERT_TRUE(graph.draggingLegend());
    // The drag ends flush with the plot's edge, without the 5-point gap a legend has when it rests
    // in a corner.
    graph.mouseDragged({before.center() + QPointF(5000, 0)}, &target); // far past the right edge
    const QRectF after = graph.legendRect();
    EXPECT_DOUBLE_EQ(after.right(), graph.lastPlotRect().right()); // held at the plot's edge
    EXPECT_TRUE(target.dirty.contains(before));
    EXPECT_TRUE(target.dirty.contains(after));
    graph.mouseUp({before.center() + QPointF(5000, 0)}, &target);
    EXPECT_FALSE(graph.draggingLegend());
    // The next drawing puts the legend where the drag left it.
    graph.graphOfSize(QSizeF(600, 400));
    // The drag's offset outlives mouseUp and is applied again on top of the corner, so the
    // position must not jump back or shift a second time.
    EXPECT_EQ(graph.legendRect(), after);
}

TEST_F(GraphRenderTest, OriginLineOnlyWellInsideTheRange) {
    LineGraph graph;
    graph.setShouldDrawTodayLine(false);
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 12, 31));
    // The range becomes 0..300, which puts zero at fraction 0. The first sample below is at the
    // height where a range of -100..300 would have its origin line, the second just above the
    // bottom edge. Both are 200 points in, away from the series, which passes a quarter of the
    // height at a quarter of the width.
    graph.setLines({series({"0", "300"})}); // zero on the bottom edge: no origin line
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    const QRectF plot = graph.lastPlotRect();
    EXPECT_TRUE(isNear(pixelAt(image, {plot.x() + 200, plot.y() + 0.25 * plot.height()}), kBackground, 12));
    EXPECT_TRUE(isNear(pixelAt(image, {plot.x() + 200, plot.y() + 3}), kBackground, 12));
}

TEST_F(GraphRenderTest, TodayLineStandsAtTodaysDate) {
    Graph graph;
    // With no series and no origin line, the today line is what can darken the sampled column.
    graph.setShouldDrawOriginLine(false);
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 12, 31));
    graph.setVerticalMinimum(dec("0"), dec("100"));
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    const QRectF plot = graph.lastPlotRect();
    // Uses the fixed clock's date: 182 / 365, about 0.499 of the plot's width.
    const double f = chart::locationForLineAtDate(ymd(2020, 7, 1), ymd(2020, 1, 1), ymd(2020, 12, 31));
    const double x = plot.x() + f * plot.width();
    // Dashes of 10 on, 5 off from the top edge down: the first dash is black, the gap after it not.
    EXPECT_TRUE(isNear(pixelAt(image, {x, plot.y() + plot.height() - 5}), Qt::black, 60));
    EXPECT_TRUE(isNear(pixelAt(image, {x, plot.y() + plot.height() - 12.5}), kBackground, 12));

    // Today outside the range, or within 2% of its ends: no line.
    graph.setTodayLineLocation(0.01);
    // A fraction of 0.01 is under the 2% limit. The same column is sampled again, so this also
    // shows that the line has left its old place.
    const QImage none = graph.graphOfSize(QSizeF(600, 400));
    EXPECT_TRUE(isNear(pixelAt(none, {x, plot.y() + plot.height() - 5}), kBackground, 12));
}

// Eight data sets at three sizes make 24 charts. The checks are about layout, not colour: labels
// and legend stay inside the image and the plot keeps a positive area.
TEST_F(GraphRenderTest, EdgeInputsDrawASensibleChart) {
    struct Row {
        const char* name;
        std::vector<GraphSeries> lines;
        Day start, end;
    };
    // One value a month for 600 months, a sawtooth from 1000 to 1360 that repeats every 37 months
    // and so does not line up with the years.
    GraphSeries fiftyYears;
    for (int month = 0; month < 600; ++month)
        fiftyYears.emplace_back(Decimal(1000 + (month % 37) * 10));
    const std::vector<Row> rows = {
        {"no series", {}, ymd(2020, 1, 1), ymd(2021, 1, 1)},
        {"a series with no points", {GraphSeries{}}, ymd(2020, 1, 1), ymd(2021, 1, 1)},
        {"one point", {series({"250"})}, ymd(2020, 1, 1), ymd(2021, 1, 1)},
        {"all equal", {series({"40", "40", "40", "40"})}, ymd(2020, 1, 1), ymd(2021, 1, 1)},
        {"negative", {series({"-5000", "-300", "-12000"})}, ymd(2020, 1, 1), ymd(2021, 1, 1)},
        {"values of 10^12",
         {series({"1000000000000", "999999999999.99", "1000000000000"})},
         ymd(2020, 1, 1),
         ymd(2021, 1, 1)},
        {"fifty years", {fiftyYears}, ymd(2000, 1, 1), ymd(2050, 1, 1)},
        {"a single day", {series({"10", "20"})}, ymd(2020, 6, 1), ymd(2020, 6, 1)},
    };
    for (const Row& row : rows) {
        for (const QSizeF size : {QSizeF(600, 400), QSizeF(300, 120), QSizeF(1600, 1000)}) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(size.width()));
            LineGraph graph;
            graph.setLegend({"Series"});
            graph.setLegendColors({QColor(Qt::blue)});
            // For the single day the setter widens the range to May 31..June 2, so even that row
            // has a date axis with a length.
            graph.setHorizontalMinimum(row.start, row.end);
            graph.setLines(row.lines);
            // Ten is the default number of tick marks and so the upper limit; two are the ends of
            // the range.
            EXPECT_LE(graph.horizontalLines().size(), 10);
            EXPECT_GE(graph.horizontalLines().size(), 2);
            EXPECT_GE(graph.verticalLines().size(), 2);
            // The ratio multiplies pixels only: 600 x 400 points give 1200 x 800 pixels. The
            // bounds and boxes below are all in points, so they are compared with the unscaled
            // size.
            const QImage image = graph.graphOfSize(size, 2.0);
            EXPECT_EQ(image.size(), (size * 2).toSize());
            const QRectF bounds(QPointF(0, 0), size);
            for (const QRectF& box : graph.labelBoxesInBounds(bounds)) {
                // Half a point of slack on each side absorbs rounding in the turned labels' boxes.
                EXPECT_TRUE(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
                    << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
            }
            EXPECT_TRUE(bounds.contains(graph.legendRect()));
            const QRectF plot = graph.lastPlotRect();
            // Strictly positive here, since even 300 x 120 has room for the labels; far smaller
            // images may end up with a plot of zero size.
            EXPECT_GT(plot.width(), 0);
            EXPECT_GT(plot.height(), 0);
            // Saved at one of the three sizes, because the file name carries no size and later
            // images would overwrite earlier ones.
            if (size.width() == 600 && row.name == std::string("fifty years"))
                test::saveScreenshot(image, "fifty-years");
            if (size.width() == 600 && row.name == std::string("values of 10^12"))
                test::saveScreenshot(image, "trillion");
        }
    }
}

TEST_F(GraphRenderTest, TurnedLabelsStayInsideTheImage) {
    struct Row {
        double valueAngle, dateAngle;
    };
    for (const Row row : {Row{0, 20}, Row{0, 90}, Row{30, 45}, Row{90, 0}, Row{45, 60}}) {
        SCOPED_TRACE(std::to_string(row.valueAngle) + " / " + std::to_string(row.dateAngle));
        LineGraph graph;
        // The names follow the grid lines, not the text: horizontal lines carry the value labels
        // and vertical lines the date labels. The two are easily swapped.
        graph.setHorizontalLabelAngle(row.valueAngle);
        graph.setVerticalLabelAngle(row.dateAngle);
        graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2030, 1, 1));
        // Long amounts of both signs make wide value labels, which need the largest margin when
        // upright and more height when turned.
        graph.setLines({series({"-123456.78", "9876543.21"})});
        const QRectF bounds(0, 0, 700, 450);
        graph.graphOfSize(bounds.size());
        for (const QRectF& box : graph.labelBoxesInBounds(bounds)) {
            EXPECT_TRUE(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
                << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        }
    }
    // The angles choose the anchors.
    Graph graph;
    graph.setHorizontalLabelAngle(30);
    EXPECT_EQ(graph.horizontalLabelAnchor(), 18u);
    graph.setVerticalLabelAngle(90);
    EXPECT_EQ(graph.verticalLabelAnchor(), 10u);
}

// The sizes start at 0 x 0, where the margins alone exceed the image.
TEST_F(GraphRenderTest, ImagesTooSmallForTheirLabelsStillRender) {
    for (const QSizeF size : {QSizeF(0, 0), QSizeF(2, 2), QSizeF(3, 3), QSizeF(40, 30)}) {
        LineGraph graph;
        graph.setLegend({"Visa"});
        graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 1, 1));
        graph.setLines({series({"1", "2"})});
        const QImage image = graph.graphOfSize(size);
        // Qt regards a QImage without pixels as null, so the 0 x 0 case passes only if the graph
        // returns an image of at least one pixel.
        EXPECT_FALSE(image.isNull());
        // Margins wider than the image must leave a plot of size 0; a negative width would turn
        // the rectangle inside out.
        EXPECT_GE(graph.lastPlotRect().width(), 0);
        EXPECT_GE(graph.lastPlotRect().height(), 0);
    }
}

TEST_F(GraphRenderTest, OnePointIsADotInTheMiddle) {
    LineGraph graph;
    graph.setShouldDrawTodayLine(false);
    graph.setShouldDrawOriginLine(false);
    graph.setLegendColors({QColor(Qt::red)});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 1, 1));
    graph.setLines({series({"5", "", ""}), series({"250"})});
    // Colours go to series by position, so blue belongs to the 5 and red to the 250. This call
    // replaces the single red set above.
    graph.setLegendColors({QColor(Qt::blue), QColor(Qt::red)});
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    const QRectF plot = graph.lastPlotRect();
    // 250 is the highest value, so the fraction is 1 and y is the plot's top edge. The sample is
    // taken 1 point lower, inside the dot, with a wide tolerance because the dot is small and its
    // edge blends.
    const double y = plot.y() + (250.0 - 0) / 250.0 * plot.height(); // top edge: 0..250
    EXPECT_TRUE(isNear(pixelAt(image, {plot.center().x(), y - 1}), Qt::red, 90));
}

// The plot's rectangle stays in points at either ratio, and pixelAt does the scaling, so the same
// centre point must again hit the line. The series takes its colour from the legend colours
// although no legend text is set.
TEST_F(GraphRenderTest, TwiceTheDevicePixelRatioDrawsTheSameChartSharper) {
    LineGraph graph;
    graph.setShouldDrawTodayLine(false);
    graph.setLegendColors({QColor(Qt::red)});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 12, 31));
    graph.setLines({series({"-100", "300"})});
    const QImage image = graph.graphOfSize(QSizeF(600, 400), 2.0);
    EXPECT_EQ(image.size(), QSize(1200, 800));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_TRUE(isNear(pixelAt(image, graph.lastPlotRect().center()), Qt::red));
    test::saveScreenshot(image, "line-2x");
}

TEST_F(GraphRenderTest, AreaGraphStacksItsSeriesIntoBands) {
    AreaGraph graph;
    graph.setShouldDrawTodayLine(false);
    graph.setLegend({"Visa", "Car", "Empty"});
    graph.setLegendColors({QColor(Qt::red), QColor(Qt::blue), QColor(Qt::green)});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 12, 31));
    // The series differ in length on purpose: the second has a third slot with nothing beneath it,
    // and the third has no slots.
    const std::vector<GraphSeries> lines = {series({"1", "1"}), series({"2", "2", "2"}), GraphSeries{}};
    graph.setLines(lines);
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    test::saveScreenshot(image, "area");

    EXPECT_TRUE(graph.extractedAreaLines());
    ASSERT_EQ(graph.lines().size(), 2u);
    EXPECT_EQ(graph.lines()[0], series({"1", "1"}));
    // Slot by slot 1 + 2 = 3, 1 + 2 = 3 and 0 + 2 = 2, the missing value counting as 0.
    EXPECT_EQ(graph.lines()[1], series({"3", "3", "2"}));
    EXPECT_EQ(graph.legend(), QStringList({"Visa", "Car"})); // the empty series' entry is dropped
    EXPECT_EQ(graph.legendColors().size(), 2);
    EXPECT_EQ(lines[1], series({"2", "2", "2"})); // the caller's series are untouched
    EXPECT_EQ(graph.yMin(), dec("0"));            // labels and bands both start at 0
    // The top is the highest stacked sum, 3, and not the highest single amount, 2.
    EXPECT_EQ(graph.yMax(), dec("3"));

    // Bands scale from 0 at the bottom to the top value 3: the lower band is red, the upper blue.
    const QRectF plot = graph.lastPlotRect();
    // A sixth of the height is the value 0.5, inside the lower band (0 to 1); two thirds is 2,
    // inside the upper one (1 to 3). Comparing channels with each other leaves room for bands that
    // are blended or shaded.
    const QColor lower = pixelAt(image, {plot.x() + 30, plot.y() + plot.height() / 6});
    const QColor upper = pixelAt(image, {plot.x() + 30, plot.y() + plot.height() * 2 / 3});
    EXPECT_GT(lower.red(), lower.blue() + 60) << lower.name().toStdString();
    EXPECT_GT(upper.blue(), upper.red() + 60) << upper.name().toStdString();

    // A second drawing does not accumulate again.
    graph.graphOfSize(QSizeF(600, 400));
    // The drawn lines already hold sums; adding them up once more would give 4, 4, 2.
    EXPECT_EQ(graph.lines()[1], series({"3", "3", "2"}));
}

TEST_F(GraphRenderTest, AreaBandsCountMissingValuesAsZeroAndNeverRestartAfterAnEmptySeries) {
    QStringList legend{"One"};
    QList<QColor> colors{QColor(Qt::red)};
    // The legend and colour lists are passed by reference and may be shortened by the call. Here
    // they have fewer entries than there are series.
    const auto bands = AreaGraph::areaLinesFromLines({series({"1", "1"}), GraphSeries{}, series({"2", "2"})},
                                                     legend, colors);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0], series({"1", "1"}));
    // This empty series keeps its place as an empty band, and the next one still builds on the
    // last band that had values: 1 + 2 = 3.
    EXPECT_TRUE(bands[1].empty());
    EXPECT_EQ(bands[2], series({"3", "3"}));

    QStringList noLegend;
    QList<QColor> noColors;
    // First slot 1 + nothing = 1, second nothing + 2 = 2. The result is as long as its own series,
    // so the 4 in the third slot below is not carried up.
    EXPECT_EQ(
        AreaGraph::areaLinesFromLines({series({"1", "", "4"}), series({"", "2"})}, noLegend, noColors)[1],
        series({"1", "2"}));

    // Fewer colours than legend entries: only the colours that exist are dropped.
    QStringList three{"A", "B", "C"};
    QList<QColor> one{QColor(Qt::red)};
    // The third series is empty, so "C" leaves the legend, but there is no third colour to remove
    // and the single red stays.
    EXPECT_EQ(AreaGraph::areaLinesFromLines({series({"1"}), series({"2"}), GraphSeries{}}, three, one).size(),
              2u);
    EXPECT_EQ(three, QStringList({"A", "B"}));
    EXPECT_EQ(one.size(), 1);

    // Nothing above zero: no bands, only the frame.
    AreaGraph flat;
    // With a top value of 0 there is no height to scale the bands by, so this case must not reach
    // a division by it.
    flat.setLines({series({"0", "0"})});
    EXPECT_FALSE(flat.graphOfSize(QSizeF(300, 200)).isNull());
}

TEST_F(GraphRenderTest, BarGraphStacksCreditsUpAndDebitsDown) {
    BarGraph graph;
    graph.setShouldDrawTodayLine(false);
    graph.setLegend({"Checking"}); // a single entry: credits green, debits red
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 1, 31));
    graph.setVerticalMinimum(dec("-200"), dec("200"));
    std::map<Day, BarEntry> bars;
    // The first list holds credits and the second debits: 100 + 0 + 50 reach 150 above zero and
    // 120 hangs below. The items are blue so that the sampled green and red can only come from the
    // single-entry rule.
    bars[ymd(2020, 1, 10)] = {{{dec("100"), Qt::blue}, {dec("0"), Qt::blue}, {dec("50"), Qt::blue}},
                              {{dec("120"), Qt::blue}}};
    graph.setBars(bars);
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    test::saveScreenshot(image, "bars");

    const QRectF plot = graph.lastPlotRect();
    const auto drawn = graph.barsInBounds(plot);
    ASSERT_EQ(drawn.size(), 3u); // the amount of 0 draws nothing
    // Points for one unit of money: the range -200..200 spans 400 units and puts zero at half the
    // height.
    const double unit = plot.height() / 400;
    const double zeroY = plot.y() + plot.height() / 2;
    EXPECT_NEAR(drawn[0].rect.y(), zeroY, 1e-9);
    EXPECT_NEAR(drawn[0].rect.height(), 100 * unit, 1e-9);
    EXPECT_NEAR(drawn[1].rect.y(), zeroY + 100 * unit, 1e-9); // the 50 sits on the 100
    // In y-up coordinates a debit's rectangle starts at its lowest point, so its upper edge is the
    // one that touches zero.
    EXPECT_NEAR(drawn[2].rect.y() + drawn[2].rect.height(), zeroY, 1e-9);
    EXPECT_NEAR(drawn[0].rect.width(), plot.width() / 30, 1e-9); // one day of a 30-day range

    const double x = drawn[0].rect.center().x();
    // 140 lies in the bar of the 50, which covers 100 to 150; -110 lies in the debit, which ends
    // at -120.
    EXPECT_GT(pixelAt(image, {x, zeroY + 140 * unit}).green(), 150); // near the top of the credits
    EXPECT_LT(pixelAt(image, {x, zeroY + 140 * unit}).red(), 60);
    EXPECT_GT(pixelAt(image, {x, zeroY - 110 * unit}).red(), 150); // near the bottom of the debit
    EXPECT_LT(pixelAt(image, {x, zeroY - 110 * unit}).green(), 60);
}

TEST_F(GraphRenderTest, BarsOverMoreThanAYearAreAMonthWide) {
    BarGraph graph;
    graph.setLegend({"In", "Out"});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 12, 31));
    graph.setVerticalMinimum(dec("0"), dec("100"));
    std::map<Day, BarEntry> bars;
    bars[ymd(2020, 2, 1)] = {{{dec("10"), Qt::blue}}, {}};
    bars[ymd(2020, 3, 1)] = {{{dec("10"), Qt::magenta}}, {}};
    graph.setBars(bars);
    // The range is 730 days long, so a plot 730 points wide makes a day exactly 1 point. The bars
    // are computed for this rectangle without drawing an image.
    const QRectF plot(50, 30, 730, 300);
    const auto drawn = graph.barsInBounds(plot);
    ASSERT_EQ(drawn.size(), 2u);
    const double dayWidth = 730.0 / 730;
    // The width follows the length of the month the bar's date falls in, not a fixed 30 days: 29
    // points for February and 31 for March.
    EXPECT_NEAR(drawn[0].rect.width(), 29 * dayWidth, 1e-9); // February 2020
    EXPECT_NEAR(drawn[1].rect.width(), 31 * dayWidth, 1e-9);
    EXPECT_EQ(drawn[1].color, QColor(Qt::magenta)); // several legend entries: the items' colours
}

TEST_F(GraphRenderTest, LabelsFollowTheUsersLocale) {
    // The formatters are per thread: a fresh thread builds them in the locale set now.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QStringList values;
    QStringList dates;
    QImage image;
    // Results go out through references, which is sound because the main thread reads them only
    // after the join. Painting on a QImage is allowed outside the GUI thread.
    std::thread worker([&] {
        LineGraph graph;
        graph.setTickMarks(3);
        graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 1, 3));
        graph.setLines({series({"0", "1234.5"})});
        values = graph.horizontalLines();
        dates = graph.verticalLines();
        image = graph.graphOfSize(QSizeF(600, 400));
    });
    worker.join();
    // Restored after the join, so the worker never sees the change, and before the assertions,
    // since a failing ASSERT returns at once and would leave later tests with German labels.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_EQ(values.size(), 3);
    // The last of the three ticks is the maximum itself. A no-break space stands before the euro
    // sign, so an ordinary space would not compare equal.
    EXPECT_EQ(values[2], QString::fromUtf8("1.234,50\u00a0€"));
    EXPECT_EQ(dates, QStringList({"01.01.20", "02.01.20", "03.01.20"}));
    test::saveScreenshot(image, "german");
}
