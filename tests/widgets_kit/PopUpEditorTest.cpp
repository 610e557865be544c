/*
 * Drives the pop-up calendar and the date range editor with clicks, key presses and direct calls,
 * and checks what reaches their callbacks. The editors come by reference from PopUpEditor::editor,
 * and the range editor's start button opens the very calendar the fixture holds, so callbacks and
 * target have to be reset by hand. They are set before an editor goes up; accepting or cancelling
 * then runs a callback, and the tests count the results. Closing also gives the document window
 * back its size limits.
 */
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "KitTestSupport.h"
#include "app/ui/ArrayController.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"
#include "widgets/kit/DateEditors.h"

using namespace vz;
using vz::test::ymd;

namespace {

class PopUpEditorTest : public ::testing::Test {
protected:
    // Noon UTC is still 20 March in time zones from UTC-12 to just short of UTC+12, so the day
    // offered when no date is set does not shift with the machine's zone.
    test::FixedClock clock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 20), QTime(12, 0), QTimeZone::utc()))};
    QWidget window;
    QPushButton* anchor = new QPushButton("Date", &window);
    CalendarDateEditor& calendar = PopUpEditor::editor<CalendarDateEditor>();
    std::vector<Day> accepted;
    int cancelled = 0;

    void SetUp() override {
        // This minimum differs from the 500 by 400 size, so the cancel test can tell restored
        // limits from frozen ones.
        window.setMinimumSize(213, 184);
        window.resize(500, 400);
        anchor->setGeometry(20, 30, 80, 24);
        window.show();
        calendar.setParentWindow(&window);
        calendar.setTarget(&window);
        calendar.setDayAcceptCallback([this](Day day) { accepted.push_back(day); });
        calendar.setCancelCallback([this](PopUpEditor&) { ++cancelled; });
    }
    void TearDown() override {
        PopUpEditor::cancelAllEditors();
        // The cancel callback captures this fixture, which does not own the editor; left in place,
        // the callback could run on a destroyed object.
        calendar.setCancelCallback({});
        calendar.setAcceptCallback({});
        calendar.setTarget(nullptr);
    }
};

} // namespace

TEST_F(PopUpEditorTest, CancelDiscardsAndOnlyAcceptCommits) {
    calendar.setDate(ymd(2009, 3, 5));
    calendar.popUpEditorFor(anchor);
    ASSERT_TRUE(calendar.poppedUp());
    EXPECT_TRUE(calendar.window()->isVisible());
    EXPECT_EQ(calendar.window()->geometry().topLeft(), anchor->mapToGlobal(QPoint(0, 0)));
    // The document window is frozen while the editor is up.
    EXPECT_EQ(window.minimumSize(), QSize(500, 400));
    EXPECT_EQ(window.maximumSize(), QSize(500, 400));

    calendar.calendar()->setSelectedDate(QDate(2009, 3, 7));
    QTest::mouseClick(calendar.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(calendar.poppedUp());
    EXPECT_FALSE(calendar.window()->isVisible());
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(window.minimumSize(), QSize(213, 184));
    // QWIDGETSIZE_MAX is Qt's default maximum, meaning no limit.
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(calendar.date(), ymd(2009, 3, 5));

    calendar.popUpEditorFor(anchor);
    // Opening loads the stored 5 March again; the 7 March picked before the cancel is gone.
    EXPECT_EQ(calendar.calendar()->selectedDate(), QDate(2009, 3, 5));
    calendar.calendar()->setSelectedDate(QDate(2009, 3, 9));
    QTest::mouseClick(calendar.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(accepted, std::vector<Day>{ymd(2009, 3, 9)});
    EXPECT_FALSE(calendar.poppedUp());
}

TEST_F(PopUpEditorTest, NoDateShowsTodayAndRepeatedRequestsChangeNothing) {
    calendar.setDate(std::nullopt);
    calendar.popUpEditorFor(anchor);
    const QRect frame = calendar.window()->geometry();
    // With the anchor moved, a second placement would give a different frame.
    anchor->move(200, 200);
    calendar.popUpEditorFor(anchor); // already up: stays where it is
    EXPECT_EQ(calendar.window()->geometry(), frame);
    calendar.acceptValue();
    // No date is stored, so accepting without a choice gives the fixed clock's day.
    EXPECT_EQ(accepted, std::vector<Day>{ymd(2009, 3, 20)});

    EXPECT_FALSE(calendar.popDownEditorFor(nullptr)); // down already: nothing, no callback
    EXPECT_EQ(cancelled, 0);
    calendar.cancelValue(); // the cancel callback still runs
    EXPECT_EQ(cancelled, 1);
}

TEST_F(PopUpEditorTest, CallbacksStopWhenTheTargetIsGone) {
    auto* target = new QObject;
    calendar.setTarget(target);
    delete target;
    // The deleted target holds back the day callback. A null target does not do so: the range
    // editor test sets one and still gets its callback.
    calendar.popUpEditorFor(anchor);
    calendar.acceptValue();
    EXPECT_TRUE(accepted.empty());
}

TEST_F(PopUpEditorTest, PlacementStaysOnTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    // expandedTo() takes the larger width and the larger height of the two sizes, each on its own.
    const QSize size = calendar.window()->sizeHint().expandedTo(calendar.window()->size());
    struct Case {
        QRect anchor;
        QPoint expected;
    };
    // The frame starts at the anchor's corner and moves just far enough to fit. In the second row
    // a height of 300, for example, would put the top at 800 - 300 = 500.
    const std::vector<Case> cases{
        {QRect(100, 100, 80, 20), QPoint(100, 100)},
        {QRect(100, 790, 80, 20), QPoint(100, 800 - size.height())}, // near the bottom: bottom at the edge
        {QRect(990, 100, 80, 20), QPoint(1000 - size.width(), 100)}, // near the right edge
        {QRect(-50, -20, 80, 20), QPoint(0, 0)},
    };
    for (const Case& c : cases) {
        const QRect frame = calendar.placementFor(c.anchor, screen);
        EXPECT_EQ(frame.topLeft(), c.expected) << c.anchor.x() << "," << c.anchor.y();
        EXPECT_EQ(frame.size(), size);
    }
    // A screen whose origin is not 0.
    EXPECT_EQ(calendar.placementFor(QRect(1990, 100, 80, 20), QRect(1000, 0, 1000, 800)).right(), 1999);
}

TEST_F(PopUpEditorTest, ChangingAListSelectionCancelsEveryEditor) {
    test::DocumentBuilder b;
    b.add("Income", {{"name", "a"}, {"order", 0}});
    b.add("Income", {{"name", "b"}, {"order", 1}});
    b.context().processPendingChanges();
    ArrayController list(&b.context(), "Income");
    calendar.popUpEditorFor(anchor);
    // Nothing here connects this list to the calendar; the change of selection alone takes the
    // editor down, and it does so through the cancel path.
    list.setSelectionIndexes({1});
    EXPECT_FALSE(calendar.poppedUp());
    EXPECT_EQ(cancelled, 1);
}

TEST_F(PopUpEditorTest, RangeEditorRefusesAStartAfterTheEnd) {
    auto& range = PopUpEditor::editor<DateRangeEditor>();
    int rangesAccepted = 0;
    range.setParentWindow(&window);
    range.setTarget(nullptr);
    range.setAcceptCallback([&](PopUpEditor&) { ++rangesAccepted; });
    range.setStartDate(ymd(2009, 3, 1));
    range.setEndDate(ymd(2009, 3, 1));
    range.popUpEditorFor(anchor);
    range.acceptValue(); // equal days are a valid range
    EXPECT_EQ(rangesAccepted, 1);

    range.popUpEditorFor(anchor);
    // 2 March lies after the end, 1 March, so the field goes back and the stored start is
    // untouched.
    range.startField()->setDate(QDate(2009, 3, 2)); // an edit in the field is refused at once
    EXPECT_EQ(range.startDate(), ymd(2009, 3, 1));
    EXPECT_EQ(range.startField()->date(), QDate(2009, 3, 1));
    EXPECT_EQ(range.messageLabel()->text(), "Start dates must be before end dates");

    // The nested calendar stores its day as given; accepting then refuses the range.
    QTest::mouseClick(range.startDatePopUpButton(), Qt::LeftButton);
    ASSERT_TRUE(calendar.poppedUp());
    calendar.calendar()->setSelectedDate(QDate(2009, 3, 9));
    calendar.acceptValue();
    EXPECT_EQ(range.startDate(), ymd(2009, 3, 9));
    QTest::mouseClick(range.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(rangesAccepted, 1);
    EXPECT_TRUE(range.poppedUp());
    EXPECT_EQ(range.messageLabel()->text(), "Start dates must be before end dates");

    // Without an end there is nothing for 9 March to come after, so the same start is now
    // accepted.
    range.endEnabled()->setChecked(false); // an open end
    range.acceptValue();
    EXPECT_EQ(rangesAccepted, 2);
    EXPECT_EQ(range.endDate(), std::nullopt);
    // The callback refers to a local counter, so it is dropped before the test returns.
    range.setAcceptCallback({});
}

TEST_F(PopUpEditorTest, EscapeCancelsAndReturnAccepts) {
    calendar.setDate(ymd(2009, 3, 5));
    calendar.popUpEditorFor(anchor);
    QTest::keyClick(calendar.window(), Qt::Key_Escape);
    EXPECT_FALSE(calendar.poppedUp());
    EXPECT_EQ(cancelled, 1);
    calendar.popUpEditorFor(anchor);
    QTest::keyClick(calendar.acceptButton(), Qt::Key_Return);
    EXPECT_FALSE(calendar.poppedUp());
    EXPECT_EQ(accepted, std::vector<Day>{ymd(2009, 3, 5)});
}
