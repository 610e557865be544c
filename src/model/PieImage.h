#pragma once
// The tiny percentage pies that lists show beside an item's share of a total (of income, of
// cash output, of credit), and the percentage text of their tooltips.
//
// A pie is drawn with QPainter into a new image (no window or screen needed), one image
// pixel per point. Geometry is y-up (origin bottom-left); angles are in degrees,
// counter-clockwise from the positive x axis, so 90 is the top, and a share runs clockwise
// from its start angle. Pure functions: any thread may call them.

#include <optional>

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

namespace vz {

class MicroPieWidget {
public:
    MicroPieWidget() = delete;

    // A pie for a share of `percentage` (1.0 is the full circle) starting at `startAngle`:
    // an image of (width - 4) x (height - 4) holding a disc of radius (width - 4) / 2 - 1 in
    // the background colour with the share's slice in `color`, each filled with a radial
    // gradient from a darker shade of its colour to the colour and outlined 1.2 wide in gray
    // (white 0.55). A share above 1 is drawn as a full disc with red outlines. None for a
    // share of 0 or less (or not a number).
    static std::optional<QImage> pieChartOfSize(const QSizeF& size, double percentage, double startAngle,
                                                const QColor& color, const QColor& background);

    // The percentage text and the label joined by one blank: ">100%" above 1.01 (and for an
    // infinite share), "100%" above 0.999, otherwise the share times 100 with two decimals
    // ("50.00%"); a share that is not a number reads "0.00%".
    static QString formatPercentage(double percentage, const QString& label);
};

} // namespace vz
