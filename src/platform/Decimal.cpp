#include "platform/Decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/Exception.h"

// The library variant we link (bidgcc000) takes and returns decimals by value, takes the
// rounding mode as an argument and reports status flags through a pointer: no global state,
// so every thread computes independently.
#define DECIMAL_CALL_BY_REFERENCE 0
#define DECIMAL_GLOBAL_ROUNDING 0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
#include <bid_conf.h>
#include <bid_functions.h>

namespace vz {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr int kExponentBias = 6176;
constexpr int kMinExponent = -6176;
constexpr int kMaxExponent = 6111;
constexpr int kDigits = 34;
constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
constexpr std::uint64_t kCoefficientHighMask = 0x0001FFFFFFFFFFFFULL;

constexpr u128 pow10u128(int n) {
    u128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}
constexpr u128 kCoefficientLimit = pow10u128(kDigits); // coefficients stay below 10^34

// Arithmetic rounds half away from zero; finished results use their own modes.
constexpr _IDEC_round kArithmeticRounding = BID_ROUNDING_TIES_AWAY;

struct Unpacked {
    bool negative;
    u128 coefficient;
    int exponent;
};

// Our values are always finite; a non-canonical coefficient reads as zero, as the library does.
Unpacked unpack(std::uint64_t lo, std::uint64_t hi) noexcept {
    Unpacked u{(hi & kSignBit) != 0, 0, 0};
    if (((hi >> 61) & 3U) == 3U) {
        u.exponent = static_cast<int>((hi >> 47) & 0x3FFFU) - kExponentBias;
        return u;
    }
    u.exponent = static_cast<int>((hi >> 49) & 0x3FFFU) - kExponentBias;
    const u128 c = (static_cast<u128>(hi & kCoefficientHighMask) << 64) | lo;
    u.coefficient = c < kCoefficientLimit ? c : 0;
    return u;
}

// The same value with the trailing zeros of a non-zero coefficient moved into the exponent.
void stripTrailingZeros(Unpacked& u) noexcept {
    if (u.coefficient == 0) return;
    while (u.coefficient >> 64 != 0) { // 128-bit steps only while needed
        if (u.coefficient % 10 != 0) return;
        u.coefficient /= 10;
        ++u.exponent;
    }
    auto c = static_cast<std::uint64_t>(u.coefficient);
    while (c % 10 == 0) {
        c /= 10;
        ++u.exponent;
    }
    u.coefficient = c;
}

[[noreturn]] void raise(const QString& name, const char* reason) {
    throw PlatformException(name, QString::fromLatin1(reason));
}

void checkFlags(_IDEC_flags flags) {
    if (flags & BID_ZERO_DIVIDE_EXCEPTION) raise(kDecimalDivideByZeroException, "Decimal division by zero");
    if (flags & BID_OVERFLOW_EXCEPTION) raise(kDecimalOverflowException, "Decimal overflow");
    if (flags & BID_INVALID_EXCEPTION) raise(kDecimalInvalidException, "Invalid decimal operation");
    // Inexact and underflow results are kept, as the shared behaviour asks.
}

BID_UINT128 toBid(std::uint64_t lo, std::uint64_t hi) noexcept {
    BID_UINT128 b;
    b.w[0] = lo; // little-endian word order
    b.w[1] = hi;
    return b;
}

} // namespace

// Builds sign x coefficient x 10^exponent, rounding half away from zero when the coefficient
// has more than 34 digits or the exponent lies below the smallest one; raises on overflow.
// The coefficient must be below 10^36 (callers accumulate at most 35 digits).
static Decimal make(bool negative, u128 coefficient, int exponent) {
    if (coefficient >= kCoefficientLimit || exponent < kMinExponent) {
        unsigned lastDropped = 0;
        while (coefficient >= kCoefficientLimit || exponent < kMinExponent) {
            if (coefficient == 0) { // every digit dropped, the value was below half the smallest step
                exponent = kMinExponent;
                lastDropped = 0;
                break;
            }
            lastDropped = static_cast<unsigned>(coefficient % 10);
            coefficient /= 10;
            ++exponent;
        }
        if (lastDropped >= 5 && ++coefficient == kCoefficientLimit) {
            coefficient /= 10;
            ++exponent;
        }
    }
    if (exponent > kMaxExponent) {
        if (coefficient == 0) {
            exponent = kMaxExponent;
        } else {
            while (exponent > kMaxExponent && coefficient * 10 < kCoefficientLimit) {
                coefficient *= 10;
                --exponent;
            }
            if (exponent > kMaxExponent) raise(kDecimalOverflowException, "Decimal overflow");
        }
    }
    const std::uint64_t hi = (negative ? kSignBit : 0) |
                             (static_cast<std::uint64_t>(exponent + kExponentBias) << 49) |
                             static_cast<std::uint64_t>(coefficient >> 64);
    return Decimal::fromRaw(static_cast<std::uint64_t>(coefficient), hi);
}

namespace {
std::uint64_t magnitudeOf(long long v) noexcept {
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

Decimal fromBid(BID_UINT128 b) noexcept {
    // Library results are canonical and finite once the flags were checked.
    Decimal d;
    static_assert(sizeof(Decimal) == sizeof(BID_UINT128));
    std::memcpy(static_cast<void*>(&d), &b, sizeof d);
    return d;
}
} // namespace

Decimal Decimal::fromMantissaExponent(long long mantissa, int exponent) {
    return make(mantissa < 0, magnitudeOf(mantissa), exponent);
}

// The rule for binary floating-point input: the shortest decimal text that reads back as the
// same float (or double), std::to_chars without precision, taken as a decimal. 365.0f / 7
// becomes 52.142857, not the float's exact binary expansion 52.14285659790039...
template <typename F> static Decimal fromShortestText(F value) {
    if (!std::isfinite(value)) raise(kDecimalInvalidException, "Decimal from a non-finite binary number");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return *Decimal::fromString(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Decimal Decimal::fromFloat(float value) {
    // Callers convert the same few counts over and over (12, 26, 52, 365 / 7 times a year);
    // the text round trip costs a thousand instructions, so each thread keeps its last answers
    // by the float's bits.
    struct Converted {
        std::uint32_t bits = 0;
        bool filled = false;
        Decimal value;
    };
    thread_local std::array<Converted, 16> converted;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    Converted& slot = converted[(bits ^ (bits >> 13)) % converted.size()];
    if (slot.filled && slot.bits == bits) return slot.value;
    const Decimal d = fromShortestText(value);
    slot = Converted{bits, true, d};
    return d;
}

Decimal Decimal::fromDouble(double value) {
    return fromShortestText(value);
}

std::optional<Decimal> Decimal::fromString(std::string_view text) {
    // Grammar: [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit. The
    // value is held exactly or not at all: more than 34 significant digits, a non-zero value
    // below the smallest step and one above the largest have no value (never rounded, never 0).
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    u128 coefficient = 0;
    int digits = 0;         // coefficient digits, from the first non-zero one
    long long zeros = 0;    // zeros after the last non-zero digit, not yet in the coefficient
    long long exponent = 0; // minus the fraction digits taken
    bool anyDigit = false;
    bool inFraction = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (inFraction) return std::nullopt;
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        anyDigit = true;
        if (inFraction) --exponent;
        if (c == '0') {
            if (digits > 0) ++zeros;
            continue;
        }
        // A non-zero digit: the zeros before it become coefficient digits.
        if (digits + zeros + 1 > kDigits) return std::nullopt;
        coefficient = coefficient * pow10u128(static_cast<int>(zeros) + 1) + static_cast<unsigned>(c - '0');
        digits += static_cast<int>(zeros) + 1;
        zeros = 0;
    }
    if (!anyDigit) return std::nullopt;
    if (i < n) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i == n) return std::nullopt;
        long long e = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') return std::nullopt;
            if (e < 100000000) e = e * 10 + (c - '0');
        }
        exponent += expNegative ? -e : e;
    }
    if (coefficient == 0) // zero keeps its exponent as far as a decimal holds one
        return make(negative, 0,
                    static_cast<int>(std::clamp<long long>(exponent, kMinExponent, kMaxExponent)));
    // Trailing zeros stay in the coefficient while it has room (1250.50 keeps its cohort); the
    // rest go into the exponent.
    const long long kept = std::min<long long>(zeros, kDigits - digits);
    coefficient *= pow10u128(static_cast<int>(kept));
    exponent += zeros - kept;
    const int length = digits + static_cast<int>(kept);
    // The last non-zero digit stands at exponent + (kept zeros); below the smallest step it is lost.
    if (exponent + kept < kMinExponent) return std::nullopt;
    if (exponent + length - 1 > kMaxExponent + kDigits - 1) return std::nullopt;
    try {
        return make(negative, coefficient, static_cast<int>(exponent));
    } catch (const PlatformException&) {
        return std::nullopt; // overflow
    }
}

std::optional<Decimal> Decimal::fromString(const QString& text) {
    return fromString(std::string_view(text.toStdString()));
}

std::string Decimal::toString() const {
    Unpacked u = unpack(lo_, hi_);
    if (u.coefficient == 0) return "0";
    stripTrailingZeros(u);
    char digits[40];
    int nd = 0;
    for (u128 c = u.coefficient; c != 0; c /= 10)
        digits[nd++] = static_cast<char>('0' + static_cast<int>(c % 10));
    std::reverse(digits, digits + nd);
    std::string out;
    out.reserve(static_cast<std::size_t>(nd + std::abs(u.exponent) + 3));
    if (u.negative) out += '-';
    if (u.exponent >= 0) {
        out.append(digits, static_cast<std::size_t>(nd));
        out.append(static_cast<std::size_t>(u.exponent), '0');
    } else if (-u.exponent < nd) {
        const auto intDigits = static_cast<std::size_t>(nd + u.exponent);
        out.append(digits, intDigits);
        out += '.';
        out.append(digits + intDigits, static_cast<std::size_t>(-u.exponent));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-u.exponent - nd), '0');
        out.append(digits, static_cast<std::size_t>(nd));
    }
    return out;
}

QString Decimal::toQString() const {
    return QString::fromStdString(toString());
}

double Decimal::toDouble() const noexcept {
    _IDEC_flags flags = 0;
    return bid128_to_binary64(toBid(lo_, hi_), BID_ROUNDING_TO_NEAREST, &flags);
}

long long Decimal::toLongLong() const {
    _IDEC_flags flags = 0;
    const long long v = bid128_to_int64_int(toBid(lo_, hi_), &flags);
    if (flags & BID_INVALID_EXCEPTION)
        raise(kDecimalOverflowException, "Decimal out of the range of a 64-bit integer");
    return v;
}

namespace {
using BinaryOperation = BID_UINT128 (*)(BID_UINT128, BID_UINT128, _IDEC_round, _IDEC_flags*);

[[gnu::noinline]] Decimal apply(BinaryOperation op, const Decimal& a, const Decimal& b) {
    _IDEC_flags flags = 0;
    const BID_UINT128 r =
        op(toBid(a.rawLow(), a.rawHigh()), toBid(b.rawLow(), b.rawHigh()), kArithmeticRounding, &flags);
    if (flags) checkFlags(flags);
    return fromBid(r);
}

// Fast paths for the common case of money amounts with short coefficients. Each one either
// computes exactly the result the library gives (same value and same representation) or
// declines, and the library does the work.

constexpr auto kPow10 = [] {
    std::array<u128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();
constexpr auto kPow10Small = [] { // 10^0 .. 10^19 in 64 bits, for one-instruction products
    std::array<std::uint64_t, 20> p{};
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint64_t>(kPow10[i]);
    return p;
}();
constexpr u128 k2Pow64 = static_cast<u128>(1) << 64;

Decimal assemble(const Unpacked& u) noexcept {
    BID_UINT128 b;
    b.w[0] = static_cast<std::uint64_t>(u.coefficient);
    b.w[1] = (u.negative ? kSignBit : 0) | (static_cast<std::uint64_t>(u.exponent + kExponentBias) << 49) |
             static_cast<std::uint64_t>(u.coefficient >> 64);
    return fromBid(b);
}

// Decimal digits of v (1 for 0): log10 estimated from the bit width, corrected by one compare.
int digitCount(std::uint64_t v) noexcept {
    const int estimate = (std::bit_width(v | 1) * 1233) >> 12; // 1233 / 4096 ~ log10(2)
    return estimate + 1 - (v < kPow10Small[static_cast<std::size_t>(estimate)] ? 1 : 0);
}

// (high:low) / divisor for high < divisor, in one instruction where there is one.
inline std::uint64_t divide128By64(u128 dividend, std::uint64_t divisor, std::uint64_t& remainder) noexcept {
#if defined(__x86_64__)
    std::uint64_t quotient;
    __asm__("divq %[d]"
            : "=a"(quotient), "=d"(remainder)
            : [d] "rm"(divisor), "a"(static_cast<std::uint64_t>(dividend)),
              "d"(static_cast<std::uint64_t>(dividend >> 64)));
    return quotient;
#else
    remainder = static_cast<std::uint64_t>(dividend % divisor);
    return static_cast<std::uint64_t>(dividend / divisor);
#endif
}

// value / 10^digits for digits 1..19, each a division by a constant (no divide instruction).
template <std::size_t... I>
inline std::uint64_t dividePow10(std::uint64_t value, int digits, std::index_sequence<I...>) noexcept {
    std::uint64_t q = 0;
    (void)((digits == static_cast<int>(I) + 1 &&
            ((q = value / static_cast<std::uint64_t>(kPow10[I + 1])), true)) ||
           ...);
    return q;
}
inline std::uint64_t dividePow10(std::uint64_t value, int digits) noexcept {
    return dividePow10(value, digits, std::make_index_sequence<19>{});
}

// value / 10^digits for digits 0..38: up to 19 digits at a time, by a divide instruction
// while the value exceeds 64 bits (one suffices below 10^34), then by constant division.
inline u128 dividePow10(u128 value, int digits) noexcept {
    while (digits > 0) {
        if (value < k2Pow64 && digits <= 19) return dividePow10(static_cast<std::uint64_t>(value), digits);
        const int step = std::min(digits, 19);
        const auto unit = static_cast<std::uint64_t>(kPow10[static_cast<std::size_t>(step)]);
        auto high = static_cast<std::uint64_t>(value >> 64);
        std::uint64_t qHigh = 0;
        if (high >= unit) {
            qHigh = high / unit;
            high %= unit;
        }
        std::uint64_t rem;
        const std::uint64_t qLow =
            divide128By64((static_cast<u128>(high) << 64) | static_cast<std::uint64_t>(value), unit, rem);
        value = (static_cast<u128>(qHigh) << 64) | qLow;
        digits -= step;
    }
    return value;
}

// An exact sum: both coefficients aligned to the smaller exponent, the sum below 10^34.
bool addFast(Unpacked a, Unpacked b, Unpacked& r) noexcept {
    if (a.exponent < b.exponent) std::swap(a, b); // b has the smaller exponent
    u128 ca = a.coefficient;
    if (ca != 0) {
        const int diff = a.exponent - b.exponent;
        if (diff > kDigits - 1 || ca >= kPow10[static_cast<std::size_t>(kDigits - diff)]) return false;
        ca *= kPow10[static_cast<std::size_t>(diff)];
    }
    const u128 cb = b.coefficient;
    r.exponent = b.exponent;
    if (a.negative == b.negative) {
        r.coefficient = ca + cb;
        if (r.coefficient >= kCoefficientLimit) return false;
        r.negative = a.negative; // -0 + -0 stays -0
    } else {
        r.negative = ca >= cb ? a.negative : b.negative;
        r.coefficient = ca >= cb ? ca - cb : cb - ca;
        if (r.coefficient == 0) r.negative = false; // x - x is +0 when rounding to nearest
    }
    return true;
}

// An exact product of two coefficients below 2^64 that stays below 10^34.
bool multiplyFast(const Unpacked& a, const Unpacked& b, Unpacked& r) noexcept {
    if (a.coefficient >= k2Pow64 || b.coefficient >= k2Pow64) return false;
    r.coefficient = a.coefficient * b.coefficient;
    r.exponent = a.exponent + b.exponent;
    r.negative = a.negative != b.negative;
    return r.coefficient < kCoefficientLimit && r.exponent >= kMinExponent && r.exponent <= kMaxExponent;
}

// Decimal digits of v (1 for 0), for v below 2^128.
int digitCount128(u128 v) noexcept {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    const int bits =
        high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(v) | 1);
    const int estimate = (bits * 1233) >> 12;
    return estimate + 1 - (v < kPow10[static_cast<std::size_t>(estimate)] ? 1 : 0);
}

// (w2:w1:w0) / divisor, for a quotient below 2^128; the remainder is dropped.
u128 divide192By64(std::uint64_t w2, std::uint64_t w1, std::uint64_t w0, std::uint64_t divisor) noexcept {
    std::uint64_t rem = w2 % divisor; // w2 / divisor is 0 for the quotients asked here
    const std::uint64_t q1 = divide128By64((static_cast<u128>(rem) << 64) | w1, divisor, rem);
    const std::uint64_t q0 = divide128By64((static_cast<u128>(rem) << 64) | w0, divisor, rem);
    return (static_cast<u128>(q1) << 64) | q0;
}

// The product of a coefficient below 10^34 and one below 2^64 (either way round) that needs
// more than 34 digits or more than 64 bits: the exact product in 192 bits, rounded half away
// from zero to 34 digits by its first dropped digit (the later ones cannot change a rounding
// to nearest with ties away), with the exponent raised by the digits dropped; the library
// gives the same correctly rounded result. Declines when both are wide or the exponent leaves
// the range.
bool multiplyWide(Unpacked a, Unpacked b, Unpacked& r) noexcept {
    if (b.coefficient >= k2Pow64) std::swap(a, b);
    if (b.coefficient >= k2Pow64) return false;
    const auto small = static_cast<std::uint64_t>(b.coefficient);
    const u128 low = static_cast<u128>(static_cast<std::uint64_t>(a.coefficient)) * small;
    const u128 high = static_cast<u128>(static_cast<std::uint64_t>(a.coefficient >> 64)) * small; // < 2^113
    const u128 middle = (low >> 64) + static_cast<std::uint64_t>(high);                           // < 2^65
    const auto w0 = static_cast<std::uint64_t>(low);
    const auto w1 = static_cast<std::uint64_t>(middle);
    const auto w2 = static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64);
    int drop = 0;
    u128 q; // the product without its last drop - 1 digits
    if (w2 == 0) {
        const u128 product = (static_cast<u128>(w1) << 64) | w0;
        if (product < kCoefficientLimit) {
            q = product;
        } else {
            drop = digitCount128(product) - kDigits; // 1 .. 5
            q = dividePow10(product, drop - 1);
        }
    } else {
        // At least 39 digits, and below 10^34 x 2^64 < 10^54: a 19-digit cut fits 128 bits.
        const u128 cut = divide192By64(w2, w1, w0, kPow10Small[19]);
        drop = 19 + digitCount128(cut) - kDigits; // 5 .. 20
        q = drop - 1 >= 19 ? dividePow10(cut, drop - 1 - 19)
                           : divide192By64(w2, w1, w0, kPow10Small[static_cast<std::size_t>(drop - 1)]);
    }
    if (drop > 0) {
        const auto last = static_cast<unsigned>(q % 10);
        q /= 10;
        if (last >= 5 && ++q == kCoefficientLimit) {
            q = kPow10[kDigits - 1];
            ++drop;
        }
    }
    r.coefficient = q;
    r.exponent = a.exponent + b.exponent + drop;
    r.negative = a.negative != b.negative;
    return r.exponent >= kMinExponent && r.exponent <= kMaxExponent;
}

// Long division of coefficients below 2^64 to 34 significant digits, rounded half away from
// zero by the remainder. The first step takes as many digits as one 128-by-64-bit division
// gives (18 or 19), the next ones up to 18. An exact quotient keeps the exponent closest to
// the preferred one (dividend's exponent minus divisor's), as the library does.
bool divideFast(const Unpacked& a, const Unpacked& b, Unpacked& r) noexcept {
    if (a.coefficient >= k2Pow64 || b.coefficient >= k2Pow64 || b.coefficient == 0) return false;
    const auto divisor = static_cast<std::uint64_t>(b.coefficient);
    const auto dividend = static_cast<std::uint64_t>(a.coefficient);
    const int preferred = a.exponent - b.exponent;
    // dividend x 10^k / divisor stays below 10^19 < 2^64, so one divide instruction takes it.
    int k = std::clamp(18 - digitCount(dividend) + digitCount(divisor), 0, 19);
    std::uint64_t rem;
    std::uint64_t first =
        divide128By64(static_cast<u128>(dividend) * kPow10Small[static_cast<std::size_t>(k)], divisor, rem);
    if (rem == 0) // exact: trailing zeros go, back toward the preferred exponent
        while (k > 0 && first % 10 == 0) {
            first /= 10;
            --k;
        }
    u128 q = first;
    int exponent = preferred - k;
    int digits = first == 0 ? 0 : digitCount(first);
    while (rem != 0 && digits < kDigits) {
        k = std::min(18, kDigits - digits);
        std::uint64_t d =
            divide128By64(static_cast<u128>(rem) * kPow10Small[static_cast<std::size_t>(k)], divisor, rem);
        if (rem == 0)
            while (d % 10 == 0) { // d > 0 here, below 10^k
                d /= 10;
                --k;
            }
        q = q * kPow10Small[static_cast<std::size_t>(k)] + d;
        exponent -= k;
        digits += k;
    }
    if (rem != 0 && static_cast<u128>(rem) * 2 >= divisor && ++q == kCoefficientLimit) {
        q = kPow10[kDigits - 1];
        ++exponent;
    }
    r.coefficient = q;
    r.exponent = exponent;
    r.negative = a.negative != b.negative;
    return exponent >= kMinExponent && exponent <= kMaxExponent;
}

// Ordering of magnitudes: -1, 0 or 1.
int compareMagnitudes(const Unpacked& a, const Unpacked& b) noexcept {
    if (a.coefficient == 0 || b.coefficient == 0) return (a.coefficient != 0) - (b.coefficient != 0);
    u128 ca = a.coefficient, cb = b.coefficient;
    const int diff = a.exponent - b.exponent;
    // Align the larger exponent down; past 10^38 that side is the larger one, since every
    // coefficient stays below 10^34.
    if (diff > 0) {
        if (diff > 38 || ca >= kPow10[static_cast<std::size_t>(38 - diff)]) return 1;
        ca *= kPow10[static_cast<std::size_t>(diff)];
    } else if (diff < 0) {
        if (-diff > 38 || cb >= kPow10[static_cast<std::size_t>(38 + diff)]) return -1;
        cb *= kPow10[static_cast<std::size_t>(-diff)];
    }
    return (ca > cb) - (ca < cb);
}

int compare(const Unpacked& a, const Unpacked& b) noexcept {
    const bool aNeg = a.negative && a.coefficient != 0;
    const bool bNeg = b.negative && b.coefficient != 0;
    if (aNeg != bNeg) return aNeg ? -1 : 1;
    const int m = compareMagnitudes(a, b);
    return aNeg ? -m : m;
}

} // namespace

namespace {
// Whether two decimals have the same exponent and coefficients below 2^64 (the low words):
// most amounts met together are cents with short coefficients, and for those sums and
// comparisons need no unpacking. `hi` and `otherHi` are the high words.
bool sameShortForm(std::uint64_t hi, std::uint64_t otherHi) noexcept {
    return ((hi ^ otherHi) & ~kSignBit) == 0 && (hi & kCoefficientHighMask) == 0 && ((hi >> 61) & 3U) != 3U;
}

// The sum of two decimals of the same short form (sameShortForm), with `otherNegative` as the
// second one's sign: what addFast gives for them.
Decimal addSameShortForm(std::uint64_t lo, std::uint64_t hi, std::uint64_t otherLo,
                         bool otherNegative) noexcept {
    const bool negative = (hi & kSignBit) != 0;
    const std::uint64_t exponentBits = hi & ~kSignBit;
    BID_UINT128 b;
    if (negative == otherNegative) { // below 2^65, far below 10^34; -0 + -0 stays -0
        const u128 sum = static_cast<u128>(lo) + otherLo;
        b.w[0] = static_cast<std::uint64_t>(sum);
        b.w[1] = hi | static_cast<std::uint64_t>(sum >> 64);
    } else {
        const bool resultNegative = (lo >= otherLo ? negative : otherNegative) && lo != otherLo;
        b.w[0] = lo >= otherLo ? lo - otherLo : otherLo - lo; // x - x is +0
        b.w[1] = exponentBits | (resultNegative ? kSignBit : 0);
    }
    return fromBid(b);
}
} // namespace

namespace {
// The biased exponent of a decimal in the short form.
std::uint64_t shortExponent(std::uint64_t hi) noexcept {
    return (hi & ~kSignBit) >> 49;
}

// A sum with a zero of the short form: when the other operand is not zero and its exponent is
// not above the zero's, the sum is that operand unchanged (what addFast gives for it). Both
// operands are in the short form; `otherNegative` is the second one's sign.
bool addShortZero(std::uint64_t lo, std::uint64_t hi, std::uint64_t otherLo, std::uint64_t otherHi,
                  bool otherNegative, Decimal& result) noexcept {
    BID_UINT128 b;
    if (otherLo == 0 && lo != 0 && shortExponent(hi) <= shortExponent(otherHi)) {
        b.w[0] = lo;
        b.w[1] = hi;
    } else if (lo == 0 && otherLo != 0 && shortExponent(otherHi) <= shortExponent(hi)) {
        b.w[0] = otherLo;
        b.w[1] = (otherHi & ~kSignBit) | (otherNegative ? kSignBit : 0);
    } else {
        return false;
    }
    result = fromBid(b);
    return true;
}
} // namespace

Decimal Decimal::addOutOfLine(const Decimal& other) const {
    if (sameShortForm(hi_, other.hi_))
        return addSameShortForm(lo_, hi_, other.lo_, (other.hi_ & kSignBit) != 0);
    if (Decimal sum; isShortForm(hi_) && isShortForm(other.hi_) &&
                     addShortZero(lo_, hi_, other.lo_, other.hi_, (other.hi_ & kSignBit) != 0, sum))
        return sum;
    Unpacked r;
    if (addFast(unpack(lo_, hi_), unpack(other.lo_, other.hi_), r)) return assemble(r);
    return apply(&bid128_add, *this, other);
}

Decimal Decimal::subtractOutOfLine(const Decimal& other) const {
    if (sameShortForm(hi_, other.hi_))
        return addSameShortForm(lo_, hi_, other.lo_, (other.hi_ & kSignBit) == 0);
    if (Decimal difference;
        isShortForm(hi_) && isShortForm(other.hi_) &&
        addShortZero(lo_, hi_, other.lo_, other.hi_, (other.hi_ & kSignBit) == 0, difference))
        return difference;
    Unpacked b = unpack(other.lo_, other.hi_);
    b.negative = !b.negative;
    Unpacked r;
    if (addFast(unpack(lo_, hi_), b, r)) return assemble(r);
    return apply(&bid128_sub, *this, other);
}

Decimal Decimal::multiplyOutOfLine(const Decimal& other) const {
    Unpacked r;
    const Unpacked a = unpack(lo_, hi_), b = unpack(other.lo_, other.hi_);
    if (multiplyFast(a, b, r) || multiplyWide(a, b, r)) return assemble(r);
    return apply(&bid128_mul, *this, other);
}

Decimal Decimal::operator/(const Decimal& other) const {
    const Unpacked b = unpack(other.lo_, other.hi_);
    if (b.coefficient == 0) raise(kDecimalDivideByZeroException, "Decimal division by zero");
    Unpacked r;
    if (divideFast(unpack(lo_, hi_), b, r)) return assemble(r);
    return apply(&bid128_div, *this, other);
}

bool Decimal::equalsOutOfLine(const Decimal& other) const noexcept {
    if (lo_ == other.lo_ && hi_ == other.hi_) return true;
    // Same exponent, short coefficients, not the same bits: equal only as +0 and -0.
    if (sameShortForm(hi_, other.hi_)) return lo_ == 0 && other.lo_ == 0;
    return compare(unpack(lo_, hi_), unpack(other.lo_, other.hi_)) == 0;
}

std::strong_ordering Decimal::compareOutOfLine(const Decimal& other) const noexcept {
    if (lo_ == other.lo_ && hi_ == other.hi_) return std::strong_ordering::equal;
    if (sameShortForm(hi_, other.hi_)) {
        const bool negative = (hi_ & kSignBit) != 0 && lo_ != 0;
        const bool otherNegative = (other.hi_ & kSignBit) != 0 && other.lo_ != 0;
        if (negative != otherNegative)
            return negative ? std::strong_ordering::less : std::strong_ordering::greater;
        return negative ? other.lo_ <=> lo_ : lo_ <=> other.lo_;
    }
    if (isShortForm(hi_) && isShortForm(other.hi_) && (lo_ == 0 || other.lo_ == 0)) {
        // A zero against another exponent: the sign of the other side decides.
        if (lo_ == other.lo_) return std::strong_ordering::equal;
        if (other.lo_ == 0)
            return (hi_ & kSignBit) != 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return (other.hi_ & kSignBit) != 0 ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (isShortForm(hi_) && isShortForm(other.hi_)) {
        // Two non-zero short forms with exponents apart: the coefficient of the larger exponent,
        // aligned to the smaller one while it stays within 64 bits, against the other's. In the
        // short form the exponent bits order as the exponents do.
        const bool negative = (hi_ & kSignBit) != 0;
        const bool otherNegative = (other.hi_ & kSignBit) != 0;
        if (negative != otherNegative)
            return negative ? std::strong_ordering::less : std::strong_ordering::greater;
        std::uint64_t a = lo_;
        std::uint64_t b = other.lo_;
        const std::uint64_t exponentBits = hi_ & ~kSignBit;
        const std::uint64_t otherExponentBits = other.hi_ & ~kSignBit;
        std::uint64_t& aligned = exponentBits > otherExponentBits ? a : b;
        const std::uint64_t apart = (exponentBits > otherExponentBits ? exponentBits - otherExponentBits
                                                                      : otherExponentBits - exponentBits) >>
                                    49;
        if (apart <= 19 && !__builtin_mul_overflow(aligned, kRawPow10[apart], &aligned))
            return negative ? b <=> a : a <=> b;
    }
    const int c = compare(unpack(lo_, hi_), unpack(other.lo_, other.hi_));
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

bool Decimal::isZeroOutOfLine() const noexcept {
    return unpack(lo_, hi_).coefficient == 0;
}

namespace {
// Rounding for coefficients the fast path does not take: the library's quantize.
[[gnu::noinline]] Decimal quantizeWithLibrary(std::uint64_t lo, std::uint64_t hi, int scale,
                                              Decimal::Rounding mode) {
    _IDEC_round rnd = BID_ROUNDING_TIES_AWAY;
    switch (mode) {
    case Decimal::Rounding::Plain:
        rnd = BID_ROUNDING_TIES_AWAY;
        break;
    case Decimal::Rounding::Down:
        rnd = BID_ROUNDING_DOWN;
        break; // toward minus infinity
    case Decimal::Rounding::Up:
        rnd = BID_ROUNDING_UP;
        break; // toward plus infinity
    case Decimal::Rounding::Bankers:
        rnd = BID_ROUNDING_TO_NEAREST;
        break; // ties to even
    }
    const std::uint64_t quantumHi = static_cast<std::uint64_t>(-scale + kExponentBias) << 49;
    _IDEC_flags flags = 0;
    const BID_UINT128 r = bid128_quantize(toBid(lo, hi), toBid(1, quantumHi), rnd, &flags);
    if (flags & ~static_cast<_IDEC_flags>(BID_INEXACT_EXCEPTION)) checkFlags(flags);
    return fromBid(r);
}
} // namespace

Decimal Decimal::rounded(int scale, Rounding mode) const {
    const Unpacked u = unpack(lo_, hi_);
    if (u.exponent >= -scale) return *this; // no digits beyond the scale; never pads zeros
    if (scale > -kMinExponent || -scale > kMaxExponent)
        raise(kDecimalInvalidException, "Decimal rounding scale out of range");
    const int drop = -scale - u.exponent; // digits to remove
    if (drop <= kDigits) {
        // Exact integer rounding of the coefficient, as the library's quantize does it.
        const u128 unit = kPow10[static_cast<std::size_t>(drop)];
        const u128 q = dividePow10(u.coefficient, drop);
        const u128 rem = u.coefficient - q * unit;
        bool up = false;
        switch (mode) {
        case Rounding::Plain:
            up = 2 * rem >= unit;
            break;
        case Rounding::Down:
            up = rem != 0 && u.negative;
            break;
        case Rounding::Up:
            up = rem != 0 && !u.negative;
            break;
        case Rounding::Bankers:
            up = 2 * rem > unit || (2 * rem == unit && (q & 1) != 0);
            break;
        }
        return assemble({u.negative, q + (up ? 1 : 0), -scale});
    }
    return quantizeWithLibrary(lo_, hi_, scale, mode);
}

Decimal Decimal::powerOfTen(int power) {
    return make(false, 1, power);
}

Decimal Decimal::raisedToPower(unsigned power) const {
    Decimal result = one();
    Decimal base = *this;
    while (power != 0) {
        if (power & 1U) result *= base;
        power >>= 1;
        if (power != 0) base *= base;
    }
    return result;
}

bool Decimal::canonicalMantissaExponent(long long& mantissa, int& exponent) const noexcept {
    Unpacked u = unpack(lo_, hi_);
    if (u.coefficient == 0) {
        mantissa = 0;
        exponent = 0;
        return true;
    }
    stripTrailingZeros(u);
    const u128 limit = u.negative ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
    if (u.coefficient > limit) return false;
    mantissa = u.negative ? static_cast<long long>(0 - static_cast<std::uint64_t>(u.coefficient))
                          : static_cast<long long>(u.coefficient);
    exponent = u.exponent;
    return true;
}

Decimal Decimal::fromRaw(std::uint64_t low, std::uint64_t high) {
    if (((high >> 61) & 3U) == 3U ||
        ((static_cast<u128>(high & kCoefficientHighMask) << 64) | low) >= kCoefficientLimit)
        raise(kDecimalInvalidException, "Not a finite canonical decimal");
    Decimal d;
    d.lo_ = low;
    d.hi_ = high;
    return d;
}

Decimal::Parts Decimal::parts() const noexcept {
    const Unpacked u = unpack(lo_, hi_);
    return Parts{u.negative, static_cast<std::uint64_t>(u.coefficient >> 64),
                 static_cast<std::uint64_t>(u.coefficient), u.exponent};
}

Decimal Decimal::fromParts(const Parts& p) {
    const u128 c = (static_cast<u128>(p.coefficientHigh) << 64) | p.coefficientLow;
    if (c >= kCoefficientLimit || p.exponent < kMinExponent || p.exponent > kMaxExponent)
        raise(kDecimalInvalidException, "Decimal parts out of range");
    return make(p.negative, c, p.exponent);
}

std::size_t Decimal::hash() const noexcept {
    Unpacked u = unpack(lo_, hi_);
    if (u.coefficient == 0) return 0;
    stripTrailingZeros(u);
    // 64-bit mix of the canonical (sign, coefficient, exponent).
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        return h;
    };
    std::uint64_t h =
        mix(static_cast<std::uint64_t>(u.coefficient), static_cast<std::uint64_t>(u.coefficient >> 64));
    h = mix(h,
            static_cast<std::uint64_t>(static_cast<std::int64_t>(u.exponent)) ^ (u.negative ? kSignBit : 0));
    return static_cast<std::size_t>(h);
}

std::optional<Decimal> maximumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? b : a;
}

std::optional<Decimal> minimumOf(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
    if (!a) return b;
    if (!b) return a;
    return *b < *a ? b : a;
}

} // namespace vz
