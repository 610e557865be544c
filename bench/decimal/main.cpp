// Times money arithmetic on Decimal against the same steps on int64 cents: single operations
// in dependency chains (each result feeds the next, so nothing overlaps or folds away), an
// amortization-like step (interest, add, share, subtract) with rounding to cents, and a day of
// interest at a daily rate of 34 digits (12 % / 365), whose products take the long path.
// Build in Release and run: bench_decimal [iterations]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/Decimal.h"

using vz::Decimal;

namespace {

volatile std::uint64_t g_sink; // results end here so the work cannot be dropped

// Hides a value from the optimiser, so a loop of integer steps is not folded into one formula.
template <typename T> inline void opaque(T& value) {
    __asm__ __volatile__("" : "+r"(value));
}

// Best of many short runs, in nanoseconds per iteration: on a busy machine the minimum over
// short runs is the figure least disturbed by other work.
double timePerIteration(long iterations, const std::function<std::uint64_t(long)>& body) {
    const long batch = std::min(iterations, 20000L);
    const long runs = std::max(5L, iterations / batch);
    double best = 1e300;
    for (long run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        g_sink = body(batch);
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() /
                                  static_cast<double>(batch));
    }
    return best;
}

// Banker's rounding of numerator / denominator for non-negative integers (int64 cents).
inline std::int64_t divideHalfEven(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t q = numerator / denominator;
    const std::int64_t r = numerator % denominator;
    const std::int64_t twice = 2 * r;
    return q + ((twice > denominator || (twice == denominator && (q & 1))) ? 1 : 0);
}

void report(const char* name, double decimalNs, double centsNs, int operations) {
    std::printf("%-34s %10.1f %10.1f %8.1fx   (%.1f ns per operation)\n", name, decimalNs, centsNs,
                decimalNs / centsNs, decimalNs / operations);
}

} // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 2000000;
    // Values go through a volatile so the compiler cannot fold them into constants.
    volatile long long startCents = 25000000; // 250000.00
    const Decimal start = Decimal::fromMantissaExponent(startCents, -2);
    const Decimal rate = Decimal::fromMantissaExponent(1875, -6); // 0.001875 a month
    const Decimal step = Decimal::fromMantissaExponent(1, -2);
    const Decimal periods = 7;
    const Decimal up = Decimal::fromMantissaExponent(10123, -4),
                  down = Decimal::fromMantissaExponent(9879, -4);

    std::printf("%-34s %10s %10s %9s\n", "ns per step", "Decimal", "int64", "ratio");

    const double addD = timePerIteration(n, [&](long count) {
        Decimal x = start;
        for (long i = 0; i < count; ++i)
            x = x + step;
        return x.rawLow();
    });
    const double addC = timePerIteration(n, [&](long count) {
        std::int64_t x = startCents;
        std::int64_t s = 1;
        for (long i = 0; i < count; ++i) {
            opaque(s);
            x = x + s;
        }
        return static_cast<std::uint64_t>(x);
    });
    report("add", addD, addC, 1);

    const double mulD = timePerIteration(n, [&](long count) {
        Decimal x = start;
        for (long i = 0; i < count; ++i)
            x = vz::roundCurrency(((i & 63) ? x : start) * ((i & 1) ? down : up));
        return x.rawLow();
    });
    const double mulC = timePerIteration(n, [&](long count) {
        std::int64_t x = startCents;
        for (long i = 0; i < count; ++i)
            x = divideHalfEven(((i & 63) ? x : startCents) * ((i & 1) ? 9879 : 10123), 10000);
        return static_cast<std::uint64_t>(x);
    });
    report("multiply + round to cents", mulD, mulC, 1);

    const double divD = timePerIteration(n, [&](long count) {
        Decimal x = start;
        for (long i = 0; i < count; ++i)
            x = vz::roundCurrency(((i & 63) ? x : start) / ((i & 1) ? down : up));
        return x.rawLow();
    });
    const double divC = timePerIteration(n, [&](long count) {
        std::int64_t x = startCents;
        for (long i = 0; i < count; ++i)
            x = divideHalfEven(((i & 63) ? x : startCents) * 10000, (i & 1) ? 9879 : 10123);
        return static_cast<std::uint64_t>(x);
    });
    report("divide + round to cents", divD, divC, 1);

    const double roundD = timePerIteration(n, [&](long count) {
        Decimal x = Decimal::fromMantissaExponent(123456789, -5);
        std::uint64_t acc = 0;
        for (long i = 0; i < count; ++i) {
            const Decimal r = vz::roundCurrency(x);
            acc += r.rawLow();
            x = Decimal::fromRaw(x.rawLow() + (acc & 1), x.rawHigh()); // next value depends on this one
        }
        return acc;
    });
    const double roundC = timePerIteration(n, [&](long count) {
        std::int64_t x = 123456789;
        std::uint64_t acc = 0;
        for (long i = 0; i < count; ++i) {
            acc += static_cast<std::uint64_t>(divideHalfEven(x, 1000));
            x += static_cast<std::int64_t>(acc & 1);
        }
        return acc;
    });
    report("round to cents (3 digits off)", roundD, roundC, 1);

    // One month of a debt: interest at a monthly rate, added; a seventh paid off; the balance
    // restarts every 64 months so it never runs down to zero.
    const double mixD = timePerIteration(n, [&](long count) {
        Decimal balance = start;
        for (long i = 0; i < count; ++i) {
            if ((i & 63) == 0) balance = start;
            const Decimal interest = vz::roundCurrency(balance * rate);
            balance = balance + interest;
            const Decimal payment = vz::roundCurrency(balance / periods);
            balance = balance - payment;
        }
        return balance.rawLow();
    });
    const double mixC = timePerIteration(n, [&](long count) {
        std::int64_t balance = startCents;
        for (long i = 0; i < count; ++i) {
            if ((i & 63) == 0) balance = startCents;
            const std::int64_t interest = divideHalfEven(balance * 1875, 1000000);
            balance = balance + interest;
            const std::int64_t payment = divideHalfEven(balance, 7);
            balance = balance - payment;
        }
        return static_cast<std::uint64_t>(balance);
    });
    report("month: mul+round, add, div+round, sub", mixD, mixC, 4);

    // One day of an account at 12 % a year: the daily rate 0.12 / 365 carries all 34 digits,
    // so every product is a long coefficient, as a run's daily interest is. The int64 side
    // uses the rate to 12 significant digits.
    const Decimal dailyRate = Decimal(12) / Decimal(100) / Decimal(365);
    const double dayD = timePerIteration(n, [&](long count) {
        Decimal balance = start;
        for (long i = 0; i < count; ++i) {
            if ((i & 63) == 0) balance = start;
            balance = balance + vz::roundCurrency(balance * dailyRate);
        }
        return balance.rawLow();
    });
    const double dayC = timePerIteration(n, [&](long count) {
        std::int64_t balance = startCents;
        for (long i = 0; i < count; ++i) {
            if ((i & 63) == 0) balance = startCents;
            balance = balance + divideHalfEven(balance * 328767123288, 1000000000000000);
        }
        return static_cast<std::uint64_t>(balance);
    });
    report("day: mul (34-digit rate)+round, add", dayD, dayC, 2);
    std::printf("daily interest with a 34-digit rate: %.1f ns a day, %.1fx the month's multiply + round\n",
                dayD, dayD / mulD);

    // Both sides must agree to the cent, or the comparison means nothing.
    Decimal balance = start;
    std::int64_t cents = startCents;
    for (int i = 1; i < 64; ++i) {
        balance = balance + vz::roundCurrency(balance * rate);
        balance = balance - vz::roundCurrency(balance / periods);
        cents += divideHalfEven(cents * 1875, 1000000);
        cents -= divideHalfEven(cents, 7);
    }
    if (balance != Decimal::fromMantissaExponent(cents, -2)) {
        std::printf("MISMATCH: %s vs %lld cents\n", balance.toString().c_str(),
                    static_cast<long long>(cents));
        return 1;
    }
    std::printf("check: both give %s after 63 months\n", balance.toString().c_str());
    return 0;
}
