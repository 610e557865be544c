#pragma once
// Display formatters for money amounts and percentages in a locale's form. Formatting works on
// the decimal digits themselves (never through binary floating point), so every amount a
// Decimal holds prints exactly. Parsing is lenient about the decoration the user may or may
// not type (symbol, grouping, blanks, a minus sign or parentheses) and strict about the rest.
//
// currencyFormatter() and percentageFormatter() give the calling thread's own formatter in the
// user's locale, built once per thread; construct a formatter with a QLocale for another locale.

#include <optional>
#include <string>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "platform/Decimal.h"

namespace vz {

// The outcome of parsing user text: the number, or a message saying why the text is not one.
struct ParsedNumber {
    std::optional<Decimal> value;
    QString error;
    bool ok() const noexcept { return value.has_value(); }
};

namespace detail {
// Why user text is not a number a formatter accepts.
enum class NumberTextFault {
    None,
    NotANumber,           // anything but the locale's digits, separators and decoration
    TooManyDigits,        // more than the 34 significant digits a Decimal holds
    TooManyFractionDigits // more fraction digits than the formatter allows
};

// A locale's digits, separators and minus signs, shared by the formatters.
class LocaleNumberText {
public:
    explicit LocaleNumberText(const QLocale& locale);
    const QLocale& locale() const noexcept { return locale_; }
    // The magnitude of `value`, grouped, with exactly two fraction digits (banker's rounding).
    QString fixedTwo(const Decimal& value) const;
    // Plain non-negative digits ("1234.5", at most two fraction digits), grouped, with exactly
    // two fraction digits.
    QString fixedTwo(const std::string& plain) const;
    // Strips the decoration of `text` (blanks, one of `symbols` before or after the number, a
    // leading minus sign or parentheses) and reads the number. No value, and `fault` says why,
    // when anything else is left, when a group separator stands where the locale's grouping
    // would not put it (or after a leading group of zeros: "0.500" is no number in a locale that
    // groups with "."), when the digits exceed what a Decimal holds, or when more than
    // `maxFractionDigits` fraction digits are not zero (a negative limit allows any number).
    // The number read is scaled by 10^powerOfTen exactly (a percentage reads as its fraction
    // with -2); a result below the smallest step is refused, not read as 0.
    std::optional<Decimal> parse(const QString& text, const QStringList& symbols, int maxFractionDigits,
                                 NumberTextFault& fault, int powerOfTen = 0) const;

private:
    std::optional<Decimal> parseDigits(const QString& text, int maxFractionDigits, int powerOfTen,
                                       NumberTextFault& fault) const;
    bool isGroupSeparator(QChar c) const noexcept;
    // Whether whole-part groups of these lengths (left to right) are the locale's grouping.
    bool isLocaleGrouping(const QList<qsizetype>& groups, char leadingDigit) const noexcept;

    QLocale locale_;
    QString digits_[10];
    QChar decimalPoint_;
    QChar groupSeparator_;
    qsizetype lastGroup_ = 0;      // digits in the rightmost group; 0 when the locale does not group
    qsizetype higherGroup_ = 3;    // digits in each group before it
    qsizetype minimumLeading_ = 1; // digits the leading group needs before grouping starts
    QStringList minusSigns_;
};
} // namespace detail

// Currency style of the locale (symbol, its position, the negative form), 2 fraction digits.
class CurrencyFormatter {
public:
    explicit CurrencyFormatter(const QLocale& locale = QLocale());
    QString format(const Decimal& amount) const;
    // Accepts the amount with or without the currency symbol (or its ISO code) and grouping,
    // negative with a leading minus sign or in parentheses, with blanks around. Refuses, with a
    // message, an amount with more than 2 fraction digits that are not zero or with more than
    // 34 significant digits, rather than rounding it.
    ParsedNumber parse(const QString& text) const;
    const QLocale& locale() const noexcept { return text_.locale(); }

private:
    detail::LocaleNumberText text_;
    QString positivePrefix_, positiveSuffix_, negativePrefix_, negativeSuffix_;
    QStringList symbols_;
};

// Percent style of the locale with exactly 2 fraction digits: 0.1234 shows as "12.34%".
class PercentFormatter {
public:
    explicit PercentFormatter(const QLocale& locale = QLocale());
    // Formats every value a Decimal holds; never raises (the percentage is made by moving the
    // decimal point in the text, so no multiplication can overflow).
    QString format(const Decimal& fraction) const;
    // Accepts the percentage with or without the percent sign and grouping, negative with a
    // leading minus sign or in parentheses, with blanks around; "12.34%" reads as 0.1234.
    // More than 34 significant digits are refused with a message.
    ParsedNumber parse(const QString& text) const;
    const QLocale& locale() const noexcept { return text_.locale(); }

private:
    detail::LocaleNumberText text_;
    QString prefix_, suffix_;
    QStringList symbols_;
};

// This thread's formatters in the user's locale.
const CurrencyFormatter& currencyFormatter();
const PercentFormatter& percentageFormatter();

inline QString formatCurrency(const Decimal& amount) {
    return currencyFormatter().format(amount);
}
inline ParsedNumber parseCurrency(const QString& text) {
    return currencyFormatter().parse(text);
}
inline QString formatPercent(const Decimal& fraction) {
    return percentageFormatter().format(fraction);
}
inline ParsedNumber parsePercent(const QString& text) {
    return percentageFormatter().parse(text);
}

} // namespace vz
