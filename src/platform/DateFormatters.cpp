#include "platform/DateFormatters.h"

#include "platform/UserLocale.h"

namespace vz {

namespace {

// Rewrites a Qt date format field by field, leaving quoted text alone: two-letter day and month
// fields become one-letter ones (which read one or two digits); with longYear a two-letter year
// becomes four letters. Returns whether the format had a two-letter year.
bool rewriteFormat(const QString& format, bool longYear, QString& out) {
    out.clear();
    bool twoDigitYear = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') { // quoted literal, up to the closing quote
            qsizetype j = format.indexOf(u'\'', i + 1);
            j = j < 0 ? format.size() : j + 1;
            out += QStringView(format).mid(i, j - i);
            i = j;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        if ((c == u'd' || c == u'M') && run == 2) {
            out += c;
        } else if (c == u'y' && run == 2) {
            twoDigitYear = true;
            out += longYear ? QStringLiteral("yyyy") : QStringLiteral("yy");
        } else {
            out += QStringView(format).mid(i, run);
        }
        i += run;
    }
    return twoDigitYear;
}

// A year read from two digits (Qt reads them as 19yy) moved into the hundred years that start
// 80 years before today. Leap years stay leap years, except that Qt refuses 29 February of "00"
// (as 1900); that one date needs its four-digit year.
int windowedYear(int year) {
    const int start = todayAtMidnight().year() - 80;
    int y = start - start % 100 + (year - 1900);
    if (y < start) y += 100;
    return y;
}

} // namespace

DateFormatter::DateFormatter(const QLocale& locale)
    : locale_(locale), format_(locale.dateFormat(QLocale::ShortFormat)) {
    if (rewriteFormat(format_, true, longYearFormat_)) {
        rewriteFormat(format_, false, parseFormat_);
    } else {
        parseFormat_ = longYearFormat_;
        longYearFormat_.clear();
    }
}

QString DateFormatter::stringFromDate(const Day& day) const {
    return locale_.toString(day.toQDate(), format_);
}

QString DateFormatter::stringFromDate(const Instant& instant) const {
    return stringFromDate(instant.dateAtMidnight());
}

std::optional<Day> DateFormatter::dateFromString(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QDate date = locale_.toDate(trimmed, parseFormat_);
    if (date.isValid() && !longYearFormat_.isEmpty()) {
        date = QDate(windowedYear(date.year()), date.month(), date.day());
    } else if (!date.isValid() && !longYearFormat_.isEmpty()) {
        date = locale_.toDate(trimmed, longYearFormat_);
    }
    if (!date.isValid()) return std::nullopt;
    return Day::fromQDate(date);
}

const DateFormatter& dateFormatter() {
    struct Cached {
        unsigned generation;
        DateFormatter formatter;
    };
    thread_local std::optional<Cached> cached;
    const unsigned generation = userLocaleGeneration();
    if (!cached || cached->generation != generation)
        cached.emplace(Cached{generation, DateFormatter(userLocale())});
    return cached->formatter;
}

QString qifDateString(const Day& day) {
    int y = 0, m = 0, d = 0;
    day.ymd(y, m, d);
    return QString::asprintf("%02d/%02d/%04d", m, d, y);
}

std::optional<Day> qifDateFromString(QStringView text) {
    text = text.trimmed();
    int fields[3] = {0, 0, 0};
    const int maxDigits[3] = {2, 2, 4};
    qsizetype i = 0;
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            if (i >= text.size() || text[i] != u'/') return std::nullopt;
            ++i;
        }
        int digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < maxDigits[f]) {
            fields[f] = fields[f] * 10 + (text[i].unicode() - u'0');
            ++i;
            ++digits;
        }
        if (digits == 0 || (f == 2 && digits != 4)) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return Day::fromYmd(fields[2], fields[0], fields[1]);
}

} // namespace vz
