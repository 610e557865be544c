#pragma once
// Money: a decimal floating-point value over the Intel decimal128 library (34 significant
// digits). Arithmetic runs at full precision rounding half away from zero; finished results
// are rounded to cents with roundCurrency (banker's rounding to 2 places). Division by zero,
// overflow and invalid operations raise a PlatformException; no NaN or infinity is ever held.
// Equality and ordering are by value: 5.00 == 5.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QString>

namespace vz {

class Decimal {
public:
    // Rounding modes of the platform's decimal behaviours.
    enum class Rounding { Plain, Down, Up, Bankers };

    constexpr Decimal() noexcept : lo_(0x0000000000000000ULL), hi_(kRawExponentZero) {} // +0E0
    // Integers are held exactly with exponent 0 (fewer than 20 digits always fit).
    constexpr Decimal(int value) noexcept : Decimal(static_cast<long long>(value)) {}               // NOLINT
    constexpr Decimal(unsigned value) noexcept : Decimal(static_cast<unsigned long long>(value)) {} // NOLINT
    constexpr Decimal(long value) noexcept : Decimal(static_cast<long long>(value)) {}              // NOLINT
    constexpr Decimal(long long value) noexcept // NOLINT(google-explicit-constructor)
        : lo_(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)),
          hi_(kRawExponentZero | (value < 0 ? kRawSign : 0)) {}
    constexpr Decimal(unsigned long long value) noexcept : lo_(value), hi_(kRawExponentZero) {} // NOLINT

    // mantissa x 10^exponent, held exactly.
    static Decimal fromMantissaExponent(long long mantissa, int exponent);
    // The shortest decimal text that reads back as the same float (std::to_chars), as a decimal.
    static Decimal fromFloat(float value);
    // The shortest decimal text that reads back as the same double. For non-money values only.
    static Decimal fromDouble(double value);
    // Plain decimal text ("-12.50", "1e3", "0.02"), held exactly; no value for anything that is
    // not a number, has more than 34 significant digits, or lies beyond the range (a non-zero
    // value below the smallest step is refused, not read as 0).
    static std::optional<Decimal> fromString(std::string_view text);
    static std::optional<Decimal> fromString(const QString& text);
    static std::optional<Decimal> fromString(const char* text) { return fromString(std::string_view(text)); }

    static Decimal zero() noexcept { return Decimal(); }
    static Decimal one() noexcept { return Decimal(1); }

    // Plain text without exponent or trailing zeros: "1250.5", "0.02", "-3", "0".
    std::string toString() const;
    QString toQString() const;
    double toDouble() const noexcept;
    // Truncates toward zero; raises when out of range.
    long long toLongLong() const;

    // Sums, differences, products, comparisons and zero tests of the common short operands
    // (coefficients within 64 bits, the same exponent or a zero) are worked out inline on the
    // raw bits, giving the very bits the exact out-of-line path gives; the rest goes out of line.
    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator/(const Decimal& other) const;
    Decimal operator-() const noexcept { return Decimal(RawBits{}, lo_, hi_ ^ kRawSign); }
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    bool operator==(const Decimal& other) const noexcept;
    std::strong_ordering operator<=>(const Decimal& other) const noexcept;

    bool isZero() const noexcept { return isShortForm(hi_) ? lo_ == 0 : isZeroOutOfLine(); }
    bool isNegative() const noexcept { return (hi_ & kRawSign) != 0 && !isZero(); }     // strictly below zero
    int sign() const noexcept { return isZero() ? 0 : (hi_ & kRawSign) != 0 ? -1 : 1; } // -1, 0 or 1
    Decimal abs() const noexcept { return Decimal(RawBits{}, lo_, hi_ & ~kRawSign); }

    // Rounded to `scale` fraction digits (a negative scale rounds to tens, hundreds, ...).
    Decimal rounded(int scale, Rounding mode) const;
    // 10^power exactly.
    static Decimal powerOfTen(int power);
    // This value raised to a whole power (platform decimalNumberByRaisingToPower:).
    Decimal raisedToPower(unsigned power) const;

    // The value as mantissa x 10^exponent with trailing zeros of the mantissa removed
    // (canonical; 5.00 and 5 give the same pair). False when the mantissa exceeds 64 bits.
    bool canonicalMantissaExponent(long long& mantissa, int& exponent) const noexcept;
    // The raw 128 bits, for hashing and storage of the exact cohort.
    std::uint64_t rawLow() const noexcept { return lo_; }
    std::uint64_t rawHigh() const noexcept { return hi_; }
    // The same bits: the same value with the same exponent (5.00 and 5 are equal, not identical).
    bool isIdenticalTo(const Decimal& other) const noexcept { return lo_ == other.lo_ && hi_ == other.hi_; }
    // Raises kDecimalInvalidException for bits that are not a finite canonical decimal.
    static Decimal fromRaw(std::uint64_t low, std::uint64_t high);

    // The value exactly as held: sign, coefficient (up to 113 bits, below 10^34) and exponent.
    struct Parts {
        bool negative = false;
        std::uint64_t coefficientHigh = 0;
        std::uint64_t coefficientLow = 0;
        int exponent = 0;
    };
    Parts parts() const noexcept;
    // The inverse of parts(); raises kDecimalInvalidException when the coefficient or the
    // exponent lies outside what a decimal128 holds exactly.
    static Decimal fromParts(const Parts& parts);
    // Hash consistent with ==.
    std::size_t hash() const noexcept;

    // A 64-bit word for the common values, for holding many amounts in little room: those whose
    // coefficient lies below 2^48 (cents up to 2.8 trillion), with any sign and exponent. A packed
    // word is even and not 0, and fromPacked() gives the very value back (the same bits); packed()
    // gives 0 for any other value (and for +0E-6176, whose word would be 0).
    std::uint64_t packed() const noexcept;
    static Decimal fromPacked(std::uint64_t word) noexcept;

private:
    // The encoding: the sign in the top bit of the high word; unless the two bits below it are
    // both set, the biased exponent in the next 14 bits and the coefficient's top 49 bits in the
    // rest of the high word, its low 64 bits in the low word.
    static constexpr std::uint64_t kRawSign = 0x8000000000000000ULL;
    static constexpr std::uint64_t kRawCoefficientHigh = 0x0001FFFFFFFFFFFFULL;
    static constexpr std::uint64_t kRawExponentZero = 0x3040000000000000ULL; // exponent 0, biased
    static constexpr int kRawExponentBias = 6176;
    static constexpr int kRawMaxBiasedExponent = 12287;
    __extension__ typedef unsigned __int128 Wide;
    __extension__ typedef __int128 SignedWide;
    static constexpr Wide kRawCoefficientLimit = [] { // 10^34
        Wide r = 1;
        for (int i = 0; i < 34; ++i)
            r *= 10;
        return r;
    }();

    static constexpr std::uint64_t kRawPow10[20] = {1ULL,
                                                    10ULL,
                                                    100ULL,
                                                    1000ULL,
                                                    10000ULL,
                                                    100000ULL,
                                                    1000000ULL,
                                                    10000000ULL,
                                                    100000000ULL,
                                                    1000000000ULL,
                                                    10000000000ULL,
                                                    100000000000ULL,
                                                    1000000000000ULL,
                                                    10000000000000ULL,
                                                    100000000000000ULL,
                                                    1000000000000000ULL,
                                                    10000000000000000ULL,
                                                    100000000000000000ULL,
                                                    1000000000000000000ULL,
                                                    10000000000000000000ULL};

    struct RawBits {};
    constexpr Decimal(RawBits, std::uint64_t low, std::uint64_t high) noexcept : lo_(low), hi_(high) {}
    // Whether the coefficient lies in the low word. A decimal held is finite and canonical, so
    // its exponent is always in its usual place (the steering bits are never both set: that
    // form is for coefficients beyond 10^34, infinities and NaNs).
    static constexpr bool isShortForm(std::uint64_t high) noexcept {
        return (high & kRawCoefficientHigh) == 0;
    }
    // The sum of two short forms, `otherHigh` with the sign of the second operand as added
    // (flipped for a difference); false when it takes the exact path. The coefficients, aligned
    // to the smaller exponent, are added or subtracted (-0 + -0 stays -0, x - x is +0).
    static bool addShort(std::uint64_t low, std::uint64_t high, std::uint64_t otherLow,
                         std::uint64_t otherHigh, Decimal& sum) noexcept;

    bool orderedShort(const Decimal& other) const noexcept;
    SignedWide signedCoefficient() const noexcept; // of a short form
    Decimal addOutOfLine(const Decimal& other) const;
    Decimal subtractOutOfLine(const Decimal& other) const;
    Decimal multiplyOutOfLine(const Decimal& other) const;
    bool equalsOutOfLine(const Decimal& other) const noexcept;
    std::strong_ordering compareOutOfLine(const Decimal& other) const noexcept;
    bool isZeroOutOfLine() const noexcept;
    friend Decimal roundCurrency(const Decimal& value);

    std::uint64_t lo_;
    std::uint64_t hi_;
};

[[gnu::always_inline]] inline bool Decimal::addShort(std::uint64_t low, std::uint64_t high,
                                                     std::uint64_t otherLow, std::uint64_t otherHigh,
                                                     Decimal& sum) noexcept {
    std::uint64_t magnitudeBits = high & ~kRawSign, otherMagnitudeBits = otherHigh & ~kRawSign;
    if (magnitudeBits == otherMagnitudeBits) { // the same exponent
        if (!isShortForm(high)) return false;
        if (((high ^ otherHigh) & kRawSign) == 0) { // below 2^65: a carry goes to the high word
            std::uint64_t s;
            const bool carry = __builtin_add_overflow(low, otherLow, &s);
            sum = Decimal(RawBits{}, s, high | (carry ? 1U : 0U));
        } else if (low >= otherLow) {
            sum = Decimal(RawBits{}, low - otherLow, low == otherLow ? magnitudeBits : high);
        } else {
            sum = Decimal(RawBits{}, otherLow - low, otherHigh);
        }
        return true;
    }
    if (!isShortForm(high) || !isShortForm(otherHigh)) return false;
    // Exponents apart: the coefficient of the larger exponent is aligned to the smaller one
    // while it stays within 64 bits (a zero needs no alignment), and the sum takes the
    // smaller exponent. In the short form the exponent bits order as the exponents do.
    if (magnitudeBits < otherMagnitudeBits) {
        std::swap(low, otherLow);
        std::swap(high, otherHigh);
        std::swap(magnitudeBits, otherMagnitudeBits);
    }
    if (low != 0) {
        const std::uint64_t apart = (magnitudeBits - otherMagnitudeBits) >> 49;
        if (apart > 19 || __builtin_mul_overflow(low, kRawPow10[apart], &low)) return false;
    }
    if (((high ^ otherHigh) & kRawSign) == 0) {
        std::uint64_t s;
        const bool carry = __builtin_add_overflow(low, otherLow, &s);
        sum = Decimal(RawBits{}, s, otherHigh | (carry ? 1U : 0U));
    } else if (low >= otherLow) {
        sum = Decimal(RawBits{}, low - otherLow,
                      low == otherLow ? otherMagnitudeBits : otherMagnitudeBits | (high & kRawSign));
    } else {
        sum = Decimal(RawBits{}, otherLow - low, otherHigh);
    }
    return true;
}

[[gnu::always_inline]] inline Decimal Decimal::operator+(const Decimal& other) const {
    if (Decimal sum; addShort(lo_, hi_, other.lo_, other.hi_, sum)) return sum;
    return addOutOfLine(other);
}

[[gnu::always_inline]] inline Decimal Decimal::operator-(const Decimal& other) const {
    if (Decimal difference; addShort(lo_, hi_, other.lo_, other.hi_ ^ kRawSign, difference))
        return difference;
    return subtractOutOfLine(other);
}

inline Decimal Decimal::operator*(const Decimal& other) const {
    // Short coefficients whose product stays below 10^34 and an exponent in range: exact.
    if (isShortForm(hi_) && isShortForm(other.hi_)) {
        const Wide product = static_cast<Wide>(lo_) * other.lo_;
        const int biased = static_cast<int>((hi_ & ~kRawSign) >> 49) +
                           static_cast<int>((other.hi_ & ~kRawSign) >> 49) - kRawExponentBias;
        if (product < kRawCoefficientLimit && biased >= 0 && biased <= kRawMaxBiasedExponent)
            return Decimal(RawBits{}, static_cast<std::uint64_t>(product),
                           ((hi_ ^ other.hi_) & kRawSign) | (static_cast<std::uint64_t>(biased) << 49) |
                               static_cast<std::uint64_t>(product >> 64));
    }
    return multiplyOutOfLine(other);
}

// Short forms of one exponent, or with a zero on either side, order as their signed
// coefficients do (a zero of any exponent or sign is 0); the rest goes out of line.
inline bool Decimal::orderedShort(const Decimal& other) const noexcept {
    return isShortForm(hi_) && isShortForm(other.hi_) &&
           (((hi_ ^ other.hi_) & ~kRawSign) == 0 || lo_ == 0 || other.lo_ == 0);
}

inline Decimal::SignedWide Decimal::signedCoefficient() const noexcept {
    const auto c = static_cast<SignedWide>(lo_);
    return (hi_ & kRawSign) != 0 ? -c : c;
}

inline bool Decimal::operator==(const Decimal& other) const noexcept {
    if (lo_ == other.lo_ && hi_ == other.hi_) return true;
    if (orderedShort(other)) return signedCoefficient() == other.signedCoefficient();
    return equalsOutOfLine(other);
}

inline std::strong_ordering Decimal::operator<=>(const Decimal& other) const noexcept {
    if (orderedShort(other)) return signedCoefficient() <=> other.signedCoefficient();
    return compareOutOfLine(other);
}

// The packed word: the high word's sign and exponent in bits 49..63, where they are in the high
// word, the coefficient in bits 1..48, and 0 in bit 0.
inline std::uint64_t Decimal::packed() const noexcept {
    if (!isShortForm(hi_) || (lo_ >> 48) != 0) return 0;
    return (hi_ & ~kRawCoefficientHigh) | (lo_ << 1);
}

inline Decimal Decimal::fromPacked(std::uint64_t word) noexcept {
    return Decimal(RawBits{}, (word & kRawCoefficientHigh) >> 1, word & ~kRawCoefficientHigh);
}

// The shared rounding handler: banker's rounding to 2 places. A value with no digits below
// the cents is returned as it is, inline.
inline Decimal roundCurrency(const Decimal& value) {
    const std::uint64_t high = value.hi_;
    // The exponent is in its usual place in every decimal held (see isShortForm).
    if (static_cast<int>((high & ~Decimal::kRawSign) >> 49) >= Decimal::kRawExponentBias - 2) return value;
    return value.rounded(2, Decimal::Rounding::Bankers);
}

// The larger of two amounts; the first when equal. A null (empty) argument yields the other.
std::optional<Decimal> maximumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b);
// The smaller of two amounts; the first when equal. A null (empty) argument yields the other.
std::optional<Decimal> minimumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b);

} // namespace vz

template <> struct std::hash<vz::Decimal> {
    std::size_t operator()(const vz::Decimal& d) const noexcept { return d.hash(); }
};
