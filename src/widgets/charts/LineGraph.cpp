#include "widgets/charts/LineGraph.h"

#include <algorithm>

#include <QLineF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include "model/ColorHelpers.h"
#include "widgets/YUpGeometry.h"
#include "widgets/charts/ChartGeometry.h"

namespace vz {

namespace {

constexpr double kLineWidth = 2.5;
constexpr double kMarkerSize = 10.0;

class SavedState {
public:
    explicit SavedState(QPainter& painter) : painter_(painter) { painter_.save(); }
    ~SavedState() { painter_.restore(); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    QPainter& painter_;
};

QRectF squareAround(const QPointF& center, double side) {
    return {center.x() - side / 2, center.y() - side / 2, side, side};
}

// The shadow as a fainter copy of the shape under it, a point wider for a soft edge (no blur pass).
QPen shadowPen(double width, Qt::PenCapStyle cap) {
    const LineShadow& shadow = LineGraph::lineShadow();
    QColor color = shadow.color;
    color.setAlphaF(color.alphaF() * 0.6f);
    return QPen(color, width + shadow.blurRadius / 2, Qt::SolidLine, cap, Qt::RoundJoin);
}

// A series' line as separate segments: the raster engine draws a wide antialiased polyline
// through its general stroker, an order of magnitude slower than the same line as segments.
// Square caps overlap at the joints so the opaque line shows no notch there; the translucent
// shadow uses flat caps so the overlaps do not darken it.
void drawSegments(QPainter& painter, const QPolygonF& points, const QPointF& offset,
                  std::vector<QLineF>& segments) {
    segments.clear();
    segments.reserve(static_cast<std::size_t>(points.size()));
    for (qsizetype i = 1; i < points.size(); ++i)
        segments.emplace_back(points[i - 1] + offset, points[i] + offset);
    painter.drawLines(segments.data(), static_cast<int>(segments.size()));
}

} // namespace

LineGraph::LineGraph() = default;

const LineShadow& LineGraph::lineShadow() {
    thread_local const LineShadow shadow{QPointF(2, -2), 2.0, QColor::fromRgbF(0, 0, 0, 0.5f)};
    return shadow;
}

void LineGraph::setLines(std::vector<GraphSeries> lines) {
    lines_ = std::move(lines);
    maxPoints_ = 0;
    std::optional<Decimal> smallest;
    Decimal largest = Decimal::zero();
    for (const GraphSeries& series : lines_) {
        maxPoints_ = std::max<std::uint64_t>(maxPoints_, series.size());
        for (const std::optional<Decimal>& value : series) {
            if (!value) continue;
            if (!smallest || *value < *smallest) smallest = *value;
            if (*value > largest) largest = *value;
        }
    }
    // Without any value the range is set from (0, 0), which gives -1 .. 1.
    setVerticalMinimum(smallest.value_or(Decimal::zero()), smallest ? largest : Decimal::zero());
}

double LineGraph::slotStep(double width) const {
    return maxPoints_ <= 1 ? 0.0 : width / static_cast<double>(maxPoints_ - 1);
}

QRectF LineGraph::labelDotRectAtPoint(const QPointF& point) {
    return squareAround(point, kMarkerSize);
}

QRectF LineGraph::textRectForLabel(const QString& text, const QPointF& point, const QRectF& plot) {
    return chart::textRectForLabel(textSize(text, labelFont()), point, plot);
}

void LineGraph::graphSpecificCallbackInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) {
    drawGraphLinesInBounds(plot, painter, target);
    if (!label_.isNull()) drawHoverLabel(plot, painter);
}

void LineGraph::drawGraphLinesInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) {
    if (lines_.empty()) return;
    SavedState state(painter);
    painter.setClipRect(plot, Qt::IntersectClip);
    // The areas of an earlier drawing (or an earlier graph) go first, interactive or not.
    const bool keepsAreas = target != nullptr && target->acceptsHoverAreas();
    if (keepsAreas) target->removeAllHoverAreas();
    const bool hover = keepsAreas && isInteractive();

    const double step = slotStep(plot.width());
    const double minimum = yMinValue();
    const double range = yMaxValue() - minimum;
    const double scale = range > 0 ? plot.height() / range : 0.0;
    const LineShadow& shadow = lineShadow();

    QPolygonF points;
    std::vector<QLineF> segments;
    for (std::size_t s = 0; s < lines_.size(); ++s) {
        const GraphSeries& series = lines_[s];
        const QColor color = colorAtIndex(static_cast<qsizetype>(s));
        const bool single = series.size() == 1;
        points.clear();
        points.reserve(static_cast<qsizetype>(series.size()));
        for (std::size_t k = 0; k < series.size(); ++k) {
            if (!series[k]) continue; // an empty slot: the line runs on to the next value
            const double x = single ? plot.x() + plot.width() / 2 : plot.x() + static_cast<double>(k) * step;
            const double y = plot.y() + (series[k]->toDouble() - minimum) * scale;
            points << QPointF(x, y);
            if (hover) {
                const double fraction = plot.width() > 0 ? (x - plot.x()) / plot.width() : 0.0;
                const Day date = chart::dateAtPoint(fraction, startDay(), endDay());
                const GraphPoint point{QString(), QPointF(x, y), color, plot, date, *series[k]};
                target->addHoverArea(squareAround(QPointF(x, y), kMarkerSize), point);
            }
        }
        if (points.isEmpty()) continue;
        SavedState lineState(painter);
        painter.setBrush(Qt::NoBrush);
        if (single) {
            const QRectF dot = squareAround(points.first(), 2.0);
            painter.setPen(shadowPen(kLineWidth, Qt::RoundCap));
            painter.drawEllipse(dot.translated(shadow.offset));
            painter.setPen(QPen(color, kLineWidth));
            painter.drawEllipse(dot);
        } else {
            // The shadow without antialiasing: at its faint alpha the steps do not show, and
            // it costs a third of an antialiased one.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(shadowPen(kLineWidth, Qt::FlatCap));
            drawSegments(painter, points, shadow.offset, segments);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(color, kLineWidth, Qt::SolidLine, Qt::SquareCap));
            drawSegments(painter, points, QPointF(), segments);
        }
    }
}

void LineGraph::drawHoverLabel(const QRectF& plot, QPainter& painter) const {
    SavedState state(painter);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(labelDotRectAtPoint(labelPoint_));
    ring.addEllipse(squareAround(labelPoint_, kMarkerSize / 2));
    painter.fillPath(ring, labelColor_);

    const QRectF box = textRectForLabel(label_, labelPoint_, plot);
    const LineShadow& shadow = lineShadow();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(shadowPen(1.0, Qt::SquareCap));
    painter.drawPath(ring.translated(shadow.offset));
    painter.drawRect(box.translated(shadow.offset));
    painter.setPen(QPen(Qt::black, 1.0));
    painter.drawPath(ring);
    painter.drawRect(box);

    painter.fillRect(box, QColor::fromRgbF(1, 1, 1, 0.8f));
    drawYUpText(painter, label_, labelFont(), Qt::black, box.topLeft());
}

void LineGraph::mouseEntered(const GraphMouseEvent& event, GraphTarget* target) {
    if (event.hoverArea == nullptr) return;
    lastUserData_ = *event.hoverArea;
    lastUserData_->label = event.hoverArea->labelText();
    label_ = lastUserData_->label;
    labelColor_ = event.hoverArea->labelColor;
    labelPoint_ = event.hoverArea->labelPoint;
    if (target != nullptr) target->setNeedsDisplay();
}

void LineGraph::mouseExited(const GraphMouseEvent&, GraphTarget* target) {
    label_ = QString();
    if (target != nullptr) target->setNeedsDisplay();
}

void LineGraph::mouseUp(const GraphMouseEvent& event, GraphTarget* target) {
    const bool endsDrag = draggingLegend();
    Graph::mouseDown(event, target); // the press rule, applied to the release point
    const bool inLegend = draggingLegend();
    Graph::mouseUp(event, target);
    if (endsDrag || inLegend || !lastUserData_ || delegate() == nullptr) return;
    delegate()->mouseUp(event, target, *lastUserData_);
}

// --- Area graph ---

AreaGraph::AreaGraph() {
    setIsInteractive(false);
}

std::vector<GraphSeries> AreaGraph::areaLinesFromLines(const std::vector<GraphSeries>& lines,
                                                       QStringList& legend, QList<QColor>& legendColors) {
    std::vector<GraphSeries> kept;
    std::vector<qsizetype> dropped;
    std::optional<std::size_t> base; // index in `kept` of the last kept series with elements
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const GraphSeries& series = lines[i];
        if (series.empty()) {
            if (static_cast<qsizetype>(i) < legend.size()) {
                dropped.push_back(static_cast<qsizetype>(i));
            } else {
                kept.push_back(series); // kept, but never the base of a running total
            }
            continue;
        }
        GraphSeries total;
        total.reserve(series.size());
        for (std::size_t k = 0; k < series.size(); ++k) {
            Decimal sum = series[k].value_or(Decimal::zero());
            if (base && k < kept[*base].size()) sum += kept[*base][k].value_or(Decimal::zero());
            total.emplace_back(sum);
        }
        kept.push_back(std::move(total));
        base = kept.size() - 1;
    }
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        if (*it < legend.size()) legend.removeAt(*it);
        if (*it < legendColors.size()) legendColors.removeAt(*it);
    }
    return kept;
}

void AreaGraph::drawInBounds(const QRectF& bounds, const QRectF& dirtyRect, QPainter& painter,
                             GraphTarget* target) {
    if (!extractedAreaLines_) {
        extractedAreaLines_ = true;
        QStringList entries = legend();
        QList<QColor> colors = legendColors();
        std::vector<GraphSeries> bands = areaLinesFromLines(lines_, entries, colors);
        setLegend(entries);
        setLegendColors(colors);
        setLines(std::move(bands));
        // The bands rise from 0 at the bottom edge; the value labels start there too.
        if (yMin() > Decimal::zero()) setVerticalMinimum(Decimal::zero(), yMax());
    }
    LineGraph::drawInBounds(bounds, dirtyRect, painter, target);
}

void AreaGraph::drawGraphLinesInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) {
    // Hover areas an earlier graph left on the view would show that graph's labels.
    if (target != nullptr && target->acceptsHoverAreas()) target->removeAllHoverAreas();
    if (lines_.empty()) return;
    std::size_t longest = 0;
    double top = 0.0;
    for (const GraphSeries& series : lines_) {
        longest = std::max(longest, series.size());
        for (const std::optional<Decimal>& value : series) {
            if (value) top = std::max(top, value->toDouble());
        }
    }
    if (top <= 0.0) return; // nothing above 0: the bands have no scale
    const double step = longest <= 1 ? 0.0 : plot.width() / static_cast<double>(longest - 1);
    const double scale = plot.height() / top;

    {
        SavedState state(painter);
        painter.setPen(Qt::NoPen);
        QPolygonF previous;
        for (std::size_t s = 0; s < lines_.size(); ++s) {
            const GraphSeries& series = lines_[s];
            if (series.empty()) continue;
            QPolygonF line;
            line.reserve(static_cast<qsizetype>(series.size()));
            for (std::size_t k = 0; k < series.size(); ++k) {
                const double v = series[k].value_or(Decimal::zero()).toDouble();
                line << QPointF(plot.x() + static_cast<double>(k) * step, plot.y() + v * scale);
            }
            QPolygonF band = line;
            if (previous.isEmpty()) {
                band << QPointF(line.last().x(), plot.y()) << QPointF(plot.x(), plot.y());
            } else {
                for (auto it = previous.rbegin(); it != previous.rend(); ++it)
                    band << *it;
            }
            const QColor color = colorAtIndex(static_cast<qsizetype>(s));
            // Angle 90: the darkened colour at the bottom edge, the colour itself at the top.
            QLinearGradient gradient(plot.x(), plot.y(), plot.x(), plot.y() + plot.height());
            gradient.setColorAt(0, darkenBy(color, 127, 1));
            gradient.setColorAt(1, color);
            painter.setBrush(gradient);
            painter.drawPolygon(band);
            previous = std::move(line);
        }
    }
    // The grid lines again, now over the bands; their labels lie outside the plot and are clipped.
    SavedState state(painter);
    painter.setClipRect(plot, Qt::IntersectClip);
    drawHorizontalLabelsInBounds(plot, painter, target);
    drawVerticalLabelsInBounds(plot, painter, target);
}

} // namespace vz
