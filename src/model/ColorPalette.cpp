/*
 * Supplies the shared colours and turns colours into CBOR and back. Palette lookups by name or by
 * number both end in one table of RGB values, and the row colours choose between the two colours
 * of a pair by the parity of the index. Writing goes from a colour to four components, to a CBOR
 * array, to bytes. Reading takes the same path backwards, and each stage rejects what it cannot
 * use by returning none, so a caller gets either a complete colour or nothing.
 */
#include "model/ColorPalette.h"

#include <cstddef>

namespace vz {

namespace {

// Component values of the crayon colours, in the order of kCrayonsInOrder.
constexpr std::array<QRgb, 18> kCrayonRgb = {
    0x66CCFF, // Sky
    0x000080, // Midnight
    0xFF6666, // Salmon
    0x80FF00, // Lime
    0xFF00FF, // Magenta
    0xFFFF00, // Lemon
    0x800040, // Maroon
    0x6666FF, // Orchid
    0x008040, // Moss
    0xFF8000, // Tangerine
    0x8000FF, // Grape
    0xFF0000, // Maraschino
    0x0000FF, // Blueberry
    0x804000, // Mocha
    0x408000, // Fern
    0x400080, // Eggplant
    0x008080, // Teal
    0x800080, // Plum
};

// The entry is not range-checked: callers pass an index below 18. The three-component constructor
// makes the colour opaque.
QColor crayon(std::size_t entry) {
    const QRgb rgb = kCrayonRgb[entry];
    return QColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// A primary lowered by 51/255, computed in single precision as the colour helpers do.
constexpr float kDark = 1.0f - 51.0f / 255.0f;

// Index 1 gives the base and index 0 the alternate, so adjacent rows differ.
QColor pick(unsigned index, const QColor& base, const QColor& alternate) {
    return (index % 2U) == 1U ? base : alternate;
}

} // namespace

std::optional<QColor> crayonColorNamed(std::string_view name) {
    for (std::size_t i = 0; i < kCrayonsInOrder.size(); ++i) {
        // The position in the name list is used directly as the position in the RGB table, so both
        // must be reordered together. The match is exact, case included: "sky" finds nothing.
        if (kCrayonsInOrder[i] == name) return crayon(i);
    }
    return std::nullopt;
}

QColor colorAtIndex(unsigned index) {
    // Index 18 wraps round to Sky and 20 to Salmon.
    return crayon(index % kCrayonsInOrder.size());
}

QColor darkRedColor() {
    return QColor::fromRgbF(kDark, 0.0f, 0.0f);
}
QColor darkGreenColor() {
    return QColor::fromRgbF(0.0f, kDark, 0.0f);
}
QColor darkBlueColor() {
    return QColor::fromRgbF(0.0f, 0.0f, kDark);
}
QColor darkYellowColor() {
    return QColor::fromRgbF(kDark, kDark, 0.0f);
}
QColor darkMagentaColor() {
    return QColor::fromRgbF(kDark, 0.0f, kDark);
}
QColor darkBrownColor() {
    return QColor::fromRgbF(0.5f, 0.25f, 0.06f);
}

QColor validColor() {
    // Built on the named dark colour, so a change to darkGreenColor also alters the valid rows;
    // the invalid and warning colours are tied to theirs in the same way.
    return darkGreenColor();
}
QColor alternateValidColor() {
    return QColor::fromRgbF(0.0f, 1.0f, 0.0f);
}
QColor invalidColor() {
    return darkRedColor();
}
QColor alternateInvalidColor() {
    return QColor::fromRgbF(1.0f, 0.0f, 0.0f);
}
QColor warningColor() {
    return darkYellowColor();
}
QColor alternateWarningColor() {
    return QColor::fromRgbF(1.0f, 1.0f, 0.0f);
}
QColor archiveColor() {
    return QColor::fromRgbF(0.6f, 0.4f, 0.2f);
}
QColor alternateArchiveColor() {
    return darkBrownColor();
}
QColor appliedColor() {
    // Here, as with the archive pair, the lighter colour is the base and the dark one the
    // alternate, the reverse of the valid, invalid and warning pairs.
    return QColor::fromRgbF(1.0f, 0.0f, 1.0f);
}
QColor alternateAppliedColor() {
    return darkMagentaColor();
}

QColor validColorAtIndex(unsigned index) {
    return pick(index, validColor(), alternateValidColor());
}
QColor invalidColorAtIndex(unsigned index) {
    return pick(index, invalidColor(), alternateInvalidColor());
}
QColor warningColorAtIndex(unsigned index) {
    return pick(index, warningColor(), alternateWarningColor());
}
QColor archiveColorAtIndex(unsigned index) {
    return pick(index, archiveColor(), alternateArchiveColor());
}
QColor appliedColorAtIndex(unsigned index) {
    return pick(index, appliedColor(), alternateAppliedColor());
}

std::array<double, 4> rgbaComponents(const QColor& color) {
    // Converting first gives real red, green and blue values for a colour held in another model.
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

std::optional<QColor> colorFromRgbaComponents(const std::array<double, 4>& c) {
    for (const double d : c) {
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected too.
        if (!(d >= 0.0 && d <= 1.0)) return std::nullopt;
    }
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                            static_cast<float>(c[3]));
}

QCborArray colorToCbor(const QColor& color) {
    const std::array<double, 4> c = rgbaComponents(color);
    // The position alone tells the components apart, so this order is part of the stored format
    // and must match colorFromRgbaComponents.
    return QCborArray{c[0], c[1], c[2], c[3]};
}

std::optional<QColor> colorFromCbor(const QCborValue& value) {
    if (!value.isArray()) return std::nullopt;
    const QCborArray array = value.toArray();
    if (array.size() != 4) return std::nullopt;
    std::array<double, 4> c{};
    for (qsizetype i = 0; i < 4; ++i) {
        const QCborValue v = array.at(i);
        // Integers are accepted beside doubles, so [1, 0, 0, 1] reads as opaque red; the range is
        // left to colorFromRgbaComponents.
        if (!v.isDouble() && !v.isInteger()) return std::nullopt;
        c[static_cast<std::size_t>(i)] = v.toDouble();
    }
    return colorFromRgbaComponents(c);
}

QByteArray colorToData(const QColor& color) {
    return QCborValue(colorToCbor(color)).toCbor();
}

std::optional<QColor> colorFromData(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    // A parse error ends here, before the shape of the value is looked at.
    if (error.error != QCborError::NoError) return std::nullopt;
    return colorFromCbor(value);
}

} // namespace vz
