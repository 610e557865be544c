// Runs the reference household (tests/engine/ReferenceHousehold.h) under all 22 payoff orders,
// first one after another on one thread, then one thread per order, each run in a report
// object context of its own made beforehand on the main thread, as the application does.
//
// Prints each order's events, debt-free date and total interest, the wall time of each way,
// the events per second per core (events over the CPU time of the threads that ran them), and
// how that CPU time splits into user and system time, with the page faults it took.
// Goals: at least 1 million events per second per core; all 22 orders in under 0.5 s wall.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include "app/Document.h"
#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kEventGoal = 1'000'000.0;
constexpr double kWallGoal = 0.5;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The process's user and system CPU time and minor page faults, to show how much of a way's
// time the kernel spends giving the run fresh memory.
struct Usage {
    double user = 0;
    double system = 0;
    long faults = 0;
};

Usage processUsage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {secs(u.ru_utime), secs(u.ru_stime), u.ru_minflt};
}

void printUsage(const Usage& before, const Usage& after) {
    std::printf("  CPU time: user %.3f s, system %.3f s, %ld page faults\n", after.user - before.user,
                after.system - before.system, after.faults - before.faults);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct OrderResult {
    std::uint64_t events = 0;
    QByteArray digest; // of the keys and values of every row, with --digest
    double cpu = 0;
    std::size_t rows = 0;
    std::optional<vz::Day> debtFree;
    std::optional<vz::Decimal> interest;
    QString error;
};

bool withDigest = false;

QByteArray digestOf(const vz::ReportRows& rows) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const vz::ReportRow& row : rows) {
        for (const QString& key : row.presentKeys()) {
            if (key == u"nameLookup") continue; // a fresh unique identifier in every document
            hash.addData(key.toUtf8());
            hash.addData(row.value(key).debugText().toUtf8());
        }
        hash.addData(QByteArrayView("\n"));
    }
    return hash.result().toHex().left(16);
}

OrderResult runOrder(vz::Report& report, int order) {
    OrderResult r;
    const double start = threadCpuSeconds();
    const auto rows = report.runReportWithSortOrder(order, {}, std::nullopt, false, false);
    r.cpu = threadCpuSeconds() - start;
    if (withDigest && rows) r.digest = digestOf(*rows);
    r.events = report.eventCount();
    r.rows = rows ? rows->size() : 0;
    r.debtFree = report.outtaDebtOnDate();
    r.interest = report.totalInterestPaid();
    if (report.reportError()) r.error = report.reportError()->localizedDescription();
    return r;
}

// One run object per order, each with a fresh context cloned from the document.
std::vector<std::unique_ptr<vz::Report>> prepare(vz::Document& document, double& cloneSeconds) {
    std::vector<std::unique_ptr<vz::Report>> reports;
    const Clock::time_point mark = Clock::now();
    for (int order = 0; order < vz::plans::kPlanCount; ++order) {
        reports.push_back(std::make_unique<vz::Report>());
        reports.back()->setReportObjectContext(
            vz::ReportObjectContext::make(*document.managedObjectContext()));
    }
    cloneSeconds = seconds(Clock::now() - mark);
    return reports;
}

void report(const char* way, const std::vector<OrderResult>& results, double wall, double clone) {
    std::uint64_t events = 0;
    double cpu = 0;
    for (const OrderResult& r : results) {
        events += r.events;
        cpu += r.cpu;
    }
    const double perCore = cpu > 0 ? static_cast<double>(events) / cpu : 0;
    std::printf("%s: %llu events, wall %.3f s (plus %.3f s cloning 22 contexts), %.0f events/s per core\n",
                way, static_cast<unsigned long long>(events), wall, clone, perCore);
    std::printf("  goal: at least %.0f events/s per core: %s\n", kEventGoal,
                perCore >= kEventGoal ? "met" : "MISSED");
    std::printf("  goal: all 22 orders in under %.1f s wall: %s\n", kWallGoal,
                wall < kWallGoal ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    // --digest also prints a digest of each order's rows (every key and value), to check that
    // a change to the run leaves its rows as they were.
    for (int i = 1; i < argc; ++i)
        withDigest = withDigest || std::strcmp(argv[i], "--digest") == 0;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::unique_ptr<vz::Document> document =
        vz::Document::create(dir.filePath(QStringLiteral("Plan.vedazaz")));
    vz::test::buildReferenceHousehold(*document->managedObjectContext());
    using Household = vz::test::ReferenceHousehold;
    std::printf("Reference household: %d accounts, %d gross incomes funding %d budgets, %d monthly bills (%d "
                "charged to cards), %d transfers, %d debts\n",
                Household::kAccounts, Household::kIncomes, Household::kBudgets, Household::kExpenses,
                Household::kCardExpenses, Household::kTransfers, Household::kDebts);

    // One after another on this thread.
    double clone = 0;
    auto reports = prepare(*document, clone);
    std::vector<OrderResult> sequential(vz::plans::kPlanCount);
    const Usage sequentialStart = processUsage();
    Clock::time_point mark = Clock::now();
    for (int order = 0; order < vz::plans::kPlanCount; ++order)
        sequential[static_cast<std::size_t>(order)] =
            runOrder(*reports[static_cast<std::size_t>(order)], order);
    const double sequentialWall = seconds(Clock::now() - mark);
    const Usage sequentialEnd = processUsage();

    std::printf("\n%-5s %-44s %8s %6s %-11s %14s\n", "order", "plan", "events", "rows", "debt-free",
                "interest");
    for (int order = 0; order < vz::plans::kPlanCount; ++order) {
        const OrderResult& r = sequential[static_cast<std::size_t>(order)];
        std::printf("%-5d %-44s %8llu %6zu %-11s %14s%s%s\n", order,
                    qPrintable(vz::plans::nameOfReport(order)), static_cast<unsigned long long>(r.events),
                    r.rows, r.debtFree ? qPrintable(r.debtFree->isoText()) : "none",
                    r.interest ? qPrintable(r.interest->toQString()) : "none",
                    r.error.isEmpty() ? "" : "  error: ",
                    qPrintable(r.error.left(60).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        if (withDigest) std::printf("      rows digest %s\n", r.digest.constData());
    }
    std::printf("\n");
    report("One thread, 22 orders in turn", sequential, sequentialWall, clone);
    printUsage(sequentialStart, sequentialEnd);

    // One thread per order.
    reports = prepare(*document, clone);
    std::vector<OrderResult> parallel(vz::plans::kPlanCount);
    const Usage parallelStart = processUsage();
    mark = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int order = 0; order < vz::plans::kPlanCount; ++order)
            threads.emplace_back([&, order] {
                parallel[static_cast<std::size_t>(order)] =
                    runOrder(*reports[static_cast<std::size_t>(order)], order);
            });
        for (std::thread& t : threads)
            t.join();
    }
    const double parallelWall = seconds(Clock::now() - mark);
    const Usage parallelEnd = processUsage();
    report("One thread per order", parallel, parallelWall, clone);
    printUsage(parallelStart, parallelEnd);
    bool same = true;
    for (std::size_t i = 0; i < parallel.size(); ++i)
        same = same && parallel[i].events == sequential[i].events &&
               parallel[i].interest == sequential[i].interest &&
               parallel[i].debtFree == sequential[i].debtFree && parallel[i].digest == sequential[i].digest;
    std::printf("  the threaded runs give the same results: %s\n", same ? "yes" : "NO");
    std::printf("  hardware threads: %u\n", std::thread::hardware_concurrency());
    return 0;
}
