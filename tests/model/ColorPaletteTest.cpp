/*
 * Checks that palette lookups give fixed RGB values, that row colours alternate between
 * neighbouring indexes, and that a colour survives conversion to bytes and back. Name lookup and
 * parsing return an optional, so bad input must give an empty result, not an exception or a
 * substitute colour. The tests share no state and can run in any order.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "model/ColorPalette.h"

namespace vz {
namespace {

TEST(ColorPalette, IndexesCycleThroughTheCrayonsByName) {
    struct Case {
        unsigned index;
        const char* name;
        QRgb rgb;
    };
    // The cycle is 18 long: 17 is its last crayon and 18 starts over. 4294967295 is 18 * 238609294
    // + 3, so it lands on index 3, as 21 does; treated as a signed int it would be -1.
    const Case cases[] = {
        {0, "Sky", 0x66CCFF},   {1, "Midnight", 0x000080},       {11, "Maraschino", 0xFF0000},
        {17, "Plum", 0x800080}, {18, "Sky", 0x66CCFF},           {20, "Salmon", 0xFF6666},
        {21, "Lime", 0x80FF00}, {4294967295U, "Lime", 0x80FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const QColor color = colorAtIndex(c.index);
        EXPECT_EQ(color.rgb() & 0xFFFFFFU, c.rgb);
        EXPECT_EQ(color.alpha(), 255);
        EXPECT_EQ(crayonColorNamed(c.name), color);
    }
    EXPECT_FALSE(crayonColorNamed("Banana").has_value());
}

TEST(ColorPalette, RowColourPairsPickBaseOnOddAndAlternateOnEven) {
    // QColor keeps 16 bits a channel, so 0.8 may come back slightly off. An 8-bit error, such as
    // 0.25 becoming 64/255, is about 0.001 and still fails.
    const auto near = [](const QColor& c, float r, float g, float b) {
        return std::abs(c.redF() - r) < 1e-4f && std::abs(c.greenF() - g) < 1e-4f &&
               std::abs(c.blueF() - b) < 1e-4f;
    };
    EXPECT_TRUE(near(validColorAtIndex(0), 0, 1, 0));
    EXPECT_TRUE(near(validColorAtIndex(1), 0, 0.8f, 0));
    EXPECT_TRUE(near(invalidColorAtIndex(2), 1, 0, 0));
    EXPECT_TRUE(near(invalidColorAtIndex(3), 0.8f, 0, 0));
    EXPECT_TRUE(near(warningColorAtIndex(0), 1, 1, 0));
    EXPECT_TRUE(near(warningColorAtIndex(1), 0.8f, 0.8f, 0));
    EXPECT_TRUE(near(archiveColorAtIndex(0), 0.5f, 0.25f, 0.06f));
    EXPECT_TRUE(near(archiveColorAtIndex(1), 0.6f, 0.4f, 0.2f));
    EXPECT_TRUE(near(appliedColorAtIndex(0), 0.8f, 0, 0.8f));
    EXPECT_TRUE(near(appliedColorAtIndex(1), 1, 0, 1));
}

TEST(ColorPalette, StoredFormRoundTripsAndRejectsForeignData) {
    for (const QColor& color :
         {colorAtIndex(6), darkBrownColor(), QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.5f)}) {
        EXPECT_EQ(colorFromData(colorToData(color)), color);
    }
    EXPECT_FALSE(colorFromData(QByteArray()).has_value());
    EXPECT_FALSE(colorFromData(QByteArray("bplist00garbage")).has_value());
    // The stored form is a CBOR array of exactly four numbers from 0 to 1: here alpha is missing,
    // then a component is 2.0, then one is text.
    EXPECT_FALSE(colorFromData(QCborValue(QCborArray{1.0, 0.0, 0.0}).toCbor()).has_value());
    EXPECT_FALSE(colorFromData(QCborValue(QCborArray{2.0, 0.0, 0.0, 1.0}).toCbor()).has_value());
    EXPECT_FALSE(colorFromData(QCborValue(QCborArray{"r", 0.0, 0.0, 1.0}).toCbor()).has_value());
}

} // namespace
} // namespace vz
