#pragma once
// The payment-plan run: simulates every unarchived scheduled item of a document under one
// payoff order, event by event, in a report object context of its own, and returns the report
// rows with their running totals; the debt-free date, the total interest and any failure stay
// on the run object.
//
// - Threads. The caller makes the report object context on the main thread (a clone of the
//   document's records) and hands it over; the run then works on one worker thread and never
//   touches the main context. What the main thread must learn while the run goes on (the
//   parameters of the run, the status date, alert requests) is handed to the hooks through
//   queued calls to the application's thread; the run never waits for them. Cancelling
//   clears the atomic `running` flag, which the run reads once per event.
// - A context serves one run: the run rolls its simulated changes back at its end, and the
//   next run needs a fresh context (the last one is kept until it is replaced or the run
//   object goes).
// - Out-of-money, escrow and credit-limit failures are repaired where they can be (earlier
//   overpayments of the short account are taken back, newest first, and the simulation is
//   replayed from there) or end the run with an error and a final "short by" row. Any other
//   exception ends the run with an internal-inconsistency error; nothing escapes the run.
// - The loop itself, the totals (RunTotals.h) and the repair book (RunRepair.h) work over
//   values; the records are reached only through the items' run interface.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/ReportRow.h"
#include "platform/CatchBoundary.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace vz {

class ActionObject;
class Context;
class ReportObjectContext;

class Report {
public:
    // Error codes of a failed run (Cocoa error domain).
    static constexpr int kFiftyYearsError = 38;
    static constexpr int kOutOfMoneyError = 96;
    static constexpr int kRunFailureError = 29;
    // The run gives up on events this many years after today.
    static constexpr int kYearLimit = 50;

    // What the main thread hears of a run, each called there (queued from the worker).
    struct Hooks {
        // The run's parameters, for the metadata key "lastReportRun".
        std::function<void(const ValueMap& lastReportRun)> lastReportRun;
        // The status text: the date reached (display form), moving forward only; "" at the end.
        std::function<void(const QString& status)> status;
        // Alert requests of failures and warnings (only when the run shows alerts).
        std::function<void(const AlertRequest& alert)> alert;
    };

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The context the next run simulates in (made on the main thread); replaces the last one.
    void setReportObjectContext(std::unique_ptr<ReportObjectContext> context);
    ReportObjectContext* reportObjectContext() const noexcept { return roc_.get(); }

    // Runs the simulation (options: "payoffOutOfOrder", "mapEventDateToIncome", passed to the
    // items). Returns the rows; none when the run cannot start (no fresh context) or when its
    // rows were discarded (an internal inconsistency). With `withStatus` the status hook hears
    // the dates reached; with `withAlerts` failures and warnings become alert requests.
    std::optional<ReportRows> runReportWithSortOrder(int sortOrder, const ValueMap& options,
                                                     std::optional<Day> endDate, bool withStatus = false,
                                                     bool withAlerts = true);

    // A new run object is ready to run; the run never sets the flag itself, so a cancel made
    // before it starts (on another thread) is not lost: a run that finds it false at its first
    // event ends at once, cancelled. A run clears it when it ends; set it again before reusing
    // the object for another run.
    bool running() const noexcept { return running_.load(std::memory_order_relaxed); }
    // Any thread: false cancels the run at its next event.
    void setRunning(bool running) noexcept { running_.store(running, std::memory_order_relaxed); }
    // Whether the last run ended because it was cancelled.
    bool cancelled() const noexcept { return cancelled_; }

    const std::optional<Day>& outtaDebtOnDate() const noexcept { return outtaDebtOnDate_; }
    const std::optional<Decimal>& totalInterestPaid() const noexcept { return totalInterestPaid_; }
    const std::optional<Error>& reportError() const noexcept { return reportError_; }
    // Turns of the last run's loop, replays included.
    std::uint64_t eventCount() const noexcept { return eventCount_; }

    // The "lastReportRun" value of a run: {"sortOrder", "reportOptions", "endDate"}, every
    // present value kept (no options are recorded as empty options).
    static ValueMap lastReportRunValue(int sortOrder, const ValueMap& options, std::optional<Day> endDate);
    // The text of an internal inconsistency; `detail` follows on its own line when given.
    static QString inconsistencyText(const QString& detail = {});

private:
    class Run;
    Hooks hooks_;
    std::unique_ptr<ReportObjectContext> roc_;
    bool rocUsed_ = false;
    std::atomic<bool> running_{true};
    bool cancelled_ = false;
    std::optional<Day> outtaDebtOnDate_;
    std::optional<Decimal> totalInterestPaid_;
    std::optional<Error> reportError_;
    std::uint64_t eventCount_ = 0;
};

} // namespace vz
