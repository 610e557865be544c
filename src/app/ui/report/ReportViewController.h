#pragma once
// The report pane: the user picks a payoff order, optionally types an end date, presses Go,
// watches the run, reads the rows with the total interest and the debt-free date, and saves
// the run as the payment plan.
//
// - Threads. Go takes everything the run needs on the main thread: the plan choice, the two
//   options, the end date, the cache identity, the document's data generation and a copy of
//   its records (a report object context). The run object is made and marked running there
//   too, so a Cancel, a pane switch or a close that comes before the worker starts is not
//   lost. One worker thread per run then answers from the cache or runs the simulation,
//   passes the rows through the row filter as it stood at Go, and hands one result value
//   back with a queued call; status texts and alerts arrive the same way. Nothing the pane
//   shows is touched off the main thread.
// - Saving is enabled only for a run that finished without error or cancel, returned rows and
//   was taken from the document as it still is (its data generation has not moved since).
//   Saving runs on the main thread in one call behind a progress sheet (PaymentPlan.h).
// - Go with unsaved changes (or an edited document: a row filter choice) saves the document
//   first (the cache is then not asked); a save that fails or is declined leaves the pane idle.
// - Every failure leaves the pane idle: Go, no indicator, no current run.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QPointer>
#include <QString>

#include "app/PaymentPlan.h"
#include "app/ReportRowFilter.h"
#include "app/ui/ArrayController.h" // complete for the base's guarded pointer
#include "app/ui/ViewController.h"
#include "model/ReportRow.h"
#include "platform/Day.h"
#include "platform/Decimal.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace vz {

class Report;
class ReportIncludeButton;
class ReportSelectorButton;
class ReportView;

class ReportViewController : public ViewController {
    Q_OBJECT

public:
    // A question with two answers; true for the default one.
    using Question = std::function<bool(const QString& title, const QString& message,
                                        const QString& defaultButton, const QString& alternateButton)>;
    // Saves the document before a run; false when it was not saved (failed or declined).
    using SaveDocument = std::function<bool()>;

    explicit ReportViewController(Document& document, QObject* parent = nullptr);
    ~ReportViewController() override;

    // The window's own save (asks for a file when the document has none); without it the
    // document saves itself and a failure is shown as an alert.
    void setSaveDocument(SaveDocument save) { saveDocument_ = std::move(save); }
    // How modal questions are asked; a message box on the document window by default.
    void setQuestion(Question question) { question_ = std::move(question); }

    // ---- pane hooks
    void activateView() override;
    bool deactivateView() override;

    // ---- actions
    // Go, or Cancel while a run goes on.
    void runReport();
    // Cancels the run in progress, if any; the run stops before its next event.
    void stopRunningReport();
    // Asks for confirmation on a sheet, then saves the last run as the payment plan.
    void savePaymentPlan();
    // Recomputes the shown rows from the last run's rows and the row filter.
    void displayAppropriateRows();

    // ---- state
    const ReportRows& reportRows() const noexcept { return reportRows_; }
    const std::optional<Day>& outtaDebtDate() const noexcept { return outtaDebtDate_; }
    const std::optional<Decimal>& totalInterestPaid() const noexcept { return totalInterestPaid_; }
    // "Total interest paid: … | All debts paid off on: …"; empty unless both are known.
    QString combinedDisplayString() const;
    bool isRunning() const noexcept { return running_; }
    Report* currentReport() const noexcept { return currentReport_.get(); }
    int reportIndex() const noexcept { return reportIndex_; }
    bool canRunReport() const noexcept { return canRunReport_; }
    bool canSavePaymentPlan() const noexcept { return canSavePaymentPlan_; }
    bool canRunPaymentPlan() const noexcept { return canRunPaymentPlan_; }
    bool savingPaymentPlan() const noexcept { return savingPaymentPlan_; }
    // Whether the last run was answered from the cache of finished runs.
    bool lastRunWasCached() const noexcept { return lastRunWasCached_; }

    // The end date typed by the user: the calendar date of the text in the user's date style,
    // ISO 8601 or the locale's long and short forms; none for empty or unreadable text.
    static std::optional<Day> parseEndDate(const QString& text);

    // ---- controls
    QPushButton* goButton() const noexcept { return goButton_; }
    QProgressBar* runningIndicator() const noexcept { return runningIndicator_; }
    QProgressBar* savePlanIndicator() const noexcept { return savePlanIndicator_; }
    QLineEdit* endDateField() const noexcept { return endDateField_; }
    QLabel* statusField() const noexcept { return statusField_; }
    ReportView* reportView() const noexcept { return reportView_; }
    QLabel* totalsField() const noexcept { return totalsField_; }
    QCheckBox* payItOffBox() const noexcept { return payItOffBox_; }
    QCheckBox* mapToPaydayBox() const noexcept { return mapToPaydayBox_; }
    QCheckBox* colorCodeButton() const noexcept { return colorCodeButton_; }
    ReportIncludeButton* includeButton() const noexcept { return includeButton_; }
    ReportSelectorButton* planSelector() const noexcept { return planSelector_; }
    QPushButton* savePlanButton() const noexcept { return savePlanButton_; }

    // For tests: runs on the worker thread before it does anything else.
    void setWorkerStartHook(std::function<void()> hook) { workerStartHook_ = std::move(hook); }

Q_SIGNALS:
    // The run has returned and the pane is idle again.
    void reportFinished();
    // The plan was saved (or the save failed) and the pane is idle again.
    void paymentPlanSaved(bool saved);

private:
    struct RunOutcome;
    void buildView();
    void startRun(bool useCache);
    void runFinished(RunOutcome outcome);
    void returnToIdle();
    void savePlanConfirmed();
    void joinWorker();
    void setCanRunReport(bool on);
    void setCanSavePaymentPlan(bool on);
    void setCanRunPaymentPlan(bool on);
    void setSavingPaymentPlan(bool on);
    void updateSaveAvailability();
    void showAlert(const QString& title, const QString& message);
    bool ask(const QString& title, const QString& message, const QString& defaultButton,
             const QString& alternateButton);

    Document& document_;
    SaveDocument saveDocument_;
    Question question_;
    std::function<void()> workerStartHook_;

    // Controls.
    ReportSelectorButton* planSelector_ = nullptr;
    QLineEdit* endDateField_ = nullptr;
    QCheckBox* payItOffBox_ = nullptr;
    QCheckBox* mapToPaydayBox_ = nullptr;
    QCheckBox* colorCodeButton_ = nullptr;
    ReportIncludeButton* includeButton_ = nullptr;
    QPushButton* goButton_ = nullptr;
    QProgressBar* runningIndicator_ = nullptr;
    QLabel* statusField_ = nullptr;
    ReportView* reportView_ = nullptr;
    QLabel* totalsField_ = nullptr;
    QProgressBar* savePlanIndicator_ = nullptr;
    QPushButton* savePlanButton_ = nullptr;
    QPointer<QMessageBox> confirmSheet_;

    // The last run and the one in progress.
    ReportRows reportRows_;
    std::optional<Day> outtaDebtDate_;
    std::optional<Decimal> totalInterestPaid_;
    std::optional<PlanRunResult> lastRun_;
    std::uint64_t lastRunGeneration_ = 0;
    bool lastRunWasCached_ = false;
    std::shared_ptr<Report> currentReport_;
    std::uint64_t runGeneration_ = 0;
    // The parameters of the run in progress (its rows and totals come with its result).
    PlanRunResult runParameters_;
    // The row filter ("includedReportRows", "rowLevelFiltration") when the run started.
    ReportRowFilterChoices runFilter_;
    std::thread worker_;
    bool running_ = false;

    int reportIndex_ = -1;
    bool canRunReport_ = true;
    bool canSavePaymentPlan_ = false;
    bool canRunPaymentPlan_ = true;
    bool savingPaymentPlan_ = false;

    std::uint64_t closeHandler_ = 0;
    std::uint64_t undoListener_ = 0;
};

} // namespace vz
