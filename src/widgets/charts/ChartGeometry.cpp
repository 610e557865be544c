/*
 * Computes chart layout in y-up coordinates: fractions along an axis and back to dates, tick
 * lists, the extent and corners of turned labels, the plot rectangle and the legend box. The label
 * placement functions share labelDiagonals(), which splits the sides of a turned text box into
 * cosine and sine parts. The functions keep no state; placeLegend() alone writes to an argument,
 * correcting the caller's offset.
 */
#include "widgets/charts/ChartGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz::chart {

namespace {
constexpr long long kSecondsPerDay = 86400;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}
} // namespace

// Fractions are not clamped: in 0 to 200 the value 50 gives 0.25 and 250 gives 1.25. A zero or
// non-finite range gives 0.
double locationForLineAtPoint(double value, double minimum, double maximum) {
    const double range = maximum - minimum;
    if (range == 0.0 || !std::isfinite(range)) return 0.0;
    return (value - minimum) / range;
}

double locationForLineAtDate(const Day& date, const Day& start, const Day& end) {
    const auto range = static_cast<double>(end.daysSince(start));
    if (range == 0.0) return 0.0;
    return static_cast<double>(date.daysSince(start)) / range;
}

// Goes through seconds, so a part of a day counts toward the earlier date. Over 10 days, 0.25 is
// 216000 seconds and gives day 2; -0.05 is -43200 seconds and gives day -1, where plain integer
// division would give 0.
Day dateAtPoint(double fraction, const Day& start, const Day& end) {
    const double seconds = fraction * static_cast<double>(end.daysSince(start) * kSecondsPerDay);
    if (!std::isfinite(seconds)) return start;
    const auto offset = static_cast<long long>(std::trunc(seconds));
    // Whole days of the offset, rounded down so that a negative offset lands on the day before.
    const long long days =
        offset >= 0 ? offset / kSecondsPerDay : -((-offset + kSecondsPerDay - 1) / kSecondsPerDay);
    return start.addingDays(days);
}

// A number of marks encloses one gap fewer: a length of 300 with 4 marks gives 100. With one mark
// or none, the whole length is returned and no division by zero arises.
double deltaAlongAxis(double length, std::size_t count) {
    if (count <= 1) return length;
    return length / static_cast<double>(count - 1);
}

std::vector<Decimal> valueTicks(const Decimal& minimum, const Decimal& maximum, std::uint64_t tickMarks) {
    const std::uint64_t n = tickMarks < 2 ? 2 : tickMarks;
    const Decimal range = maximum - minimum;
    const Decimal intervals(static_cast<unsigned long long>(n - 1));
    std::vector<Decimal> ticks;
    ticks.reserve(n);
    // Each tick from the minimum directly (never by repeated addition), so the last is the
    // maximum exactly and the count never depends on rounding.
    for (std::uint64_t i = 0; i < n; ++i) {
        // Multiplying before dividing keeps the last tick exact; a rounded interval such as 100 /
        // 3, multiplied by 3, could miss the maximum.
        ticks.push_back(minimum + range * Decimal(static_cast<unsigned long long>(i)) / intervals);
    }
    return ticks;
}

std::vector<Day> dateTicks(const Day& start, const Day& end, std::uint64_t tickMarks) {
    const long long days = end.daysSince(start);
    std::uint64_t n = tickMarks < 2 ? 2 : tickMarks;
    // A span of 3 days has 4 distinct dates, so a request for 10 ticks becomes 4. A reversed range
    // skips this, since its negative length would become a huge unsigned number.
    if (days >= 0 && n > static_cast<std::uint64_t>(days)) n = static_cast<std::uint64_t>(days) + 1;
    n = std::max<std::uint64_t>(n, 2);
    const long long step = days * kSecondsPerDay / static_cast<long long>(n - 1); // truncated toward zero
    const Instant first = start.midnight();
    std::vector<Day> ticks;
    ticks.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const long long seconds = step * static_cast<long long>(i);
        ticks.push_back(
            Instant::fromMSecsSinceEpoch(first.msecsSinceEpoch() + seconds * 1000).dateAtMidnight());
    }
    return ticks;
}

// Sides go by size, not direction, so a label taller than wide swaps them. A 40 by 10 text at 30
// degrees gives about 34.6 and 20 for the large side, 8.7 and 5 for the small.
LabelDiagonals labelDiagonals(const QSizeF& textSize, double degrees) {
    const double large = std::max(textSize.width(), textSize.height());
    const double small = std::min(textSize.width(), textSize.height());
    const double c = std::cos(radians(degrees));
    const double s = std::sin(radians(degrees));
    return {large * c, large * s, small * c, small * s};
}

double largeDiagonalLengthOf(const QSizeF& textSize, double degrees, bool adjacent) {
    const LabelDiagonals d = labelDiagonals(textSize, degrees);
    return adjacent ? d.largeCos : d.largeSin;
}

double smallDiagonalLengthOf(const QSizeF& textSize, double degrees, bool adjacent) {
    const LabelDiagonals d = labelDiagonals(textSize, degrees);
    return adjacent ? d.smallCos : d.smallSin;
}

double maximumLabelLengthOf(const std::vector<QSizeF>& textSizes, double degrees, bool adjacent) {
    double longest = 0.0;
    for (const QSizeF& size : textSizes) {
        // The opposite flag for the small side adds parts that lie along the same axis: for a 40
        // by 10 text at 30 degrees, 34.6 + 5 is the width and 20 + 8.7 the height.
        const double length =
            largeDiagonalLengthOf(size, degrees, adjacent) + smallDiagonalLengthOf(size, degrees, !adjacent);
        longest = std::max(longest, length);
    }
    return longest;
}

QPointF valueLabelCorner(std::size_t index, std::size_t count, const QSizeF& textSize, double degrees,
                         std::uint64_t anchorBits, const QRectF& plot, double y) {
    const LabelDiagonals d = labelDiagonals(textSize, degrees);
    const bool last = index + 1 == count;
    double dx = 0.0;
    double dy = 0.0;
    if ((anchorBits & anchor::kOffsetBySide) != 0) {
        dx = d.smallSin;
        dy = last ? 0.0 : -d.smallCos;
    }
    // Centring overrides the side offset only in part: the first of several labels keeps its dy,
    // and the last keeps both values. kFlush counts only without kCentred.
    if ((anchorBits & anchor::kCentred) != 0) {
        if (index == 0 && count > 1) {
            dx = d.smallSin / 2.0;
        } else if (!last) {
            dy = -textSize.height() / 2.0;
            dx = d.smallSin / 2.0;
        }
    } else if ((anchorBits & anchor::kFlush) != 0) {
        dx = 0.0;
        dy = 0.0;
    }
    // Lowers the last label by its own height, so that at 0 degrees the top of a wide text, not
    // its bottom, meets the tick.
    if (last) dy -= d.smallCos;
    return {plot.x() - d.largeCos + dx - 1.0, y - d.largeSin + dy};
}

QPointF dateLabelCorner(std::size_t index, std::size_t count, const QSizeF& textSize, double degrees,
                        std::uint64_t anchorBits, const QRectF& plot, double x) {
    const LabelDiagonals d = labelDiagonals(textSize, degrees);
    const bool first = index == 0;
    const bool last = index + 1 == count;
    double dx = 0.0;
    double dy = 0.0;
    if ((anchorBits & anchor::kCentred) != 0) {
        dx = (!first && !last) ? -textSize.height() / 2.0 : 0.0;
        dy = d.smallCos / 2.0;
    } else if ((anchorBits & anchor::kFlush) != 0) {
        dx = last ? 0.0 : -d.smallSin;
        dy = d.smallCos;
    }
    if (last) dx -= d.smallSin;
    // Without shifts, a text wider than high has its top right corner at x, one point below the
    // plot. At 90 degrees a 40 by 10 label spans x to x + 10; the last one, shifted by 10, spans x
    // - 10 to x.
    return {x - d.largeCos + d.smallSin + dx, plot.y() - d.largeSin - d.smallCos + dy - 1.0};
}

QRectF turnedTextBounds(const QPointF& corner, const QSizeF& textSize, double degrees) {
    const double c = std::cos(radians(degrees));
    const double s = std::sin(radians(degrees));
    const double w = textSize.width();
    const double h = textSize.height();
    const QPointF corners[] = {{0.0, 0.0}, {w * c, w * s}, {-h * s, h * c}, {w * c - h * s, w * s + h * c}};
    double left = 0, right = 0, bottom = 0, top = 0;
    for (const QPointF& p : corners) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        bottom = std::min(bottom, p.y());
        top = std::max(top, p.y());
    }
    return {corner.x() + left, corner.y() + bottom, right - left, top - bottom};
}

// The larger of two label extents sets the left and the bottom margin. Bounds of 400 by 300 with
// margins of 50 and 20 give the rectangle 52, 22, 346, 276; bounds too small for the margins give
// a size of 0, not a negative one.
QRectF plotRect(const QSizeF& bounds, double valueLabelWidth, double dateLabelHeight,
                double firstDateLabelWidth, double firstValueLabelHeight) {
    const double w0 = bounds.width() - 2.0 > 0.0 ? bounds.width() - 2.0 : 1.0;
    const double h0 = bounds.height() - 2.0 > 0.0 ? bounds.height() - 2.0 : 1.0;
    const double left = std::max(firstDateLabelWidth, valueLabelWidth);
    const double bottom = std::max(firstValueLabelHeight, dateLabelHeight);
    // (1 + left, 1 + bottom, w0 - left, h0 - bottom) inset by 1 on every side.
    return {2.0 + left, 2.0 + bottom, std::max(0.0, w0 - left - 2.0), std::max(0.0, h0 - bottom - 2.0)};
}

QSizeF legendSize(const std::vector<QSizeF>& entrySizes) {
    double heights = 10.0;
    double widest = 0.0;
    for (const QSizeF& size : entrySizes) {
        // The running sum is truncated at each entry: two heights of 12.5 take it from 10 to 24 to
        // 38, and dropping the last gap leaves 36.
        heights = std::trunc(heights + size.height() + 2.0);
        if (size.width() > widest) widest = std::trunc(size.width());
    }
    return {widest + 10.0, heights - 2.0};
}

QRectF placeLegend(const QSizeF& size, const QRectF& area, std::uint64_t cornerCode, QPointF& offset) {
    const double width = size.width();
    const double height = size.height();
    const double right = area.x() + area.width();
    const double top = area.y() + area.height();
    double x = 0.0;
    double y = 0.0;
    switch (cornerCode) {
    case corner::kTopLeft:
        x = area.x() + 5.0;
        y = top - height - 5.0;
        break;
    case corner::kBottomRight:
        x = right - width - 5.0;
        y = area.y() + 5.0;
        break;
    case corner::kBottomLeft:
        x = area.x() + 5.0;
        y = area.y() + 5.0;
        break;
    default:
        x = right - width - 5.0;
        y = top - height - 5.0;
        break;
    }
    x += offset.x();
    y += offset.y();
    if (x + width > right) {
        // The excess also comes off the caller's offset, which then matches the place shown. With
        // right at 400, width 100 and an offset of 20 from 295, x would be 315; the offset becomes
        // 5 and x 300.
        offset.rx() -= x + width - right;
        x = right - width;
    } else if (x < 0.0) {
        offset.rx() -= x;
        x = 0.0;
    }
    if (y + height > top) {
        offset.ry() -= y + height - top;
        y = top - height;
    } else if (y < 0.0) {
        offset.ry() -= y;
        y = 0.0;
    }
    return {x, y, width, height};
}

QRectF textRectForLabel(const QSizeF& textSize, const QPointF& point, const QRectF& plot) {
    const double w = textSize.width();
    const double h = textSize.height();
    double x = point.x() + 5.0;
    // A label that would cross the right edge ends 2 points inside it: width 60 for a point at 350
    // in a plot ending at 400 starts at 338.
    if (x + w > plot.x() + plot.width()) x = plot.x() + plot.width() - w - 2.0;
    double y = point.y() + 5.0;
    if (y + h > plot.y() + plot.height()) y = plot.y() + plot.height() - h - 2.0;
    return {x, y, w, h};
}

} // namespace vz::chart
