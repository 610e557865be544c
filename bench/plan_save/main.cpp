// Saves a long run of the reference household (tests/engine/ReferenceHousehold.h) as the
// document's payment plan, then reopens the document, as the user does after keeping a run.
//
// The run takes the payoff order whose plan lasts longest (minimum payments only: some thirty
// years, tens of thousands of future transactions), made beforehand and not timed. Timed:
// the save (look-ups, the old plan deleted, the new one written in one undo step, the
// document saved), a second save over the first plan (what a regeneration does), and the
// reopening (the file read, the opening steps that need no window).
//
// Prints the figures (wall time, and the CPU time of the process beside it, which a busy
// machine disturbs less) and each goal on wall time: the save under 1 s, the reopening under
// 1 s.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Document.h"
#include "app/PaymentPlan.h"
#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "platform/Settings.h"
#include "support/FixedClock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSaveGoal = 1.0;
constexpr double kReopenGoal = 1.0;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall and CPU time of a step.
class Stopwatch {
public:
    Stopwatch() : wall_(Clock::now()), cpu_(cpuSeconds()) {}
    void stop() {
        wallSeconds = std::chrono::duration<double>(Clock::now() - wall_).count();
        cpu = cpuSeconds() - cpu_;
    }
    double wallSeconds = 0;
    double cpu = 0;

private:
    Clock::time_point wall_;
    double cpu_;
};

void goal(const char* what, const Stopwatch& step, double limit) {
    std::printf("  goal: %s in under %.1f s (%.3f s, cpu %.3f s): %s\n", what, limit, step.wallSeconds,
                step.cpu, step.wallSeconds < limit ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VedazazBench"));
    QCoreApplication::setApplicationName(QStringLiteral("VedazazBench"));
    QTemporaryDir dir;
    // Cached results and backups stay in the temporary folder; no backup is due.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    vz::Settings::shared().setOverride(QStringLiteral("backupDirectory"),
                                       dir.filePath(QStringLiteral("backups")));
    vz::Settings::shared().setOverride(QStringLiteral("backupFrequency"), 0);
    const vz::test::FixedClock clock((*vz::Day::fromYmd(2011, 1, 1)).midnight());

    const QString path = dir.filePath(QStringLiteral("Plan.vedazaz"));
    std::unique_ptr<vz::Document> document = vz::Document::create(path);
    vz::test::buildReferenceHousehold(*document->managedObjectContext());
    if (auto error = document->save()) {
        std::printf("cannot save the household: %s\n", qPrintable(error->localizedDescription()));
        return 1;
    }

    const int order = vz::plans::kMinimumOnlyOrder;
    vz::Report report;
    report.setReportObjectContext(vz::ReportObjectContext::make(*document->managedObjectContext()));
    std::optional<vz::ReportRows> rows = report.runReportWithSortOrder(order, {}, std::nullopt, false, false);
    const vz::PlanRunResult run =
        vz::PlanRunResult::fromRun(report, std::move(rows), order, {}, std::nullopt, false);
    if (!run.canBeSaved() || run.rows.empty()) {
        std::printf("the run failed\n");
        return 1;
    }
    const vz::Day first = *run.rows.front().date;
    const vz::Day last = *run.rows.back().date;
    std::printf("Reference household, %s: %zu rows from %s to %s (%.1f years), debt-free %s\n",
                qPrintable(vz::plans::nameOfReport(order)), run.rows.size(), qPrintable(first.isoText()),
                qPrintable(last.isoText()), static_cast<double>(last.daysSince(first)) / 365.25,
                run.debtFreeDate ? qPrintable(run.debtFreeDate->isoText()) : "none");

    Stopwatch save;
    if (auto error = vz::paymentplan::savePaymentPlan(*document, run)) {
        std::printf("the save failed: %s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    save.stop();
    const std::size_t transactions =
        vz::paymentplan::futureTransactions(document->managedObjectContext()).size();

    Stopwatch replace;
    if (auto error = vz::paymentplan::savePaymentPlan(*document, run)) {
        std::printf("the second save failed: %s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    replace.stop();
    document.reset();

    Stopwatch reopen;
    std::unique_ptr<vz::Document> reopened = vz::Document::open(path);
    reopened->initializeDocument();
    reopen.stop();
    const std::size_t reread = vz::paymentplan::futureTransactions(reopened->managedObjectContext()).size();

    std::printf("Plan: %zu future transactions, file %.1f MB; after reopening: %zu\n", transactions,
                static_cast<double>(QFileInfo(path).size()) / 1e6, reread);
    goal("saving the plan", save, kSaveGoal);
    goal("saving it again over the first plan", replace, kSaveGoal);
    goal("reopening the document", reopen, kReopenGoal);
    return reread == transactions ? 0 : 1;
}
