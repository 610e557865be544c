// Times the day arithmetic that repeat rules step through: adding days and months, taking a day
// apart into year, month and day, and the weekday, each in a dependency chain so nothing folds
// away. Build in Release and run: bench_day [iterations]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/Day.h"

using vz::Day;

namespace {

// Writes to a volatile must be carried out, so the compiler cannot discard the loops whose results
// end up here.
volatile std::int64_t g_sink;

// The body runs the whole loop itself, so the indirect call through std::function is paid once per
// run and not per iteration. The best of five runs counts; iterations must be positive.
double timePerIteration(long iterations, const std::function<std::int64_t(long)>& body) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        g_sink = body(iterations);
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() /
                                  static_cast<double>(iterations));
    }
    return best;
}

void report(const char* what, double ns) {
    // 1000 / ns gives millions per second: 2 ns is 500 M/s.
    std::printf("%-34s %8.2f ns  %8.1f M/s\n", what, ns, 1000.0 / ns);
}

} // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 20000000L;
    const Day start = Day::fromYmd(2009, 1, 31).value();

    report("addingDays(1)", timePerIteration(n, [&](long k) {
               Day d = start;
               // Swings between January 31 and 30, each step needing the day before it.
               for (long i = 0; i < k; ++i)
                   d = d.addingDays(i & 1 ? 1 : -1);
               return static_cast<std::int64_t>(d.dayCount());
           }));
    report("addingMonths(+-1)", timePerIteration(n, [&](long k) {
               Day d = start;
               for (long i = 0; i < k; ++i)
                   d = d.addingMonths(i & 1 ? 1 : -1);
               return static_cast<std::int64_t>(d.dayCount());
           }));
    report("ymd + addingDays", timePerIteration(n, [&](long k) {
               Day d = start;
               std::int64_t acc = 0;
               for (long i = 0; i < k; ++i) {
                   int y = 0, m = 0, dd = 0;
                   d.ymd(y, m, dd);
                   acc += y + m + dd;
                   // The step depends on the day just taken apart, which ties the two operations
                   // into one chain: from the 31st it goes 2 days on to February 2, then 1 day to
                   // February 3.
                   d = d.addingDays((dd & 1) + 1);
                   // Starting over keeps the years bounded however many iterations are asked for.
                   if (d.year() > 3000) d = start;
               }
               return acc;
           }));
    report("weekday + addingDays", timePerIteration(n, [&](long k) {
               Day d = start;
               std::int64_t acc = 0;
               for (long i = 0; i < k; ++i) {
                   const int w = d.weekday();
                   acc += w;
                   // Using the weekday to choose the step makes the next day wait for it.
                   d = d.addingDays(w == 7 ? 2 : 1);
                   if (d.dayCount() > 300000) d = start;
               }
               return acc;
           }));
    report("adding(1 month) via delta", timePerIteration(n, [&](long k) {
               Day d = start;
               // Fetched once before the loop, so only the adding is timed.
               const vz::DateComponents& delta = vz::deltaDateComponentWithYears(0, 1, 0);
               for (long i = 0; i < k; ++i) {
                   d = vz::dateByAddingComponents(delta, d);
                   if (d.year() > 3000) d = start;
               }
               return static_cast<std::int64_t>(d.dayCount());
           }));
    return 0;
}
