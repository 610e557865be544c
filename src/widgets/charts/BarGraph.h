#pragma once
// Money in and out per date as bars on the chart axes: credits rise from the zero line, debits
// hang below it, several items of one date stacked in their own colours (green and red when the
// legend has a single entry). Over ranges longer than a year each bar is as wide as its month.
// The caller sets the date range, a value range that covers the stacked totals and the legend.

#include <map>
#include <vector>

#include "widgets/charts/Graph.h"

namespace vz {

struct BarItem {
    Decimal amount;
    QColor color;
};

// The bars of one date: credits drawn upward, debits downward, each in list order.
struct BarEntry {
    std::vector<BarItem> credits;
    std::vector<BarItem> debits;
};

class BarGraph : public Graph {
public:
    // Bars by the date of their left edge, drawn in date order.
    void setBars(std::map<Day, BarEntry> bars) { bars_ = std::move(bars); }
    const std::map<Day, BarEntry>& bars() const { return bars_; }

    void graphSpecificCallbackInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) override;

    // The rectangles of the bars in `plot` (y-up) with their colours, in drawing order.
    struct Bar {
        QRectF rect;
        QColor color;
        bool credit = true;
    };
    std::vector<Bar> barsInBounds(const QRectF& plot) const;

private:
    std::map<Day, BarEntry> bars_;
};

} // namespace vz
