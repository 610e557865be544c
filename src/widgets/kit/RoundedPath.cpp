/*
 * Builds rectangle outlines from straight lines and quarter arcs, and converts between y-up and
 * y-down coordinates. roundedRectPath walks the outline in one direction, top-left, bottom-left,
 * bottom-right, top-right, and calls arc at rounded or flared corners, so each arc must start
 * where the line before it ended.
 */
#include "widgets/kit/RoundedPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QColor>
#include <QPainter>

namespace vz::kit {

namespace {

// A circular arc from angle a0 to a1 (degrees, counter-clockwise in y-up terms; at most a
// quarter turn) around a centre, as one cubic segment continuing the path.
void arc(QPainterPath& path, QPointF centre, double r, double a0, double a1) {
    const double t0 = a0 * std::numbers::pi / 180.0;
    const double t1 = a1 * std::numbers::pi / 180.0;
    // Control-point distance for a cubic arc: a quarter turn gives 4/3 * tan(22.5°), about 0.552.
    // A clockwise sweep such as 90 to 0 makes k negative, which turns the tangents around as
    // needed.
    const double k = 4.0 / 3.0 * std::tan((t1 - t0) / 4.0);
    const QPointF p0 = centre + QPointF(r * std::cos(t0), r * std::sin(t0));
    const QPointF p3 = centre + QPointF(r * std::cos(t1), r * std::sin(t1));
    const QPointF p1 = p0 + QPointF(-k * r * std::sin(t0), k * r * std::cos(t0));
    const QPointF p2 = p3 - QPointF(-k * r * std::sin(t1), k * r * std::cos(t1));
    path.cubicTo(p1, p2, p3);
}

} // namespace

QPainterPath roundedRectPath(const QRectF& rect, double radius, long long flags) {
    const double x = rect.x(), w = rect.width(), bottom = rect.y(), top = rect.y() + rect.height();
    const double right = x + w;
    // Keeps two corners on one side from overlapping: a 10 by 40 rectangle with radius 8 gets 5.
    const double r = std::min(radius, std::min(w, rect.height()) / 2.0);
    const bool openLeft = (flags & 256) != 0;
    QPainterPath path;
    path.moveTo(x + w / 2.0, top);
    if (openLeft) {
        // An open left side starts at the bottom edge instead, replacing the start at the middle
        // of the top.
        path.moveTo((flags & 8) ? x - r : x, bottom);
    } else {
        if (flags & 1) {
            path.lineTo(x + r, top);
            arc(path, {x + r, top - r}, r, 90, 180);
        } else if (flags & 2) {
            path.lineTo(x - r, top);
            // A flared corner has its centre outside the rectangle and sweeps the other way.
            arc(path, {x - r, top - r}, r, 90, 0);
        } else {
            path.lineTo(x, top);
        }
        if (flags & 4) {
            path.lineTo(x, bottom + r);
            arc(path, {x + r, bottom + r}, r, 180, 270);
        } else if (flags & 8) {
            path.lineTo(x, bottom + r);
            arc(path, {x - r, bottom + r}, r, 0, -90);
        } else {
            path.lineTo(x, bottom);
        }
    }
    if (flags & 64) {
        path.lineTo(right - r, bottom);
        arc(path, {right - r, bottom + r}, r, 270, 360);
    } else if (flags & 128) {
        path.lineTo(right + r, bottom);
        arc(path, {right + r, bottom + r}, r, 270, 180);
    } else {
        path.lineTo(right, bottom);
    }
    if (flags & 16) {
        path.lineTo(right, top - r);
        arc(path, {right - r, top - r}, r, 0, 90);
    } else if (flags & 32) {
        path.lineTo(right, top - r);
        arc(path, {right + r, top - r}, r, 180, 90);
    } else {
        path.lineTo(right, top);
    }
    if (openLeft) {
        path.lineTo((flags & 2) ? x - r : (flags & 1) ? x + r : x, top);
    } else if (!(flags & 512)) {
        path.closeSubpath();
    }
    return path;
}

void flipToYUp(QPainter& painter, double height) {
    // Together these map y to height - y, so 0 lands on the bottom edge. The translation must come
    // first, or it would be mirrored too.
    painter.translate(0, height);
    painter.scale(1, -1);
}

QRectF yUpToQt(const QRectF& yUp, double height) {
    // In a view 100 high, a rectangle at y 10 with height 20 starts at 100 - 10 - 20 = 70 from the
    // top.
    return {yUp.x(), height - yUp.y() - yUp.height(), yUp.width(), yUp.height()};
}

QColor gray(int level) {
    return QColor(level, level, level);
}

} // namespace vz::kit
