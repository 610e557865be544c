/*
 * Fixes the behaviour of the decimal type from text to stored bits. The tests turn a literal into
 * a value with dec(), run one operation and compare the printed text, which drops trailing zeros
 * and the sign of a zero; where those details matter, sameBits compares the two raw words instead.
 * Expected failures are observed through raisedName, which turns a raised exception into its name.
 * The closing test feeds listed and random operands both to the type and to the BID decimal
 * library and demands identical bits. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "platform/Decimal.h"
#include "platform/Exception.h"
#include "support/TestValues.h"

using vz::Decimal;

namespace {

using vz::test::dec;

// head, then `zeros` zeros, then tail.
std::string digitsThenZeros(const char* head, std::size_t zeros, const char* tail = "") {
    // A tail after the zeros pushes the last digit one place further out. The written form of
    // 1e-6176 is "0.", 6175 zeros and "1", so a negative exponent takes one zero fewer than its
    // size, while 1e6111 takes all 6111 after its leading 1.
    std::string s = head;
    s.append(zeros, '0');
    s += tail;
    return s;
}

// Stricter than ==. 5.00 is held as 500 with exponent -2 and 5 as 5 with exponent 0, so they are
// equal in value but not here; zeros of different sign or exponent differ here too.
bool sameBits(const Decimal& a, const Decimal& b) {
    return a.rawLow() == b.rawLow() && a.rawHigh() == b.rawHigh();
}

// Comparing names rather than exception types lets a test tell an overflow from an invalid value,
// since both arrive as PlatformException. An exception of another type is not caught here and
// reaches the test framework.
template <typename F> QString raisedName(F&& f) {
    try {
        f();
    } catch (const vz::PlatformException& e) {
        return e.name();
    }
    // Reached when f returns normally, so a missing failure appears in the assertion output as
    // this text.
    return QStringLiteral("nothing raised");
}

} // namespace

// The expected column is the shortest plain form: no plus sign, no leading or trailing zeros, no
// exponent and no sign on zero. For example 2500e-2 is 25.00 and prints as 25.
TEST(Decimal, TextReadsAndPrintsPlainDigits) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1250.50", "1250.5"},
        {"0.02", "0.02"},
        {"-3", "-3"},
        {"0", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"+7", "7"},
        {"000123.4500", "123.45"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e3", "1000"},
        {"1.5E-3", "0.0015"},
        {"-12.5e+1", "-125"},
        {"2500e-2", "25"},
        // 34 significant digits are held exactly; zeros beyond them cost no digit.
        {"1234567890123456789012345678901234", "1234567890123456789012345678901234"},
        {"-0.0001234567890123456789012345678901234", "-0.0001234567890123456789012345678901234"},
        {"1234567890123456789012345678901234000.000", "1234567890123456789012345678901234000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dec(c.in).toString(), c.out) << c.in;

    // Extreme exponents still print without exponent.
    EXPECT_EQ(dec("1e6111").toString(), digitsThenZeros("1", 6111));
    // -6176 is the smallest exponent a decimal can hold, so this is the smallest non-zero step.
    EXPECT_EQ(dec("1e-6176").toString(), digitsThenZeros("0.", 6175, "1"));
    // The written exponent is below the limit, but moving the coefficient's trailing zero into it
    // gives 1e-6176. 15e-6177 has no zero to give up and is refused in the next test.
    EXPECT_EQ(dec("10e-6177").toString(), digitsThenZeros("0.", 6175, "1")); // the same value exactly
    // Zero has no digits to lose, so an exponent far out of range is accepted here, unlike in
    // 1e-7000.
    EXPECT_EQ(dec("0e-7000").toString(), "0");
    // The largest exponent held is 6111, so this power needs a coefficient of 10^33: 33 + 6111 =
    // 6144.
    EXPECT_EQ(Decimal::powerOfTen(6144).toString(), digitsThenZeros("1", 6144));
}

TEST(Decimal, TextThatIsNotANumberHasNoValue) {
    // The whole text has to be a number: a valid start such as 12x, surrounding blanks, a decimal
    // comma or an exponent without digits gives an empty optional rather than a partial value.
    // 1e99999 is well formed but far out of range.
    for (const char* text : {"",  "abc", "1.2.3", "nan", "NaN", "inf", "-Infinity", "12x", " 12",  "12 ",
                             "-", "+",   ".",     "e5",  "1e",  "1e+", "--1",       "1,5", "0x10", "1e99999"})
        EXPECT_FALSE(Decimal::fromString(text).has_value()) << '"' << text << '"';
    // The QString overload has to agree with the narrow text used elsewhere.
    EXPECT_EQ(Decimal::fromString(QStringLiteral("-0.75")), dec("-0.75"));

    // Text a decimal cannot hold exactly is refused, never rounded: 35 significant digits,
    // and a non-zero value below the smallest step (which would otherwise read as 0).
    for (const char* text : {"1234567890123456789012345678901234.5", "-99999999999999999999999999999999995",
                             "0.12345678901234567890123456789012344999", "1e-7000", "1e-6177", "15e-6177",
                             "-0.5e-6176", "1e6145"})
        EXPECT_FALSE(Decimal::fromString(text).has_value()) << '"' << text << '"';
    // The 1 stands at decimal place 6177, one below the smallest step. Plain digits are therefore
    // refused just as the exponent form 1e-6177 is.
    EXPECT_FALSE(Decimal::fromString(std::string("0.") + std::string(6176, '0') + "1").has_value());
}

TEST(Decimal, IntegersAndFloats) {
    // The limits of each integer type catch conversions that lose range. The magnitude of INT_MIN
    // does not fit in an int, so negating it before widening would overflow.
    EXPECT_EQ(Decimal(INT_MIN).toString(), std::to_string(INT_MIN));
    EXPECT_EQ(Decimal(UINT_MAX).toString(), std::to_string(UINT_MAX));
    EXPECT_EQ(Decimal(LLONG_MIN).toString(), std::to_string(LLONG_MIN));
    EXPECT_EQ(Decimal(LONG_MAX).toString(), std::to_string(LONG_MAX));
    // The top bit is set here, so a detour through a signed 64-bit integer would print -1.
    EXPECT_EQ(Decimal(ULLONG_MAX).toString(), std::to_string(ULLONG_MAX));
    EXPECT_EQ(Decimal(-42).toLongLong(), -42);
    // Conversion to an integer cuts towards zero; rounding down would give -8.
    EXPECT_EQ(dec("-7.9").toLongLong(), -7);
    // 1e19 lies above LLONG_MAX, about 9.22e18, but below 2^64, about 1.84e19, so it must be
    // checked against the signed limit and not just against 64 bits.
    EXPECT_EQ(raisedName([] { (void)dec("1e19").toLongLong(); }), vz::kDecimalOverflowException);

    // Floats become the shortest text that reads back as the same float.
    EXPECT_EQ(Decimal::fromFloat(365.0f / 7.0f).toString(), "52.142857");
    // The nearest float to 365/3 is about 121.6666641 and the next one up is about 121.6666718.
    // The shorter text 121.66667 would read back as the upper one, so nine digits are needed.
    EXPECT_EQ(Decimal::fromFloat(365.0f / 3.0f).toString(), "121.666664");
    EXPECT_EQ(Decimal::fromFloat(0.1f).toString(), "0.1");
    EXPECT_EQ(Decimal::fromFloat(3.4e38f).toString(), digitsThenZeros("34", 37));
    EXPECT_EQ(Decimal::fromDouble(0.1).toString(), "0.1");
    // Asked again among many others (conversions are remembered per thread), each float keeps
    // its own value.
    for (int round = 0; round < 3; ++round)
        for (int n = 1; n <= 200; ++n) {
            // Quarters are exact in binary, so n = 3 must give 75 with exponent -2, that is 0.75.
            // With 200 quarters and 200 negative whole numbers in use, an entry remembered for one
            // float but returned for another shows up as a wrong value.
            EXPECT_EQ(Decimal::fromFloat(static_cast<float>(n) / 4.0f),
                      Decimal::fromMantissaExponent(n * 25, -2));
            // -1 from this line and 1.0 from n = 4 above differ only in the sign bit, so
            // remembering a conversion by magnitude alone would fail.
            EXPECT_EQ(Decimal::fromFloat(-static_cast<float>(n)).toString(), std::to_string(-n));
        }
    // The first float converted in this test is asked for again after the others have passed
    // through.
    EXPECT_EQ(Decimal::fromFloat(365.0f / 7.0f).toString(), "52.142857");
    EXPECT_DOUBLE_EQ(dec("1250.5").toDouble(), 1250.5);
    // A float without a finite value has no decimal counterpart, so the conversion raises instead
    // of returning a special value.
    EXPECT_EQ(raisedName([] { (void)Decimal::fromFloat(std::numeric_limits<float>::quiet_NaN()); }),
              vz::kDecimalInvalidException);
    EXPECT_EQ(raisedName([] { (void)Decimal::fromDouble(std::numeric_limits<double>::infinity()); }),
              vz::kDecimalInvalidException);
}

TEST(Decimal, ArithmeticAtFullPrecisionRoundsHalfAwayFromZero) {
    // Results keep 34 significant digits, so 2/3 ends in a rounded-up 7. In the tie rows the last
    // kept digit is 4, which is even: rounding half to even would leave it, and only rounding away
    // from zero gives 5.
    const struct {
        const char* a;
        char op;
        const char* b;
        const char* result;
    } cases[] = {
        {"0.1", '+', "0.2", "0.3"},
        {"100", '-', "0.01", "99.99"},
        {"1.10", '*', "1.10", "1.21"},
        {"-2.5", '*', "4", "-10"},
        {"1", '/', "3", "0.3333333333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666666666667"},
        {"-2", '/', "3", "-0.6666666666666666666666666666666667"},
        {"1000", '/', "8", "125"},
        // The 35th digit is a tie: away from zero, not to even.
        {"1234567890123456789012345678901234", '+', "0.5", "1234567890123456789012345678901235"},
        {"-1234567890123456789012345678901234", '-', "0.5", "-1234567890123456789012345678901235"},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.a), b = dec(c.b);
        // An operator character other than +, - or * means division.
        const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(r.toString(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
    // The compound operators are chained on one variable: 10 - 0.25 = 9.75, times 2 = 19.5,
    // divided by 3 = 6.5, plus 1 = 7.5.
    Decimal acc = 10;
    acc -= dec("0.25");
    acc *= 2;
    acc /= 3;
    acc += 1;
    EXPECT_EQ(acc.toString(), "7.5");
    EXPECT_EQ((-dec("2.5")).toString(), "-2.5");
    EXPECT_EQ(dec("-2.5").abs().toString(), "2.5");
}

TEST(Decimal, FailuresRaiseAndNeverHoldNanOrInfinity) {
    // Close enough to the top of the range that doubling it, to 1.8e6145, already overflows.
    const Decimal big = dec("9e6144");
    EXPECT_EQ(raisedName([] { (void)(Decimal(1) / Decimal(0)); }), vz::kDecimalDivideByZeroException);
    // IEEE decimal arithmetic classes 0/0 as an invalid operation, but here it carries the same
    // name as 1/0, even when the zero divisor has an exponent of its own.
    EXPECT_EQ(raisedName([] { (void)(Decimal(0) / dec("0.00")); }), vz::kDecimalDivideByZeroException);
    EXPECT_EQ(raisedName([&] { (void)(big * 10); }), vz::kDecimalOverflowException);
    EXPECT_EQ(raisedName([&] { (void)(big + big); }), vz::kDecimalOverflowException);
    EXPECT_EQ(raisedName([] { (void)Decimal(10).raisedToPower(7000); }), vz::kDecimalOverflowException);
    // One above the largest power of ten that fits, 10^6144.
    EXPECT_EQ(raisedName([] { (void)Decimal::powerOfTen(6145); }), vz::kDecimalOverflowException);
    // The low word comes first. The bits that mark NaN and infinity sit at the top of the high
    // word, so a zero low word is enough to build either.
    EXPECT_EQ(raisedName([] { (void)Decimal::fromRaw(0, 0x7C00000000000000ULL); }),
              vz::kDecimalInvalidException); // NaN
    EXPECT_EQ(raisedName([] { (void)Decimal::fromRaw(0, 0x7800000000000000ULL); }),
              vz::kDecimalInvalidException); // infinity
    // All 113 coefficient bits are set, which is about 1.04e34 and just past the largest 34-digit
    // coefficient, 10^34 - 1.
    EXPECT_EQ(raisedName([] { (void)Decimal::fromRaw(~0ULL, 0x3041FFFFFFFFFFFFULL); }),
              vz::kDecimalInvalidException); // > 34 digits
    // Loss of precision and underflow do not raise.
    EXPECT_EQ((dec("1e-6176") / 3).toString(), "0");
}

TEST(Decimal, EqualityOrderAndHashAreByValue) {
    EXPECT_EQ(dec("5.00"), Decimal(5));
    // Equal values must hash alike even when their stored coefficients differ, or a hashed
    // container would keep 5.00 and 5 as two keys.
    EXPECT_EQ(dec("5.00").hash(), Decimal(5).hash());
    EXPECT_EQ(dec("0"), dec("-0.000"));
    EXPECT_EQ(dec("0").hash(), dec("-0.000").hash());
    EXPECT_EQ(dec("1e3").hash(), dec("1000.0").hash());
    // A full 34-digit coefficient ending in 0 and its 33-digit form with exponent 1 are the same
    // number.
    EXPECT_EQ(dec("1234567890123456789012345678901230").hash(),
              dec("123456789012345678901234567890123e1").hash());
    // These differ by a factor of ten. A hash that dropped trailing zeros without counting them in
    // the exponent would make the two the same.
    EXPECT_NE(dec("1234567890123456789012345678901230").hash(),
              dec("123456789012345678901234567890123").hash());
    EXPECT_NE(dec("0.1"), dec("0.10000000000000000000000000000001"));
    EXPECT_LT(dec("-1"), dec("0.5"));
    EXPECT_GT(dec("1.10"), dec("1.09"));
    // Both bounds have to hold for equal values of different representation.
    EXPECT_TRUE(dec("2.50") <= dec("2.5") && dec("2.50") >= dec("2.5"));
    EXPECT_EQ(dec("-0.01").sign(), -1);
    EXPECT_EQ(dec("-0.00").sign(), 0);
    // A zero may carry a sign bit, but that does not make it negative.
    EXPECT_FALSE(dec("-0.00").isNegative());
    EXPECT_TRUE(dec("-0.01").isNegative());
    EXPECT_TRUE(dec("0.000").isZero());
    // Five elements collapse to two keys, 5 and 0.
    const std::unordered_set<Decimal> set{dec("5"), dec("5.0"), dec("5.000"), dec("-0"), dec("0.00")};
    EXPECT_EQ(set.size(), 2u);
}

// Ordering across exponents agrees with the sign of the exact difference, including where the
// aligned coefficient would leave 64 bits.
TEST(Decimal, OrderAcrossExponentsFollowsTheDifference) {
    // The 16 values are compared in both orders and with themselves. They mix equal values of
    // different exponents, negatives whose order reverses on aligning (-2.25 is above -2.3) and
    // gaps such as 1e19 against 1e-19, where a common exponent needs a coefficient of 10^38, far
    // beyond 64 bits.
    const char* const values[] = {"1.5",
                                  "1.50",
                                  "15e-1",
                                  "-2.25",
                                  "-2.3",
                                  "1e19",
                                  "1e-19",
                                  "1e20",
                                  "-1e20",
                                  "0.1",
                                  "9.99",
                                  "10",
                                  "18446744073709551615",
                                  "1e-30",
                                  "-1e-30",
                                  "0"};
    for (const char* left : values)
        for (const char* right : values) {
            const Decimal a = dec(left);
            const Decimal b = dec(right);
            // Subtraction serves as the yardstick for <=>. 1e20 - 1e-30 needs 50 digits and is
            // rounded to 34, but its sign remains positive, and the sign is all that is used.
            const int sign = (a - b).sign();
            const std::strong_ordering expected = sign < 0   ? std::strong_ordering::less
                                                  : sign > 0 ? std::strong_ordering::greater
                                                             : std::strong_ordering::equal;
            EXPECT_EQ(a <=> b, expected) << left << " <=> " << right;
        }
}

TEST(Decimal, RoundingModesAndScales) {
    // The scale is the number of decimals kept, and a negative one rounds left of the point, so
    // 1250 at -2 becomes 1300. Down and Up follow the number line rather than the magnitude:
    // -1.231 goes down to -1.24 and -1.239 goes up to -1.23. Bankers sends a tie to the even
    // neighbour, 2.5 to 2 but 3.5 to 4.
    const struct {
        const char* in;
        int scale;
        Decimal::Rounding mode;
        const char* out;
    } cases[] = {
        {"0.125", 2, Decimal::Rounding::Plain, "0.13"}, {"-0.125", 2, Decimal::Rounding::Plain, "-0.13"},
        {"1.239", 2, Decimal::Rounding::Down, "1.23"},  {"-1.231", 2, Decimal::Rounding::Down, "-1.24"},
        {"1.231", 2, Decimal::Rounding::Up, "1.24"},    {"-1.239", 2, Decimal::Rounding::Up, "-1.23"},
        {"2.5", 0, Decimal::Rounding::Bankers, "2"},    {"3.5", 0, Decimal::Rounding::Bankers, "4"},
        {"1250", -2, Decimal::Rounding::Plain, "1300"}, {"1249.99", -2, Decimal::Rounding::Plain, "1200"},
        {"1299", -2, Decimal::Rounding::Down, "1200"},  {"-0.001", 2, Decimal::Rounding::Plain, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dec(c.in).rounded(c.scale, c.mode).toString(), c.out) << c.in << " scale " << c.scale;

    // Currency rounding keeps two decimals and sends ties to the even cent: 0.125 gives 0.12 and
    // 0.135 gives 0.14. 0.12500001 is past the tie and goes up to 0.13.
    const struct {
        const char* in;
        const char* out;
    } currency[] = {
        {"0.125", "0.12"}, {"0.135", "0.14"},   {"-0.125", "-0.12"},    {"1.005", "1"}, {"1.015", "1.02"},
        {"2.5", "2.5"},    {"3.14159", "3.14"}, {"0.12500001", "0.13"}, {"-7", "-7"},
    };
    for (const auto& c : currency)
        EXPECT_EQ(vz::roundCurrency(dec(c.in)).toString(), c.out) << c.in;
    // Rounding never pads: 2.5 keeps its own representation.
    EXPECT_TRUE(sameBits(vz::roundCurrency(dec("2.5")), dec("2.5")));
    // Once a digit is dropped the result stays at two decimals: 1.005 becomes 100 with exponent
    // -2, not a shortened 1.
    EXPECT_TRUE(sameBits(vz::roundCurrency(dec("1.005")), dec("1.00")));
}

TEST(Decimal, MaximumAndMinimumFollowTheNilRules) {
    // An absent argument is ignored rather than treated as zero or as smallest, so the present one
    // wins for both maximum and minimum. Only two absent arguments give an absent result.
    const std::optional<Decimal> none;
    const std::optional<Decimal> five = Decimal(5), fiveHundredths = dec("5.00"), six = Decimal(6);
    EXPECT_EQ(vz::maximumOf(none, five), five);
    EXPECT_EQ(vz::maximumOf(five, none), five);
    EXPECT_EQ(vz::maximumOf(none, none), none);
    EXPECT_EQ(vz::maximumOf(five, six), six);
    EXPECT_EQ(vz::minimumOf(six, five), five);
    EXPECT_EQ(vz::minimumOf(none, five), five);
    EXPECT_EQ(vz::minimumOf(none, none), none);
    // Equal values give the first argument, representation included.
    EXPECT_TRUE(sameBits(*vz::maximumOf(fiveHundredths, five), *fiveHundredths));
    // The swapped order matters: a function that simply preferred the longer or the shorter
    // representation would pass one of each pair and fail the other.
    EXPECT_TRUE(sameBits(*vz::maximumOf(five, fiveHundredths), *five));
    EXPECT_TRUE(sameBits(*vz::minimumOf(fiveHundredths, five), *fiveHundredths));
    EXPECT_TRUE(sameBits(*vz::minimumOf(five, fiveHundredths), *five));
}

TEST(Decimal, PowersAreExactWhileTheyFit) {
    // The exact result has 25 digits and fits in 34, so no multiplication on the way may round.
    EXPECT_EQ(dec("1.05").raisedToPower(12).toString(), "1.795856326022129150390625");
    EXPECT_EQ(Decimal(2).raisedToPower(100).toString(), "1267650600228229401496703205376");
    EXPECT_EQ(dec("-3").raisedToPower(3).toString(), "-27");
    // An exponent of zero gives 1.
    EXPECT_EQ(dec("123.45").raisedToPower(0).toString(), "1");
    EXPECT_EQ(Decimal::powerOfTen(-2), dec("0.01"));
    EXPECT_EQ(Decimal::powerOfTen(3).toString(), "1000");
}

TEST(Decimal, StorageFormsRoundTripExactly) {
    // The canonical form drops trailing zeros and requires the mantissa to fit a signed 64-bit
    // integer. -2^63 fits while +2^63 does not, and 92233720368547758070 fits only because its
    // last zero moves into the exponent.
    const struct {
        const char* in;
        bool fits;
        long long mantissa;
        int exponent;
    } cases[] = {
        {"5.00", true, 5, 0},
        {"1250.50", true, 12505, -1},
        {"-0.02", true, -2, -2},
        {"0.000", true, 0, 0},
        {"1e300", true, 1, 300},
        {"-9223372036854775808", true, LLONG_MIN, 0},
        {"9223372036854775808", false, 0, 0},
        {"92233720368547758070", true, 9223372036854775807LL, 1},
        {"1.2345678901234567890123456789012300", false, 0, 0},
        {"1234567890123456789012345678901234", false, 0, 0},
    };
    for (const auto& c : cases) {
        const Decimal d = dec(c.in);
        long long m = 0;
        int e = 0;
        // Asserted before the outputs are looked at, since m and e are read only for values that
        // fit.
        ASSERT_EQ(d.canonicalMantissaExponent(m, e), c.fits) << c.in;
        if (c.fits) {
            EXPECT_EQ(m, c.mantissa) << c.in;
            EXPECT_EQ(e, c.exponent) << c.in;
            // Compared by value: 5.00 comes back from its canonical form as 5, without the two
            // zeros.
            EXPECT_EQ(Decimal::fromMantissaExponent(m, e), d) << c.in;
        }
        // The raw bits and the held parts keep the exact representation (5.00 stays 5.00).
        EXPECT_TRUE(sameBits(Decimal::fromRaw(d.rawLow(), d.rawHigh()), d)) << c.in;
        EXPECT_TRUE(sameBits(Decimal::fromParts(d.parts()), d)) << c.in;
    }
    // The parts hold the coefficient as written, so the trailing zero of 12.50 survives as 1250
    // with exponent -2 and the sign is kept apart.
    const Decimal::Parts p = dec("-12.50").parts();
    EXPECT_TRUE(p.negative);
    EXPECT_EQ(p.coefficientLow, 1250u);
    EXPECT_EQ(p.exponent, -2);
    // Exponent 6112 is one past the largest. fromParts takes the parts as they stand and raises,
    // without moving the excess into the coefficient.
    EXPECT_EQ(raisedName([] {
                  (void)Decimal::fromParts({false, 0, 1, 6112});
              }),
              vz::kDecimalInvalidException);
    // Here the excess exponent is absorbed: 6140 is 29 above the largest exponent, so the value
    // needs a coefficient of 5 followed by 29 zeros.
    EXPECT_EQ(Decimal::fromMantissaExponent(5, 6140).toString(), digitsThenZeros("5", 6140));
}

// The arithmetic has fast paths for short coefficients; they must give the library's own
// result, representation included, for every kind of operand.
#define DECIMAL_CALL_BY_REFERENCE 0
// With these three settings at 0 the library functions take operands by value and receive the
// rounding mode and a flags pointer as arguments. The function pointer table below depends on that
// signature, and bid_conf.h must see the settings before it is included.
#define DECIMAL_GLOBAL_ROUNDING 0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
#include <bid_conf.h>
#include <bid_functions.h>

#include <random>

TEST(Decimal, ArithmeticMatchesTheLibraryBitForBit) {
    // The fixed seed repeats the same operands on every run, so a failing pair can be reproduced.
    std::mt19937_64 rng(20240601);
    const auto randomDecimal = [&rng] {
        // Mostly small exponents, so operands often align within a few digits, plus values at or
        // near both ends of the range to provoke underflow and overflow.
        static const int exponents[] = {0, -1, -2, -3, -4, -6, -10, -18, -20, 1, 2, 5, 17, -6176, 6100};
        const int shape = static_cast<int>(rng() % 6);
        std::string digits;
        // The lengths straddle the 64-bit boundary: 19 digits always fit in 64 bits, 20 digits may
        // not, and 34 fill the coefficient.
        const int length = shape == 0   ? 1
                           : shape == 1 ? 4
                           : shape == 2 ? 9
                           : shape == 3 ? 19
                           : shape == 4 ? 20
                                        : 34;
        // Leading digits may be 0, so shorter coefficients and even zeros turn up as well.
        for (int i = 0; i < length; ++i)
            digits += static_cast<char>('0' + rng() % 10);
        const int exponent = exponents[rng() % std::size(exponents)];
        // Dereferenced without a check because at most 34 digits with an exponent from -6176 to
        // 6100 can be held exactly.
        return *Decimal::fromString(((rng() & 1) ? "-" : "") + digits + "e" + std::to_string(exponent));
    };
    // Copies the raw words instead of going through text, so the library sees the same sign,
    // exponent and trailing zeros.
    const auto bid = [](const Decimal& d) {
        BID_UINT128 b;
        b.w[0] = d.rawLow();
        b.w[1] = d.rawHigh();
        return b;
    };
    const auto same = [](const Decimal& d, BID_UINT128 b) {
        return d.rawLow() == b.w[0] && d.rawHigh() == b.w[1];
    };
    // The operators round ties away from zero, so the library has to be asked for that mode to be
    // comparable.
    const _IDEC_round away = BID_ROUNDING_TIES_AWAY;
    // Pairs of one exponent first (signed zeros, a sum past 2^64, equal magnitudes), then random.
    const char* const pairs[][2] = {
        {"0", "-0"},
        {"-0", "-0"},
        {"-0.00", "0.00"},
        {"12.34", "-12.34"},
        {"-12.34", "12.34"},
        {"-5.01", "-5.02"},
        {"9999999999999999999", "9999999999999999999"},
        {"-18446744073709551615", "-18446744073709551615"},
        {"18446744073709551615", "-1"},
        // Exponents apart: a zero on either side, alignment at and
        // past the 34 digits.
        {"0", "-0.05"},
        {"-0.00", "0"},
        {"-0", "-0.05"},
        {"0.05", "-0"},
        {"-7.5", "0"},
        {"0", "7.5"},
        {"0.000", "-3"},
        {"250", "-0.00"},
        {"100", "-99.99"},
        {"-1e-2", "1"},
        {"18446744073709551615", "1e-15"},
        {"1e33", "1e-1"},
        {"5e20", "-1"},
        {"18446744073709551615e19", "-1"},
        {"9999999999999999999e16", "-1e-1"},
        // Wide products: rounded by the first dropped digit, a carry
        // to 35 digits, a zero, an exponent at the edge.
        {"9999999999999999999999999999999999", "9999999999999999999"},
        {"9999999999999999999999999999999999", "5"},
        {"0.004166666666666666666666666666666667", "-123456.78"},
        {"3333333333333333333333333333333333", "3"},
        {"18446744073709551616", "18446744073709551615"},
        {"1234567890123456789012345678901234", "0"},
        {"1234567890123456789012345678901234e-6176", "12345"},
        // Short forms: a carry past 64 bits, zeros of other
        // exponents on either side and of either sign, the
        // largest coefficients, products at 10^34 and at the
        // edges of the exponent range.
        {"18446744073709551615", "1"},
        {"-18446744073709551615", "18446744073709551615"},
        {"0e5", "-1.23"},
        {"-0e5", "1.23"},
        {"1.23", "-0e-5"},
        {"-0.00", "-0e3"},
        {"0e-3", "0.00"},
        {"-0.001", "0.00"},
        {"1e-2", "1e-3"},
        {"9999999999999999999999999999999999", "1"},
        {"9999999999999999999999999999999999", "-9999999999999999999999999999999999"},
        {"99999999999999999", "99999999999999999"},
        {"100000000000000000", "100000000000000000"},
        {"18446744073709551615", "18446744073709551615"},
        {"1e-6176", "1e-1"},
        {"-3e-6170", "5e-7"},
        {"1e6111", "10"},
        {"1e6100", "1e11"},
        {"12.345", "1.00"},
        {"-0.005", "0.015"}};
    for (int i = 0; i < 20000; ++i) {
        // The listed pairs take the first iterations and random operands the rest.
        const bool listed = static_cast<std::size_t>(i) < std::size(pairs);
        // The operands are drawn in two separate statements, which fixes the order in which they
        // consume random numbers.
        const Decimal a = listed ? *Decimal::fromString(pairs[i][0]) : randomDecimal();
        const Decimal b = listed ? *Decimal::fromString(pairs[i][1]) : randomDecimal();
        // The printed text hides trailing zeros and the sign of zero, so operands that look alike
        // in a message may still differ in their bits.
        const std::string what = a.toString() + " and " + b.toString();
        const struct {
            char op;
            BID_UINT128 (*library)(BID_UINT128, BID_UINT128, _IDEC_round, _IDEC_flags*);
        } ops[] = {{'+', &bid128_add}, {'-', &bid128_sub}, {'*', &bid128_mul}, {'/', &bid128_div}};
        for (const auto& op : ops) {
            // The library adds to the flags and does not clear them, so a flag left from one
            // operation would make the next one look failed.
            _IDEC_flags opFlags = 0;
            const BID_UINT128 expected = op.library(bid(a), bid(b), away, &opFlags);
            // In these cases the operators raise instead of returning a value, so the pair is
            // skipped before they are called. Inexact and underflowing results are still compared.
            if (opFlags & (BID_OVERFLOW_EXCEPTION | BID_ZERO_DIVIDE_EXCEPTION | BID_INVALID_EXCEPTION))
                continue;
            const Decimal r = op.op == '+' ? a + b : op.op == '-' ? a - b : op.op == '*' ? a * b : a / b;
            // The exponent counts too: 12.345 times 1.00 must come out as 1234500 with exponent
            // -5, not as 12345 with exponent -3.
            ASSERT_TRUE(same(r, expected)) << what << ' ' << op.op << " gives " << r.toString();
        }
        _IDEC_flags flags = 0;
        ASSERT_EQ(a == b, bid128_quiet_equal(bid(a), bid(b), &flags) != 0) << what;
        ASSERT_EQ(a < b, bid128_quiet_less(bid(a), bid(b), &flags) != 0) << what;
        ASSERT_EQ(a > b, bid128_quiet_greater(bid(a), bid(b), &flags) != 0) << what;
        ASSERT_EQ(a.isZero(), bid128_isZero(bid(a)) != 0) << what;
        // Checked against an ordinary comparison with zero rather than the library's sign bit,
        // which is also set for -0.
        ASSERT_EQ(a.isNegative(), a < Decimal()) << what;
        ASSERT_EQ(a.sign(), a < Decimal() ? -1 : a > Decimal() ? 1 : 0) << what;
        {
            const BID_UINT128 cents = bid(Decimal::powerOfTen(-2));
            const Decimal r = roundCurrency(a);
            // Quantizing would also pad, turning 2.5 into 2.50, whereas currency rounding leaves
            // such values alone. The library is therefore the yardstick only when there are digits
            // beyond the cents.
            if (a.parts().exponent < -2)
                ASSERT_TRUE(same(r, bid128_quantize(bid(a), cents, BID_ROUNDING_TO_NEAREST, &flags))) << what;
            else
                ASSERT_TRUE(same(r, bid(a))) << what;
        }
        // Ranges from -1, rounding to tens, to 4 decimals.
        const int scale = static_cast<int>(rng() % 6) - 1;
        const struct {
            Decimal::Rounding mode;
            _IDEC_round rnd;
        } modes[] = {{Decimal::Rounding::Plain, BID_ROUNDING_TIES_AWAY},
                     {Decimal::Rounding::Down, BID_ROUNDING_DOWN},
                     {Decimal::Rounding::Up, BID_ROUNDING_UP},
                     {Decimal::Rounding::Bankers, BID_ROUNDING_TO_NEAREST}};
        for (const auto& m : modes) {
            const Decimal r = a.rounded(scale, m.mode);
            // At scale 2 a value with exponent -3 has a digit to drop, while at scale -1 even a
            // whole number with exponent 0 has one.
            if (a.parts().exponent < -scale) {
                // Quantizing takes only the exponent of this operand, so a power of ten states the
                // target scale.
                const BID_UINT128 quantum = bid(Decimal::powerOfTen(-scale));
                ASSERT_TRUE(same(r, bid128_quantize(bid(a), quantum, m.rnd, &flags)))
                    << a.toString() << " scale " << scale;
            } else {
                ASSERT_TRUE(same(r, bid(a))); // nothing to round: unchanged
            }
        }
    }
}
