#pragma once
// The one adapter between the drawing geometry of the charts and look views, which is y-up
// (origin at the bottom-left, y growing upward, in points), and Qt's painting, which is y-down.
// Drawing code computes every rectangle and point y-up and paints through a painter whose
// transform is yUpTransform(); mouse positions and dirty rectangles coming from a widget are
// mirrored once, here, before the drawing code sees them. Text is the one thing a mirrored
// transform would turn upside down, so it is drawn through drawYUpText().

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

namespace vz {

// Maps y-up points of a drawing `height` high onto Qt's y-down coordinates (its own inverse).
inline QTransform yUpTransform(double height) {
    return QTransform(1.0, 0.0, 0.0, -1.0, 0.0, height);
}

inline QPointF mirroredPoint(const QPointF& point, double height) {
    return {point.x(), height - point.y()};
}

inline QRectF mirroredRect(const QRectF& rect, double height) {
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

// Draws `text` with its bottom-left corner at `corner` (y-up) and turned by `degrees`
// counter-clockwise about that corner. The painter must carry yUpTransform().
void drawYUpText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
                 const QPointF& corner, double degrees = 0.0);

} // namespace vz
