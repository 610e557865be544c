#pragma once
// The colours every part of the system shares: the cycling palette of 18 crayon colours (plans
// by payoff order, scheduled items by display order, chart series), the named dark colours,
// and the five pairs of row colours that mark a list row's state, alternating by row parity.
// Also the stored form of a colour ("colorData" of scheduled items, colours in cached rows):
// a CBOR array [red, green, blue, alpha] of floats in 0..1.
// Pure values, no GUI: usable on every thread.

#include <array>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QCborArray>
#include <QCborValue>
#include <QColor>

namespace vz {

// The palette's colour names, index 0 to 17.
inline constexpr std::array<std::string_view, 18> kCrayonsInOrder = {
    "Sky",       "Midnight", "Salmon",     "Lime",      "Magenta", "Lemon", "Maroon",   "Orchid", "Moss",
    "Tangerine", "Grape",    "Maraschino", "Blueberry", "Mocha",   "Fern",  "Eggplant", "Teal",   "Plum"};

// The crayon colour of a name of the palette; none for any other name.
std::optional<QColor> crayonColorNamed(std::string_view name);
// The palette colour of entry (index modulo 18).
QColor colorAtIndex(unsigned index);

// Named dark colours: the primaries lowered by 51/255 per component, and a fixed dark brown.
QColor darkRedColor();     // (0.8, 0, 0)
QColor darkGreenColor();   // (0, 0.8, 0)
QColor darkBlueColor();    // (0, 0, 0.8)
QColor darkYellowColor();  // (0.8, 0.8, 0)
QColor darkMagentaColor(); // (0.8, 0, 0.8)
QColor darkBrownColor();   // (0.5, 0.25, 0.06)

// Row colour pairs. The "AtIndex" forms give the base colour for an odd index and the
// alternate colour for an even one (index 0 takes the alternate).
QColor validColor();            // dark green
QColor alternateValidColor();   // green
QColor invalidColor();          // dark red
QColor alternateInvalidColor(); // red
QColor warningColor();          // dark yellow
QColor alternateWarningColor(); // yellow
QColor archiveColor();          // brown (0.6, 0.4, 0.2)
QColor alternateArchiveColor(); // dark brown
QColor appliedColor();          // magenta
QColor alternateAppliedColor(); // dark magenta
QColor validColorAtIndex(unsigned index);
QColor invalidColorAtIndex(unsigned index);
QColor warningColorAtIndex(unsigned index);
QColor archiveColorAtIndex(unsigned index);
QColor appliedColorAtIndex(unsigned index);

// A colour's red, green, blue and alpha components in 0..1.
std::array<double, 4> rgbaComponents(const QColor& color);
// The colour of four components; none unless each lies in 0..1.
std::optional<QColor> colorFromRgbaComponents(const std::array<double, 4>& components);

// Stored form of a colour.
QCborArray colorToCbor(const QColor& color);
// None unless the value is an array of four numbers.
std::optional<QColor> colorFromCbor(const QCborValue& value);
QByteArray colorToData(const QColor& color);
// None for empty, malformed or foreign data.
std::optional<QColor> colorFromData(const QByteArray& data);

} // namespace vz
