/*
 * Runs a payoff report for one document on a worker thread, shows its rows in the report table and
 * can save a finished run as the payment plan. A run goes from runReport, which saves pending
 * edits, to startRun, which gathers the inputs on the main thread and starts the worker; the
 * worker posts its outcome back to runFinished, which fills the table and returns the pane to
 * idle. The worker and the pane share the current report object, whose running flag carries a
 * cancel across. A finished run stays savable while the document's data generation equals the one
 * noted at its start. The worker has to be joined before another is started and before the pane or
 * the document goes away.
 */
#include "app/ui/report/ReportViewController.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/ApplicationDelegate.h"
#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "app/ReportRowFilter.h"
#include "app/ui/report/ReportIncludeButton.h"
#include "app/ui/report/ReportSelectorButton.h"
#include "app/ui/report/ReportView.h"
#include "engine/PayoffPlans.h"
#include "engine/Report.h"
#include "engine/ReportCache.h"
#include "engine/ReportObjectContext.h"
#include "platform/CatchBoundary.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/ScopeGuard.h"
#include "platform/store/UndoManager.h"

namespace vz {

namespace {

const QString kGo = QStringLiteral("Go");
const QString kCancel = QStringLiteral("Cancel");
const QString kLastReported = QStringLiteral("lastReported");
const QString kColorCodedRows = QStringLiteral("colorCodedRows");
const QString kPayoffOutOfOrder = QStringLiteral("payoffOutOfOrder");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");
const QString kUseCachedReports = QStringLiteral("useCachedReports");

// How much lower than the window's thread a run's worker is scheduled (nice levels).
constexpr int kWorkerNiceness = 5;

// An invalid QDate becomes none, which lets parseEndDate move on to its next form instead of
// building a day from meaningless parts.
std::optional<Day> dayOf(const QDate& date) {
    if (!date.isValid()) return std::nullopt;
    return Day::fromYmd(date.year(), date.month(), date.day());
}

} // namespace

// What a run's worker hands back: plain values only.
struct ReportViewController::RunOutcome {
    // None until a lookup or a run delivers rows; runFinished counts a missing value as a failed
    // run, while an empty list is still a result.
    std::optional<ReportRows> rows;
    // The rows that pass the row filter as it was when Go was pressed.
    ReportRows visibleRows;
    std::optional<Day> outtaDebtOnDate;
    std::optional<Decimal> totalInterestPaid;
    std::optional<Error> reportError;
    // Filled from the report only when it really ran; a cache hit leaves it false.
    bool cancelled = false;
    bool fromCache = false;
    // An exception that ended the worker's work.
    std::optional<AlertRequest> failure;
};

// The order matters: buildView creates the widgets the later calls use, and the table needs its
// document before buildColumns, because the column settings live in that document's metadata.
ReportViewController::ReportViewController(Document& document, QObject* parent)
    : ViewController(parent), document_(document) {
    setDocument(&document);
    buildView();
    reportView_->setDocument(&document_);
    reportView_->buildColumns();
    // The toggled handler is already connected here and may fire; it finds the metadata equal to
    // the box and returns without flipping the setting.
    colorCodeButton_->setChecked(metadata::colorCodedRows(document_));
    setCanSavePaymentPlan(false);
    setCanRunPaymentPlan(true);
    setCanRunReport(true);
    reportView_->redisplayColumns();

    // Closing the document waits for the worker. The stop request comes first, so the join does
    // not have to sit through a whole run. The outcome already posted still reaches runFinished,
    // which then only returns the pane to idle.
    closeHandler_ = document_.addCloseHandler([this] {
        stopRunningReport();
        joinWorker();
    });
    // A change the user makes (or undoes) after the run's copy was taken makes its rows stale.
    undoListener_ =
        document_.undoManager()->addChangeListener([this](UndoManager::Change) { updateSaveAvailability(); });
}

// The worker's code uses this pane, so it is stopped and joined before anything is torn down. The
// close handler is taken back only from a document that is still open, while the undo listener is
// removed in either case.
ReportViewController::~ReportViewController() {
    stopRunningReport();
    joinWorker();
    if (!document_.isClosed()) document_.removeCloseHandler(closeHandler_);
    document_.undoManager()->removeChangeListener(undoListener_);
    delete view();
}

// Every widget is a descendant of the one view, which the destructor deletes. The connections use
// the pane as context, so they end with it.
void ReportViewController::buildView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("ReportView"));

    planSelector_ = new ReportSelectorButton(document_, view);
    planSelector_->setObjectName(QStringLiteral("planSelector"));
    auto* endDateLabel = new QLabel(QStringLiteral("&End date:"), view);
    endDateField_ = new QLineEdit(view);
    endDateField_->setObjectName(QStringLiteral("endDateField"));
    endDateField_->setPlaceholderText(QStringLiteral("None"));
    endDateField_->setClearButtonEnabled(true);
    endDateLabel->setBuddy(endDateField_);
    goButton_ = new QPushButton(kGo, view);
    goButton_->setObjectName(QStringLiteral("goButton"));
    runningIndicator_ = new QProgressBar(view);
    runningIndicator_->setObjectName(QStringLiteral("runningIndicator"));
    runningIndicator_->setRange(0, 0); // busy: animates while shown
    runningIndicator_->setTextVisible(false);
    runningIndicator_->setMaximumWidth(80);
    runningIndicator_->hide();
    statusField_ = new QLabel(view);
    statusField_->setObjectName(QStringLiteral("statusField"));

    payItOffBox_ = new QCheckBox(QStringLiteral("&Pay off out of order"), view);
    payItOffBox_->setObjectName(QStringLiteral("payItOff"));
    mapToPaydayBox_ = new QCheckBox(QStringLiteral("&Map payments to payday"), view);
    mapToPaydayBox_->setObjectName(QStringLiteral("mapToPayday"));
    colorCodeButton_ = new QCheckBox(QStringLiteral("C&olor code rows"), view);
    colorCodeButton_->setObjectName(QStringLiteral("colorCodeButton"));
    includeButton_ = new ReportIncludeButton(document_, view);
    includeButton_->setObjectName(QStringLiteral("includeButton"));

    reportView_ = new ReportView(view);
    reportView_->setObjectName(QStringLiteral("reportView"));

    totalsField_ = new QLabel(view);
    totalsField_->setObjectName(QStringLiteral("totalsField"));
    // Plain text keeps characters in the formatted amounts and dates from being read as markup.
    totalsField_->setTextFormat(Qt::PlainText);
    totalsField_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    savePlanIndicator_ = new QProgressBar(view);
    savePlanIndicator_->setObjectName(QStringLiteral("savePlanIndicator"));
    savePlanIndicator_->setRange(0, 100);
    savePlanIndicator_->setValue(0);
    savePlanIndicator_->setTextVisible(false);
    savePlanIndicator_->setMaximumWidth(120);
    savePlanIndicator_->hide(); // shown while the plan is saved
    savePlanButton_ = new QPushButton(QStringLiteral("&Save Plan\u2026"), view);
    savePlanButton_->setObjectName(QStringLiteral("savePlanButton"));

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(planSelector_);
    runRow->addSpacing(12);
    runRow->addWidget(endDateLabel);
    runRow->addWidget(endDateField_);
    runRow->addWidget(goButton_);
    runRow->addWidget(runningIndicator_);
    runRow->addWidget(statusField_, 1);

    auto* optionRow = new QHBoxLayout;
    optionRow->addWidget(payItOffBox_);
    optionRow->addWidget(mapToPaydayBox_);
    optionRow->addWidget(colorCodeButton_);
    optionRow->addStretch(1);
    optionRow->addWidget(includeButton_);

    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(totalsField_, 1);
    resultRow->addWidget(savePlanIndicator_);
    resultRow->addWidget(savePlanButton_);

    auto* layout = new QVBoxLayout(view);
    layout->addLayout(runRow);
    layout->addLayout(optionRow);
    layout->addWidget(reportView_, 1);
    layout->addLayout(resultRow);

    QWidget::setTabOrder(planSelector_, endDateField_);
    QWidget::setTabOrder(endDateField_, goButton_);
    QWidget::setTabOrder(goButton_, payItOffBox_);
    QWidget::setTabOrder(payItOffBox_, mapToPaydayBox_);
    QWidget::setTabOrder(mapToPaydayBox_, colorCodeButton_);
    QWidget::setTabOrder(colorCodeButton_, includeButton_);
    QWidget::setTabOrder(includeButton_, reportView_);
    QWidget::setTabOrder(reportView_, savePlanButton_);

    connect(goButton_, &QPushButton::clicked, this, [this] { runReport(); });
    // runReport works as a toggle, so Return in the date field is ignored during a run; otherwise
    // pressing it again would cancel the run.
    connect(endDateField_, &QLineEdit::returnPressed, this, [this] {
        if (!running_) runReport();
    });
    auto* cancel = new QShortcut(QKeySequence::Cancel, view);
    // The cancel key acts only while the focus is inside this pane, leaving it to the window's
    // other parts elsewhere.
    cancel->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancel, &QShortcut::activated, this, [this] { stopRunningReport(); });
    connect(savePlanButton_, &QPushButton::clicked, this, [this] { savePaymentPlan(); });
    // Only the plan's number is kept here; startRun reads it when the next run begins, so choosing
    // another plan leaves a current run unaffected.
    connect(planSelector_, &ReportSelectorButton::reportChosen, this,
            [this](int order) { reportIndex_ = order; });
    connect(includeButton_, &ReportIncludeButton::choicesChanged, this, [this] { displayAppropriateRows(); });
    connect(colorCodeButton_, &QCheckBox::toggled, this, [this](bool on) {
        guarded(
            [this, on] {
                // toggleColorCode flips the stored setting rather than setting it, so a call with
                // box and metadata already equal would put them out of step.
                if (metadata::colorCodedRows(document_) == on) return;
                ReportRowChoices(document_).toggleColorCode();
                displayAppropriateRows();
            },
            [this](const QString& title, const QString& message) { showAlert(title, message); });
    });
    setView(view);
}

// ---- pane hooks

void ReportViewController::activateView() {
    ViewController::activateView();
    // Choosing the initial plan below is not the user's edit, so it must not leave an entry in the
    // undo history.
    UndoRegistrationDisabler off(document_.undoManager());
    // A negative index means no plan has been chosen yet, so later activations keep the user's
    // choice. The selector's own index is used when it lies within the available plans, else 1:
    // with three plans, 2 is kept, while -1 and 3 both give 1.
    if (reportIndex_ < 0) {
        const int chosen = planSelector_->reportIndex();
        planSelector_->chooseReport(chosen >= 0 && chosen < plans::availableReports().size() ? chosen : 1);
    }
    if (!running_) runningIndicator_->hide();
}

// Returning false keeps the user on this pane. A plan being saved refuses outright, a running
// report asks first. The report is only told to stop; its outcome still arrives through
// runFinished later.
bool ReportViewController::deactivateView() {
    if (savingPaymentPlan_) {
        showAlert(QStringLiteral("Payment plan is saving"),
                  QStringLiteral("You must wait for the payment plan to save before switching panes. "
                                 "Please be patient."));
        return false;
    }
    if (currentReport_ && currentReport_->running()) {
        if (!ask(QStringLiteral("Terminate report?"),
                 QStringLiteral("Leaving the reports screen will terminate your currently processing report"),
                 QStringLiteral("OK"), kCancel))
            return false;
    }
    // The report may have finished while the question was open; stopRunningReport then finds no
    // report and does nothing.
    stopRunningReport();
    return ViewController::deactivateView();
}

// ---- the run

void ReportViewController::runReport() {

    // The same button starts and cancels. After a cancel the pane still counts as running until
    // the worker's outcome arrives, which keeps a second worker from being started over the first.
    if (running_) {
        stopRunningReport();
        return;
    }
    if (!canRunReport_ || document_.isClosed()) return;
    // Set before the save, because a change listener firing during it calls
    // updateSaveAvailability, which must see the run as under way.
    running_ = true;
    goButton_->setText(kCancel);
    runningIndicator_->show();
    // Cached results are looked up only when there was nothing to save. After a save the report is
    // computed anew, and its result is still stored in the cache.
    bool useCache = true;
    // A row filter choice marks the document edited without changing a record: it is saved too.
    if (document_.managedObjectContext()->hasChanges() || document_.isDocumentEdited()) {
        bool saved = false;
        // When set, this callable takes the place of the document's own save, and its result alone
        // decides whether the run goes on.
        if (saveDocument_) {
            saved = saveDocument_();
        } else {
            guarded(
                [this, &saved] {
                    const std::optional<Error> error = document_.save();
                    if (error) showAlert(kErrorAlertTitle, error->messages().join(QLatin1Char('\n')));
                    saved = !error;
                },
                [this](const QString& title, const QString& message) { showAlert(title, message); });
        }
        if (!saved) {
            // No worker exists yet, so the pane is reset directly and reportFinished is not
            // emitted.
            returnToIdle();
            return;
        }
        useCache = false;
    }
    startRun(useCache);
}

// Clears the last result, copies all inputs into locals and members, and hands them to the worker
// by value. If anything throws before the thread has started, the alert is shown and the pane
// returns to idle.
void ReportViewController::startRun(bool useCache) {
    // The previous result goes first, so that nothing of it stays on screen during the run.
    outtaDebtDate_.reset();
    totalInterestPaid_.reset();
    lastRun_.reset();
    lastRunWasCached_ = false;
    setCanSavePaymentPlan(false);
    totalsField_->clear();
    // The old rows are freed on the worker: thousands of rows would hold up the window.
    auto discarded = std::make_shared<ReportRows>(std::move(reportRows_));
    // A moved-from container need not be empty, and the filter call below reads it.
    reportRows_.clear();
    displayAppropriateRows();

    // Everything the run needs is taken here, on the main thread.
    const int sortOrder = reportIndex_ >= 0 ? reportIndex_ : 1;
    const std::optional<Day> endDate = parseEndDate(endDateField_->text());
    ValueMap options;
    options[kMapEventDateToIncome] = Value(mapToPaydayBox_->isChecked());
    options[kPayoffOutOfOrder] = Value(payItOffBox_->isChecked());
    options[kUseCachedReports] = Value(useCache);

    const bool started = guarded(
        [&] {
            document_.setMetadataValue(Value(static_cast<long long>(sortOrder)), kLastReported);
            metadata::recordLastReportRun(document_, Report::lastReportRunValue(sortOrder, options, endDate));

            auto report = std::make_shared<Report>();
            // Both pointers turn null when their object is deleted, so a hook called after that
            // does nothing.
            QPointer<ReportViewController> self(this);
            QPointer<QLabel> status(statusField_);
            Report::Hooks hooks;
            hooks.status = [status](const QString& text) {
                if (status != nullptr) status->setText(text);
            };
            hooks.alert = [self](const AlertRequest& alert) {
                if (self != nullptr) self->showAlert(alert.title, alert.message);
            };
            report->setHooks(std::move(hooks));
            report->setReportObjectContext(document_.newReportObjectContext());
            // Set before the thread exists: were the worker to set it, it could overwrite a cancel
            // made between Go and the worker's first steps.
            report->setRunning(true);

            const RunCacheIdentity identity = document_.runCacheIdentity();
            const ReportCache cache = document_.reportCache();
            const QString appVersion = ApplicationDelegate::applicationVersion();
            // Read in the same main-thread pass that makes the report's object context, so it
            // stands for the data the run sees. If it is 12 here and an edit makes it 13, the
            // finished rows are shown but cannot be saved.
            runGeneration_ = document_.dataGeneration();
            // The worker filters with this copy, and runFinished compares it with the current
            // choices to see whether the worker's visible rows still fit.
            runFilter_ = ReportRowFilterChoices::of(document_);
            runParameters_ = PlanRunResult();
            runParameters_.sortOrder = sortOrder;
            runParameters_.options = options;
            // Whether the cache may be used is no property of the plan, so it is dropped from the
            // parameters kept for saving. The options given to the worker keep it.
            runParameters_.options.erase(kUseCachedReports);
            runParameters_.endDate = endDate;
            // Shared with the worker, which is how stopRunningReport reaches the run; the worker's
            // own reference keeps the report alive even after this one is reset.
            currentReport_ = report;

            // Assigning to a thread that is still joinable ends the program. That cannot happen
            // here, because runFinished joins the old worker before running_ turns false.
            worker_ =
                std::thread([this, report, identity, cache, appVersion, sortOrder, options, endDate, useCache,
                             hook = workerStartHook_, discarded, filter = runFilter_]() mutable {
                    // The run yields to the window's thread when the processors are busy.
                    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNiceness);
                    discarded.reset();
                    // Held by a shared pointer because the posted call reads it after the worker's
                    // function has returned.
                    auto outcome = std::make_shared<RunOutcome>();
                    try {
                        if (hook) hook();
                        std::optional<CachedRunResult> hit;
                        // A run stopped this early skips the lookup and goes to the report, whose
                        // cancelled flag then describes it.
                        if (useCache && report->running())
                            hit = cache.lookup(identity, sortOrder, options, endDate, appVersion);
                        if (hit) {
                            outcome->rows = std::move(hit->reportRows);
                            outcome->outtaDebtOnDate = hit->outtaDebtOnDate;
                            outcome->totalInterestPaid = hit->totalInterestPaid;
                            outcome->fromCache = true;
                        } else {
                            outcome->rows =
                                report->runReportWithSortOrder(sortOrder, options, endDate, true, true);
                            outcome->outtaDebtOnDate = report->outtaDebtOnDate();
                            outcome->totalInterestPaid = report->totalInterestPaid();
                            outcome->reportError = report->reportError();
                            outcome->cancelled = report->cancelled();
                            // Only a complete result is stored. A cancelled or failed one would
                            // otherwise come back as a valid hit on the next run with the same
                            // inputs.
                            if (outcome->rows && !outcome->cancelled && !outcome->reportError)
                                cache.store(
                                    identity, sortOrder, options, endDate,
                                    {*outcome->rows, outcome->outtaDebtOnDate, outcome->totalInterestPaid},
                                    appVersion);
                        }
                        // The row filter is a function of values: filtering thousands of rows here
                        // keeps the window responsive.
                        if (outcome->rows) outcome->visibleRows = visibleReportRows(*outcome->rows, filter);
                    } catch (...) {
                        // An exception leaving a thread's function would end the program, so it is
                        // turned into an alert request and shown on the main thread.
                        outcome->failure = alertRequestForCurrentException();
                    }
                    // The pane outlives this thread (it joins it before it goes).
                    QMetaObject::invokeMethod(
                        this, [this, outcome] { runFinished(std::move(*outcome)); }, Qt::QueuedConnection);
                });
        },
        [this](const QString& title, const QString& message) { showAlert(title, message); });
    if (!started) {
        currentReport_.reset();
        returnToIdle();
    }
}

// Runs on the main thread from the worker's queued call, for finished, cancelled and failed runs
// alike. Posting that call is the worker's last step, so the join here is short.
void ReportViewController::runFinished(RunOutcome outcome) {
    joinWorker();
    // Runs on every way out, including the early return for a closed document. It comes after
    // lastRun_ is set, so returnToIdle judges the save button by the new result, and listeners of
    // reportFinished find the pane idle.
    const ScopeExit idle([this] {
        currentReport_.reset();
        returnToIdle();
        Q_EMIT reportFinished();
    });
    if (document_.isClosed()) return;
    if (outcome.failure) showAlert(outcome.failure->title, outcome.failure->message);
    const bool failed = outcome.failure || outcome.reportError || !outcome.rows;
    // Rows of a cancelled or failed run are still kept and shown if there are any; without
    // lastRun_ they cannot be saved.
    reportRows_ = outcome.rows ? std::move(*outcome.rows) : ReportRows();
    guarded(
        [this, &outcome] {
            // The filter changed during the run: the visible rows are made again.
            if (ReportRowFilterChoices::of(document_) == runFilter_)
                reportView_->rowModel()->setRows(std::move(outcome.visibleRows));
            else
                displayAppropriateRows();
        },
        [this](const QString& title, const QString& message) { showAlert(title, message); });
    lastRunWasCached_ = outcome.fromCache;
    // Only a complete run becomes savable. A cache hit counts as one, with the same parameters and
    // generation as a computed run.
    if (!failed && !outcome.cancelled) {
        // The rows stay in reportRows_ until they are saved.
        PlanRunResult result = runParameters_;
        result.debtFreeDate = outcome.outtaDebtOnDate;
        result.totalInterest = outcome.totalInterestPaid;
        lastRun_ = std::move(result);
        lastRunGeneration_ = runGeneration_;
        // The totals line needs both values. A run lacking either one shows no totals, yet can
        // still be saved as a plan.
        if (outcome.totalInterestPaid && outcome.outtaDebtOnDate) {
            totalInterestPaid_ = outcome.totalInterestPaid;
            outtaDebtDate_ = outcome.outtaDebtOnDate;
        }
    }
    totalsField_->setText(combinedDisplayString());
    // Draws attention to the window only when it is not the active one.
    if (QWidget* window = documentWindow()) QApplication::alert(window);
}

// running_ is cleared first because updateSaveAvailability reads it and would otherwise keep the
// save button off.
void ReportViewController::returnToIdle() {
    running_ = false;
    goButton_->setText(kGo);
    runningIndicator_->hide();
    updateSaveAvailability();
}

// Only a request: it clears the report's flag and returns at once. The button and running_ change
// when the outcome arrives. Without a current report it does nothing.
void ReportViewController::stopRunningReport() {
    if (currentReport_) currentReport_->setRunning(false);
}

// Blocks the calling thread until the worker ends, and does nothing when none was started or it
// was already joined. The worker posts its outcome without waiting for an answer, so joining from
// the main thread cannot deadlock on that call.
void ReportViewController::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

// Filters the full rows by the document's present choices. reportRows_ itself stays whole, so rows
// hidden by one choice come back with the next without a new run.
void ReportViewController::displayAppropriateRows() {
    reportView_->rowModel()->setRows(visibleReportRows(reportRows_, document_));
}

// Empty unless both totals are known. Both arguments are filled in by one call, so a percent sign
// in the first text cannot be taken for the second placeholder.
QString ReportViewController::combinedDisplayString() const {
    if (!totalInterestPaid_ || !outtaDebtDate_) return {};
    return QStringLiteral("Total interest paid: %1 | All debts paid off on: %2")
        .arg(formatCurrency(*totalInterestPaid_), dateFormatter().stringFromDate(*outtaDebtDate_));
}

// Tries ever looser forms and takes the first that fits: the app's date format, ISO, the locale's
// own formats, then written-out months. Blank text and text that fits none of them both give none,
// meaning a run without an end date.
std::optional<Day> ReportViewController::parseEndDate(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (std::optional<Day> day = dateFormatter().dateFromString(trimmed)) return day;
    if (std::optional<Day> day = dayOf(QDate::fromString(trimmed, Qt::ISODate))) return day;
    const QLocale locale = dateFormatter().locale();
    for (const QLocale::FormatType format :
         {QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat})
        if (std::optional<Day> day = dayOf(locale.toDate(trimmed, format))) return day;
    // Month names are read in the formatter's locale; with an English one, "5 Mar 2030" fits the
    // last pattern if no earlier form took it.
    for (const QString& format : {QStringLiteral("MMMM d, yyyy"), QStringLiteral("MMM d, yyyy"),
                                  QStringLiteral("d MMMM yyyy"), QStringLiteral("d MMM yyyy")})
        if (std::optional<Day> day = dayOf(locale.toDate(trimmed, format))) return day;
    return std::nullopt;
}

// ---- saving the run as the payment plan

void ReportViewController::savePaymentPlan() {
    // One confirmation at a time: the pointer stays set while the sheet is open. The sheet does
    // not block this method; the answer comes through its finished signal.
    if (!canSavePaymentPlan_ || confirmSheet_ != nullptr) return;
    auto* sheet = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm payment plan"),
                                  QStringLiteral("Save this as your new payment plan?"),
                                  QMessageBox::NoButton, documentWindow());
    sheet->setObjectName(QStringLiteral("confirmPaymentPlanSheet"));
    sheet->setTextFormat(Qt::PlainText);
    QPushButton* save = sheet->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    sheet->addButton(kCancel, QMessageBox::RejectRole);
    sheet->setDefaultButton(save);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QMessageBox::finished, this, [this, sheet, save] {
        // Deletion is put off to the event loop because the sheet is still emitting its signal,
        // and its clicked button is read just below.
        sheet->deleteLater();
        confirmSheet_.clear();
        if (sheet->clickedButton() == save) savePlanConfirmed();
    });
    confirmSheet_ = sheet;
    sheet->open();
}

void ReportViewController::savePlanConfirmed() {
    // Checked again because the sheet was open in the meantime: a document change since then makes
    // the rows stale, and the button is brought up to date instead of saving them.
    if (!lastRun_ || lastRunGeneration_ != document_.dataGeneration() || savingPaymentPlan_) {
        updateSaveAvailability();
        return;
    }
    setCanRunReport(false);
    setCanRunPaymentPlan(false);
    savePlanIndicator_->setValue(0);
    // While this is set, deactivateView refuses to leave the pane and updateSaveAvailability
    // leaves the save button alone.
    setSavingPaymentPlan(true);

    // The writer runs to its end without event processing; the sheet is repainted directly.
    QProgressDialog progress(QStringLiteral("Saving the payment plan\u2026"), QString(), 0, 100,
                             documentWindow());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // Without these two settings the dialog would reset and hide itself on reaching 100, before
    // the writer has returned.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();
    // Steps are fractions of the whole, summed as a double so that small ones are not lost: three
    // steps of 0.004 give 0.4, 0.8 and 1.2, and the bar moves to 1 on the third.
    double done = 0;
    const paymentplan::ProgressRecorder recorder = [this, &progress, &done](float step) {
        done += static_cast<double>(step) * 100.0;
        // Rounding in the summed steps can carry the total slightly past 100, the end of both
        // bars' range.
        const int value = std::clamp(static_cast<int>(done), 0, 100);
        savePlanIndicator_->setValue(value);
        savePlanIndicator_->repaint();
        progress.setValue(value);
        progress.repaint();
    };

    std::optional<Error> error;
    {
        // Whatever happens, the pane is usable again and this run cannot be saved twice.
        const ScopeExit restore([this] {
            setSavingPaymentPlan(false);
            savePlanIndicator_->setValue(0);
            // Without this reset, the next document change or finished state would have
            // updateSaveAvailability offer the same run again.
            lastRun_.reset();
            setCanRunReport(true);
            setCanSavePaymentPlan(false);
            setCanRunPaymentPlan(true);
        });
        const bool finished = guarded(
            [&] {
                // lastRun_ carries parameters and totals but no rows, so the full, unfiltered rows
                // are added to a copy for the writer.
                PlanRunResult run = *lastRun_;
                run.rows = reportRows_;
                error = paymentplan::savePaymentPlan(document_, run, recorder);
            },
            [this](const QString& title, const QString& message) { showAlert(title, message); });
        if (error) {
            showAlert(kErrorAlertTitle, error->messages().join(QLatin1Char('\n')));
        } else if (!finished) {
            // The guard has already told the user about the exception; this error only makes
            // paymentPlanSaved report false.
            error = Error(kCocoaErrorDomain, 0); // shown by the guard
        }
    }
    progress.close();
    if (QWidget* window = documentWindow()) QApplication::alert(window);
    // Emitted after the block above has restored the flags, so a listener finds the pane ready for
    // the next run.
    Q_EMIT paymentPlanSaved(!error);
}

// ---- flags

void ReportViewController::setCanRunReport(bool on) {
    canRunReport_ = on;
    goButton_->setEnabled(on);
    endDateField_->setEnabled(on);
}

// The flag and the button change together; savePaymentPlan tests the flag, so a direct call is
// held to the same rule as a click.
void ReportViewController::setCanSavePaymentPlan(bool on) {
    canSavePaymentPlan_ = on;
    savePlanButton_->setEnabled(on);
}

// Covers the inputs that choose the plan and its options, which stay locked while a plan is being
// saved.
void ReportViewController::setCanRunPaymentPlan(bool on) {
    canRunPaymentPlan_ = on;
    planSelector_->setEnabled(on);
    payItOffBox_->setEnabled(on);
    mapToPaydayBox_->setEnabled(on);
}

void ReportViewController::setSavingPaymentPlan(bool on) {
    savingPaymentPlan_ = on;
}

// Called on every undo manager change and on return to idle. It does nothing during a save, when
// the writer's own changes could otherwise alter the button; the end of the save sets it instead.
void ReportViewController::updateSaveAvailability() {
    if (savingPaymentPlan_) return;
    setCanSavePaymentPlan(!running_ && lastRun_ && !reportRows_.empty() &&
                          lastRunGeneration_ == document_.dataGeneration());
}

// ---- messages

void ReportViewController::showAlert(const QString& title, const QString& message) {
    document_.displaySheetWith(AlertRequest{title, message});
}

// True only when the default button was clicked, so dismissing the box counts as no. A set
// question_ answers in place of the box. The box runs its own event loop, so a report can finish
// before this returns.
bool ReportViewController::ask(const QString& title, const QString& message, const QString& defaultButton,
                               const QString& alternateButton) {
    if (question_) return question_(title, message, defaultButton, alternateButton);
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, documentWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(defaultButton, QMessageBox::AcceptRole);
    box.addButton(alternateButton, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace vz
