#include "widgets/YUpGeometry.h"

#include <QFontMetricsF>

namespace vz {

void drawYUpText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
                 const QPointF& corner, double degrees) {
    painter.save();
    painter.translate(corner);
    if (degrees != 0.0) painter.rotate(degrees); // counter-clockwise in the y-up frame
    painter.scale(1.0, -1.0);                    // back to y-down so the glyphs stand upright
    painter.setFont(font);
    painter.setPen(color);
    // The text box spans 0..height above the corner; its baseline lies `descent` above the bottom.
    painter.drawText(QPointF(0.0, -QFontMetricsF(font).descent()), text);
    painter.restore();
}

} // namespace vz
