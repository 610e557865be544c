/*
 * Checks the editor for custom repeat rules against one stored expense. Setting the item and then
 * passing the rule pop-up to selectRepeatRule opens the editor; choosing a frequency swaps its
 * sub-view, and accepting checks the choice against the next date and writes the schedule to the
 * item. Cancelling or a refused rule leaves the item as it was. The editor is held by reference
 * and not owned, so its item is taken away again after a test.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "KitTestSupport.h"
#include "model/RepeatDateObject.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"
#include "widgets/kit/LookViews.h"
#include "widgets/kit/RepeatDateEditor.h"

using namespace vz;
using vz::test::ymd;

namespace {

// Index of the custom entry in the pop-up filled by SetUp, and also the value stored in
// repeatRule; the two must agree.
constexpr int kCustom = 5;

class RepeatDateEditorTest : public ::testing::Test {
protected:
    test::FixedClock clock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 1), QTime(12, 0), QTimeZone::utc()))};
    test::DocumentBuilder b;
    // Next occurrence Wednesday 4 March 2009.
    RepeatDateObject* item = b.addAs<RepeatDateObject>(
        "Expense",
        {{"name", "Rent"}, {"nextDate", ymd(2009, 3, 4)}, {"repeatRule", kCustom}, {"customRepeatRule", 0}});
    QWidget window;
    QComboBox* rulePopUp = new QComboBox(&window);
    RepeatDateEditor& editor = PopUpEditor::editor<RepeatDateEditor>();

    void SetUp() override {
        rulePopUp->addItems({"Daily", "Weekly", "Monthly", "Yearly", "Never", "Custom…"});
        rulePopUp->setCurrentIndex(5);
        rulePopUp->setGeometry(10, 10, 120, 24);
        window.resize(600, 500);
        window.show();
        b.context().processPendingChanges();
        // The inserts are processed first so that their undo steps are cleared too. The
        // refused-rule test needs an empty undo stack for its canUndo() check.
        b.context().undoManager()->removeAllActions();
        editor.setRepeatDateObject(item);
        editor.selectRepeatRule(rulePopUp);
    }
    void TearDown() override { editor.setRepeatDateObject(nullptr); }
    // The button's index is the custom rule's code, 0 to 5, and also picks the sub-view.
    void chooseCustomRule(int rule) { editor.customFrequencyButton()->setCurrentIndex(rule); }
    std::int64_t value(const char* key) const { return item->intValue(key); }
};

} // namespace

TEST_F(RepeatDateEditorTest, CustomRulesWriteTheSchedulesFieldsOnAccept) {
    ASSERT_TRUE(editor.poppedUp());
    EXPECT_EQ(editor.currentView(), editor.viewFor(0));
    // A mask of -1 is not compared for that row.
    struct Case {
        int rule;
        std::function<void()> edit;
        std::int64_t daysOfWeek, daysOfMonth, monthsOfYear;
    };
    // Weekday boxes count from 0, so 3 and 5 give 8 + 32 = 40. Day and month boxes count from 1:
    // days 4 and 18 set bits 3 and 17, and months 3 and 9 give 4 + 256 = 260. The third Wednesday
    // lies two weeks after the first, so its position code is 3 + 2 * 7 = 17.
    const std::vector<Case> cases{
        {1, [&] { editor.weekdayBox(3)->setChecked(true), editor.weekdayBox(5)->setChecked(true); }, 8 | 32,
         -1, -1},
        {2, [&] { editor.dayBox(0, 4)->setChecked(true), editor.dayBox(0, 18)->setChecked(true); }, -1,
         (1 << 3) | (1 << 17), -1},
        {3,
         [&] {
             editor.monthBox(3)->setChecked(true), editor.monthBox(9)->setChecked(true),
                 editor.dayBox(1, 4)->setChecked(true);
         },
         -1, -1, (1 << 2) | (1 << 8)},
        // The first Wednesday is code 3; add the third Wednesday, code 17.
        {4, [&] { editor.positionBox(0, 17)->setChecked(true); }, -1, (1 << 3) | (1 << 17), -1},
        // The last Wednesday of March 2009 (the 25th) is code 24.
        {5, [&] { editor.positionBox(1, 24)->setChecked(true); }, -1, 1 << 24, -1},
    };
    for (const Case& c : cases) {
        // SetUp left the editor up for the first row; later rows reopen it after the previous OK
        // closed it.
        editor.popUpEditorFor(rulePopUp);
        chooseCustomRule(c.rule);
        EXPECT_EQ(editor.currentView(), editor.viewFor(c.rule));
        c.edit();
        // A multiplier of rule + 1 differs from row to row, so a value left by the row before
        // fails the check.
        editor.customFrequencyField()->setValue(c.rule + 1);
        QTest::mouseClick(editor.customOKButton(), Qt::LeftButton);
        EXPECT_FALSE(editor.poppedUp()) << c.rule << " " << editor.messageLabel()->text().toStdString();
        EXPECT_EQ(value("repeatRule"), kCustom);
        EXPECT_EQ(value("customRepeatRule"), c.rule);
        EXPECT_EQ(value("repeatMultiplier"), c.rule + 1);
        if (c.daysOfWeek >= 0) {
            EXPECT_EQ(value("daysOfWeek"), c.daysOfWeek) << c.rule;
        }
        if (c.daysOfMonth >= 0) {
            // Just the required bits are compared; others may be set as well.
            EXPECT_EQ(value("daysOfMonth") & c.daysOfMonth, c.daysOfMonth) << c.rule;
        }
        if (c.monthsOfYear >= 0) {
            EXPECT_EQ(value("monthsOfYear"), c.monthsOfYear) << c.rule;
        }
    }
    // One accept is one undo step.
    b.context().undoManager()->undo();
    // The last row stored rule 5, so one undo brings back the 4 of the row before.
    EXPECT_EQ(value("customRepeatRule"), 4);
}

TEST_F(RepeatDateEditorTest, CancelDiscardsTheEdits) {
    chooseCustomRule(1);
    editor.weekdayBox(3)->setChecked(true);
    editor.customFrequencyField()->setValue(7);
    QTest::mouseClick(editor.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.poppedUp());
    EXPECT_EQ(value("customRepeatRule"), 0);
    EXPECT_NE(value("repeatMultiplier"), 7);
    editor.selectRepeatRule(rulePopUp);
    EXPECT_EQ(editor.customFrequencyButton()->currentIndex(), 0);
    EXPECT_EQ(editor.currentView(), editor.viewFor(0));
}

TEST_F(RepeatDateEditorTest, ARefusedRuleKeepsTheEditorUpAndTheItemUnchanged) {
    chooseCustomRule(1);
    for (int day = 0; day < 7; ++day)
        editor.weekdayBox(day)->setChecked(day == 1);
    // Monday only: the next date is a Wednesday.
    editor.acceptValue();
    EXPECT_TRUE(editor.poppedUp());
    EXPECT_TRUE(
        editor.messageLabel()->text().contains("Starting date doesn't match this repeat rule (weekly)"));
    EXPECT_EQ(value("customRepeatRule"), 0);
    // The stack was emptied in SetUp, so a step found here would have to come from the refused
    // accept.
    EXPECT_FALSE(b.context().undoManager()->canUndo());
}

TEST_F(RepeatDateEditorTest, SwitchingRulesResizesTheWindowBelowItsTopEdge) {
    const QRect daily = editor.window()->geometry();
    chooseCustomRule(2);
    const QRect monthly = editor.window()->geometry();
    EXPECT_EQ(monthly.top(), daily.top());
    // Just the sub-view changes height, so the window grows by the difference between the two.
    EXPECT_EQ(monthly.height() - daily.height(), editor.viewFor(2)->height() - editor.viewFor(0)->height());
    // The sub-view's bottom is 33 above the frame's bottom.
    EXPECT_EQ(editor.editorBoxView()->height() - editor.currentView()->geometry().bottom() - 1, 33);
    EXPECT_EQ(editor.currentView()->x(), 14);
}

TEST_F(RepeatDateEditorTest, TheItemsRulePopUpOpensAndClosesTheEditor) {
    editor.selectRepeatRule(rulePopUp); // the custom rule again: closes
    EXPECT_FALSE(editor.poppedUp());
    editor.selectRepeatRule(rulePopUp);
    EXPECT_TRUE(editor.poppedUp());
    // Choosing "Never" closes it and records the choice.
    item->setValueForKey("repeatRule", Value(4));
    // Nothing connects the combo to the editor here, so the test moves the index and then makes
    // the call itself.
    rulePopUp->setCurrentIndex(4);
    editor.selectRepeatRule(rulePopUp);
    EXPECT_FALSE(editor.poppedUp());
    EXPECT_EQ(editor.lastSelection(), 4);
}
