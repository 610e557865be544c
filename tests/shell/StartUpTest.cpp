// Start-up and the start window: the delayed choice between the start window, the most recent
// document and a new one; the sample document; failures presented with the window staying.
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolBar>

#include "ShellFixture.h"
#include "app/ui/shell/ViewMaster.h"
#include "platform/store/Context.h"

namespace vz::test {
namespace {

using StartUp = ShellTest;

// The launch call returns with no start window; it appears later from the event loop, which
// qWaitFor keeps running for up to 3000 ms.
TEST_F(StartUp, FirstLaunchShowsTheStartWindowAfterTheDelayAndNoDocument) {
    QElapsedTimer timer;
    timer.start();
    delegate().applicationDidFinishLaunching();
    EXPECT_EQ(delegate().splash(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return delegate().splash() != nullptr && delegate().splash()->isVisible(); }, 3000));
    // The 20 ms of slack allows for a timer that fires slightly early. The stopwatch starts before
    // the launch call, so the measured time covers the whole delay.
    EXPECT_GE(timer.elapsed(), VedazazDelegate::kLaunchDelayMs - 20);
    EXPECT_TRUE(delegate().documentWindows().empty());
    // The support-folder settings are registered at launch.
    EXPECT_TRUE(
        Settings::shared().registeredDefault("backupDirectory").toString().endsWith("Vedazaz/backups"));
    EXPECT_EQ(Settings::shared().registeredDefault("receiptsDirectory").toString(),
              delegate().cachedReceiptsFolder());
}

TEST_F(StartUp, ADocumentNamedAtLaunchOpensAtOnceAndTheDelayedChoiceKeepsIt) {
    const QString path = makeDocument("given.der3");
    delegate().applicationDidFinishLaunching({path});
    ASSERT_EQ(delegate().documentWindows().size(), 1u);
    DocumentWindow* window = delegate().documentWindows().front();
    // The window holds the canonical path, so the expected one is resolved too; a temporary folder
    // reached through a symbolic link would otherwise compare as different.
    EXPECT_EQ(window->document().filePath(), QFileInfo(path).canonicalFilePath());
    // The start window is on, but a document is open: the most recent one, this same one, is
    // brought forward and nothing new opens.
    QTest::qWait(VedazazDelegate::kLaunchDelayMs + 100);
    // Checked after the delay has surely passed: a window count of 1 shows that the delayed choice
    // did not open the same file a second time.
    EXPECT_EQ(delegate().splash(), nullptr);
    EXPECT_EQ(delegate().documentWindows().size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(StartUp, TheDelayedChoiceFollowsTheSettingAndTheRecentList) {
    const QString recent = makeDocument("recent.der3");
    const QString deleted = makeDocument("deleted.der3");
    // One row is one state of setting, recent list and open windows, together with the single
    // window that may be added to it.
    struct Case {
        const char* name;
        bool splash;
        QString mostRecent;   // empty: no recent documents
        bool openFirst;       // a document is already open when the choice runs
        QString expectOpened; // "untitled", a path, or empty for nothing new
    };
    // Removed after being made, so the path is well formed but leads to no file when it is noted
    // as recent below.
    QFile::remove(deleted);
    const std::vector<Case> cases = {
        {"splash off, no recent documents", false, {}, false, "untitled"},
        {"splash off, most recent exists", false, recent, false, recent},
        {"splash off, most recent deleted", false, deleted, false, "untitled"},
        {"splash off, most recent deleted, one open", false, deleted, true, {}},
        {"splash on, a document open: the most recent opens", true, recent, true, recent},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one delegate, so windows and recent entries of the previous row must go
        // before the next state is built.
        delegate().closeAllDocuments();
        delegate().clearRecentDocuments();
        const SettingsOverride splash("showSplashScreen", c.splash);
        if (c.openFirst) {
            // The counter gives each opened file its own name: the two rows that set openFirst use
            // open-1.der3 and open-2.der3.
            ASSERT_NE(delegate().openDocument(makeDocument(QStringLiteral("open-%1.der3").arg(++made))),
                      nullptr);
        }
        // Noted after the opening above, so that it is the newest entry even if opening a document
        // adds one of its own.
        if (!c.mostRecent.isEmpty()) delegate().noteRecentDocument(c.mostRecent);
        // Counted before the choice, because a row may begin with a window. In the last row this
        // is 1 and the choice brings it to 2; in the row before it, 1 stays 1.
        const std::size_t before = delegate().documentWindows().size();
        // Called directly, so the rows run without waiting for the launch delay.
        delegate().openAppropriateDocumentAfterDelay();
        const std::vector<DocumentWindow*> windows = delegate().documentWindows();
        // Holds for the row with the setting on as well, since a document is already open there.
        EXPECT_EQ(delegate().splash(), nullptr);
        if (c.expectOpened.isEmpty()) {
            EXPECT_EQ(windows.size(), before);
        } else {
            ASSERT_EQ(windows.size(), before + 1);
            // The newest window is last in the list, so this is the document that the choice
            // opened.
            Document& opened = windows.back()->document();
            if (c.expectOpened == "untitled")
                EXPECT_TRUE(opened.isUntitled());
            else
                EXPECT_EQ(QFileInfo(opened.filePath()).canonicalFilePath(),
                          QFileInfo(c.expectOpened).canonicalFilePath());
        }
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(StartUp, TheSampleDocumentOpensFromTheStartWindowAndShowsTheToolbar) {
    // These two files serve to fill the recent list for the row count and the screenshot; neither
    // is opened here.
    delegate().noteRecentDocument(makeDocument("Household 2026.der3"));
    delegate().noteRecentDocument(makeDocument("Budget plan.der3"));
    delegate().showSplashScreen();
    SplashController* splash = delegate().splash();
    ASSERT_NE(splash, nullptr);
    splash->updateRecentDocuments();
    EXPECT_EQ(splash->recentDocuments()->rowCount(), 2);
    screenshot(splash, "start-window.png");

    splash->openDemoFile();
    ASSERT_TRUE(errors.empty()) << errors.front().message.toStdString();
    ASSERT_EQ(delegate().documentWindows().size(), 1u);
    DocumentWindow* window = delegate().documentWindows().front();
    // The start window is hidden rather than destroyed when a document opens, so `splash` can
    // still be used here.
    EXPECT_FALSE(splash->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->document().filePath(),
              QDir(delegate().applicationSupportFolder()).filePath("demo.der3"));
    ASSERT_NE(window->viewMaster(), nullptr);
    EXPECT_TRUE(window->viewMaster()->toolbar()->isVisible());
    EXPECT_EQ(window->viewMaster()->toolbar()->parentWidget(), window);
    EXPECT_FALSE(window->document().isReadOnly());
    // Opening the copy must not count as a change, or closing it untouched would ask about saving.
    EXPECT_FALSE(window->document().isDocumentEdited());

    // The reference household with budgets and a ledger (SampleDocumentTest.cpp looks closer).
    Context& context = *window->document().managedObjectContext();
    EXPECT_EQ(context.fetch("Account").size(), 3u);
    EXPECT_GE(context.fetch("Budget").size(), 7u);
    EXPECT_EQ(context.fetch("Debt").size(), 20u);
    // There are more line items than debts because a debt can hold more than one, as a credit card
    // does with its second item.
    EXPECT_EQ(context.fetch("LineItem").size(), 22u);
    EXPECT_EQ(context.fetch("Income").size(), 2u);
    EXPECT_EQ(context.fetch("Expense").size(), 40u);
    EXPECT_EQ(context.fetch("Transfer").size(), 2u);
    EXPECT_GE(context.fetch("Transaction").size(), 300u);
    screenshot(window, "sample-document-window.png");

    // The copy is made once: a changed copy stays on later requests.
    const QString demo = window->document().filePath();
    // The window is closed and its pending events are delivered before the file is overwritten, so
    // no open document is still using it.
    window->close();
    QCoreApplication::processEvents();
    // These bytes are no valid document. createDemoFile still returns the path and leaves them in
    // place, so the presence of a file decides, not its content.
    writeFile(demo, "changed by the user");
    QString error;
    EXPECT_EQ(delegate().createDemoFile(error), demo);
    QFile file(demo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("changed by the user"));
}

// Covers the life of the list in one run: filling, a failed opening, a successful one, clearing
// and showing again. The steps build on each other, so their order matters.
TEST_F(StartUp, TheStartWindowListsExistingRecentDocumentsAndStaysWhenOpeningFails) {
    const QString older = makeDocument("older.der3");
    const QString gone = makeDocument("gone.der3");
    const QString broken = dir.filePath("broken.der3");
    // The file exists but cannot be read as a document. It is still listed, because listing does
    // not depend on whether the content can be opened.
    writeFile(broken, "not a document");
    delegate().noteRecentDocument(older);
    delegate().noteRecentDocument(gone);
    delegate().noteRecentDocument(broken);
    // Deleted after it was noted, so the recent list still names it and updateRecentDocuments has
    // to leave it out.
    QFile::remove(gone);
    delegate().showSplashScreen();
    SplashController* splash = delegate().splash();
    splash->updateRecentDocuments();
    QStandardItemModel* list = splash->recentDocuments();
    // Three were noted and one is gone, which leaves two rows, newest first: `broken` at row 0 and
    // `older` at row 1.
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0)->data(SplashController::PathRole).toString(),
              QFileInfo(broken).canonicalFilePath());
    EXPECT_EQ(list->item(0)->data(SplashController::OrderRole).toInt(), 1);
    // The order numbers count the rows shown, starting at 1. `older` was third from the newest but
    // gets 2, so the missing file leaves no gap.
    EXPECT_EQ(list->item(1)->data(SplashController::OrderRole).toInt(), 2);
    EXPECT_EQ(splash->statusTitle(), "Last modified:");
    EXPECT_FALSE(splash->statusTitle2().isEmpty());

    // Hashed before the attempt, so the comparison below shows that a failed opening does not
    // write to the file.
    const QByteArray before = fileBytes(broken);
    splash->recentTable()->setCurrentIndex(list->index(0, 0));
    splash->openSelectedDocument();
    // One failure gives exactly one message, and both its title and its text name the file.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].title.contains("broken.der3"));
    EXPECT_TRUE(errors[0].message.contains("broken.der3"));
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(delegate().documentWindows().empty());
    EXPECT_EQ(fileBytes(broken), before);

    // The entry selected is the one opened.
    splash->recentTable()->setCurrentIndex(list->index(1, 0));
    // Row 1 is still `older`: the failed attempt neither removed nor reordered the entries.
    splash->openSelectedDocument();
    ASSERT_EQ(delegate().documentWindows().size(), 1u);
    EXPECT_EQ(delegate().documentWindows().front()->document().filePath(),
              QFileInfo(older).canonicalFilePath());
    EXPECT_FALSE(splash->isVisible());

    // Clearing empties the list; re-activation shows the same start window again.
    delegate().closeAllDocuments();
    splash->clearDocuments();
    EXPECT_EQ(list->rowCount(), 0);
    // With no document open, becoming active brings back the start window. The pointer comparison
    // shows that the same object is reused, not a second one made.
    delegate().applicationDidBecomeActive();
    EXPECT_EQ(delegate().splash(), splash);
    EXPECT_TRUE(splash->isVisible());
}

TEST_F(StartUp, TheNewDocumentButtonOpensAnUntitledDocumentAndClosesTheStartWindow) {
    delegate().showSplashScreen();
    auto* button = delegate().splash()->findChild<QPushButton*>("newButton");
    ASSERT_NE(button, nullptr);
    // A simulated click also tests that the button is connected. It is handled before the call
    // returns, so no waiting is needed before the checks.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(delegate().documentWindows().size(), 1u);
    EXPECT_TRUE(delegate().documentWindows().front()->document().isUntitled());
    EXPECT_FALSE(delegate().splash()->isVisible());
    EXPECT_TRUE(errors.empty());
}

TEST_F(StartUp, ASampleDocumentThatCannotBeMadeIsPresentedAndTheStartWindowStays) {
    // The support folder's sample path is taken by a folder: the copy fails.
    const QString demo = QDir(delegate().applicationSupportFolder()).filePath("demo.der3");
    // The inner folder makes the one at the sample path non-empty, so it cannot be removed like an
    // empty folder to make room for the copy.
    ASSERT_TRUE(QDir().mkpath(demo + "/inside"));
    delegate().showSplashScreen();
    delegate().splash()->openDemoFile();
    // Cleared before the first check on the outcome, since a failed ASSERT would end the test here
    // and SetUp's QFile::remove cannot delete a folder for the tests that follow.
    QDir(demo).removeRecursively();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(delegate().splash()->isVisible());
    EXPECT_TRUE(delegate().documentWindows().empty());
}

// Whole path components are dropped from the end and replaced by "/..." until the text fits the
// width in pixels.
TEST_F(StartUp, LongPathsAreShortenedFromTheEnd) {
    // Text widths depend on the font, so the limits below are measured from the expected strings
    // instead of being written as pixel counts.
    const QFontMetrics metrics(QApplication::font());
    const QString path = "/Volumes/Data/Money/Plans/home.der3";
    const int full = metrics.horizontalAdvance(path);
    // A limit equal to the text's own width counts as fitting, so nothing is cut.
    EXPECT_EQ(reducePath(path, metrics, full), path);
    // The limit is exactly the width of the result: "home.der3" has to go, and "Plans" can stay.
    EXPECT_EQ(reducePath(path, metrics, metrics.horizontalAdvance("/Volumes/Data/Money/Plans/...")),
              "/Volumes/Data/Money/Plans/...");
    EXPECT_EQ(reducePath(path, metrics, metrics.horizontalAdvance("/Volumes/Data/Money/...")),
              "/Volumes/Data/Money/...");
    // Even where nothing fits, the first component is kept, so the result may be wider than the
    // limit.
    EXPECT_EQ(reducePath(path, metrics, 1), "/Volumes/...");
    // The home folder becomes "~" although 10000 pixels leave ample room, so this step does not
    // depend on the need to shorten.
    EXPECT_EQ(reducePath(QDir::homePath() + "/a.der3", metrics, 10000), "~/a.der3");
}

} // namespace
} // namespace vz::test
