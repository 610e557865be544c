#pragma once
// The user's locale, which every formatter of amounts, percentages and dates follows: Qt's
// default locale (the system locale unless the application sets another). Tests replace it.

#include <optional>

#include <QLocale>

namespace vz {

QLocale userLocale();
// nullopt restores the default locale.
void setUserLocaleForTesting(std::optional<QLocale> locale);
// Changes whenever the locale is replaced, so that per-thread formatters know to rebuild.
unsigned userLocaleGeneration() noexcept;

} // namespace vz
