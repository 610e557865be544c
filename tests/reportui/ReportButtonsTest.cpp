// The plan selector (its menu grouped by speed, the initial order, choosing) and the include
// button (its menu over a household, choices telling the pane, keyboard opening).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ReportUiTestSupport.h"
#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "app/ui/report/ReportIncludeButton.h"
#include "app/ui/report/ReportSelectorButton.h"
#include "engine/PayoffPlans.h"
#include "engine/ReferenceHousehold.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// An action without data, such as a separator, reads as 0 here, which is also a valid plan order,
// so pass only menus whose items all carry a plan.
std::vector<int> ordersOf(const QMenu* menu) {
    std::vector<int> orders;
    for (const QAction* action : menu->actions())
        orders.push_back(action->data().toInt());
    return orders;
}

TEST(ReportSelectorButtonTest, GroupsTheOrdersBySpeedAndStartsOnTheLastRun) {
    DocumentBuilder b;
    ReportSelectorButton button(b.document());
    // A document with no stored choice starts on plan 1.
    EXPECT_EQ(button.reportIndex(), 1);
    EXPECT_EQ(button.text(), "Highest interest payment plan");
    const QMenu* menu = button.menu();
    ASSERT_NE(menu, nullptr);
    // The first item repeats the current plan and carries the tick. The positions in this list are
    // the indexes used below: 2, 3 and 4 are submenus, while 5 is a plan placed directly in the
    // menu.
    EXPECT_EQ(titlesOf(menu), (QStringList{"* Highest interest payment plan", "-",
                                           "Better performing scenarios", "Worse performing scenarios",
                                           "Indeterminate scenarios", "Minimum fee only payment plan"}));
    const QList<QAction*> items = menu->actions();
    // Together with item 5 the three groups hold 8 + 9 + 4 + 1 = 22 plans, so each order from 0 to
    // 21 appears exactly once. A plan moved to another group has to leave its old list.
    EXPECT_EQ(ordersOf(items[2]->menu()), (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 20}));
    EXPECT_EQ(ordersOf(items[3]->menu()), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 16, 19}));
    EXPECT_EQ(ordersOf(items[4]->menu()), (std::vector<int>{14, 15, 17, 18}));
    EXPECT_EQ(items[5]->data().toInt(), 21);
    for (const QAction* action : items[3]->menu()->actions())
        EXPECT_EQ(action->text(), plans::nameOfReport(action->data().toInt()));

    // 7 is a valid order and is kept. 40 and -1 lie outside 0 to 21 and "x" is no number, so all
    // three fall back to plan 1.
    const std::pair<Value, int> cases[] = {{Value(7), 7}, {Value(40), 1}, {Value(-1), 1}, {Value("x"), 1}};
    for (const auto& [stored, expected] : cases) {
        b.document().setMetadataValue(stored, "lastReported");
        // A new button is built each round because the stored choice is expected to take effect at
        // construction.
        ReportSelectorButton again(b.document());
        EXPECT_EQ(again.reportIndex(), expected) << stored.debugText().toStdString();
        EXPECT_EQ(again.selectedMenuItem()->data().toInt(), expected);
    }
}

TEST(ReportSelectorButtonTest, ChoosingFromASubmenuShowsThePlanAndTellsThePane) {
    DocumentBuilder b;
    ReportSelectorButton button(b.document());
    QSignalSpy chosen(&button, &ReportSelectorButton::reportChosen);
    // Item 4 is the indeterminate group, whose first plan is order 14 according to the grouping
    // test above.
    QAction* indeterminate = button.menu()->actions()[4]->menu()->actions()[0];
    indeterminate->trigger();
    EXPECT_EQ(button.reportIndex(), 14);
    EXPECT_EQ(button.text(), plans::nameOfReport(14));
    EXPECT_EQ(button.selectedMenuItem()->text(), plans::nameOfReport(14));
    // Stops the test here if nothing was emitted, since the next line reads the first emission.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 14);

    // Plan 21 sits outside the submenus, so this covers choosing from the top level as well.
    button.menu()->actions().back()->trigger();
    EXPECT_EQ(button.reportIndex(), 21);
    EXPECT_EQ(button.text(), "Minimum fee only payment plan");
    // The first item repeats the chosen plan.
    button.selectedMenuItem()->trigger();
    EXPECT_EQ(button.reportIndex(), 21);
    // The hint must leave room for the name of plan 4 although plan 21 is showing, so the width
    // cannot follow the chosen text alone.
    EXPECT_GE(button.sizeHint().width(), button.fontMetrics().horizontalAdvance(plans::nameOfReport(4)));
}

TEST(ReportSelectorButtonTest, SpaceOpensTheMenu) {
    DocumentBuilder b;
    ReportSelectorButton button(b.document());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    bool shown = false;
    // Queued before the key press, because opening the menu may block in an event loop of its own.
    // The timer then fires inside that loop, notes that the menu is up and closes it, which lets
    // keyClick return.
    QTimer::singleShot(0, &button, [&] {
        shown = button.menu()->isVisible();
        button.menu()->close();
    });
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_TRUE(shown);
}

class ReportIncludeButtonTest : public ::testing::Test {
protected:
    // Declared before the builder, so the clock exists before the document is made and outlives
    // it.
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;

    void SetUp() override {
        // One debt, two expenses, one income and one account give every group of the include menu
        // at least one row. Two expenses are needed for a group to be partly ticked.
        HouseholdBuilder h{b.context()};
        ManagedObject* checking = h.account(QStringLiteral("Checking"), "1000", ymd(2011, 1, 31));
        h.income(QStringLiteral("Pay"), checking, "600", ymd(2011, 1, 7));
        h.expense(QStringLiteral("Rent"), checking, "400", ymd(2011, 1, 3));
        h.expense(QStringLiteral("Phone"), checking, "40", ymd(2011, 1, 5));
        ManagedDebtObject* loan = h.debt(QStringLiteral("Loan"), checking, ymd(2011, 1, 12));
        h.lineItem(loan, QStringLiteral("Principal"), "3000.00", "6", "150.00");
    }
    // Choices are stored per group and row name. The group keys are "Expense" and "Debt", not the
    // menu titles "expenses" and "debts".
    Value entry(const char* group, const char* name) {
        return b.document().metadataValueForKeyPath({"includedReportRows", group, name});
    }
};

TEST_F(ReportIncludeButtonTest, TheMenuListsGroupsAndTheWholeReportChoices) {
    ReportIncludeButton button(b.document());
    // The test owns the menu it is given and deletes it before the button, which was declared
    // earlier.
    std::unique_ptr<QMenu> menu(button.contextMenu());
    EXPECT_EQ(titlesOf(menu.get()),
              (QStringList{"* debts", "* expenses", "* income", "* funding sources", "-", "Include all",
                           "Include only debts", "Include only entries with overpayments", "Include none",
                           "-", "color code rows"}));
    const QMenu* expenses = menu->actions()[1]->menu();
    ASSERT_NE(expenses, nullptr);
    EXPECT_EQ(titlesOf(expenses), (QStringList{"* All expenses", "-", "* Rent", "* Phone"}));

    // The count runs on to the end of the test: Rent, then only debts, then the colour coding make
    // 3.
    QSignalSpy changed(&button, &ReportIncludeButton::choicesChanged);
    actionTitled(expenses, "Rent")->trigger();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(entry("Expense", "Rent"), Value(false));
    EXPECT_TRUE(b.document().isDocumentEdited());

    // A new menu is built so that its marks come from the stored choices. The reset deletes the
    // old menu, so the expenses pointer must not be used after this.
    menu.reset(button.contextMenu());
    // Rent is off and Phone is still on, so both the group and its "All" item are partly ticked.
    EXPECT_EQ(titlesOf(menu.get())[1], "~ expenses");
    EXPECT_EQ(titlesOf(menu->actions()[1]->menu())[0], "~ All expenses");
    actionTitled(menu.get(), "Include only debts")->trigger();
    // The whole-report choice writes an explicit value for rows on either side: false for an
    // expense, true for the debt.
    EXPECT_EQ(entry("Expense", "Phone"), Value(false));
    EXPECT_EQ(entry("Debt", "Loan"), Value(true));

    menu.reset(button.contextMenu());
    actionTitled(menu.get(), "color code rows")->trigger();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(metadata::colorCodedRows(b.document()));
    menu.reset(button.contextMenu());
    EXPECT_EQ(titlesOf(menu.get()).back(), "* color code rows");
}

TEST_F(ReportIncludeButtonTest, AGroupSwitchesAsAWholeAndTheKeyboardOpensTheMenu) {
    ReportIncludeButton button(b.document());
    std::unique_ptr<QMenu> menu(button.contextMenu());
    // Both expenses start ticked, so triggering the group item switches both off.
    actionTitled(menu->actions()[1]->menu(), "All expenses")->trigger();
    EXPECT_EQ(entry("Expense", "Rent"), Value(false));
    EXPECT_EQ(entry("Expense", "Phone"), Value(false));

    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Return);
    // Here the key press returns with the menu still open, so it can be found as the active popup
    // without a timer.
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    // With both rows off the group has neither the full nor the partial mark.
    EXPECT_EQ(titlesOf(popup)[1], "expenses");
    popup->close();
}

} // namespace
