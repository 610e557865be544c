#pragma once
// The outline of a rectangle whose corners are each square, rounded or flared outward, and
// the y-up drawing adapter of the gray look.
//
// Corner flags, two bits a corner ("top" is the larger y of the path's own coordinates; when
// both bits are set the rounded one wins): top-left 1 rounded / 2 flared, bottom-left 4 / 8,
// top-right 16 / 32, bottom-right 64 / 128. 256 leaves the left side open and the path
// unclosed; 512 leaves the path unclosed. The radius is at most half the shorter side.

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vz::kit {

QPainterPath roundedRectPath(const QRectF& rect, double radius, long long flags = 85);

// For views drawn with the origin at the bottom-left and y upward: the painter's transform
// mirrors y, so rectangles and paths are given y-up; text goes through yUpTextRect.
void flipToYUp(QPainter& painter, double height);
// The y-down rectangle of a y-up one in a view of the given height.
QRectF yUpToQt(const QRectF& yUp, double height);

// Calibrated white v/255.
QColor gray(int level);

} // namespace vz::kit
