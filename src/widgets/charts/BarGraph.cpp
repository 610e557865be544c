/*
 * Turns dated credit and debit amounts into coloured rectangles and paints them. barsInBounds()
 * does the geometry: dates become x positions, amounts become heights by one scale, and the items
 * of a date are stacked away from the zero line. The drawing callback asks it for the bars on each
 * call and fills them with gradients.
 */
#include "widgets/charts/BarGraph.h"

#include <QLinearGradient>
#include <QPen>

#include "model/ColorHelpers.h"
#include "widgets/charts/ChartGeometry.h"

namespace vz {

std::vector<BarGraph::Bar> BarGraph::barsInBounds(const QRectF& plot) const {
    std::vector<Bar> result;
    if (bars_.empty()) return result;
    const Day start = startDay();
    const Day end = endDay();
    const auto days = static_cast<double>(end.daysSince(start));
    // A single-day range has no day distance to divide by, so its bars take the full plot width.
    const double dayWidth = days == 0 ? plot.width() : plot.width() / days;
    const double range = yMaxValue() - yMinValue();
    // An empty or reversed value range gives a scale of 0, and the zero-height tests below then
    // leave no bars.
    const double unit = range > 0 ? plot.height() / range : 0.0;
    // A negative originLineLocation() selects the computed place of value 0: for -50 to 150 that
    // is 0.25 of the height.
    const double f0 = originLineLocation() >= 0
                          ? originLineLocation()
                          : chart::locationForLineAtPoint(0.0, yMinValue(), yMaxValue());
    const double zeroY = plot.y() + f0 * plot.height();
    const bool single = legend().size() == 1;

    for (const auto& [date, entry] : bars_) {
        const double x = plot.x() + chart::locationForLineAtDate(date, start, end) * plot.width();
        const double span = days > 365 ? lastDayOfMonthForDate(date) : 1;
        const double width = span * dayWidth;
        double stacked = 0;
        for (const BarItem& item : entry.credits) {
            const double h = item.amount.toDouble() * unit;
            if (h == 0) continue;
            // A negative amount folds back over the stack: 30 then -10 at a scale of 2 fill 0 to
            // 60, then 40 to 60. normalized() makes the negative height positive.
            result.push_back({QRectF(x, zeroY + stacked, width, h).normalized(),
                              single ? QColor(Qt::green) : item.color, true});
            stacked += h;
        }
        stacked = 0;
        for (const BarItem& item : entry.debits) {
            const double h = item.amount.toDouble() * unit;
            if (h == 0) continue;
            // The rectangle starts at its lower edge, so h is subtracted too: debits of 30 and 10
            // at a scale of 2 span -60 to 0 and -80 to -60 from the zero line.
            result.push_back({QRectF(x, zeroY - h - stacked, width, h).normalized(),
                              single ? QColor(Qt::red) : item.color, false});
            stacked += h;
        }
    }
    return result;
}

void BarGraph::graphSpecificCallbackInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    const std::vector<Bar> bars = barsInBounds(plot);
    if (bars.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false); // crisp bar edges
    painter.setPen(QPen(Qt::black, 1.0));
    for (const Bar& bar : bars) {
        // The dark end of the gradient always touches the zero line: the bottom of a credit,
        // the top of a debit.
        const double bottom = bar.rect.y();
        const double top = bar.rect.y() + bar.rect.height();
        QLinearGradient gradient(bar.rect.x(), bar.credit ? bottom : top, bar.rect.x(),
                                 bar.credit ? top : bottom);
        gradient.setColorAt(0, darkenBy(bar.color, 127, 1));
        gradient.setColorAt(1, bar.color);
        painter.setBrush(gradient);
        painter.drawRect(bar.rect);
    }
    painter.restore();
}

} // namespace vz
