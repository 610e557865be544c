/*
 * Works the option buttons as a user would: builds a button's menu, triggers an entry, then checks
 * what was stored in the document or filters, what the status bar says and how often the target
 * was called. A menu shows the state at the time it was built, so tests build another after a
 * change before they look at ticks or labels. The date filter tests share a fixture with a fixed
 * clock, while the debt gear button is tested against a small fake pane.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>

#include "KitTestSupport.h"
#include "app/TransactionFilters.h"
#include "platform/DateFormatters.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"
#include "widgets/kit/DateEditors.h"
#include "widgets/kit/LookViews.h"
#include "widgets/kit/OptionButtons.h"

using namespace vz;
using vz::test::ymd;

namespace {

// Flattens a menu so that one list comparison checks order, wording, separators and ticks
// together: a ticked "Rates" becomes "* Rates" and a separator "-". Tests then filter on "* " to
// get the ticked entries.
QStringList titlesOf(QMenu* menu) {
    QStringList titles;
    for (QAction* a : menu->actions()) {
        titles << (a->isSeparator() ? QStringLiteral("-")
                                    : (a->isChecked() ? QStringLiteral("* ") : QString()) + a->text());
    }
    return titles;
}

// Compares the bare text, so titles are passed without the tick mark. Gives the first match, or
// null when the menu has no such entry.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions()) {
        if (a->text() == title) return a;
    }
    return nullptr;
}

class DateFilterButtonTest : public ::testing::Test {
protected:
    // Declared ahead of the builder, so the clock exists before the document is made and outlives
    // it. Noon UTC keeps the day at 20 March in time zones less than 12 hours away.
    test::FixedClock clock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 20), QTime(12, 0), QTimeZone::utc()))};
    test::DocumentBuilder b;
    QWidget window;
    GradientBarView status;
    // Held as a plain pointer because the window is its parent and deletes it.
    TransactionFilterButton* button = new TransactionFilterButton(&window);
    int calls = 0;

    // Connects the button to its document, status bar, dictionary key and callback, then lets
    // pending events run before the test body starts. None of this may reach the callback, as the
    // tests count calls from zero.
    void SetUp() override {
        button->setDocument(&b.document());
        button->setStatusViewer(&status);
        button->setDateFilterKey("transactionFilter");
        button->setTarget(&window, [this](DateFilterButton&) { ++calls; });
        QCoreApplication::processEvents();
    }
    // Reads from the document on each use, so the checks see what was really stored and not what
    // the button remembers.
    ValueMap dictionary() {
        return TransactionFilters::dateFilterDictionaryForKey(b.document(), "transactionFilter");
    }
    // The caller owns the menu. In a chained call such as menu()->actions()[2]->trigger() the
    // temporary pointer lives to the end of the statement, so the action is still alive while it
    // runs.
    std::unique_ptr<QMenu> menu() { return std::unique_ptr<QMenu>(button->contextMenu()); }
};

} // namespace

TEST_F(DateFilterButtonTest, AFreshDocumentTicksAllClearedTransactions) {
    const std::unique_ptr<QMenu> m = menu();
    // With nothing stored yet, the tick falls on the entry for all transactions. The entry for
    // clearing a range is absent because no date is set.
    EXPECT_EQ(titlesOf(m.get()),
              (QStringList{"Include no cleared transactions",
                           "Include all cleared transactions less than 7 days old",
                           "Include all cleared transactions less than 30 days old",
                           "Include all cleared transactions less than 60 days old",
                           "Include all cleared transactions less than 90 days old",
                           "* Include all cleared transactions", "-", "Filter by date range"}));
    EXPECT_EQ(status.title(), "");
}

TEST_F(DateFilterButtonTest, PeriodsRangesAndClearing) {
    menu()->actions()[2]->trigger(); // 30 days
    EXPECT_EQ(dictionary().at("rangeFilter"), Value(30));
    EXPECT_EQ(calls, 1);

    button->dateRangeChanged(std::nullopt, ymd(2009, 3, 1)); // an end date alone
    EXPECT_EQ(status.title(),
              " Displaying Beginning of time through " + dateFormatter().stringFromDate(ymd(2009, 3, 1)));
    std::unique_ptr<QMenu> m = menu();
    // While a date is set the range entry takes the tick from the period, although the stored 30
    // remains. That is why clearing the range below brings the 30-day tick back without a new
    // choice.
    EXPECT_EQ(titlesOf(m.get()).filter("* "), (QStringList{"* Filter by date range"}));
    ASSERT_NE(actionTitled(m.get(), "Clear date range filter"), nullptr);
    EXPECT_EQ(dictionary().at("rangeFilter"), Value(30)); // a range leaves the period as it was

    actionTitled(m.get(), "Clear date range filter")->trigger();
    EXPECT_EQ(dictionary().count("endDate"), 0U);
    EXPECT_EQ(status.title(), "");
    EXPECT_TRUE(titlesOf(menu().get()).contains("* Include all cleared transactions less than 30 days old"));

    button->dateRangeChanged(ymd(2009, 1, 1), ymd(2009, 2, 1));
    menu()->actions()[0]->trigger(); // a period removes both dates
    EXPECT_EQ(dictionary().count("startDate"), 0U);
    // The first entry, which includes no cleared transactions, is stored as -1.
    EXPECT_EQ(dictionary().at("rangeFilter"), Value(-1));
    EXPECT_EQ(status.title(), "");
    // One call per change: the 30-day period, the first range, its clearing, the second range and
    // the last period.
    EXPECT_EQ(calls, 5);
}

TEST_F(DateFilterButtonTest, TheRangeEditorWritesTheDictionary) {
    window.show();
    button->changeDateRange();
    // Fetches the same editor that the button has just opened, so the test can fill it in
    // directly.
    auto& editor = PopUpEditor::editor<DateRangeEditor>();
    ASSERT_TRUE(editor.poppedUp());
    editor.setStartDate(ymd(2009, 2, 1));
    // Opening, editing and accepting together must give a single call to the target. The untouched
    // end date stays out of the dictionary and shows as "end of time".
    editor.acceptValue();
    EXPECT_EQ(TransactionFilters::dayInDictionary(dictionary(), "startDate"), ymd(2009, 2, 1));
    EXPECT_EQ(dictionary().count("endDate"), 0U);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status.title(),
              " Displaying " + dateFormatter().stringFromDate(ymd(2009, 2, 1)) + " through end of time");
}

TEST_F(DateFilterButtonTest, WithoutATargetOrADocument) {
    button->setTarget(nullptr, {});
    // The choice is stored even when there is nobody to notify.
    button->changeFilter(7);
    EXPECT_EQ(dictionary().at("rangeFilter"), Value(7));
    EXPECT_EQ(calls, 0);
    TransactionFilterButton orphan;
    // Without a document there is no menu at all, so callers of contextMenu must be ready for
    // null.
    EXPECT_EQ(orphan.contextMenu(), nullptr);
    orphan.changeFilter(7); // no document: nothing happens
}

TEST(ChartFilterButton, LabelsFollowTheSelectedChart) {
    ChartFilterButton button;
    QComboBox selector;
    selector.addItems({"Spending", "Balances"});
    button.setChartSelectorButton(&selector);
    EXPECT_EQ(button.filterMenuContents().front().label, "Spending for last week");
    // Labels are made from the selector's current text when asked for, so changing the selection
    // is enough and the button needs no further call.
    selector.setCurrentIndex(1);
    EXPECT_EQ(button.filterMenuContents().back().label, "Balances for all time");
    // This button has no selector and uses wording of its own.
    EXPECT_EQ(HistoricalReportFilterButton().filterMenuContents().at(1).label,
              "Spending totals for last 30 days");
}

namespace {
// Stands in for the debt pane with two flags. The choose methods only record which view is shown,
// so a test can tell whether the button switched it; complexDebt is set by the test. The document
// is borrowed, not owned.
class FakeDebtPane : public DebtViewSwitcher {
public:
    explicit FakeDebtPane(Document* d) : document_(d) {}
    bool complexShown = false;
    bool complexDebt = false;
    bool displayingComplexView() const override { return complexShown; }
    bool debtIsComplex() const override { return complexDebt; }
    void chooseSimple() override { complexShown = false; }
    void chooseComplex() override { complexShown = true; }
    Document* document() const override { return document_; }

private:
    Document* document_;
};
} // namespace

TEST(OptionMenuButtons, GearMenuAndPreference) {
    test::DocumentBuilder b;
    FakeDebtPane pane(&b.document());
    DebtGearButton gear;
    gear.setDebtViewController(&pane);
    std::unique_ptr<QMenu> menu(gear.contextMenu());
    EXPECT_EQ(titlesOf(menu.get()),
              (QStringList{"Switch to complex view", "-", "* Use simple view when possible",
                           "Always use complex view"}));
    // One choice does two things: it stores the preference and also switches the pane at once.
    actionTitled(menu.get(), "Always use complex view")->trigger();
    EXPECT_EQ(b.document().metadataValueForKey("alwaysUseComplexDebtView"), Value(true));
    EXPECT_TRUE(pane.complexShown);
    gear.toggleComplexity(1); // stores false; the complex view stays on screen
    EXPECT_EQ(b.document().metadataValueForKey("alwaysUseComplexDebtView"), Value(false));
    EXPECT_TRUE(pane.complexShown);

    pane.complexDebt = true;
    // The new menu is built before reset deletes the old one. Its first entry now explains why
    // switching is impossible and is disabled, as a complex debt has no simple view.
    menu.reset(gear.contextMenu());
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->text(), "This debt is complex and\ncannot be viewed in the simple view");
}

TEST(OptionMenuButtons, PaymentPlanFilterTicksTheCurrentChoice) {
    test::DocumentBuilder b;
    TransactionFilters filters(b.document());
    PaymentPlanFilterButton button;
    button.setFilters(&filters);
    std::unique_ptr<QMenu> menu(button.contextMenu());
    EXPECT_EQ(titlesOf(menu.get()).filter("* "), QStringList{"* Include entire payment plan"});
    // This choice is written to the filters as -1.
    actionTitled(menu.get(), "Include payment plan items that are short")->trigger();
    EXPECT_EQ(filters.paymentPlanFilter(), -1);
    filters.setPaymentPlanFilter(7); // not one of the four: nothing ticked
    menu.reset(button.contextMenu());
    EXPECT_TRUE(titlesOf(menu.get()).filter("* ").isEmpty());
}
