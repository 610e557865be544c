#include "platform/NumberFormatters.h"

#include <algorithm>
#include <string>

namespace vz {

namespace {

// Invisible direction marks (Unicode format characters) that some locales put around signs
// and symbols; they carry no meaning for the number.
QString withoutFormatMarks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Format) out += c;
    return out;
}

// Symbols to strip, cleaned and longest first so that "US$" wins over "$".
QStringList cleanSymbols(QStringList symbols) {
    for (QString& s : symbols)
        s = withoutFormatMarks(s).trimmed();
    symbols.removeAll(QString());
    symbols.removeDuplicates();
    std::sort(symbols.begin(), symbols.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return symbols;
}

bool stripPrefix(QString& s, const QStringList& candidates) {
    for (const QString& c : candidates)
        if (s.startsWith(c, Qt::CaseInsensitive)) {
            s = s.mid(c.size()).trimmed();
            return true;
        }
    return false;
}

bool stripSuffix(QString& s, const QStringList& candidates) {
    for (const QString& c : candidates)
        if (s.endsWith(c, Qt::CaseInsensitive)) {
            s.chop(c.size());
            s = s.trimmed();
            return true;
        }
    return false;
}

} // namespace

namespace detail {

LocaleNumberText::LocaleNumberText(const QLocale& locale)
    : locale_(locale), decimalPoint_(locale.decimalPoint().at(0)),
      groupSeparator_(locale.groupSeparator().at(0)) {
    for (int d = 0; d < 10; ++d)
        digits_[d] = locale.toString(d);
    minusSigns_ = cleanSymbols({locale.negativeSign(), QStringLiteral("-"), QString(QChar(0x2212))});

    // Group sizes as the locale's own integer form shows them: the last group, the groups
    // before it (2 in Indian grouping), and whether four-digit numbers stay ungrouped.
    QList<qsizetype> runs{0};
    for (const QChar c : locale.toString(1234567890LL)) {
        if (c.isDigit())
            ++runs.back();
        else if (runs.back() != 0)
            runs.append(0);
    }
    if (runs.size() >= 2) {
        lastGroup_ = runs.back();
        higherGroup_ = runs.size() >= 3 ? runs[runs.size() - 2] : lastGroup_;
        const QString four = locale.toString(1234LL);
        minimumLeading_ = std::all_of(four.begin(), four.end(), [](QChar c) { return c.isDigit(); }) ? 2 : 1;
    }
}

QString LocaleNumberText::fixedTwo(const Decimal& value) const {
    return fixedTwo(roundCurrency(value).abs().toString());
}

QString LocaleNumberText::fixedTwo(const std::string& plain) const {
    const std::size_t point = plain.find('.');
    const std::string whole = plain.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : plain.substr(point + 1);
    fraction.resize(2, '0');

    // A separator follows a digit when the digits to its right fill the last group plus a whole
    // number of higher groups.
    const auto n = static_cast<qsizetype>(whole.size());
    const bool grouped = lastGroup_ > 0 && n >= lastGroup_ + minimumLeading_;
    QString out;
    out.reserve(n + n / 2 + 3);
    for (qsizetype i = 0; i < n; ++i) {
        out += digits_[whole[static_cast<std::size_t>(i)] - '0'];
        const qsizetype right = n - 1 - i;
        if (grouped && right >= lastGroup_ && (right - lastGroup_) % higherGroup_ == 0)
            out += groupSeparator_;
    }
    out += locale_.decimalPoint();
    for (const char c : fraction)
        out += digits_[c - '0'];
    return out;
}

bool LocaleNumberText::isGroupSeparator(QChar c) const noexcept {
    if (c == groupSeparator_) return true;
    if (groupSeparator_.isSpace()) return c.isSpace(); // any blank stands for a (narrow) no-break space
    return groupSeparator_ == QChar(0x2019) && c == QLatin1Char('\'');
}

// The groups the locale writes: a leading group of 1 to `higherGroup_` digits that does not
// start with 0, then higher groups, then the last group; and only for numbers long enough to
// be grouped at all (Spanish leaves four digits alone).
bool LocaleNumberText::isLocaleGrouping(const QList<qsizetype>& groups, char leadingDigit) const noexcept {
    if (lastGroup_ == 0) return false;
    if (groups.back() != lastGroup_) return false;
    if (groups.front() < 1 || groups.front() > higherGroup_ || leadingDigit == '0') return false;
    qsizetype total = groups.front() + groups.back();
    for (qsizetype i = 1; i + 1 < groups.size(); ++i) {
        if (groups[i] != higherGroup_) return false;
        total += groups[i];
    }
    return total >= lastGroup_ + minimumLeading_;
}

// Digits in any script, at most one decimal point, and optional group separators in the
// whole part where the locale's grouping puts them, so that "1.5" or "0.500" in a locale
// grouping with "." is refused rather than read as 15 or 500.
std::optional<Decimal> LocaleNumberText::parseDigits(const QString& text, int maxFractionDigits,
                                                     int powerOfTen, NumberTextFault& fault) const {
    fault = NumberTextFault::NotANumber;
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()) + 1);
    QList<qsizetype> groups{0};
    bool inFraction = false;
    bool anyDigit = false;
    qsizetype fromFirstNonZero = 0; // digits counted from the first non-zero one
    qsizetype significant = 0;      // ... up to the last non-zero one
    qsizetype fractionDigits = 0;
    qsizetype lastFractionDigit = 0; // fraction digits up to the last non-zero one
    for (const QChar c : text) {
        if (c.isDigit()) {
            const char digit = static_cast<char>('0' + c.digitValue());
            if (digit != '0' || fromFirstNonZero > 0) ++fromFirstNonZero;
            if (digit != '0') significant = fromFirstNonZero;
            ascii += digit;
            anyDigit = true;
            if (inFraction) {
                ++fractionDigits;
                if (digit != '0') lastFractionDigit = fractionDigits;
            } else {
                ++groups.back();
            }
        } else if (!inFraction && c == decimalPoint_) {
            ascii += '.';
            inFraction = true;
        } else if (!inFraction && isGroupSeparator(c)) {
            groups.append(0);
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (groups.size() > 1 && !isLocaleGrouping(groups, ascii.front())) return std::nullopt;
    if (significant > 34) {
        fault = NumberTextFault::TooManyDigits;
        return std::nullopt;
    }
    if (maxFractionDigits >= 0 && lastFractionDigit > maxFractionDigits) {
        fault = NumberTextFault::TooManyFractionDigits;
        return std::nullopt;
    }
    if (powerOfTen != 0) ascii += 'e' + std::to_string(powerOfTen);
    std::optional<Decimal> value = Decimal::fromString(ascii);
    if (value) fault = NumberTextFault::None;
    return value;
}

std::optional<Decimal> LocaleNumberText::parse(const QString& text, const QStringList& symbols,
                                               int maxFractionDigits, NumberTextFault& fault,
                                               int powerOfTen) const {
    QString s = withoutFormatMarks(text).trimmed();
    bool negative = false;
    if (s.size() >= 2 && s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')'))) {
        negative = true;
        s = s.mid(1, s.size() - 2).trimmed();
    }
    // The minus sign may stand before or after a leading symbol: "-$5", "$-5", "-5 €".
    if (!negative) negative = stripPrefix(s, minusSigns_);
    if (!stripPrefix(s, symbols)) stripSuffix(s, symbols);
    if (!negative) negative = stripPrefix(s, minusSigns_);
    const std::optional<Decimal> magnitude = parseDigits(s, maxFractionDigits, powerOfTen, fault);
    if (!magnitude) return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

} // namespace detail

CurrencyFormatter::CurrencyFormatter(const QLocale& locale) : text_(locale) {
    // The locale's currency form, read off its own rendering of a sample amount.
    const QString number = locale.toString(1234.5, 'f', 2);
    const auto split = [&number](const QString& sample, QString& prefix, QString& suffix) {
        const qsizetype at = sample.indexOf(number);
        if (at < 0) return false;
        prefix = sample.left(at);
        suffix = sample.mid(at + number.size());
        return true;
    };
    if (!split(locale.toCurrencyString(1234.5, QString(), 2), positivePrefix_, positiveSuffix_))
        positivePrefix_ = locale.currencySymbol();
    if (!split(locale.toCurrencyString(-1234.5, QString(), 2), negativePrefix_, negativeSuffix_)) {
        negativePrefix_ = locale.negativeSign() + positivePrefix_;
        negativeSuffix_ = positiveSuffix_;
    }
    symbols_ = cleanSymbols(
        {locale.currencySymbol(QLocale::CurrencySymbol), locale.currencySymbol(QLocale::CurrencyIsoCode)});
}

QString CurrencyFormatter::format(const Decimal& amount) const {
    const Decimal cents = roundCurrency(amount);
    const QString number = text_.fixedTwo(cents);
    return cents.isNegative() ? negativePrefix_ + number + negativeSuffix_
                              : positivePrefix_ + number + positiveSuffix_;
}

namespace {
// The message for text a formatter refused; `notANumber` when it is no number at all.
QString faultMessage(detail::NumberTextFault fault, const QString& text, const char* notANumber) {
    switch (fault) {
    case detail::NumberTextFault::TooManyDigits:
        return QStringLiteral("\"%1\" has more than 34 significant digits.").arg(text);
    case detail::NumberTextFault::TooManyFractionDigits:
        return QStringLiteral("\"%1\" has more decimal places than an amount holds (2).").arg(text);
    case detail::NumberTextFault::None:
    case detail::NumberTextFault::NotANumber:
        break;
    }
    return QString::fromLatin1(notANumber).arg(text);
}
} // namespace

ParsedNumber CurrencyFormatter::parse(const QString& text) const {
    detail::NumberTextFault fault = detail::NumberTextFault::None;
    if (auto value = text_.parse(text, symbols_, 2, fault)) return {value, QString()};
    return {std::nullopt, faultMessage(fault, text, "\"%1\" is not a valid amount.")};
}

PercentFormatter::PercentFormatter(const QLocale& locale) : text_(locale) {
    // Where the locale puts its percent sign; Qt's locale data does not carry the percent
    // pattern, so the languages that depart from "12.34%" are listed here.
    const QString sign = locale.percent();
    const QString noBreakSpace(QChar(0x00A0));
    const QLocale::Territory territory = locale.territory();
    prefix_.clear();
    suffix_ = sign;
    switch (locale.language()) {
    case QLocale::German:
        if (territory != QLocale::Switzerland && territory != QLocale::Liechtenstein)
            suffix_ = noBreakSpace + sign;
        break;
    case QLocale::French:
        if (territory != QLocale::Switzerland) suffix_ = noBreakSpace + sign;
        break;
    case QLocale::Spanish:
        if (territory != QLocale::Mexico) suffix_ = noBreakSpace + sign;
        break;
    case QLocale::Catalan:
    case QLocale::Galician:
    case QLocale::Swedish:
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk:
    case QLocale::Danish:
    case QLocale::Faroese:
    case QLocale::Finnish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Russian:
    case QLocale::Belarusian:
    case QLocale::Macedonian:
    case QLocale::Romanian:
    case QLocale::Lithuanian:
    case QLocale::Croatian:
    case QLocale::Slovenian:
        suffix_ = noBreakSpace + sign;
        break;
    case QLocale::Turkish:
        prefix_ = sign;
        suffix_.clear();
        break;
    case QLocale::Basque:
        prefix_ = sign + noBreakSpace;
        suffix_.clear();
        break;
    default:
        break;
    }
    symbols_ = cleanSymbols({sign, QStringLiteral("%")});
}

QString PercentFormatter::format(const Decimal& fraction) const {
    // Rounding the fraction to 4 places is rounding the percentage to 2; the point then moves
    // two places right in the text, which no value can overflow.
    const Decimal rounded = fraction.rounded(4, Decimal::Rounding::Bankers);
    std::string plain = rounded.abs().toString();
    std::size_t point = plain.find('.');
    if (point == std::string::npos) {
        point = plain.size();
        plain += '.';
    }
    plain.append(2, '0');
    plain.erase(point, 1);
    plain.insert(point + 2, 1, '.');
    const std::size_t leadingZeros = std::min(plain.find_first_not_of('0'), point + 1);
    plain.erase(0, leadingZeros);
    const QString body = prefix_ + text_.fixedTwo(plain) + suffix_;
    return rounded.isNegative() ? text_.locale().negativeSign() + body : body;
}

ParsedNumber PercentFormatter::parse(const QString& text) const {
    detail::NumberTextFault fault = detail::NumberTextFault::None;
    if (auto value = text_.parse(text, symbols_, -1, fault, -2)) return {value, QString()};
    return {std::nullopt, faultMessage(fault, text, "\"%1\" is not a valid percentage.")};
}

const CurrencyFormatter& currencyFormatter() {
    thread_local const CurrencyFormatter formatter{QLocale()};
    return formatter;
}

const PercentFormatter& percentageFormatter() {
    thread_local const PercentFormatter formatter{QLocale()};
    return formatter;
}

} // namespace vz
