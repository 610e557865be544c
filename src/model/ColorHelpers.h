#pragma once
// Colour arithmetic and rectangle outlines shared by the drawing code: darker shades for
// gradients, a similarity test, and outlines whose corners are each square, rounded or flared
// outward (the feet of tabs). The named dark colours live with the palette (model/ColorPalette.h).
// They sit in the model layer because model code draws pie images with them.
// Outlines are built in y-up coordinates: "top" is the larger y; draw them through
// yUpTransform() (widgets/YUpGeometry.h), or take them literally in a view that is flipped.
// Pure values, no shared state: any thread may call them.

#include <cstdint>

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace vz {

// The colour's red, green and blue each lowered by n / 255 (single precision) and floored at 0,
// with the given alpha.
QColor darkenBy(const QColor& color, float n, float alpha);
// The same with the colour's own alpha.
QColor darkenBy(const QColor& color, float n);
// The colour's components with the given alpha.
QColor adjustAlphaTo(const QColor& color, float alpha);
// True when red, green and blue each differ by less than 0.1; alpha is not compared.
bool isSimilarTo(const QColor& color, const QColor& other);

// Corner flags of the outline: two bits a corner; with both set the rounded bit wins.
namespace corner_flags {
inline constexpr std::int64_t kTopLeftRounded = 1;
inline constexpr std::int64_t kTopLeftFlared = 2;
inline constexpr std::int64_t kBottomLeftRounded = 4;
inline constexpr std::int64_t kBottomLeftFlared = 8;
inline constexpr std::int64_t kTopRightRounded = 16;
inline constexpr std::int64_t kTopRightFlared = 32;
inline constexpr std::int64_t kBottomRightRounded = 64;
inline constexpr std::int64_t kBottomRightFlared = 128;
inline constexpr std::int64_t kAllRounded = 85;
// Leaves the left side out and the path open: it starts at the bottom-left and ends on the top edge.
inline constexpr std::int64_t kOpenLeftSide = 256;
// Leaves the path open after the top-right corner.
inline constexpr std::int64_t kUnclosed = 512;
} // namespace corner_flags

// The outline of `rect` starting at the middle of its top edge and running counter-clockwise,
// each corner square, rounded or flared by `flags`, with radius at most half the shorter side.
QPainterPath bezierPathWithRoundedRect(const QRectF& rect, double radius, std::int64_t flags);
// All four corners rounded.
QPainterPath bezierPathWithRoundedRect(const QRectF& rect, double radius);

} // namespace vz
