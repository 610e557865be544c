#include <gtest/gtest.h>

#include "ChartTestSupport.h"
#include "support/FixedClock.h"
#include "widgets/charts/BarGraph.h"

using namespace vz;
using vz::test::dec;
using vz::test::series;
using vz::test::ymd;

TEST(GraphRender, Smoke) {
    test::FixedClock clock(ymd(2020, 6, 1).midnight());
    LineGraph graph;
    graph.setLegend({"Visa", "Car loan"});
    graph.setLegendColors({QColor(0x66CCFF), QColor(0xFF6666)});
    graph.setHorizontalMinimum(ymd(2020, 1, 1), ymd(2021, 1, 1));
    graph.setLines({series({"1000", "900", "", "700", "500", "200", "0"}),
                    series({"-200", "100", "300", "400", "300", "250", "100"})});
    const QImage image = graph.graphOfSize(QSizeF(600, 400));
    test::saveScreenshot(image, "smoke");
}
