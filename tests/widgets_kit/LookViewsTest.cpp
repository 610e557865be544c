/*
 * Paints the kit's look views into images and compares single pixels with expected gray levels,
 * allowing a small tolerance where shades are blended. Points to probe come either from fixed
 * offsets or from rectangles the view itself reports, so that text and tab widths may vary with
 * the font. Other tests drive tab selection and the search field through mouse, keyboard and
 * setters, and check rounded outlines as plain geometry with no painting. The last test paints at
 * twice the scale and expects the same picture in points.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "KitTestSupport.h"
#include "model/ColorHelpers.h"
#include "widgets/YUpGeometry.h"
#include "widgets/kit/LookViews.h"

using namespace vz;

namespace {

// Grabs a view at scale 1 and keeps a copy in the build folder for people to look at.
QImage grab(QWidget& view, const char* name) {
    view.show();
    // RGB32 drops the alpha channel, so the gray levels read later are those of opaque pixels.
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QStringLiteral(VEDAZAZ_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    image.save(dir + QStringLiteral("/kit-%1.png").arg(QString::fromLatin1(name)));
    return image;
}

// qGray weighs red, green and blue by 11, 16 and 5 out of 32, so a neutral pixel gives its own
// value: (128, 128, 128) reads as 128. The point must lie inside the image.
int level(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// Finds title text: the limit of 60 is well below the 128 of the gray fill, so plain background
// doesn't count. QRect's bottom and right are the last pixels inside, hence the inclusive loops;
// an empty area gives false.
bool hasDarkPixel(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (level(image, x, y) < 60) return true;
        }
    }
    return false;
}

} // namespace

TEST(LookViews, GradientBarRowsAndTitles) {
    GradientBarView bar;
    bar.resize(200, 30);
    bar.setTitle("Balance");
    bar.setTitle2("Totals");
    const QImage image = grab(bar, "gradient-bar");
    // y-up rows: row 0 (253) is the highest, row 9 (244) lower; the gray of the fill below row 18.
    struct Sample {
        int y;
        int gray;
    };
    // Row n lies at y = n + 2 here: row 0 is at y 2 (253), row 9 at y 11 (244) and row 18 at y 20
    // (247). The samples at 1 and 22 fall outside the rows and see the fill. Column 150 keeps
    // clear of the titles.
    for (const Sample s : {Sample{1, 128}, Sample{2, 253}, Sample{10, 255}, Sample{11, 244}, Sample{20, 247},
                           Sample{22, 128}}) {
        EXPECT_NEAR(level(image, 150, s.y), s.gray, 1) << "row y " << s.y;
    }
    EXPECT_NEAR(level(image, 0, 5), 128, 1); // the rows start 1 point in
    // The view supplies the text area, so the check holds for whatever font is in use;
    // toAlignedRect widens it to whole pixels.
    const QRectF left = bar.titleRect("Balance", -1);
    EXPECT_DOUBLE_EQ(left.x(), 2.0);
    EXPECT_TRUE(hasDarkPixel(image, left.toAlignedRect()));

    bar.setTitleAlignment(2); // not drawn; the second title still is
    const QImage hidden = grab(bar, "gradient-bar-untitled");
    EXPECT_FALSE(hasDarkPixel(hidden, left.toAlignedRect().adjusted(0, 0, -10, 0)));
    EXPECT_TRUE(hasDarkPixel(hidden, bar.titleRect("Totals", 0).toAlignedRect()));
    EXPECT_TRUE(bar.titleRect("Balance", 2).isEmpty());
}

TEST(LookViews, ShortBarAndGripAtTheRightEdge) {
    ResizeView grip;
    grip.resize(120, 18); // lower than the 19 rows: no fault, rows above the view are cut off
    const QImage image = grab(grip, "resize-view");
    // The grip's lines are one pixel wide at their left side: offset 7 gives x 113, which must be
    // black, while x 112 must not be. The probed row is y 8.
    for (int offset : {7, 10, 13}) {
        EXPECT_EQ(level(image, 120 - offset, 18 - 10), 0) << offset;
        EXPECT_NE(level(image, 120 - offset - 1, 18 - 10), 0) << offset;
    }
}

TEST(LookViews, PanelsAndBoxFillWithTheGradient) {
    GrayView panel;
    panel.resize(100, 100);
    const QImage image = grab(panel, "gray-view");
    EXPECT_NEAR(level(image, 50, 0), 235, 2);
    EXPECT_NEAR(level(image, 50, 99), 209, 2);

    GrayBox box("Accounts");
    box.resize(200, 120);
    const QImage boxed = grab(box, "gray-box");
    // Halfway down the box, the expected 222 is the mean of the panel's 235 at the top and 209 at
    // the bottom.
    EXPECT_NEAR(level(boxed, 100, 60), 222, 4); // inside: the gradient
    EXPECT_NEAR(level(boxed, 4, 60), 128, 8);   // the outline on the inset edge
    EXPECT_NEAR(level(boxed, 7, 10), 128, 8);   // the title tab at the top left
}

TEST(LookViews, TabViewDrawsHangingTabsAndSelectsOnPress) {
    GrayTabView tabs;
    tabs.resize(400, 200);
    for (const char* label : {"Debts", "Accounts", "Budgets", "Rates", "Rules"})
        tabs.addTab(new QWidget, label);
    // Inner tabs carry 105. The first tab lacks the 8 (97) and the last lacks the 32 (73), so the
    // flags depend on which neighbours a tab has.
    EXPECT_EQ(tabs.tabFlags(0), 97);
    EXPECT_EQ(tabs.tabFlags(1), 105);
    EXPECT_EQ(tabs.tabFlags(3), 105);
    EXPECT_EQ(tabs.tabFlags(4), 73);
    const QImage image = grab(tabs, "gray-tab-view");
    const QVector<QRectF> rects = tabs.tabRects();
    ASSERT_EQ(rects.size(), 5);
    EXPECT_DOUBLE_EQ(rects[0].x(), 9.0);
    EXPECT_DOUBLE_EQ(rects[0].y(), 4.0);
    // The width is cut to a whole number before the next tab is placed: a first tab 52.6 wide
    // would put the second at 61.
    EXPECT_DOUBLE_EQ(rects[1].x(), 9.0 + static_cast<int>(rects[0].width()));
    const double h = rects[0].height() - 6;
    // This works out as 8 plus half the rectangle's height. With a height of 20, h is 14 and
    // middle is 18, which is 4 below the rectangle's own centre because the tabs are drawn lower
    // than tabRects reports.
    const int middle = static_cast<int>((8 + h + 14) / 2);
    EXPECT_NEAR(level(image, static_cast<int>(rects[0].x()) + 3, middle), 128, 6); // selected: gray
    EXPECT_NEAR(level(image, static_cast<int>(rects[1].x()) + 3, middle), 170, 6); // others: light gray

    // A press inside a drawn tab selects it; one at y 4 to 8 lies outside after the 4 is taken off.
    const int x = static_cast<int>(rects[2].center().x());
    // y 6 becomes 2 once the 4 is taken off, above the rectangle's top of 4, so the selection must
    // stay on the first tab.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(x, 6));
    EXPECT_EQ(tabs.currentIndex(), 0);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(x, middle));
    EXPECT_EQ(tabs.currentIndex(), 2);
    QTest::keyClick(&tabs, Qt::Key_Right);
    EXPECT_EQ(tabs.currentIndex(), 3);

    GrayTabView single;
    // A lone tab has no neighbours, so its flags are just the start constant.
    single.addTab(new QWidget, "Only");
    EXPECT_EQ(single.tabFlags(0), single.waveStartConstant());
    GrayTabViewSquare square;
    EXPECT_EQ(square.boxConstant(), 0);
    EXPECT_EQ(square.waveStartConstant(), 96);
}

TEST(LookViews, SearchFieldShowsOnTheFirstTabWithADelegate) {
    GrayTabViewSquareSearch tabs;
    tabs.resize(500, 200);
    tabs.addTab(new QWidget, "Ledger");
    tabs.addTab(new QWidget, "Charts");
    // Must come before the visibility checks: a child of a hidden window reports itself as not
    // visible whatever its own state.
    tabs.show();
    EXPECT_EQ(tabs.boxConstant(), 64);
    EXPECT_EQ(tabs.searchFunction(), "searchFromTabView:");
    EXPECT_FALSE(tabs.searchField()->isVisible());
    QObject delegate;
    tabs.setSearchDelegate(&delegate);
    EXPECT_TRUE(tabs.searchField()->isVisible());
    // The field keeps 9 points free at the right: in a width of 500 it starts at x 341.
    EXPECT_EQ(tabs.searchField()->geometry(), QRect(500 - 150 - 9, 8, 150, 22));
    grab(tabs, "gray-tab-view-search");
    // The delegate stays set, so this shows that the field also depends on the current tab and
    // returns with the first one.
    tabs.setCurrentIndex(1);
    EXPECT_FALSE(tabs.searchField()->isVisible());
    tabs.setCurrentIndex(0);
    EXPECT_TRUE(tabs.searchField()->isVisible());
}

TEST(LookViews, TranslucentPanelAndHeader) {
    OpaqueView panel;
    panel.setExpanding(true);
    panel.resize(120, 80);
    const QImage image = grab(panel, "opaque-view");
    EXPECT_LT(level(image, 60, 40), 90);
    EXPECT_GT(level(image, 60, 0), 150); // the white outline
}

TEST(LookViews, LinkButtonAndSplitView) {
    HTMLButton link("Help");
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.palette().color(QPalette::ButtonText), QColor(Qt::blue));
    DebtSplitView split;
    EXPECT_EQ(split.dividerThickness(), 0);
}

TEST(RoundedPath, RadiusFlagsAndOpenSides) {
    // A radius of 20 on a 30 x 10 rectangle is reduced to 5.
    const QPainterPath round = bezierPathWithRoundedRect(QRectF(0, 0, 30, 10), 20, 85);
    EXPECT_FALSE(round.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(round.contains(QPointF(5, 5)));
    // With no flags the radius has no effect and the corner point is inside.
    const QPainterPath square = bezierPathWithRoundedRect(QRectF(0, 0, 30, 10), 20, 0);
    EXPECT_TRUE(square.contains(QPointF(0.5, 0.5)));
    // Flags 97: top-right flared beyond the right edge.
    EXPECT_GT(bezierPathWithRoundedRect(QRectF(0, 0, 30, 10), 4, 97).boundingRect().right(), 30.5);
    // 256 + 8: the outline starts at (x - r, bottom) and has no left side.
    const QPainterPath open = bezierPathWithRoundedRect(QRectF(10, 0, 30, 10), 4, 256 + 8);
    EXPECT_DOUBLE_EQ(open.boundingRect().left(), 6.0);
    EXPECT_EQ(open.currentPosition(), QPointF(10, 10));
}

TEST(LookViews, DrawingAtTwiceTheScaleKeepsTheGeometry) {
    GradientBarView bar;
    bar.resize(200, 30);
    QImage image(QSize(400, 60), QImage::Format_RGB32);
    // Set before painting, so that the 400 x 60 pixels count as the bar's 200 x 30 points.
    image.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    bar.render(&image);
    // One point covers two pixel rows, and both must have the same gray: y 11 is read at rows 22
    // and 23. Pixel column 300 is point 150, as in the test at scale 1.
    for (const auto& [y, gray] : {std::pair{2, 253}, std::pair{11, 244}, std::pair{22, 128}}) {
        EXPECT_NEAR(qGray(image.pixel(300, 2 * y)), gray, 1) << y;
        EXPECT_NEAR(qGray(image.pixel(300, 2 * y + 1)), gray, 1) << y;
    }
    GrayTabView tabs;
    tabs.resize(300, 150);
    tabs.addTab(new QWidget, "Debts");
    tabs.addTab(new QWidget, "Accounts");
    QImage twice(QSize(600, 300), QImage::Format_RGB32);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::white);
    tabs.render(&twice);
    twice.save(QStringLiteral(VEDAZAZ_BUILD_DIR) + QStringLiteral("/screenshots/kit-gray-tab-view@2x.png"));
    const QRectF first = tabs.layoutTabRects().front();
    const int middle = static_cast<int>(8 + first.height() / 2 + 2);
    // Points are doubled to reach pixels: a tab starting at x 9 is probed at point 12, pixel 24.
    EXPECT_NEAR(qGray(twice.pixel(2 * (static_cast<int>(first.x()) + 3), 2 * middle)), 128, 6);
}
