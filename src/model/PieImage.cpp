#include "model/PieImage.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "model/ColorHelpers.h"

namespace vz {

namespace {

// Appends the arc of `center` and `radius` from `startDegrees` through `sweepDegrees`, both
// counter-clockwise in y-up coordinates (a negative sweep runs clockwise). Qt's arc angles
// assume y-down, so they are negated.
void arcYUp(QPainterPath& path, const QPointF& center, double radius, double startDegrees,
            double sweepDegrees) {
    const QRectF box(center.x() - radius, center.y() - radius, 2.0 * radius, 2.0 * radius);
    path.arcMoveTo(box, -startDegrees);
    path.arcTo(box, -startDegrees, -sweepDegrees);
}

// Fills `path` with a radial gradient around `center` from `color` darkened by `darken` to
// `color` at `gradientRadius`, then outlines it.
void fillAndStroke(QPainter& painter, const QPainterPath& path, const QPointF& center, double gradientRadius,
                   const QColor& color, float darken, const QColor& outline) {
    painter.save();
    painter.setClipPath(path);
    QRadialGradient gradient(center, gradientRadius);
    gradient.setColorAt(0.0, darkenBy(color, darken, 1.0f));
    gradient.setColorAt(1.0, color);
    painter.fillRect(QRectF(center.x() - gradientRadius, center.y() - gradientRadius, 2.0 * gradientRadius,
                            2.0 * gradientRadius),
                     gradient);
    painter.restore();
    painter.save();
    painter.setPen(QPen(outline, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace

std::optional<QImage> MicroPieWidget::pieChartOfSize(const QSizeF& size, double percentage, double startAngle,
                                                     const QColor& color, const QColor& background) {
    // A share of 0 or less would run its arc backwards: no image, as for 0.
    if (!(percentage > 0.0)) return std::nullopt;
    const bool over = percentage > 1.0;
    const double f = over ? 1.0 : percentage;
    const double w = size.width() - 4.0;
    const double h = size.height() - 4.0;
    if (w < 1.0 || h < 1.0) return std::nullopt;

    QImage image(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // y-up: the origin at the bottom-left corner.
    painter.translate(0.0, image.height());
    painter.scale(1.0, -1.0);

    const QPointF center(w / 2.0, h / 2.0);
    const double radius = w / 2.0 - 1.0; // from the width only
    const QColor outline = over ? QColor(Qt::red) : QColor::fromRgbF(0.55f, 0.55f, 0.55f, 1.0f);

    // The part of the disc outside the slice: counter-clockwise from the start angle to the
    // slice's end. A full slice leaves none.
    if (f < 1.0) {
        QPainterPath rest;
        arcYUp(rest, center, radius, startAngle, 360.0 * (1.0 - f));
        rest.lineTo(center);
        rest.closeSubpath();
        fillAndStroke(painter, rest, center, w, background, 64.0f, outline);
    }

    // The slice: clockwise from the start angle; a (nearly) full disc has no radius line.
    QPainterPath slice;
    arcYUp(slice, center, radius, startAngle, -360.0 * f);
    if (f < 0.999) slice.lineTo(center);
    slice.closeSubpath();
    fillAndStroke(painter, slice, center, w, color, 63.0f, outline);
    painter.end();
    return image;
}

QString MicroPieWidget::formatPercentage(double percentage, const QString& label) {
    QString text;
    if (std::isnan(percentage)) {
        text = QStringLiteral("0.00%");
    } else if (std::isinf(percentage) || percentage > 1.01) {
        text = QStringLiteral(">100%");
    } else if (percentage > 0.999) {
        text = QStringLiteral("100%");
    } else {
        text = QString::asprintf("%.2f%%", percentage * 100.0);
    }
    return text + u' ' + label;
}

} // namespace vz
