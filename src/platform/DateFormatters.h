#pragma once
// Date formatters for display and for QIF files. A Day is a calendar date, so it prints as its
// own date whatever the time zone; an Instant prints as its GMT day. Each thread has its own
// display formatter, built once from the user's locale (and rebuilt when tests replace it).

#include <optional>

#include <QLocale>
#include <QString>
#include <QStringView>

#include "platform/Day.h"

namespace vz {

// The user's short date style, no time ("3/5/09" in the United States, "05.03.09" in Germany).
class DateFormatter {
public:
    explicit DateFormatter(const QLocale& locale);

    QString stringFromDate(const Day& day) const;
    QString stringFromDate(const Instant& instant) const;
    // Reads text in the same style; day and month may have one or two digits, and where the style
    // has a two-digit year a four-digit year is read too. A two-digit year falls in the hundred
    // years that start 80 years before today. No value for anything else.
    std::optional<Day> dateFromString(const QString& text) const;

    const QLocale& locale() const noexcept { return locale_; }
    const QString& format() const noexcept { return format_; }

private:
    QLocale locale_;
    QString format_;
    QString parseFormat_;    // day and month fields of one or more digits
    QString longYearFormat_; // parseFormat_ with a four-digit year; empty when it has one already
};

// This thread's display date formatter.
const DateFormatter& dateFormatter();

// QIF dates: two-digit month, two-digit day, four-digit year, separated by "/"
// (5 March 2009 is "03/05/2009").
QString qifDateString(const Day& day);
// Reads a QIF date "MM/DD/YYYY" (month and day of one or two digits; blanks around the text are
// ignored). No value for anything else.
std::optional<Day> qifDateFromString(QStringView text);

} // namespace vz
