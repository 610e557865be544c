#pragma once
// Line graphs: one or more series of amounts drawn as lines over the date axis, slot k of every
// series at the fraction k / (maxPoints - 1) of the date range. On screen each data point gets a
// hover area: entering it shows a ring marker and a "value on date" text, and a click reports the
// point to the graph's delegate. AreaGraph stacks its series into cumulative coloured bands.

#include <cstdint>
#include <optional>
#include <vector>

#include "widgets/charts/Graph.h"

namespace vz {

// One series: an amount per slot, or none where the slot has no value.
using GraphSeries = std::vector<std::optional<Decimal>>;

// The shadow under every line: offset (2, -2), blur radius 2, black at alpha 0.5.
struct LineShadow {
    QPointF offset;
    double blurRadius = 0;
    QColor color;
};

class LineGraph : public Graph {
public:
    LineGraph();

    // Stores the series and sets the value range to their smallest value .. the larger of 0 and
    // their largest value (-1 .. 1 without any value). The date range is left alone.
    void setLines(std::vector<GraphSeries> lines);
    const std::vector<GraphSeries>& lines() const { return lines_; }
    std::uint64_t maxPoints() const { return maxPoints_; }

    void graphSpecificCallbackInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) override;
    // Draws the series and, on a target that keeps them, rebuilds the hover areas.
    virtual void drawGraphLinesInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);

    // The 10 x 10 marker square centred on `point`.
    static QRectF labelDotRectAtPoint(const QPointF& point);
    static QRectF textRectForLabel(const QString& text, const QPointF& point, const QRectF& plot);
    static const LineShadow& lineShadow();

    void mouseEntered(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseExited(const GraphMouseEvent& event, GraphTarget* target) override;
    // Reports the point last entered to the delegate, unless the release is inside the legend or
    // ends a legend drag.
    void mouseUp(const GraphMouseEvent& event, GraphTarget* target) override;

    const QString& label() const { return label_; }
    QPointF labelPoint() const { return labelPoint_; }
    QColor labelColor() const { return labelColor_; }
    const std::optional<GraphPoint>& lastUserData() const { return lastUserData_; }

protected:
    // Slot step for `width`: 0 with one slot or none.
    double slotStep(double width) const;
    void drawHoverLabel(const QRectF& plot, QPainter& painter) const;

    std::vector<GraphSeries> lines_;

private:
    std::uint64_t maxPoints_ = 0;
    QPointF labelPoint_;
    QString label_;
    QColor labelColor_;
    std::optional<GraphPoint> lastUserData_;
};

class AreaGraph : public LineGraph {
public:
    AreaGraph();

    // At the first drawing only, turns the series into cumulative bands.
    void drawInBounds(const QRectF& bounds, const QRectF& dirtyRect, QPainter& painter,
                      GraphTarget* target) override;
    using Graph::drawInBounds;
    void drawGraphLinesInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) override;

    // The running totals of the series, as new lists: each series plus the last non-empty one
    // before it (a missing value counts as 0). Empty series with a legend entry are dropped and
    // so are their legend entries and colours.
    static std::vector<GraphSeries> areaLinesFromLines(const std::vector<GraphSeries>& lines,
                                                       QStringList& legend, QList<QColor>& legendColors);

    bool extractedAreaLines() const { return extractedAreaLines_; }

private:
    bool extractedAreaLines_ = false;
};

} // namespace vz
