// The document window: closing with unsaved changes, alert sheets from any thread, and the
// files that cannot be opened, each presented with the file's name and left unchanged.
#include <thread>

#include <QAction>
#include <QFileInfo>
#include <QToolBar>

#include <sqlite3.h>

#include "ShellFixture.h"
#include "app/ui/shell/AlertSheets.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz::test {
namespace {

using DocumentWindows = ShellTest;

// An undoable edit, as a user makes it: the document becomes edited.
void renameBudget(Document& document, const QString& name) {
    // The guard spans the change below and ends with the function, which makes the rename one user
    // action that a single undo takes back.
    UserActionGuard action(document.undoManager());
    // Relies on the document holding at least one Budget, as those from makeDocument do; front()
    // on an empty result would be undefined.
    document.managedObjectContext()->fetch("Budget").front()->setValueForKey("name", Value(name));
}

// Reads the name through a separate document opened from disk, so it shows what was really saved
// and not what a window holds in memory.
QString budgetName(const QString& path) {
    std::unique_ptr<Document> document = Document::open(path, Document::OpenMode::ReadOnly);
    return document->managedObjectContext()->fetch("Budget").front()->stringValue("name");
}

TEST_F(DocumentWindows, ClosingAChangedDocumentOffersToSave) {
    const QString path = makeDocument("changed.der3");
    // Taken before the document is opened, so that opening it is covered by the comparison too.
    const QByteArray before = fileBytes(path);

    // Cancel: the window stays, still edited.
    DocumentWindow* window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    renameBudget(window->document(), "Meals");
    EXPECT_TRUE(window->isWindowModified());
    prompts->saveChoice = UserPrompts::SaveChoice::Cancel;
    // A cancelled question makes close() return false.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(saveQuestions, 1);
    EXPECT_TRUE(window->isVisible());

    // Discard: the window goes and the file is as it was.
    prompts->saveChoice = UserPrompts::SaveChoice::Discard;
    EXPECT_TRUE(window->close());
    // A closed window is deleted later, and no event loop runs here to do it. Sending the deferred
    // deletes by hand removes the window, after which the pointer must not be used until it is
    // assigned again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(delegate().documentWindows().empty());
    EXPECT_EQ(fileBytes(path), before);

    // Save: the change is in the file.
    window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    renameBudget(window->document(), "Groceries");
    prompts->saveChoice = UserPrompts::SaveChoice::Save;
    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(budgetName(path), "Groceries");

    // An unchanged document closes without a question.
    window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->close());
    // Cancel, Discard and Save asked once each; the last close added nothing.
    EXPECT_EQ(saveQuestions, 3);
}

TEST_F(DocumentWindows, TheEditMenuUndoesTheLastChange) {
    const QString path = makeDocument("undo.der3");
    DocumentWindow* window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    renameBudget(window->document(), "Meals");
    EXPECT_TRUE(window->isWindowModified());
    // The action is found by its shortcut, so the test does not depend on the wording of the menu.
    QAction* undo = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(QKeySequence::Undo)) undo = action;
    ASSERT_NE(undo, nullptr);
    undo->trigger();
    // Undoing the only change brings the document back to its saved state, so the window is no
    // longer marked as modified.
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(window->document().managedObjectContext()->fetch("Budget").front()->stringValue("name"),
              "Food");
    EXPECT_TRUE(window->close()); // nothing left to save: no question
    EXPECT_EQ(saveQuestions, 0);
}

TEST_F(DocumentWindows, AnUntitledDocumentIsSavedUnderANewName) {
    DocumentWindow* window = delegate().newDocument();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->document().isUntitled());
    EXPECT_TRUE(window->windowTitle().startsWith("Untitled"));
    // This is the answer the test prompts give when the untitled document asks for a file name.
    prompts->savePath = dir.filePath("named.der3");
    ASSERT_TRUE(window->saveDocument());
    EXPECT_EQ(window->document().filePath(), prompts->savePath);
    EXPECT_TRUE(window->windowTitle().startsWith("named.der3"));
    // Recent documents are kept under their canonical path. The test folder may be reached through
    // a symbolic link, so the expected path is resolved as well.
    EXPECT_EQ(delegate().recentDocumentPaths().value(0), QFileInfo(prompts->savePath).canonicalFilePath());
    // Opening it again brings the same window forward.
    EXPECT_EQ(delegate().openDocument(prompts->savePath), window);
    EXPECT_EQ(delegate().documentWindows().size(), 1u);
}

TEST_F(DocumentWindows, AlertsFromAWorkerThreadAreSheetsShownOneAtATimeInOrder) {
    DocumentWindow* window = delegate().openDocument(makeDocument("alerts.der3"));
    ASSERT_NE(window, nullptr);
    Document* document = &window->document();
    std::thread worker([document] {
        document->displaySheetWith({"Run failed", "100% of <b>funds</b> used"});
        document->displaySheetWith({"Second", "after the first"});
    });
    // The main thread handles no events while it waits here, so displaySheetWith must return
    // without waiting for its sheet to appear; otherwise the two threads would block each other.
    worker.join();
    AlertSheetQueue& sheets = window->sheets();
    // The sheet appears once the main thread handles events again, which qWaitFor does for up to
    // two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.currentSheet() != nullptr; }, 2000));
    AlertSheet* sheet = sheets.currentSheet();
    EXPECT_EQ(sheet->title(), "Run failed");
    EXPECT_EQ(sheet->message(), "100% of <b>funds</b> used"); // literal text
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_TRUE(sheet->isVisible());
    // The second alert must wait its turn: one sheet is showing and one is pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.pendingCount() == 1; }, 2000));
    screenshot(sheet, "alert-sheet.png");

    sheet->accept();
    // The old pointer is only compared, never followed, because the accepted sheet may already
    // have been deleted.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheets.currentSheet() != nullptr && sheets.currentSheet() != sheet; }, 2000));
    EXPECT_EQ(sheets.currentSheet()->title(), "Second");
    EXPECT_EQ(sheets.pendingCount(), 0u);
}

void setUserVersion(const QString& path, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(DocumentWindows, BadFilesArePresentedWithTheirNameAndLeftUnchanged) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // The damaged and newer cases are made from the bytes of this valid document, so each differs
    // from it only in the way its own step changes it.
    const QString good = makeDocument("good.der3");
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    const std::vector<Case> cases = {
        {"text.der3", [&](const QString& p) { writeFile(p, "Just some text, not a document.\n"); }},
        {"damaged.der3",
         [&](const QString& p) {
             QByteArray bytes = goodBytes;
             // The first half keeps the beginning of a real document, unlike the plain text case,
             // so the damage lies further on.
             bytes.truncate(bytes.size() / 2);
             writeFile(p, bytes);
         }},
        {"newer.der3",
         [&](const QString& p) {
             writeFile(p, goodBytes);
             setUserVersion(p, 9999);
         }},
        {"missing.der3", [](const QString&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors are collected across openings, so they are cleared for the count of one to apply
        // to this case.
        errors.clear();
        const QString path = dir.filePath(c.name);
        c.make(path);
        // Taken after the case has made its file and before opening, so any write made by the
        // failed attempt would show up below.
        const QByteArray before = fileBytes(path);
        EXPECT_EQ(delegate().openDocument(path), nullptr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].title.contains(c.name)) << errors[0].title.toStdString();
        EXPECT_TRUE(errors[0].message.contains(c.name)) << errors[0].message.toStdString();
        EXPECT_EQ(fileBytes(path), before);
        // For the missing file there were no bytes before, so the failed opening must not have
        // created one. The other three must still exist.
        EXPECT_EQ(QFileInfo::exists(path), !before.isEmpty());
        EXPECT_TRUE(delegate().documentWindows().empty());
        // A file that cannot be read at all must not be offered for read-only opening, which is
        // meant for documents held elsewhere.
        EXPECT_EQ(readOnlyOffers, 0);
    }
    // A missing recent document is left out at start-up; the application stays usable.
    delegate().noteRecentDocument(dir.filePath("missing.der3"));
    // Switches the splash screen off for the rest of this test, so that start-up goes straight to
    // a document.
    const SettingsOverride splash("showSplashScreen", false);
    delegate().openAppropriateDocumentAfterDelay();
    // The missing file gives no window of its own, and a new untitled document takes its place.
    ASSERT_EQ(delegate().documentWindows().size(), 1u);
    EXPECT_TRUE(delegate().documentWindows().front()->document().isUntitled());
}

TEST_F(DocumentWindows, ADocumentHeldElsewhereMayBeOpenedReadOnly) {
    const QString path = makeDocument("held.der3");
    // Stays open until the end of the test, so both attempts below find the file held. The holder
    // is this same process, which is why the offer has to name its own process id.
    std::unique_ptr<Document> holder = Document::open(path);
    const QByteArray before = fileBytes(path);

    prompts->acceptReadOnly = false;
    EXPECT_EQ(delegate().openDocument(path), nullptr);
    EXPECT_EQ(readOnlyOffers, 1);
    EXPECT_TRUE(prompts->lastOffer.contains("held.der3"));
    // It says who holds the file.
    EXPECT_TRUE(prompts->lastOffer.contains(QString::number(QCoreApplication::applicationPid())));
    // Turning the offer down is the user's choice and is not reported as an error.
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(delegate().documentWindows().empty());

    prompts->acceptReadOnly = true;
    DocumentWindow* window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->document().isReadOnly());
    EXPECT_TRUE(window->windowTitle().contains("Read-Only"));
    EXPECT_EQ(fileBytes(path), before);

    // Saving a read-only document asks for a new file; cancelling leaves everything as it was.
    renameBudget(window->document(), "Rent");
    // An empty path is how the test prompts answer when the user cancels the file dialog.
    prompts->savePath.clear();
    EXPECT_FALSE(window->saveDocument());
    EXPECT_EQ(fileBytes(path), before);
}

} // namespace
} // namespace vz::test

namespace vz::test {
namespace {

TEST_F(DocumentWindows, TheWindowsTopLeftCornerIsRestoredOnReopening) {
    const QString path = makeDocument("placed.der3");
    DocumentWindow* window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    window->move(40, 50);
    // The new position reaches the document through the window's move event, so pending events are
    // handled first.
    QCoreApplication::processEvents();
    // The position is read back instead of assuming 40 and 50, because the platform may place the
    // window elsewhere. It includes the window frame, as pos() does in the last check.
    const QPoint placed = window->frameGeometry().topLeft();
    EXPECT_EQ(window->document().metadataValueForKey("upperLeftPoint"),
              Value(QStringLiteral("{%1, %2}").arg(placed.x()).arg(placed.y())));
    // A false result is the success case here. Saving puts the position in the file and leaves no
    // change for the close to ask about.
    ASSERT_FALSE(window->document().save());
    window->close();
    window = delegate().openDocument(path);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pos(), placed);
}

} // namespace
} // namespace vz::test

namespace vz::test {
namespace {

// Quitting: windows closed just before are deleted after the delegate has gone.
TEST_F(DocumentWindows, AWindowDeletedAfterTheDelegateIsSafe) {
    DocumentWindow* window = delegate().openDocument(makeDocument("late.der3"));
    ASSERT_NE(window, nullptr);
    // A QPointer becomes null when its object is destroyed, so the last check can tell that the
    // deletion really happened.
    QPointer<DocumentWindow> guard(window);
    EXPECT_TRUE(window->close());
    // The closed window is still waiting to be deleted at this point, so its destructor runs in
    // the next step without a delegate to turn to.
    app().resetDelegate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(guard, nullptr);
    SetUp(); // the fixture's prompts belonged to the old delegate
}

} // namespace
} // namespace vz::test
