// Times rendering a 50-year monthly line graph of 20 series (601 points each) into a 1600 x 1000
// image: building the graph's labels from its data, then drawing the whole chart with its frame,
// labels, origin and today lines, legend and line shadows. Fixed inputs; build in Release and
// run: bench_charts [renders]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QPainter>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "widgets/charts/LineGraph.h"

using namespace vz;

namespace {

constexpr int kSeries = 20;
constexpr int kMonths = 50 * 12 + 1;
constexpr double kGoalMs = 16.0;

// Balances that fall month by month with a wobble, each series from its own start.
std::vector<GraphSeries> fixedSeries() {
    std::vector<GraphSeries> lines;
    for (int s = 0; s < kSeries; ++s) {
        GraphSeries series;
        series.reserve(kMonths);
        long long cents = 2'000'000LL + s * 350'000LL;
        for (int m = 0; m < kMonths; ++m) {
            series.emplace_back(Decimal::fromMantissaExponent(cents, -2));
            cents = std::max(0LL, cents - 3'000LL - s * 150LL + ((m * 7 + s * 13) % 23) * 400LL);
        }
        lines.push_back(std::move(series));
    }
    return lines;
}

// Keeps hover areas as the graph view does, without a window.
class HoverTarget : public GraphTarget {
public:
    QSizeF targetSize() const override { return {1600, 1000}; }
    void setNeedsDisplay() override {}
    void setNeedsDisplayInRect(const QRectF&) override {}
    bool acceptsHoverAreas() const override { return true; }
    void removeAllHoverAreas() override { areas.clear(); }
    void addHoverArea(const QRectF& rect, const GraphPoint& point) override {
        areas.emplace_back(rect, point);
    }
    std::vector<std::pair<QRectF, GraphPoint>> areas;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int renders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    const std::vector<GraphSeries> lines = fixedSeries();
    QStringList legend;
    QList<QColor> colors;
    for (int s = 0; s < kSeries; ++s) {
        legend << QStringLiteral("Debt %1").arg(s + 1);
        colors << QColor::fromHsv((s * 360 / kSeries) % 360, 220, 200);
    }
    const Day start = Day::fromYmd(2025, 1, 1).value();
    const Day end = start.addingMonths(kMonths - 1);

    std::vector<double> times;
    QImage image;
    for (int run = 0; run <= renders; ++run) {
        const auto begin = std::chrono::steady_clock::now();
        LineGraph graph;
        graph.setLegend(legend);
        graph.setLegendColors(colors);
        graph.setHorizontalMinimum(start, end);
        graph.setLines(lines);
        image = graph.graphOfSize(QSizeF(1600, 1000));
        const auto stop = std::chrono::steady_clock::now();
        if (run > 0) times.push_back(milliseconds(stop - begin)); // the first run warms the font caches
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("50-year monthly line graph, %d series of %d points, 1600x1000, %d renders\n", kSeries,
                kMonths, renders);
    std::printf("  into an image: best %.2f ms, median %.2f ms, slowest %.2f ms\n", times.front(), median,
                times.back());
    std::printf("  goal: median under %.0f ms (one frame): %s\n", kGoalMs,
                median < kGoalMs ? "met" : "MISSED");

    // The same graph redrawn on screen, where every drawing also rebuilds 12,020 hover areas.
    LineGraph shown;
    shown.setLegend(legend);
    shown.setLegendColors(colors);
    shown.setHorizontalMinimum(start, end);
    shown.setLines(lines);
    HoverTarget target;
    QImage screen(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> redraws;
    for (int run = 0; run <= renders; ++run) {
        screen.fill(Qt::transparent);
        QPainter painter(&screen);
        const auto begin = std::chrono::steady_clock::now();
        shown.drawInBounds(QRectF(0, 0, 1600, 1000), QRectF(0, 0, 1600, 1000), painter, &target);
        const auto stop = std::chrono::steady_clock::now();
        if (run > 0) redraws.push_back(milliseconds(stop - begin));
    }
    std::sort(redraws.begin(), redraws.end());
    std::printf("  redrawn with hover areas (%zu): best %.2f ms, median %.2f ms (no goal set)\n",
                target.areas.size(), redraws.front(), redraws[redraws.size() / 2]);
    if (argc > 2) image.save(QString::fromLocal8Bit(argv[2]), "PNG");
    return 0;
}
