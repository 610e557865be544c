#pragma once
// Shared pieces of the chart tests: series from literals, and saving rendered images where a
// person can look at them (the build folder's "screenshots").

#include <initializer_list>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include "support/TestValues.h"
#include "widgets/charts/LineGraph.h"

namespace vz::test {

// A series from amounts in text; "" is an empty slot.
inline GraphSeries series(std::initializer_list<const char*> values) {
    GraphSeries result;
    for (const char* value : values) {
        if (*value == '\0') {
            result.emplace_back(std::nullopt);
        } else {
            result.emplace_back(dec(value));
        }
    }
    return result;
}

inline void saveScreenshot(const QImage& image, const QString& name) {
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    if (!dir.exists()) QDir().mkpath(dir.path());
    image.save(dir.filePath(QStringLiteral("chart-%1.png").arg(name)), "PNG");
}

} // namespace vz::test
