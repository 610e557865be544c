/*
 * Derives colours by component arithmetic and traces rectangle outlines corner by corner. The
 * colour functions convert to RGB first, so a colour given in another model such as HSV is handled
 * by its red, green and blue. The outline function limits the radius, then visits top-left,
 * bottom-left, bottom-right and top-right, and each corner picks up the path where the previous
 * one left it, so their order cannot be changed.
 */
#include "model/ColorHelpers.h"

#include <algorithm>
#include <cmath>

namespace vz {

QColor darkenBy(const QColor& color, float n, float alpha) {
    const QColor rgb = color.toRgb();
    const float lower = n / 255.0f;
    // With n = 51 each component drops by 0.2: 0.9 becomes 0.7, while 0.1 stops at 0.
    const auto darker = [lower](float component) { return std::max(0.0f, component - lower); };
    return QColor::fromRgbF(darker(rgb.redF()), darker(rgb.greenF()), darker(rgb.blueF()), alpha);
}

QColor darkenBy(const QColor& color, float n) {
    return darkenBy(color, n, color.toRgb().alphaF());
}

QColor adjustAlphaTo(const QColor& color, float alpha) {
    QColor rgb = color.toRgb();
    rgb.setAlphaF(alpha);
    return rgb;
}

bool isSimilarTo(const QColor& color, const QColor& other) {
    const QColor a = color.toRgb();
    const QColor b = other.toRgb();
    // The limit is strict and the relation does not chain: 0.50 is close to 0.58 and 0.58 to 0.66,
    // but 0.50 is not close to 0.66.
    const auto close = [](float x, float y) { return std::abs(x - y) < 0.1f; };
    return close(a.redF(), b.redF()) && close(a.greenF(), b.greenF()) && close(a.blueF(), b.blueF());
}

namespace {

// Appends the arc of `center` and `radius` from `startDegrees` through `sweepDegrees`, both
// measured counter-clockwise in y-up coordinates (a negative sweep runs clockwise). Qt's arc
// angles assume y-down, so they are negated.
void arcYUp(QPainterPath& path, const QPointF& center, double radius, double startDegrees,
            double sweepDegrees) {
    const QRectF box(center.x() - radius, center.y() - radius, 2.0 * radius, 2.0 * radius);
    // arcTo first draws a line from the current point to the arc's start, which is why the rounded
    // corners below need no lineTo. A start of 90 is passed as -90, which Qt places at center.y +
    // radius, the top in y-up terms.
    path.arcTo(box, -startDegrees, -sweepDegrees);
}

} // namespace

QPainterPath bezierPathWithRoundedRect(const QRectF& rect, double radius, std::int64_t flags) {
    using namespace corner_flags;
    const double x = rect.x();
    const double w = rect.width();
    const double h = rect.height();
    const double left = x;
    const double right = x + w;
    const double bottom = rect.y();
    const double top = rect.y() + h;
    // Half the shorter side is the limit at which two arcs on one side just meet: a 100 by 20
    // rectangle with radius 15 uses 10.
    const double r = std::max(0.0, std::min(radius, std::min(w, h) / 2.0));
    const auto has = [flags](std::int64_t bit) { return (flags & bit) != 0; };

    QPainterPath path;
    path.moveTo(x + w / 2.0, top);

    if (has(kOpenLeftSide)) {
        // This moveTo replaces the one above, as nothing has been drawn yet. A flared foot begins
        // r outside the rectangle.
        path.moveTo(has(kBottomLeftFlared) && !has(kBottomLeftRounded) ? left - r : left, bottom);
    } else {
        // Top-left, from the top edge into the left edge.
        if (has(kTopLeftRounded)) {
            arcYUp(path, {left + r, top - r}, r, 90.0, 90.0);
        } else if (has(kTopLeftFlared)) {
            // The flare overshoots the side and curves back: with left 0, top 20 and r 5 it runs
            // to (-5, 20), then clockwise to (0, 15).
            path.lineTo(left - r, top);
            arcYUp(path, {left - r, top - r}, r, 90.0, -90.0);
        } else {
            path.lineTo(left, top);
        }
        // Bottom-left, from the left edge into the bottom edge.
        if (has(kBottomLeftRounded)) {
            arcYUp(path, {left + r, bottom + r}, r, 180.0, 90.0);
        } else if (has(kBottomLeftFlared)) {
            path.lineTo(left, bottom + r);
            arcYUp(path, {left - r, bottom + r}, r, 0.0, -90.0);
        } else {
            path.lineTo(left, bottom);
        }
    }
    // Bottom-right, from the bottom edge into the right edge.
    if (has(kBottomRightRounded)) {
        arcYUp(path, {right - r, bottom + r}, r, 270.0, 90.0);
    } else if (has(kBottomRightFlared)) {
        path.lineTo(right + r, bottom);
        arcYUp(path, {right + r, bottom + r}, r, 270.0, -90.0);
    } else {
        path.lineTo(right, bottom);
    }
    // Top-right, from the right edge into the top edge.
    if (has(kTopRightRounded)) {
        arcYUp(path, {right - r, top - r}, r, 0.0, 90.0);
    } else if (has(kTopRightFlared)) {
        path.lineTo(right, top - r);
        arcYUp(path, {right + r, top - r}, r, 180.0, -90.0);
    } else {
        path.lineTo(right, top);
    }

    if (has(kOpenLeftSide)) {
        path.lineTo(has(kTopLeftRounded) ? left + r : (has(kTopLeftFlared) ? left - r : left), top);
    } else if (!has(kUnclosed)) {
        // Closing draws the rest of the top edge back to its middle; kOpenLeftSide takes
        // precedence and leaves the path open.
        path.closeSubpath();
    }
    return path;
}

QPainterPath bezierPathWithRoundedRect(const QRectF& rect, double radius) {
    return bezierPathWithRoundedRect(rect, radius, corner_flags::kAllRounded);
}

} // namespace vz
