/*
 * Lays out and paints a chart's frame and moves its legend with the mouse, all in y-up points. The
 * range setters store an axis range and build that axis's label texts from tickMarks_ at once, so
 * a new tick count shows after the range is set again. Each drawing measures those texts, derives
 * the plot rectangle from them and hands it to every drawing step. Drawing also leaves
 * lastPlotRect_ and legendRect_ behind, and the mouse handlers work from these, so a drag relies
 * on an earlier drawing.
 */
#include "widgets/charts/Graph.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPen>

#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "widgets/YUpGeometry.h"
#include "widgets/charts/ChartGeometry.h"

namespace vz {

namespace {

// Light gray of the grid lines: white 2/3.
QColor gridColor() {
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}

// The label fonts: the application's font at 11 pixels, which measures like the 10-point system
// font the layout was made for (13 points high), scaling with the painter on any device.
QFont makeLabelFont(bool bold) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

// Entry i is the unturned box of text i. The height is the font's line height, so it is the same
// for every text, an empty one included; only the width varies.
std::vector<QSizeF> textSizes(const QStringList& texts, const QFont& font) {
    const QFontMetricsF metrics(font);
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts)
        sizes.emplace_back(metrics.horizontalAdvance(text), metrics.height());
    return sizes;
}

// Saves the painter's state for a scope.
class SavedState {
public:
    explicit SavedState(QPainter& painter) : painter_(painter) { painter_.save(); }
    // Undoes pen, brush, render hint, clip and transform changes on every way out of the scope.
    // Copying is deleted because a copy would restore a second time for one save.
    ~SavedState() { painter_.restore(); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    QPainter& painter_;
};

// The flat cap ends the stroke exactly at the two points; a square cap would lengthen it by half
// the pen width and eat into the gap left for text. The painter keeps the new pen afterwards.
void strokeLine(QPainter& painter, const QPointF& from, const QPointF& to, const QColor& color,
                double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(from, to);
}

// The brush is cleared because drawRect() fills with the current one, and the legend code calls
// this with its shadow brush still set.
void strokeRect(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.setPen(QPen(color, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
}

} // namespace

// A label that is empty but not null counts as set and is returned as it is. Formatted text is not
// stored, so each call formats again. Both values go into one arg() call, so a percent sign in the
// amount cannot be taken for a placeholder.
QString GraphPoint::labelText() const {
    if (!label.isNull()) return label;
    return QStringLiteral("%1 on %2").arg(formatCurrency(value), dateFormatter().stringFromDate(date));
}

// Equal gradient ends give a flat background until setBackground() is called. The angles go
// through their setters so that the anchors follow: 0 degrees gives anchor 10, 20 degrees gives 6.
Graph::Graph() : background_{QColor::fromRgbF(220.0f / 255, 228.0f / 255, 235.0f / 255), {}} {
    background_.to = background_.from;
    setHorizontalLabelAngle(0);
    setVerticalLabelAngle(20);
}

Graph::~Graph() = default;

// The anchor carries chart::anchor bits: 10 contains kCentred (8), 18 contains kFlush (16). Each
// call overwrites the anchor, so a custom one has to be set after the angle. The comparison is
// exact: 360 counts as turned.
void Graph::setHorizontalLabelAngle(double degrees) {
    horizontalLabelAngle_ = degrees;
    horizontalLabelAnchor_ = degrees == 0.0 ? 10 : 18;
}

// Here 90 degrees is the plain case, with kCentred (8) in 10; any other angle gets kOffsetBySide
// (4) in 6. As with the value labels, this replaces an anchor set earlier.
void Graph::setVerticalLabelAngle(double degrees) {
    verticalLabelAngle_ = degrees;
    verticalLabelAnchor_ = degrees == 90.0 ? 10 : 6;
}

// Built on the first call in each thread, so worker threads share no font object. A thread that
// already has its font does not follow a later change of the application font.
QFont Graph::labelFont() {
    thread_local const QFont font = makeLabelFont(false);
    return font;
}

QFont Graph::boldLabelFont() {
    thread_local const QFont font = makeLabelFont(true);
    return font;
}

QSizeF Graph::textSize(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// Turned labels are bold. Measuring and drawing both ask this method, which keeps the margins in
// step with the painted text.
QFont Graph::horizontalLabelFont() const {
    return horizontalLabelAngle_ == 0.0 ? labelFont() : boldLabelFont();
}

QFont Graph::verticalLabelFont() const {
    return verticalLabelAngle_ == 90.0 ? labelFont() : boldLabelFont();
}

double Graph::maximumLabelLengthOf(const QStringList& texts, double degrees, bool adjacent,
                                   const QFont& font) {
    return chart::maximumLabelLengthOf(textSizes(texts, font), degrees, adjacent);
}

// At angle 0 the result is the longer side of the largest box: for a text of 40 by 13, 40 * cos 0
// + 13 * sin 0 = 40.
double Graph::maximumLabelWidthOf(const QStringList& texts) {
    return maximumLabelLengthOf(texts, 0.0, true, labelFont());
}

// This is the height of labels standing upright, so it is governed by text length, not line
// height: 40 by 13 gives 40 * sin 90 + 13 * cos 90 = 40.
double Graph::maximumLabelHeightOf(const QStringList& texts) {
    return maximumLabelLengthOf(texts, 90.0, false, labelFont());
}

QColor Graph::colorAtIndex(qsizetype index) const {
    return index >= 0 && index < legendColors_.size() ? legendColors_[index] : QColor(Qt::black);
}

// --- Ranges and labels ---

QStringList Graph::labelsArrayStartingAt(const Decimal& minimum, const Decimal& maximum,
                                         std::uint64_t tickCount) const {
    QStringList labels;
    for (const Decimal& value : chart::valueTicks(minimum, maximum, tickCount))
        labels << formatCurrency(value);
    return labels;
}

QStringList Graph::labelsArrayStartingAt(const Decimal& minimum, const Decimal& maximum) const {
    return labelsArrayStartingAt(minimum, maximum, tickMarks_);
}

// A short range can yield fewer texts than tickCount, since there is at most one tick per whole
// day. Grid spacing therefore has to use the size of the list, not the tick count.
QStringList Graph::labelsArrayWithStartDate(const Day& start, const Day& end, std::uint64_t tickCount) const {
    const DateFormatter& formatter = dateFormatter();
    QStringList labels;
    for (const Day& day : chart::dateTicks(start, end, tickCount))
        labels << formatter.stringFromDate(day);
    return labels;
}

QStringList Graph::labelsArrayWithStartDate(const Day& start, const Day& end) const {
    return labelsArrayWithStartDate(start, end, tickMarks_);
}

void Graph::setHorizontalMinimum(const Day& start, const Day& end) {
    // An empty range would put every date at fraction 0. Widening it by a day on both sides puts
    // the start at 1/2, in the middle of the axis.
    if (end.daysSince(start) == 0) {
        xMin_ = start.addingDays(-1);
        xMax_ = start.addingDays(1);
    } else {
        xMin_ = start;
        xMax_ = end;
    }
    verticalLines_ = labelsArrayWithStartDate(*xMin_, *xMax_);
}

void Graph::setVerticalMinimum(const Decimal& minimum, const Decimal& maximum) {
    // The fallback uses the minimum alone: 5..5 and 5..3 both become 4..6, with 5 halfway up.
    if (maximum > minimum) {
        yMin_ = minimum;
        yMax_ = maximum;
    } else {
        yMin_ = minimum - Decimal(1);
        yMax_ = minimum + Decimal(1);
    }
    horizontalLines_ = labelsArrayStartingAt(yMin_, yMax_);
}

// Keeps the place as a fraction, not the date, so a later setHorizontalMinimum() does not move the
// line; call this again with the new range.
void Graph::addTodayLabel(const QString& text, const Day& date, const Day& start, const Day& end) {
    todayLabel_ = text;
    todayLineLocation_ = chart::locationForLineAtDate(date, start, end);
}

// As with the today line, the stored fraction is fixed at the time of the call and does not follow
// later range changes.
void Graph::addOriginLabel(const QString& text, const Decimal& value, const Decimal& minimum,
                           const Decimal& maximum) {
    originLabel_ = text;
    originLineLocation_ =
        chart::locationForLineAtPoint(value.toDouble(), minimum.toDouble(), maximum.toDouble());
}

// --- Layout ---

QRectF Graph::plotRectInBounds(const QRectF& bounds) const {
    // Each label list is measured in the font it is drawn in, so the margins hold the labels.
    const QFont valueFont = horizontalLabelFont();
    const QFont dateFont = verticalLabelFont();
    const double valueWidth = maximumLabelLengthOf(horizontalLines_, horizontalLabelAngle_, true, valueFont);
    // The bottom margin needs the height of the turned box, hence adjacent = false. At 20 degrees
    // a text of 60 by 13 needs 60 * sin 20 + 13 * cos 20, about 32.7 points.
    const double dateHeight = maximumLabelLengthOf(verticalLines_, verticalLabelAngle_, false, dateFont);
    const double firstDateWidth =
        verticalLines_.isEmpty()
            ? 0.0
            : maximumLabelLengthOf(QStringList{verticalLines_.first()}, verticalLabelAngle_, true, dateFont);
    const double firstValueHeight = horizontalLines_.isEmpty()
                                        ? 0.0
                                        : maximumLabelLengthOf(QStringList{horizontalLines_.first()},
                                                               horizontalLabelAngle_, false, valueFont);
    // Only the size of the bounds is passed on, so the plot is placed as if they began at (0, 0).
    return chart::plotRect(bounds.size(), valueWidth, dateHeight, firstDateWidth, firstValueHeight);
}

// Besides storing the rectangle, this can change legendOffset_, which placeLegend() takes by
// reference and cuts back to the part that took effect. In the top right corner, 5 points from the
// edge, an offset of (20, 0) ends as (5, 0).
QRectF Graph::recalculateLegendRectInBounds(const QRectF& area, std::uint64_t cornerCode) {
    if (legend_.isEmpty()) {
        legendRect_ = QRectF();
        return legendRect_;
    }
    // Entries are laid out in whole points: each one's height rounded up, here and when drawn,
    // so the box always holds its last entry.
    std::vector<QSizeF> sizes = textSizes(legend_, labelFont());
    for (QSizeF& size : sizes)
        size.setHeight(std::ceil(size.height()));
    legendRect_ = chart::placeLegend(chart::legendSize(sizes), area, cornerCode, legendOffset_);
    return legendRect_;
}

std::vector<Graph::PlacedLabel> Graph::placedValueLabels(const QRectF& plot) const {
    const auto sizes = textSizes(horizontalLines_, horizontalLabelFont());
    // The step comes from the full list, so thinning out labels does not move the rest. With 10
    // entries on 180 points it is 180 / 9 = 20, and entry 3 lies 60 above the bottom.
    const double step = chart::deltaAlongAxis(plot.height(), sizes.size());
    std::vector<PlacedLabel> placed;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The setter keeps the divisor at 1 or more, so the modulo cannot divide by zero. With 3
        // and ten entries, labels 0, 3, 6 and 9 remain.
        if (i > 0 && i % horizontalLabelsEvery_ != 0) continue; // every line, but only every n-th label
        const double y = plot.y() + static_cast<double>(i) * step;
        placed.push_back({static_cast<qsizetype>(i), sizes[i],
                          chart::valueLabelCorner(i, sizes.size(), sizes[i], horizontalLabelAngle_,
                                                  horizontalLabelAnchor_, plot, y)});
    }
    return placed;
}

// The counterpart along the x axis: index 0 is the left edge, and the stored index still refers to
// verticalLines_ when labels are skipped.
std::vector<Graph::PlacedLabel> Graph::placedDateLabels(const QRectF& plot) const {
    const auto sizes = textSizes(verticalLines_, verticalLabelFont());
    const double step = chart::deltaAlongAxis(plot.width(), sizes.size());
    std::vector<PlacedLabel> placed;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0 && i % verticalLabelsEvery_ != 0) continue;
        const double x = plot.x() + static_cast<double>(i) * step;
        placed.push_back({static_cast<qsizetype>(i), sizes[i],
                          chart::dateLabelCorner(i, sizes.size(), sizes[i], verticalLabelAngle_,
                                                 verticalLabelAnchor_, plot, x)});
    }
    return placed;
}

// Takes positions from the same placement methods as the drawing steps, so the boxes match the
// painted labels. It stores nothing, so it can be called without disturbing the drag geometry.
std::vector<QRectF> Graph::labelBoxesInBounds(const QRectF& bounds) const {
    const QRectF plot = plotRectInBounds(bounds);
    std::vector<QRectF> boxes;
    for (const PlacedLabel& label : placedValueLabels(plot)) {
        boxes.push_back(chart::turnedTextBounds(label.corner, label.size, horizontalLabelAngle_));
    }
    for (const PlacedLabel& label : placedDateLabels(plot)) {
        boxes.push_back(chart::turnedTextBounds(label.corner, label.size, verticalLabelAngle_));
    }
    return boxes;
}

// --- Drawing ---

QImage Graph::graphOfSize(const QSizeF& size, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounding up keeps a partly covered last pixel: 100.5 points at ratio 1.5 are 150.75, so 151
    // pixels. At least one pixel is needed, because a painter cannot begin on a null image.
    const int width = std::max(1, static_cast<int>(std::ceil(size.width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::ceil(size.height() * ratio)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is created, so that the painter works in points, not device pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, and the drawing does not cover the margins.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF bounds(0, 0, size.width(), size.height());
    drawInBounds(bounds, bounds, painter, nullptr);
    return image;
}

void Graph::drawInBounds(const QRectF& bounds, QPainter& painter) {
    drawInBounds(bounds, bounds, painter, nullptr);
}

void Graph::drawInBounds(const QRectF& bounds, const QRectF& dirtyRect, QPainter& painter,
                         GraphTarget* target) {
    SavedState state(painter);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Combined with the existing transform, so a scale or shift set by the caller, such as a
    // printer's, still applies.
    painter.setTransform(yUpTransform(bounds.height()), true);
    // Comes after the transform because dirtyRect is y-up. An existing clip is narrowed, not
    // replaced, so the graph cannot paint outside the area its caller allowed.
    painter.setClipRect(dirtyRect, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);

    const QRectF plot = plotRectInBounds(bounds);
    // Mouse dragging places the legend in this rectangle, so it has to be the one used for
    // painting.
    lastPlotRect_ = plot;
    // The order is the stacking order: the background would cover anything painted before it, the
    // frame goes over the ends of grid lines and series, and the legend lies on top.
    drawBackgroundInBounds(plot, painter, target);
    drawHorizontalLabelsInBounds(plot, painter, target);
    drawVerticalLabelsInBounds(plot, painter, target);
    drawOriginLineInBounds(plot, painter, target);
    drawTodayLineInBounds(plot, painter, target);
    graphSpecificCallbackInBounds(plot, painter, target);
    strokeRect(painter, plot, Qt::black);
    drawLegendInBounds(plot, painter, target);
}

void Graph::drawBackgroundInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    // Angle 270: from the top edge down to the bottom edge.
    QLinearGradient gradient(plot.x(), plot.y() + plot.height(), plot.x(), plot.y());
    gradient.setColorAt(0, background_.from);
    gradient.setColorAt(1, background_.to);
    painter.fillRect(plot, gradient);
}

void Graph::drawLabel(QPainter& painter, const QString& text, const QFont& font, const QPointF& corner,
                      double degrees) const {
    drawYUpText(painter, text, font, Qt::black, corner, degrees);
}

void Graph::drawHorizontalLabelsInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    const auto n = horizontalLines_.size();
    const double step = chart::deltaAlongAxis(plot.height(), static_cast<std::size_t>(n));
    for (qsizetype i = 1; i + 1 < n; ++i) { // the first and last lines are the plot's edges
        const double y = plot.y() + static_cast<double>(i) * step;
        strokeLine(painter, {plot.x(), y}, {plot.x() + plot.width(), y}, gridColor(), 1.0);
    }
    const QFont font = horizontalLabelFont();
    for (const PlacedLabel& label : placedValueLabels(plot)) {
        drawLabel(painter, horizontalLines_[label.index], font, label.corner, horizontalLabelAngle_);
    }
}

void Graph::drawVerticalLabelsInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    const auto n = verticalLines_.size();
    const double step = chart::deltaAlongAxis(plot.width(), static_cast<std::size_t>(n));
    // Again inner lines only; the outer two coincide with the frame that is stroked later.
    for (qsizetype i = 1; i + 1 < n; ++i) {
        const double x = plot.x() + static_cast<double>(i) * step;
        strokeLine(painter, {x, plot.y()}, {x, plot.y() + plot.height()}, gridColor(), 1.0);
    }
    const QFont font = verticalLabelFont();
    for (const PlacedLabel& label : placedDateLabels(plot)) {
        drawLabel(painter, verticalLines_[label.index], font, label.corner, verticalLabelAngle_);
    }
}

void Graph::drawOriginLineInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    if (!shouldDrawOriginLine_) return;
    const QString text = originLabel_.isNull() ? formatCurrency(Decimal::zero()) : originLabel_;
    double f = originLineLocation_;
    // A negative fraction means no place was set, so zero is located on the current value axis:
    // -50..150 gives 50 / 200 = 0.25.
    if (f < 0) f = chart::locationForLineAtPoint(0.0, yMinValue(), yMaxValue());
    // Within 2% of an edge the line would crowd the frame. This also drops a zero outside the
    // range: 10..100 gives about -0.11.
    if (f <= 0.02 || f >= 0.98) return;
    SavedState state(painter);
    const QSizeF size = textSize(text, labelFont());
    const double y = plot.y() + f * plot.height();
    // The line stops short for its text. In a plot 300 wide with a text of 40 it runs from 0 to
    // 256 and the text from 257 to 297. The text's corner is its bottom left, so half its height
    // is subtracted to centre it on the line.
    strokeLine(painter, {plot.x(), y}, {plot.x() + plot.width() - size.width() - 4, y}, Qt::black, 2.0);
    drawLabel(painter, text, labelFont(), {plot.x() + plot.width() - size.width() - 3, y - size.height() / 2},
              0.0);
}

void Graph::drawTodayLineInBounds(const QRectF& plot, QPainter& painter, GraphTarget*) {
    if (!shouldDrawTodayLine_) return;
    const Day today = todayAtMidnight();
    const QString text = todayLabel_.isNull() ? dateFormatter().stringFromDate(today) : todayLabel_;
    double f = todayLineLocation_;
    // Without a set place, today is located in the date range at every drawing, so the line moves
    // on as days pass.
    if (f < 0) f = chart::locationForLineAtDate(today, startDay(), endDay());
    if (f <= 0.02 || f >= 0.98) return;
    SavedState state(painter);
    const QSizeF size = textSize(text, labelFont());
    const double x = plot.x() + f * plot.width();
    QPen pen(Qt::black, 2.0, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({10.0 / 2.0, 5.0 / 2.0}); // Qt counts dashes in pen widths
    pen.setDashOffset(0);
    painter.setPen(pen);
    // Keeps the edges of the dashes sharp; the saved state brings antialiasing back for the steps
    // that follow.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The line starts above its text: a text 50 long, turned upright, covers 3 to 53 from the
    // bottom, and the dashes begin at 54. Turning by 90 degrees puts the box to the left of its
    // corner, so the corner lies half a text height right of the line.
    painter.drawLine(QPointF(x, plot.y() + size.width() + 4), QPointF(x, plot.y() + plot.height()));
    // The text reads upward along the line, centred on it.
    drawLabel(painter, text, labelFont(), {x + size.height() / 2, plot.y() + 3}, 90.0);
}

void Graph::graphSpecificCallbackInBounds(const QRectF&, QPainter&, GraphTarget*) {}

void Graph::drawLegendInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target) {
    drawLegendInBounds(plot, legendCorner_, painter, target);
}

void Graph::drawLegendInBounds(const QRectF& plot, std::uint64_t cornerCode, QPainter& painter,
                               GraphTarget*) {
    if (legend_.isEmpty()) return;
    const QRectF box = recalculateLegendRectInBounds(plot, cornerCode);
    SavedState state(painter);
    // The shadow, offset (3, -3) and softened by a wider, fainter copy.
    painter.setPen(Qt::NoPen);
    // The faint copy is one point larger on every side, so its rim stays at 0.2 while the overlap
    // reaches 1 - 0.8 * 0.65 = 0.48. In y-up coordinates -3 moves the shadow down.
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.2f));
    painter.drawRect(box.translated(3, -3).adjusted(-1, -1, 1, 1));
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f));
    painter.drawRect(box.translated(3, -3));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(box, QColor::fromRgbF(1, 1, 1, 0.8f));
    strokeRect(painter, box, Qt::black);
    strokeRect(painter, box.adjusted(3, 3, -3, -3), Qt::black);

    const QFont font = labelFont();
    // Has to be rounded as in recalculateLegendRectInBounds(), or the entries would no longer fill
    // the box measured for them.
    const double entryHeight = std::ceil(QFontMetricsF(font).height());
    const double x = std::trunc(box.x() + 5);
    // Entries run downward from the top margin. With a box from y 100 to 140 and two entries 14
    // high, top is 135, the first entry sits at 121, the next at 105, leaving the 5-point margin
    // below.
    double top = std::trunc(box.y() + box.height() - 5);
    for (qsizetype i = 0; i < legend_.size(); ++i) {
        const double y = std::trunc(top - entryHeight);
        drawYUpText(painter, legend_[i], font, colorAtIndex(i), {x, y});
        top = y - 2;
    }
}

// --- Mouse ---

void Graph::mouseEntered(const GraphMouseEvent&, GraphTarget*) {}
void Graph::mouseMoved(const GraphMouseEvent&, GraphTarget*) {}
void Graph::mouseExited(const GraphMouseEvent&, GraphTarget*) {}

void Graph::mouseDown(const GraphMouseEvent& event, GraphTarget*) {
    // Tests against the box of the latest placement, so a press before the legend has ever been
    // placed starts no drag.
    if (legendRect_.contains(event.location)) {
        lastPoint_ = event.location;
        draggingLegend_ = true;
    } else {
        draggingLegend_ = false;
    }
}

void Graph::mouseDragged(const GraphMouseEvent& event, GraphTarget* target) {
    if (!draggingLegend_) {
        if (target != nullptr) target->setNeedsDisplayInRect(QRectF());
        return;
    }
    // Placement uses the plot area of the last drawing, as drawing does, so the clamp and the
    // repainted region agree with what is on screen.
    const QRectF before = recalculateLegendRectInBounds(lastPlotRect_, legendCorner_);
    // The move is added between two placements: the first gives the old box, the second clamps the
    // new one and trims the offset.
    legendOffset_ += event.location - lastPoint_;
    const QRectF after = recalculateLegendRectInBounds(lastPlotRect_, legendCorner_);
    // Advances even when the clamp held the legend back, so each event adds just its own movement.
    lastPoint_ = event.location;
    // The union repaints both the place left and the place reached. The extra 25 points also cover
    // the shadow, which extends up to 4 points beyond the box.
    if (target != nullptr) target->setNeedsDisplayInRect(before.united(after).adjusted(-25, -25, 25, 25));
}

// Ends the drag but keeps legendOffset_, so the legend stays where it was dropped in later
// drawings.
void Graph::mouseUp(const GraphMouseEvent&, GraphTarget*) {
    draggingLegend_ = false;
}

} // namespace vz
