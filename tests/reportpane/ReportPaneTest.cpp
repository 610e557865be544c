// The report pane in its document window: Go runs the chosen plan on a worker thread and shows
// the run's rows and totals; Cancel, a failing run and a declined save leave it idle and
// usable; a repeated run answers from the cache; saving writes the plan's future transactions;
// rows of an older state of the document cannot be saved; the window stays responsive.
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "engine/FailingIncome.h"
#include "engine/ReferenceHousehold.h"
#include "shell/ShellFixture.h"
#include "support/FixedClock.h"

#include "app/MetadataKeys.h"
#include "app/PaymentPlan.h"
#include "app/ReportRowFilter.h"
#include "app/ui/report/ReportIncludeButton.h"
#include "app/ui/report/ReportSelectorButton.h"
#include "app/ui/report/ReportView.h"
#include "app/ui/report/ReportViewController.h"
#include "app/ui/shell/AlertSheets.h"
#include "app/ui/shell/ViewControllerPane.h"
#include "app/ui/shell/ViewMaster.h"
#include "engine/Report.h"
#include "engine/ReportObjectContext.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/store/UndoManager.h"

namespace vz::test {
namespace {

constexpr int kRunTimeoutMs = 180000;

struct DirectRun {
    ReportRows rows;
    std::optional<Day> debtFree;
    std::optional<Decimal> interest;
};

class ReportPane : public ShellTest {
protected:
    // A saved document file holding what `build` makes (the reference household by default).
    // The household's dates are from January 2011: the clock stands there for the test.
    QString householdFile(
        const QString& name,
        const std::function<void(Context&)>& build = [](Context& c) { buildReferenceHousehold(c); }) {
        if (!fixedClock)
            fixedClock = std::make_unique<FixedClock>(HouseholdBuilder::day(2011, 1, 1).midnight());
        const QString path = dir.filePath(name);
        std::unique_ptr<Document> document = Document::create(path);
        build(*document->managedObjectContext());
        const std::optional<Error> error = document->save();
        EXPECT_FALSE(error) << (error ? error->messages().join(QLatin1Char('\n')).toStdString() : "");
        return path;
    }

    static ReportViewController& paneOf(DocumentWindow* window) {
        auto* pane = dynamic_cast<ViewControllerPane*>(window->viewMaster()->selectedViewController());
        EXPECT_NE(pane, nullptr);
        return dynamic_cast<ReportViewController&>(pane->controller());
    }

    // Opens the document in its window and lets the opening's deferred work run.
    DocumentWindow* open(const QString& path) {
        DocumentWindow* window = delegate().openDocument(path);
        EXPECT_NE(window, nullptr);
        QTest::qWait(20);
        return window;
    }

    std::unique_ptr<FixedClock> fixedClock;

    // Presses Go and waits for the run to return.
    static bool runToEnd(ReportViewController& pane) {
        QSignalSpy finished(&pane, &ReportViewController::reportFinished);
        QTest::mouseClick(pane.goButton(), Qt::LeftButton);
        return QTest::qWaitFor([&pane] { return !pane.isRunning(); }, kRunTimeoutMs) && !finished.isEmpty();
    }

    // Waits until the run has reported the date it works on.
    static bool waitUntilUnderWay(ReportViewController& pane) {
        return QTest::qWaitFor([&pane] { return !pane.statusField()->text().isEmpty() || !pane.isRunning(); },
                               kRunTimeoutMs) &&
               pane.isRunning();
    }

    // The same run made directly on a copy of the document.
    static DirectRun directRun(Document& document, int order) {
        Report report;
        report.setReportObjectContext(document.newReportObjectContext());
        const ValueMap options{{QStringLiteral("mapEventDateToIncome"), Value(false)},
                               {QStringLiteral("payoffOutOfOrder"), Value(false)}};
        DirectRun run;
        run.rows =
            report.runReportWithSortOrder(order, options, std::nullopt, false, false).value_or(ReportRows());
        run.debtFree = report.outtaDebtOnDate();
        run.interest = report.totalInterestPaid();
        return run;
    }

    static void expectIdle(ReportViewController& pane) {
        EXPECT_EQ(pane.goButton()->text(), "Go");
        EXPECT_TRUE(pane.goButton()->isEnabled());
        EXPECT_TRUE(pane.runningIndicator()->isHidden());
        EXPECT_EQ(pane.currentReport(), nullptr);
        EXPECT_FALSE(pane.isRunning());
    }

    // An undoable edit of the first expense's amount, as the user makes it.
    static void editExpense(Document& document, const char* amount) {
        UserActionGuard action(document.undoManager());
        document.managedObjectContext()
            ->fetch(QStringLiteral("Expense"))
            .front()
            ->setValueForKey(QStringLiteral("amount"),
                             Value(*Decimal::fromString(QString::fromLatin1(amount))));
    }

    static QAbstractButton* buttonTitled(QMessageBox* box, const char* title) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1String(title)) return button;
        return nullptr;
    }

    // Clicks the button titled `title` of the modal box that comes up next.
    static void answerNextModalBox(const QString& title) {
        QTimer::singleShot(0, [title] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000)) return;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == title) button->click();
            }
        });
    }
};

TEST_F(ReportPane, SampleDocumentRunsTheChosenOrderAndARepeatAnswersFromTheCache) {
    QString error;
    const std::optional<QString> demo = delegate().createDemoFile(error);
    ASSERT_TRUE(demo) << error.toStdString();
    DocumentWindow* window = open(*demo);
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    Document& document = window->document();
    EXPECT_EQ(pane.reportIndex(), 1); // first entry without a choice: the second order
    expectIdle(pane);
    EXPECT_FALSE(pane.savePlanButton()->isEnabled());

    pane.planSelector()->chooseReport(3);
    QSignalSpy finished(&pane, &ReportViewController::reportFinished);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    EXPECT_EQ(pane.goButton()->text(), "Cancel");
    EXPECT_FALSE(pane.runningIndicator()->isHidden());
    ASSERT_TRUE(finished.wait(kRunTimeoutMs));
    expectIdle(pane);
    EXPECT_FALSE(pane.lastRunWasCached());
    EXPECT_EQ(metadata::lastReported(document), 3);

    const DirectRun direct = directRun(document, 3);
    ASSERT_FALSE(direct.rows.empty());
    ASSERT_TRUE(direct.debtFree && direct.interest);
    EXPECT_EQ(pane.reportRows().size(), direct.rows.size());
    EXPECT_EQ(pane.reportView()->rowModel()->rowCount(),
              static_cast<int>(visibleReportRows(pane.reportRows(), document).size()));
    EXPECT_EQ(pane.outtaDebtDate(), direct.debtFree);
    EXPECT_EQ(pane.totalInterestPaid(), direct.interest);
    EXPECT_EQ(pane.totalsField()->text(),
              QStringLiteral("Total interest paid: %1 | All debts paid off on: %2")
                  .arg(formatCurrency(*direct.interest), dateFormatter().stringFromDate(*direct.debtFree)));
    EXPECT_TRUE(pane.canSavePaymentPlan());
    EXPECT_TRUE(pane.savePlanButton()->isEnabled());
    screenshot(window, QStringLiteral("reportpane-after-run.png"));
    {
        // The same pane drawn at twice the resolution, and in a narrow window.
        QPixmap doubled(pane.view()->size() * 2);
        doubled.setDevicePixelRatio(2);
        pane.view()->render(&doubled);
        EXPECT_TRUE(doubled.save(QStringLiteral(VEDAZAZ_SCREENSHOT_DIR "/reportpane-2x.png")));
        const QSize size = window->size();
        window->resize(560, 420);
        screenshot(window, QStringLiteral("reportpane-narrow.png"));
        window->resize(size);
    }

    // The same order again on the unchanged document: the cache answers with the same result.
    const ReportRows first = pane.reportRows();
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_TRUE(pane.lastRunWasCached());
    EXPECT_TRUE(pane.reportRows() == first);
    EXPECT_EQ(pane.outtaDebtDate(), direct.debtFree);
    EXPECT_EQ(pane.totalInterestPaid(), direct.interest);
    EXPECT_TRUE(pane.canSavePaymentPlan());

    // Another order is not answered by the first one's record.
    pane.planSelector()->chooseReport(0);
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_FALSE(pane.lastRunWasCached());
}

TEST_F(ReportPane, CancelShowsThePartialRowsAndLeavesThePaneUsable) {
    DocumentWindow* window = open(householdFile(QStringLiteral("cancel.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    const DirectRun full = directRun(window->document(), 1);
    ASSERT_FALSE(full.rows.empty());

    // Cancel while the run goes on: it stops, its partial rows stay, nothing can be saved.
    QSignalSpy finished(&pane, &ReportViewController::reportFinished);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntilUnderWay(pane));
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kRunTimeoutMs));
    expectIdle(pane);
    EXPECT_LT(pane.reportRows().size(), full.rows.size());
    EXPECT_EQ(pane.reportView()->rowModel()->rowCount(),
              static_cast<int>(visibleReportRows(pane.reportRows(), window->document()).size()));
    EXPECT_FALSE(pane.canSavePaymentPlan());
    EXPECT_TRUE(pane.totalsField()->text().isEmpty());

    // Cancel before the worker has started is not lost: the run ends at its first event.
    pane.setWorkerStartHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kRunTimeoutMs));
    expectIdle(pane);
    EXPECT_TRUE(pane.reportRows().empty());
    EXPECT_FALSE(pane.canSavePaymentPlan());
    pane.setWorkerStartHook({});

    // The next Go runs to the end (a cancelled run left no cache record to answer it).
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runToEnd(pane));
    const qint64 fullRunMs = clock.elapsed();
    EXPECT_FALSE(pane.lastRunWasCached());
    EXPECT_EQ(pane.reportRows().size(), full.rows.size());
    EXPECT_TRUE(pane.canSavePaymentPlan());

    // Closing the window while the worker has not started yet closes it at once.
    pane.setWorkerStartHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    pane.planSelector()->chooseReport(2);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    clock.restart();
    EXPECT_TRUE(window->close());
    EXPECT_LT(clock.elapsed(), 100 + fullRunMs / 2);
}

TEST_F(ReportPane, SavingThePlanWritesItsFutureTransactions) {
    const QString path = householdFile(QStringLiteral("save.der3"));
    DocumentWindow* window = open(path);
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    ASSERT_TRUE(runToEnd(pane));
    ASSERT_TRUE(pane.canSavePaymentPlan());
    const std::optional<Day> debtFree = pane.outtaDebtDate();
    ASSERT_TRUE(debtFree);
    pane.planSelector()->chooseReport(5); // saving keeps the order of the run that made the rows

    // Cancel on the confirmation sheet saves nothing.
    QTest::mouseClick(pane.savePlanButton(), Qt::LeftButton);
    auto* sheet = window->findChild<QMessageBox*>(QStringLiteral("confirmPaymentPlanSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Save this as your new payment plan?");
    EXPECT_EQ(sheet->windowTitle(), "Confirm payment plan");
    ASSERT_NE(buttonTitled(sheet, "Cancel"), nullptr);
    buttonTitled(sheet, "Cancel")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(paymentplan::futureTransactions(window->document().managedObjectContext()).empty());
    EXPECT_TRUE(pane.canSavePaymentPlan());

    // Save: the plan is written and the document saved; the same run cannot be saved twice.
    QSignalSpy saved(&pane, &ReportViewController::paymentPlanSaved);
    QTest::mouseClick(pane.savePlanButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet = nullptr;
        for (QMessageBox* box : window->findChildren<QMessageBox*>(QStringLiteral("confirmPaymentPlanSheet")))
            if (box->isVisible()) sheet = box;
        return sheet != nullptr;
    }));
    buttonTitled(sheet, "Save")->click();
    ASSERT_TRUE(!saved.isEmpty() || saved.wait(kRunTimeoutMs));
    EXPECT_TRUE(saved.front().front().toBool());
    EXPECT_FALSE(pane.canSavePaymentPlan());
    EXPECT_FALSE(pane.savePlanButton()->isEnabled());
    EXPECT_FALSE(pane.savingPaymentPlan());
    EXPECT_TRUE(pane.canRunReport());
    EXPECT_TRUE(pane.canRunPaymentPlan());
    EXPECT_EQ(pane.savePlanIndicator()->value(), 0);
    EXPECT_FALSE(window->document().isDocumentEdited());
    ASSERT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    std::unique_ptr<Document> reopened = Document::open(path, Document::OpenMode::ReadOnly);
    EXPECT_FALSE(paymentplan::futureTransactions(reopened->managedObjectContext()).empty());
    EXPECT_EQ(metadata::paymentPlan(*reopened), 1);
    EXPECT_EQ(metadata::paymentPlanPayOffDate(*reopened), debtFree);
}

TEST_F(ReportPane, AFailingSaveShowsWhyAndLeavesThePaneUsable) {
    DocumentWindow* window = open(householdFile(QStringLiteral("failsave.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    Document& document = window->document();
    ASSERT_TRUE(runToEnd(pane));
    ASSERT_TRUE(pane.canSavePaymentPlan());
    // A transfer of the rows goes without an undo step: the rows still count as current,
    // and the writer finds the item missing.
    {
        UndoRegistrationDisabler off(document.undoManager());
        for (ManagedObject* transfer : document.managedObjectContext()->fetch(QStringLiteral("Transfer")))
            if (transfer->stringValue(QStringLiteral("name")) == QLatin1String("Savings top-up"))
                document.managedObjectContext()->deleteObject(transfer);
        document.managedObjectContext()->processPendingChanges();
    }
    ASSERT_TRUE(pane.canSavePaymentPlan());

    QSignalSpy saved(&pane, &ReportViewController::paymentPlanSaved);
    QSignalSpy shown(&window->sheets(), &AlertSheetQueue::sheetShown);
    QTest::mouseClick(pane.savePlanButton(), Qt::LeftButton);
    auto* sheet = window->findChild<QMessageBox*>(QStringLiteral("confirmPaymentPlanSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(buttonTitled(sheet, "Save"), nullptr);
    buttonTitled(sheet, "Save")->click();
    ASSERT_TRUE(!saved.isEmpty() || saved.wait(kRunTimeoutMs));
    EXPECT_FALSE(saved.front().front().toBool());
    ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
    ASSERT_NE(window->sheets().currentSheet(), nullptr);
    EXPECT_TRUE(window->sheets().currentSheet()->message().contains(QLatin1String("Savings top-up")))
        << window->sheets().currentSheet()->message().toStdString();
    EXPECT_TRUE(paymentplan::futureTransactions(document.managedObjectContext()).empty());
    EXPECT_FALSE(pane.savingPaymentPlan());
    EXPECT_TRUE(pane.canRunReport());
    EXPECT_TRUE(pane.canRunPaymentPlan());
    EXPECT_TRUE(pane.deactivateView());
    window->sheets().currentSheet()->accept();
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_TRUE(pane.canSavePaymentPlan());
}

TEST_F(ReportPane, FailingRunShowsItsMessageAndLeavesThePaneUsable) {
    DocumentWindow* window = open(householdFile(QStringLiteral("failing.der3"), [](Context& context) {
        buildReferenceHousehold(context);
        HouseholdBuilder h(context);
        ManagedObject* account = context.fetch(QStringLiteral("Account")).front();
        h.income(FailingIncome::throwingName, account, "10", HouseholdBuilder::day(2011, 3, 4));
    }));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    QSignalSpy shown(&window->sheets(), &AlertSheetQueue::sheetShown);
    ASSERT_TRUE(runToEnd(pane));
    ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
    AlertSheet* sheet = window->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), "Inconsistency error");
    EXPECT_EQ(sheet->message(), Report::inconsistencyText(QStringLiteral("stand-in item failed")));
    expectIdle(pane);
    EXPECT_FALSE(pane.canSavePaymentPlan());
    EXPECT_TRUE(pane.totalsField()->text().isEmpty());
    sheet->accept();

    // Renaming the failing income (the pane saves the change first) lets the next run finish.
    {
        UserActionGuard action(window->document().undoManager());
        for (ManagedObject* income :
             window->document().managedObjectContext()->fetch(QStringLiteral("Income")))
            if (income->stringValue(QStringLiteral("name")) == FailingIncome::throwingName)
                income->setValueForKey(QStringLiteral("name"), Value(QStringLiteral("Bonus")));
    }
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_FALSE(window->document().isDocumentEdited());
    EXPECT_TRUE(pane.canSavePaymentPlan());
    EXPECT_FALSE(pane.totalsField()->text().isEmpty());
}

TEST_F(ReportPane, RowsOfAnotherStateOfTheDocumentCannotBeSaved) {
    DocumentWindow* window = open(householdFile(QStringLiteral("generation.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    Document& document = window->document();

    // An edit after the run disables saving; undoing it does not bring the run back.
    ASSERT_TRUE(runToEnd(pane));
    ASSERT_TRUE(pane.canSavePaymentPlan());
    editExpense(document, "12.34");
    EXPECT_FALSE(pane.canSavePaymentPlan());
    document.undoManager()->undo();
    EXPECT_FALSE(pane.canSavePaymentPlan());

    // An edit during the run: the rows come back, saving stays off.
    QSignalSpy finished(&pane, &ReportViewController::reportFinished);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton); // saves the undone state first
    ASSERT_TRUE(waitUntilUnderWay(pane));
    editExpense(document, "56.78");
    ASSERT_TRUE(finished.wait(kRunTimeoutMs));
    EXPECT_FALSE(pane.reportRows().empty());
    EXPECT_FALSE(pane.canSavePaymentPlan());

    // Writes made without undo registration (computed values, analyses) keep the run savable.
    ASSERT_TRUE(runToEnd(pane));
    ASSERT_TRUE(pane.canSavePaymentPlan());
    {
        UndoRegistrationDisabler off(document.undoManager());
        document.managedObjectContext()
            ->fetch(QStringLiteral("Expense"))
            .front()
            ->setValueForKey(QStringLiteral("amountToEndOfMonth"), Value(Decimal(5)));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.canSavePaymentPlan());
}

TEST_F(ReportPane, TheRowFilterChoosesTheRowsShownAndAChoiceIsSavedBeforeTheNextRun) {
    DocumentWindow* window = open(householdFile(QStringLiteral("filter.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    Document& document = window->document();
    ASSERT_TRUE(runToEnd(pane));
    const std::size_t all = pane.reportRows().size();
    EXPECT_EQ(pane.reportView()->rowModel()->rowCount(), static_cast<int>(all));

    // Only the debts' rows: the table follows at once, the run's rows stay whole.
    ReportRowChoices(document).includeOnlyDebts();
    Q_EMIT pane.includeButton()->choicesChanged();
    const auto onlyDebts = [&pane] {
        const ReportRows& shown = pane.reportView()->rowModel()->rows();
        return !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const ReportRow& row) {
            return row.entity == QStringLiteral("Debt");
        });
    };
    EXPECT_TRUE(onlyDebts());
    EXPECT_EQ(pane.reportRows().size(), all);
    EXPECT_TRUE(document.isDocumentEdited());

    // The next Go saves the choice first and filters the new rows the same way.
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_FALSE(pane.lastRunWasCached());
    EXPECT_EQ(pane.reportRows().size(), all);
    EXPECT_TRUE(onlyDebts());

    // The colour-code check box is the document's setting.
    const bool colored = metadata::colorCodedRows(document);
    pane.colorCodeButton()->click();
    EXPECT_EQ(metadata::colorCodedRows(document), !colored);
    EXPECT_EQ(pane.colorCodeButton()->isChecked(), !colored);
}

TEST_F(ReportPane, ARunWithoutRowsCannotBeSaved) {
    // Nothing scheduled: the run returns no rows and no error.
    DocumentWindow* window = open(householdFile(QStringLiteral("empty.der3"), [](Context& context) {
        HouseholdBuilder(context).account(QStringLiteral("Checking"), "100",
                                          HouseholdBuilder::day(2011, 1, 31));
        for (ManagedObject* account : context.fetch(QStringLiteral("Account")))
            account->setValueForKey(QStringLiteral("archived"), Value(true));
    }));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    ASSERT_TRUE(runToEnd(pane));
    expectIdle(pane);
    EXPECT_TRUE(pane.reportRows().empty());
    EXPECT_FALSE(pane.canSavePaymentPlan());
    EXPECT_TRUE(pane.totalsField()->text().isEmpty());
}

TEST_F(ReportPane, LeavingDuringARunAsksAndStaysUnlessTheAnswerIsOK) {
    DocumentWindow* window = open(householdFile(QStringLiteral("leave.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    EXPECT_TRUE(pane.deactivateView()); // idle: may be left

    QSignalSpy finished(&pane, &ReportViewController::reportFinished);
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntilUnderWay(pane));
    answerNextModalBox(QStringLiteral("Cancel"));
    EXPECT_FALSE(pane.deactivateView());
    ASSERT_NE(pane.currentReport(), nullptr);
    EXPECT_TRUE(pane.currentReport()->running());

    answerNextModalBox(QStringLiteral("OK"));
    EXPECT_TRUE(pane.deactivateView());
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(kRunTimeoutMs));
    expectIdle(pane);
    EXPECT_FALSE(pane.canSavePaymentPlan());
}

TEST_F(ReportPane, GoWithUnsavedChangesSavesFirstAndADeclinedSaveLeavesThePaneIdle) {
    fixedClock = std::make_unique<FixedClock>(HouseholdBuilder::day(2011, 1, 1).midnight());
    DocumentWindow* window = delegate().newDocument();
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    {
        UserActionGuard action(window->document().undoManager());
        buildReferenceHousehold(*window->document().managedObjectContext());
        window->document().managedObjectContext()->insertNewObject(QStringLiteral("Budget"));
    }
    prompts->savePath.clear(); // the user cancels the save panel
    QTest::mouseClick(pane.goButton(), Qt::LeftButton);
    expectIdle(pane);
    EXPECT_TRUE(pane.reportRows().empty());
    EXPECT_TRUE(window->document().isUntitled());

    // With a file chosen the document is saved, then the run goes.
    prompts->savePath = dir.filePath(QStringLiteral("chosen.der3"));
    ASSERT_TRUE(runToEnd(pane));
    EXPECT_FALSE(window->document().isUntitled());
    EXPECT_FALSE(pane.reportRows().empty());
}

TEST_F(ReportPane, InputsAreTakenWhenGoIsPressed) {
    DocumentWindow* window = open(householdFile(QStringLiteral("inputs.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    const Day end = HouseholdBuilder::day(2011, 6, 30);

    // Typed into the field and Go pressed by Return: the run ends there; later edits of the
    // field and the plan choice do not reach the run in progress.
    pane.endDateField()->setFocus();
    QTest::keyClicks(pane.endDateField(), QStringLiteral("6/30/11"));
    QSignalSpy finished(&pane, &ReportViewController::reportFinished);
    QTest::keyClick(pane.endDateField(), Qt::Key_Return);
    ASSERT_TRUE(pane.isRunning());
    pane.endDateField()->setText(QString());
    pane.planSelector()->chooseReport(5);
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(kRunTimeoutMs));
    ASSERT_FALSE(pane.reportRows().empty());
    for (const ReportRow& row : pane.reportRows())
        EXPECT_TRUE(!row.date || *row.date < end);
    EXPECT_EQ(metadata::lastReported(window->document()), 1);
}

TEST(ReportPaneEndDate, TypedTextIsTheCalendarDateItNames) {
    const Day march15 = *Day::fromYmd(2009, 3, 15);
    const struct {
        const char* text;
        std::optional<Day> day;
    } cases[] = {
        {"", std::nullopt},          {"   ", std::nullopt},    {"someday", std::nullopt},
        {"3/15/09", march15},        {"03/15/2009", march15},  {"2009-03-15", march15},
        {"March 15, 2009", march15}, {" 3/15/2009 ", march15}, {"13/45/09", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportViewController::parseEndDate(QString::fromLatin1(c.text)), c.day) << c.text;
}

TEST_F(ReportPane, WindowStaysResponsiveDuringARun) {
    DocumentWindow* window = open(householdFile(QStringLiteral("responsive.der3")));
    ASSERT_NE(window, nullptr);
    ReportViewController& pane = paneOf(window);
    // Saved, so that Go runs at once (a save first is a document save like any other).
    ASSERT_FALSE(window->document().save());

    // The longest gap between two turns of the event loop while the run goes on. Another
    // program can hold the processors for a while on a busy machine, so a run (of another
    // order each time, never answered by the cache) is measured up to three times: a pane that
    // blocks its window misses every time.
    QStringList gaps;
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (const int order : {1, 4, 15}) {
        pane.planSelector()->chooseReport(order);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticker.start();
        QTest::qWait(20);
        ASSERT_TRUE(runToEnd(pane));
        QTest::qWait(20);
        ticker.stop();
        EXPECT_FALSE(pane.reportRows().empty());
        EXPECT_FALSE(pane.lastRunWasCached());
        gaps.append(QString::number(longest));
        shortest = std::min(shortest, longest);
        if (longest < 50) break;
    }
    RecordProperty("longestGapMs", gaps.join(QLatin1Char(' ')).toStdString());
    EXPECT_LT(shortest, 50) << "longest gaps between event-loop turns, ms: "
                            << gaps.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace vz::test
