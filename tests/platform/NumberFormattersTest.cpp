/*
 * Turns Decimal values into locale text and back, as money and as percentages, and compares the
 * results exactly. Most tests walk a table: a row names a locale, a text and a number, the loop
 * builds a formatter for that locale, and the row's text is streamed so a failure can be traced.
 * Parsing answers a ParsedNumber holding either a value or an error message, so the loops assert
 * ok() before they read the value. The last test leaves the tables and checks the per-thread
 * formatters and the free functions that go with them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/NumberFormatters.h"
#include "support/TestValues.h"

using vz::CurrencyFormatter;
using vz::Decimal;
using vz::PercentFormatter;

namespace {

using vz::test::dec;
// Decodes as UTF-8, since the tables hold characters such as "€" and "₹" that take several bytes
// in a char string but must reach the formatter as one character.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// The case tables refer to these locales instead of copying them, so they stand at namespace scope
// and outlive any table.
const QLocale kUS(QStringLiteral("en_US"));
const QLocale kDE(QStringLiteral("de_DE"));
const QLocale kFR(QStringLiteral("fr_FR"));
const QLocale kTR(QStringLiteral("tr_TR"));
const QLocale kES(QStringLiteral("es_ES"));
const QLocale kIN(QStringLiteral("hi_IN"));

} // namespace

// Cents are rounded half to even: 0.125 lies midway and goes to 0.12, 0.135 goes to 0.14. An
// amount that rounds to zero also loses its sign, so -0.001 gives "$0.00" and not "($0.00)".
// Negative amounts follow the locale: parentheses in en_US, a leading minus in de_DE.
TEST(CurrencyFormatter, FormatsExactlyInTheLocaleForm) {
    const struct {
        const QLocale& locale;
        const char* amount;
        const char* text;
    } cases[] = {
        {kUS, "1234.5", "$1,234.50"},
        {kUS, "-1234.5", "($1,234.50)"},
        {kUS, "0", "$0.00"},
        {kUS, "-0.001", "$0.00"},
        {kUS, "0.125", "$0.12"}, // banker's rounding to cents
        {kUS, "0.135", "$0.14"},
        {kUS, "1000000", "$1,000,000.00"},
        // Beyond what a double holds exactly.
        {kUS, "9007199254740993.01", "$9,007,199,254,740,993.01"},
        {kUS, "123456789012345678901.23", "$123,456,789,012,345,678,901.23"},
        {kDE, "1234.5", "1.234,50\u00A0€"},
        {kDE, "-1234.5", "-1.234,50\u00A0€"},
        {kDE, "0.07", "0,07\u00A0€"},
        // Groups as the locale has them: none below five digits in Spanish, Indian lakh groups.
        {kES, "1234", "1234,00\u00A0€"},
        {kES, "-1234567.891", "-1.234.567,89\u00A0€"},
        {kIN, "12345678.9", "₹1,23,45,678.90"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurrencyFormatter(c.locale).format(dec(c.amount)), Q(c.text)) << c.amount << ' ' << c.text;
}

// The currency sign or code may be left out or stand on either side, and parentheses mean a
// negative amount. Separators are read by the locale alone: in German "1.500" is 1500 because the
// dot closes a full group, while "1.5" is refused instead of being guessed as one and a half.
TEST(CurrencyFormatter, ParsesLenientlyAndRejectsEverythingElse) {
    const struct {
        const QLocale& locale;
        const char* text;
        const char* amount;
    } accepted[] = {
        {kUS, "$1,234.50", "1234.5"},
        {kUS, "1234.5", "1234.5"},
        {kUS, "  $1,234.50\t", "1234.5"},
        {kUS, "-$5", "-5"},
        {kUS, "$-5", "-5"},
        {kUS, "($5.25)", "-5.25"},
        {kUS, "(5.25)", "-5.25"},
        {kUS, "USD 12", "12"},
        {kUS, "1,234,567.890", "1234567.89"}, // zeros beyond the cent lose nothing
        {kUS, ".5", "0.5"},
        {kUS, "7 $", "7"},
        {kDE, "1.234,50 €", "1234.5"},
        {kDE, "1234,5", "1234.5"},
        {kDE, "-1.234,50\u00A0€", "-1234.5"},
        {kDE, "€5", "5"},
        {kDE, "1,5", "1.5"},
        {kDE, "1.234.567,89 EUR", "1234567.89"},
        {kFR, "1 234,50 €", "1234.5"}, // typed blank for the narrow no-break space
        {kDE, "0,5", "0.5"},
        {kDE, "1.500", "1500"},
        {kDE, "12.345.678", "12345678"},
        {kES, "12.345", "12345"},
        {kIN, "₹12,34,567.50", "1234567.5"},
        {kUS, "1234567890123456789012345678901234", "1234567890123456789012345678901234"},
    };
    // Stops at the first refused row, because the next line dereferences the value and a refused
    // text has none.
    for (const auto& c : accepted) {
        const vz::ParsedNumber r = CurrencyFormatter(c.locale).parse(Q(c.text));
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error.toStdString();
        EXPECT_EQ(*r.value, dec(c.amount)) << c.text;
    }
    const struct {
        const QLocale& locale;
        // Grouping follows the locale's own pattern. Spanish refuses "1.234", since it groups only
        // from five digits on, yet takes "12.345" above. Hindi refuses "123,456", since its groups
        // would be 1,23,456. "(-5)" is refused for marking the negative twice.
        const char* text;
    } rejected[] = {
        {kUS, ""},
        {kUS, "   "},
        {kUS, "$"},
        {kUS, "12x"},
        {kUS, "abc"},
        {kUS, "1.2.3"},
        {kUS, "1,23"},
        {kUS, ",123"},
        {kUS, "1,,234"},
        {kUS, "1,234.5,6"},
        {kUS, "$$5"},
        {kUS, "--5"},
        {kUS, "(-5)"},
        {kUS, "5-"},
        {kUS, "1e5"},
        {kUS, "12 34"},
        {kUS, "(5"},
        {kUS, "€5"},
        {kUS, "nan"},
        {kDE, "1.5"},
        {kDE, "1.50 €"},
        {kDE, "12,3,4"},
        // A group separator only where the locale's grouping puts it, after a non-zero group.
        {kDE, "0.500"},
        {kDE, "0.005"},
        {kDE, "0.500,00 €"},
        {kDE, "00.500"},
        {kUS, "0,500"},
        {kDE, "1234.567"},
        {kDE, "1.2345"},
        {kDE, "1.23.456"},
        {kIN, "123,456"},
        {kIN, "1,234,567"},
        {kES, "1.234"},
    };
    for (const auto& c : rejected) {
        // The value may only be read if there is one, hence the test before toString() in the
        // failure message.
        const vz::ParsedNumber r = CurrencyFormatter(c.locale).parse(Q(c.text));
        EXPECT_FALSE(r.ok()) << '"' << c.text << "\" read as " << (r.value ? r.value->toString() : "");
    }
    // The message quotes the text as it was typed, so the user sees what was refused.
    EXPECT_EQ(CurrencyFormatter(kUS).parse(QStringLiteral("12x")).error,
              QStringLiteral("\"12x\" is not a valid amount."));
    EXPECT_EQ(CurrencyFormatter(kDE).parse(QStringLiteral("0.500")).error,
              QStringLiteral("\"0.500\" is not a valid amount."));

    // Digits beyond what an amount holds are refused with a message, never rounded away.
    const struct {
        // Two limits with two messages. "0.005" breaks the limit of two decimal places. The last
        // row has a single decimal place but 34 + 1 = 35 significant digits, so it is the digit
        // limit that refuses it. The accepted table holds the 34-digit number that just fits.
        const char* text;
        const char* error;
    } tooPrecise[] = {
        {"1,234,567.891", "\"1,234,567.891\" has more decimal places than an amount holds (2)."},
        {"0.005", "\"0.005\" has more decimal places than an amount holds (2)."},
        {"12345678901234567890123456789012345",
         "\"12345678901234567890123456789012345\" has more than 34 significant digits."},
        {"1234567890123456789012345678901234.5",
         "\"1234567890123456789012345678901234.5\" has more than 34 significant digits."},
    };
    for (const auto& c : tooPrecise)
        EXPECT_EQ(CurrencyFormatter(kUS).parse(Q(c.text)).error, Q(c.error)) << c.text;
}

// The amounts have at most two decimal places, so formatting rounds nothing away and parsing must
// give back the same number. A locale whose signs, blanks or separators are written but not
// understood on reading fails here. The last amount has 22 digits, more than a double could carry
// through.
TEST(CurrencyFormatter, ReadsBackWhatItWritesInManyLocales) {
    const char* locales[] = {"en_US", "de_DE", "fr_FR", "de_CH", "nl_NL", "sv_SE",
                             "hi_IN", "ar_EG", "ja_JP", "es_ES", "C"};
    const char* amounts[] = {
        "0", "0.01", "-0.5", "12.34", "-1234.5", "1234567.89", "-98765432109876543210.99"};
    for (const char* name : locales) {
        const CurrencyFormatter f{QLocale(QString::fromLatin1(name))};
        for (const char* amount : amounts) {
            const QString text = f.format(dec(amount));
            const vz::ParsedNumber r = f.parse(text);
            ASSERT_TRUE(r.ok()) << name << ' ' << text.toStdString();
            EXPECT_EQ(*r.value, dec(amount)) << name << ' ' << text.toStdString();
        }
    }
}

// The Decimal is a fraction and the text shows a hundred times as much, rounded to two places:
// 0.123456 becomes 12.3456 and then "12.35%". The locale decides where the sign goes, in front for
// Turkish, and negative percentages take a minus in en_US although amounts there take parentheses.
TEST(PercentFormatter, TwoFractionDigitsInTheLocaleForm) {
    const struct {
        const QLocale& locale;
        const char* fraction;
        const char* text;
    } cases[] = {
        {kUS, "0.05", "5.00%"},       {kUS, "1", "100.00%"},
        {kUS, "0.1234", "12.34%"},    {kUS, "0.123456", "12.35%"},
        {kUS, "0.000125", "0.01%"},   {kUS, "-0.05", "-5.00%"},
        {kUS, "12.345", "1,234.50%"}, {kUS, "0", "0.00%"},
        {kDE, "0.05", "5,00\u00A0%"}, {kDE, "-0.1234", "-12,34\u00A0%"},
        {kTR, "0.05", "%5,00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentFormatter(c.locale).format(dec(c.fraction)), Q(c.text))
            << c.fraction << ' ' << c.text;
}

TEST(PercentFormatter, FormatsEveryValueWithoutRaising) {
    // The largest and smallest magnitudes a Decimal holds: a hundredfold of the first would
    // overflow, so the point moves in the text instead.
    const Decimal largest = dec("9999999999999999999999999999999999e6111");
    // The number has 34 + 6111 digits, and two more as a percentage: 6147, which divides by three,
    // so the text opens with a full group of nines.
    const QString text = PercentFormatter(kUS).format(largest);
    EXPECT_TRUE(text.startsWith(Q("999,999,999,"))) << text.left(20).toStdString();
    EXPECT_TRUE(text.endsWith(Q(",000.00%")));
    EXPECT_TRUE(PercentFormatter(kUS).format(-largest).startsWith(Q("-999,")));
    EXPECT_EQ(PercentFormatter(kUS).format(dec("1e-6176")), Q("0.00%"));
    // -0.004 percent rounds to zero and drops its minus.
    EXPECT_EQ(PercentFormatter(kUS).format(dec("-0.00004")), Q("0.00%"));
    EXPECT_EQ(PercentFormatter(kUS).format(dec("0.00005")), Q("0.00%")); // tie to even
    // 0.015 percent lies midway between 0.01 and 0.02, and the even last digit wins, here upwards.
    EXPECT_EQ(PercentFormatter(kUS).format(dec("0.00015")), Q("0.02%"));
    EXPECT_EQ(PercentFormatter(kDE).format(dec("123456.789")), Q("12.345.678,90\u00A0%"));
}

// The number typed is always divided by 100, with or without a percent sign: "5" and "5%" are both
// 0.05.
TEST(PercentFormatter, ParsesLeniently) {
    const struct {
        const QLocale& locale;
        const char* text;
        const char* fraction;
    } accepted[] = {
        {kUS, "5%", "0.05"},        {kUS, " 12.34 % ", "0.1234"},   {kUS, "5", "0.05"},
        {kUS, "-5%", "-0.05"},      {kUS, "1,234.5%", "12.345"},    {kUS, "100.00%", "1"},
        {kDE, "12,34 %", "0.1234"}, {kDE, "-5,00\u00A0%", "-0.05"}, {kTR, "%5,00", "0.05"},
    };
    for (const auto& c : accepted) {
        const vz::ParsedNumber r = PercentFormatter(c.locale).parse(Q(c.text));
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error.toStdString();
        EXPECT_EQ(*r.value, dec(c.fraction)) << c.text;
    }
    // One sign at most, and only the percent sign: "5%%" and "5 $" are refused. "0,500%" fails
    // because a group may not follow a lone zero.
    for (const char* text : {"", "%", "5%%", "x", "5 $", "1.2.3%", "0,500%"})
        EXPECT_FALSE(PercentFormatter(kUS).parse(Q(text)).ok()) << text;
    EXPECT_FALSE(PercentFormatter(kDE).parse(Q("0.500 %")).ok());
    // The smallest step a Decimal holds, as a percentage, has no fraction: refused, not 0.
    EXPECT_FALSE(PercentFormatter(kUS).parse(Q("0.") + QString(6175, QLatin1Char('0')) + Q("1%")).ok());
    // A rate may have more fraction digits than an amount; digits a Decimal lacks are refused.
    EXPECT_EQ(*PercentFormatter(kUS).parse(Q("12.375%")).value, dec("0.12375"));
    // 35 digits, one more than fits.
    EXPECT_EQ(PercentFormatter(kUS).parse(Q("1.2345678901234567890123456789012345%")).error,
              Q("\"1.2345678901234567890123456789012345%\" has more than 34 significant digits."));
    EXPECT_EQ(PercentFormatter(kUS).parse(QStringLiteral("x")).error,
              QStringLiteral("\"x\" is not a valid percentage."));
}

// Formatters are compared by address. The same thread must get the same object again and another
// thread a different one.
TEST(NumberFormatters, OneFormatterPerThreadInTheUserLocale) {
    const CurrencyFormatter* mine = &vz::currencyFormatter();
    EXPECT_EQ(mine, &vz::currencyFormatter());
    // Both formatters of this thread are in use before the other thread starts, so its objects
    // cannot be given the same addresses.
    EXPECT_EQ(&vz::percentageFormatter(), &vz::percentageFormatter());
    const CurrencyFormatter* theirs = nullptr;
    const PercentFormatter* theirPercent = nullptr;
    // Joining first makes the two pointers safe to read below. They are only compared, not
    // followed, since the thread that owned the objects has ended.
    std::thread([&] {
        theirs = &vz::currencyFormatter();
        theirPercent = &vz::percentageFormatter();
    }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_NE(&vz::percentageFormatter(), theirPercent);

    EXPECT_EQ(vz::currencyFormatter().locale(), QLocale());
    // A tie at the third decimal: the text shows the even cent, so reading it back gives -1234.56
    // and not the amount started from. The rate 0.0525 is 5.25 percent, which fits two places and
    // comes back unchanged.
    const Decimal amount = dec("-1234.565");
    EXPECT_EQ(vz::formatCurrency(amount), CurrencyFormatter(QLocale()).format(amount));
    EXPECT_EQ(*vz::parseCurrency(vz::formatCurrency(amount)).value, dec("-1234.56"));
    EXPECT_EQ(*vz::parsePercent(vz::formatPercent(dec("0.0525"))).value, dec("0.0525"));
}
