#pragma once
// The arithmetic of the chart frame as plain functions over values, so it is testable without a
// window or a font: where a value or a date lies along an axis, which values and dates get
// labels, where each label's box goes, the plot area inside the label margins, and the legend's
// size and placement. All geometry is y-up, in points (widgets/YUpGeometry.h paints it).
// Amounts stay Decimal until they become pixel positions; tick values are Decimal so that the
// axis labels print the amounts themselves.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz::chart {

// (value - minimum) / (maximum - minimum); 0 for an empty range.
double locationForLineAtPoint(double value, double minimum, double maximum);
// The date's fraction of start..end; 0 for an empty range.
double locationForLineAtDate(const Day& date, const Day& start, const Day& end);
// The day of start plus fraction * (end - start), the offset truncated toward zero to seconds.
Day dateAtPoint(double fraction, const Day& start, const Day& end);
// length / (count - 1): the distance between neighbouring grid lines; the length itself for a
// list of one entry or none.
double deltaAlongAxis(double length, std::size_t count);

// The values that get labels on a value axis: `tickMarks` of them (2 when fewer are asked for)
// evenly spaced from minimum to maximum, both ends included exactly.
std::vector<Decimal> valueTicks(const Decimal& minimum, const Decimal& maximum, std::uint64_t tickMarks);
// The days that get labels on a date axis: `tickMarks` of them (at least 2, and no more than one
// per whole day of the range) from start on, a whole number of seconds apart.
std::vector<Day> dateTicks(const Day& start, const Day& end, std::uint64_t tickMarks);

// A label box of size (w, h) turned by an angle: the long and short sides times its cosine and sine.
struct LabelDiagonals {
    double largeCos = 0, largeSin = 0, smallCos = 0, smallSin = 0;
};
LabelDiagonals labelDiagonals(const QSizeF& textSize, double degrees);
// max(w, h) times cos (adjacent) or sin of the angle.
double largeDiagonalLengthOf(const QSizeF& textSize, double degrees, bool adjacent);
// min(w, h) times cos (adjacent) or sin of the angle.
double smallDiagonalLengthOf(const QSizeF& textSize, double degrees, bool adjacent);
// The largest large(adjacent) + small(!adjacent) over the sizes: with `adjacent` the width of the
// turned label box, without it its height. 0 for no sizes.
double maximumLabelLengthOf(const std::vector<QSizeF>& textSizes, double degrees, bool adjacent);

// Bits of the label anchors.
namespace anchor {
inline constexpr std::uint64_t kOffsetBySide = 4;
inline constexpr std::uint64_t kCentred = 8;
inline constexpr std::uint64_t kFlush = 16;
} // namespace anchor

// Bottom-left corner of value label `index` of `count` (0 = bottom) for grid line `y` of the plot.
QPointF valueLabelCorner(std::size_t index, std::size_t count, const QSizeF& textSize, double degrees,
                         std::uint64_t anchorBits, const QRectF& plot, double y);
// Bottom-left corner of date label `index` of `count` (0 = left) for grid line `x` of the plot.
QPointF dateLabelCorner(std::size_t index, std::size_t count, const QSizeF& textSize, double degrees,
                        std::uint64_t anchorBits, const QRectF& plot, double x);
// Bounding box of a text box of `textSize` with its bottom-left corner at `corner`, turned by
// `degrees` counter-clockwise about that corner.
QRectF turnedTextBounds(const QPointF& corner, const QSizeF& textSize, double degrees);

// The plot area of a drawing of `bounds` (taken to start at 0, 0) inside the label margins;
// width and height never below 0.
QRectF plotRect(const QSizeF& bounds, double valueLabelWidth, double dateLabelHeight,
                double firstDateLabelWidth, double firstValueLabelHeight);

// Corner codes of the legend.
namespace corner {
inline constexpr std::uint64_t kTopLeft = 1;
inline constexpr std::uint64_t kTopRight = 2;
inline constexpr std::uint64_t kBottomRight = 4;
inline constexpr std::uint64_t kBottomLeft = 8;
} // namespace corner

// The legend box for entries of these sizes: 5 points of margin on every side, entries 2 apart,
// in whole points.
QSizeF legendSize(const std::vector<QSizeF>& entrySizes);
// The legend's place in `area`: 5 points inside the corner, moved by `offset`, then held inside
// the area's right and top edges and the drawing's origin; `offset` loses what was held back, so
// dragging back moves the legend at once.
QRectF placeLegend(const QSizeF& size, const QRectF& area, std::uint64_t cornerCode, QPointF& offset);

// The box of a hover text of `textSize` beside `point`, moved inside the plot's right and top edges.
QRectF textRectForLabel(const QSizeF& textSize, const QPointF& point, const QRectF& plot);

} // namespace vz::chart
