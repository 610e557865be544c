// The graph view driven as a real widget: placeholder, hover labels and clicks, legend drags,
// a graph destroyed while shown, keyboard use, PNG export checked by pngcheck, and printing.
#include <memory>

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "support/FixedClock.h"
#include "widgets/YUpGeometry.h"
#include "widgets/charts/GraphView.h"

using namespace vz;
using vz::test::series;
using vz::test::ymd;

namespace {

// Keeps a copy of the point handed over with a mouse-up, so a test can check how many clicks were
// reported and which point each one carried. The event and the target are ignored.
class RecordingDelegate : public GraphDelegate {
public:
    void mouseUp(const GraphMouseEvent&, GraphTarget*, const GraphPoint& userData) override {
        clicks.push_back(userData);
    }
    std::vector<GraphPoint> clicks;
};

// The widget position of a y-up point of the view.
QPoint widgetPoint(const GraphView& view, const QPointF& point) {
    // The height is read at the time of the call, so a position worked out before a resize no
    // longer fits after it.
    return mirroredPoint(point, view.height()).toPoint();
}

// Counts the pixels with a gray value below 128. The loop bounds are inclusive because bottom()
// and right() of a QRect name the last row and column inside it, so an 80 by 16 area reads 1280
// pixels. The area must lie within the image.
int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return count;
}

// Holds a graph of one line, 100, nothing and 300 over the first three days of 2020, and a view
// that is shown and active. SetUp leaves the graph unattached, so the placeholder can be tested;
// showGraph() attaches it. Members are destroyed in reverse order: the view goes before the graph,
// and the graph before the recorder it reports to.
class GraphViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        graph = std::make_unique<LineGraph>();
        graph->setShouldDrawTodayLine(false);
        graph->setLegend({"Visa"});
        graph->setLegendColors({QColor(Qt::red)});
        graph->setHorizontalMinimum(ymd(2020, 1, 1), ymd(2020, 1, 3));
        graph->setLines({series({"100", "", "300"})});
        graph->setDelegate(&recorder);
        view.resize(600, 400);
        view.show();
        view.activateWindow();
        // A fatal failure here keeps the test body from running, so no key or mouse step starts on
        // an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    // Shows the graph and lets it draw once, which lays out its hover areas.
    void showGraph() {
        view.setDelegate(graph.get());
        // repaint() paints before it returns, unlike update(), so the plot, legend and hover
        // rectangles can be read straight afterwards.
        view.repaint();
    }

    test::FixedClock clock{ymd(2020, 7, 1).midnight()};
    RecordingDelegate recorder;
    std::unique_ptr<LineGraph> graph;
    GraphView view;
};

} // namespace

TEST_F(GraphViewTest, WithoutAGraphThePlaceholderSitsInTheMiddle) {
    EXPECT_EQ(GraphView::placeholderText(), "Nothing to graph");
    for (const QSize size : {QSize(600, 400), QSize(300, 500)}) {
        view.resize(size);
        const QImage image = view.grab().toImage();
        // A box of 80 by 16 around the centre: at 600 by 400 it starts at (260, 192), at 300 by
        // 500 at (110, 242).
        const QRect middle(size.width() / 2 - 40, size.height() / 2 - 8, 80, 16);
        EXPECT_GT(darkPixels(image, middle), 20) << size.width();
        EXPECT_EQ(darkPixels(image, QRect(0, 0, 60, 60)), 0);
    }
}

TEST_F(GraphViewTest, SettingAGraphRedrawsWithIt) {
    showGraph();
    const QImage image = view.grab().toImage();
    const QRectF plot = graph->lastPlotRect();
    EXPECT_DOUBLE_EQ(plot.right(), 598);
    const QColor inside = image.pixelColor(widgetPoint(view, plot.center() + QPointF(37, -60)));
    // Exact equality works because QColor keeps 16 bits per channel: 220/255 of 65535 is 56540,
    // and the byte 220 read from the image widens to 220 * 257, also 56540.
    EXPECT_EQ(inside, QColor::fromRgbF(220.0f / 255, 228.0f / 255, 235.0f / 255));
    test::saveScreenshot(image, "view");
}

TEST_F(GraphViewTest, PaintsAtTwiceTheDevicePixelRatio) {
    showGraph();
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    // At ratio 2 the 1200 by 800 pixels measure 600 by 400 points, the size of the view, so the
    // rendering fills the image.
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    view.render(&image);
    const QRectF plot = graph->lastPlotRect();
    EXPECT_DOUBLE_EQ(plot.right(), 598); // laid out in points, as at 1x
    // Pixels are addressed in device pixels, so the position in points is doubled.
    const QPoint sample = widgetPoint(view, plot.center() + QPointF(37, -60)) * 2;
    EXPECT_EQ(image.pixelColor(sample), QColor::fromRgbF(220.0f / 255, 228.0f / 255, 235.0f / 255));
}

TEST_F(GraphViewTest, HoverAreasOnlyAtValuesAndAClickReportsThePoint) {
    showGraph();
    ASSERT_EQ(view.hoverAreas().size(), 2u); // (100, none, 300): slots 0 and 2
    const GraphPoint first = view.hoverAreas()[0].point;
    const GraphPoint last = view.hoverAreas()[1].point;
    EXPECT_EQ(first.labelText(), "$100.00 on 1/1/20");
    EXPECT_EQ(last.labelText(), "$300.00 on 1/3/20");
    EXPECT_EQ(last.date, ymd(2020, 1, 3));
    // The horizontal range ends on 3 January, which puts the last slot on the right edge of the
    // plot.
    EXPECT_DOUBLE_EQ(last.labelPoint.x(), graph->lastPlotRect().right());

    QTest::mouseMove(&view, widgetPoint(view, first.labelPoint + QPointF(2, 2)));
    EXPECT_EQ(graph->label(), first.labelText());
    EXPECT_EQ(view.accessibleDescription(), first.labelText());
    view.repaint(); // redrawing rebuilds the areas; the pointer is still in the same one
    QTest::mouseMove(&view, widgetPoint(view, first.labelPoint + QPointF(1, 1)));
    EXPECT_EQ(graph->label(), first.labelText());

    // Leaving clears the label; a click elsewhere still reports the point last entered.
    QTest::mouseMove(&view, widgetPoint(view, graph->lastPlotRect().center()));
    EXPECT_TRUE(graph->label().isNull());
    QTest::mouseClick(&view, Qt::LeftButton, {}, widgetPoint(view, graph->lastPlotRect().center()));
    ASSERT_EQ(recorder.clicks.size(), 1u);
    EXPECT_EQ(recorder.clicks[0].date, ymd(2020, 1, 1));
    EXPECT_EQ(recorder.clicks[0].value, test::dec("100"));
    EXPECT_EQ(recorder.clicks[0].label, "$100.00 on 1/1/20");

    // A click released inside the legend is not a click on a point.
    QTest::mouseClick(&view, Qt::LeftButton, {}, widgetPoint(view, graph->legendRect().center()));
    EXPECT_EQ(recorder.clicks.size(), 1u);

    // Switched off, the graph's next drawing leaves no hover areas behind.
    graph->setIsInteractive(false);
    view.repaint();
    EXPECT_TRUE(view.hoverAreas().empty());
}

TEST_F(GraphViewTest, NothingIsReportedBeforeAnyPointWasEntered) {
    showGraph();
    // The plot centre lies outside both hover areas, so the pointer has entered no point that this
    // click could report.
    QTest::mouseClick(&view, Qt::LeftButton, {}, widgetPoint(view, graph->lastPlotRect().center()));
    EXPECT_TRUE(recorder.clicks.empty());
}

TEST_F(GraphViewTest, DraggingTheLegendStopsAtThePlotEdgeAndComesBackAtOnce) {
    graph->setLegendCorner(1); // top-left, so there is room to drag right
    showGraph();
    const QRectF plot = graph->lastPlotRect();
    const QRectF start = graph->legendRect();
    const QPoint grab = widgetPoint(view, start.center());
    QTest::mousePress(&view, Qt::LeftButton, {}, grab);
    // The move is built by hand so that it states the left button as held; its own button is
    // NoButton, since no button changed. sendEvent() delivers it before returning.
    QMouseEvent far(QEvent::MouseMove, QPointF(grab + QPoint(2000, 0)), QPointF(grab + QPoint(2000, 0)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &far);
    EXPECT_DOUBLE_EQ(graph->legendRect().right(), plot.right());
    // Still far outside the view, but 20 to the left of the previous move. Placed by its whole
    // offset from the press, 1980, the legend would remain at the edge; the expected shift of 20
    // means that movement beyond the edge is not saved up.
    QMouseEvent back(QEvent::MouseMove, QPointF(grab + QPoint(1980, 0)), QPointF(grab + QPoint(1980, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &back);
    EXPECT_DOUBLE_EQ(graph->legendRect().right(), plot.right() - 20);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, grab + QPoint(1980, 0));
    EXPECT_FALSE(graph->draggingLegend());
    EXPECT_TRUE(recorder.clicks.empty()); // the end of a drag is no click

    // The legend keeps its place across redraws and resizes, clamped anew.
    view.resize(500, 300);
    view.repaint();
    EXPECT_LE(graph->legendRect().right(), graph->lastPlotRect().right());

    // A press outside the legend followed by a drag leaves it in place.
    const QRectF placed = graph->legendRect();
    QTest::mousePress(&view, Qt::LeftButton, {}, widgetPoint(view, graph->lastPlotRect().center()));
    QMouseEvent drag(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drag);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 10));
    // Drawing again before the comparison lays the legend out anew, so a drag that had changed its
    // stored place would show.
    view.repaint();
    EXPECT_EQ(graph->legendRect(), placed);
}

TEST_F(GraphViewTest, AGraphDestroyedWhileShownLeavesThePlaceholder) {
    showGraph();
    // The pointer rests inside a hover area when the graph goes, so the view also has an entered
    // point to give up.
    QTest::mouseMove(&view, widgetPoint(view, view.hoverAreas()[0].point.labelPoint));
    graph.reset();
    EXPECT_EQ(view.delegate(), nullptr);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(view.hoverAreas().empty());
    EXPECT_GT(darkPixels(image, QRect(260, 192, 80, 16)), 20);
    QTest::mouseMove(&view, QPoint(100, 100)); // no crash, nothing to report to
    QTest::keyClick(&view, Qt::Key_Right);

    // A new graph replaces the old one without its hover areas.
    AreaGraph area;
    area.setLines({series({"1", "2"})});
    view.setDelegate(&area);
    view.repaint();
    EXPECT_TRUE(view.hoverAreas().empty());
}

TEST_F(GraphViewTest, KeyboardStepsThroughThePointsAndReportsOne) {
    showGraph();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(graph->label(), "$100.00 on 1/1/20");
    // The second step goes from slot 0 to slot 2, because the empty middle value has no point to
    // stop at.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(graph->label(), "$300.00 on 1/3/20");
    EXPECT_EQ(view.accessibleDescription(), "$300.00 on 1/3/20");
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(recorder.clicks.size(), 1u);
    EXPECT_EQ(recorder.clicks[0].date, ymd(2020, 1, 3));
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(graph->label().isNull());
    EXPECT_FALSE(view.accessibleName().isEmpty());
}

TEST_F(GraphViewTest, ExportedPngPassesPngcheck) {
    showGraph();
    QTemporaryDir dir;
    const QString path = dir.filePath("graph.png");
    ASSERT_TRUE(view.writePNGToFile(path, 2.0));
    const QImage read(path);
    EXPECT_EQ(read.size(), QSize(1200, 800));
    // A folder that does not exist makes the export return false; it is not created on the way.
    EXPECT_FALSE(view.writePNGToFile(dir.filePath("missing/folder/graph.png")));

    const QString pngcheck = QStandardPaths::findExecutable("pngcheck");
    // The skip comes after the size and failure checks, so those run on machines without the tool
    // too.
    if (pngcheck.isEmpty())
        GTEST_SKIP() << "pngcheck is not installed (Debian package pngcheck); PNG not validated";
    QProcess check;
    check.start(pngcheck, {path});
    // False on a timeout of ten seconds or a failed start; stopping here avoids reading an exit
    // code that does not exist.
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST_F(GraphViewTest, PrintsThePageAsPdf) {
    showGraph();
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("graph.pdf"));
    view.print(printer);
    QFile file(dir.filePath("graph.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    // The header alone would satisfy the check above, so the file must also have some substance.
    EXPECT_GT(file.size(), 2000);
}
