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

#include <QString>

namespace vz {

class Decimal {
public:
    // Rounding modes of the platform's decimal behaviours.
    enum class Rounding { Plain, Down, Up, Bankers };

    constexpr Decimal() noexcept : lo_(0x0000000000000000ULL), hi_(0x3040000000000000ULL) {} // +0E0
    Decimal(int value) noexcept;                // NOLINT(google-explicit-constructor)
    Decimal(unsigned value) noexcept;           // NOLINT(google-explicit-constructor)
    Decimal(long value) noexcept;               // NOLINT(google-explicit-constructor)
    Decimal(long long value) noexcept;          // NOLINT(google-explicit-constructor)
    Decimal(unsigned long long value) noexcept; // NOLINT(google-explicit-constructor)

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

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator/(const Decimal& other) const;
    Decimal operator-() const noexcept;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    bool operator==(const Decimal& other) const noexcept;
    std::strong_ordering operator<=>(const Decimal& other) const noexcept;

    bool isZero() const noexcept;
    bool isNegative() const noexcept; // strictly below zero
    int sign() const noexcept;        // -1, 0 or 1
    Decimal abs() const noexcept;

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

private:
    std::uint64_t lo_;
    std::uint64_t hi_;
};

// The shared rounding handler: banker's rounding to 2 places.
Decimal roundCurrency(const Decimal& value);

// The larger of two amounts; the first when equal. A null (empty) argument yields the other.
std::optional<Decimal> maximumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b);
// The smaller of two amounts; the first when equal. A null (empty) argument yields the other.
std::optional<Decimal> minimumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b);

} // namespace vz

template <> struct std::hash<vz::Decimal> {
    std::size_t operator()(const vz::Decimal& d) const noexcept { return d.hash(); }
};
