/*
 * Exercises ViewController through a small pane that governs Income items, over a test model whose
 * five item kinds share one record class. The fixture gives the pane its document, view and
 * window; the tests then follow what the pane does with them, from restoring sizes, exporting and
 * printing to opening pop-up editors for the selected row and installing shortcuts. The base class
 * itself is checked for raising on operations a subclass has to supply. Tests reach the pop-up
 * editors through PopUpEditor::editor and find there the instances the pane opened.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QUrl>

#include "KitTestSupport.h"
#include "app/TransactionFilters.h"
#include "app/ui/ArrayController.h"
#include "app/ui/ViewController.h"
#include "model/ActionObject.h"
#include "model/EntityExport.h"
#include "model/RepeatDateObject.h"
#include "platform/Exception.h"
#include "platform/store/UndoManager.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestModels.h"
#include "support/TestValues.h"
#include "widgets/kit/DateEditors.h"
#include "widgets/kit/RepeatDateEditor.h"

using namespace vz;
using vz::test::ymd;

namespace {

// Scheduled items whose lists export their name and web address.
class KitPaneItem : public ActionObject {
    VZ_RECORD_CLASS(KitPaneItem, ActionObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    // The order must match exportHeaders(): the name first, then the address.
    QStringList exportColumns() const override { return {stringValue("name"), stringValue("url")}; }
    static QString exportSectionHeader() { return QStringLiteral("Items"); }
    static QStringList exportHeaders() { return {QStringLiteral("Name"), QStringLiteral("Web")}; }
    static SortDescriptors exportSortDescriptors() { return {SortDescriptor(QStringLiteral("name"))}; }
};

} // namespace

// paneModel() refers to the class by this string, so the two have to stay the same.
VZ_REGISTER_RECORD_CLASS("KitPaneItem", KitPaneItem)
VZ_REGISTER_EXPORT_TABLE("KitPaneItem", KitPaneItem)

namespace {

std::unique_ptr<const ManagedObjectModel> paneModel() {
    ModelBuilder b(1);
    EntityBuilder base = b.entity("ActionItem", "ActionObject");
    test::copyActionItemAttributes(base);
    // Each kind becomes an entity of its own under ActionItem, so exports can tell the lists apart
    // while their columns are the same.
    for (const char* kind : {"Account", "Income", "Transfer", "Expense", "Debt"}) {
        b.entity(kind, "KitPaneItem", "ActionItem");
    }
    b.entity("MetaData", "ManagedVedazazObject").attribute("data", AttributeType::Binary);
    return b.build();
}

// Small concrete pane: it names its entity and inherits the rest. Because Q_OBJECT appears in a
// source file, the .moc include at the end is required.
class IncomePane : public ViewController {
    Q_OBJECT

public:
    QString governedEntity() const override { return QStringLiteral("Income"); }
};

class ViewControllerTest : public ::testing::Test {
protected:
    test::FixedClock clock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 1), QTime(12, 0), QTimeZone::utc()))};
    std::unique_ptr<const ManagedObjectModel> model = paneModel();
    test::DocumentBuilder b{*model};
    QWidget window;
    QWidget* content = new QWidget(&window);
    // Declared after the document and the window it is given, so it is destroyed before them.
    IncomePane pane;

    void SetUp() override {
        pane.setDocument(&b.document());
        pane.setView(content);
        pane.setDocumentWindow(&window);
    }
};

} // namespace

TEST_F(ViewControllerTest, SavedSizeIsRestoredWhenBothSidesReach100) {
    EXPECT_EQ(pane.viewKey(), "IncomePane");
    EXPECT_EQ(pane.savedViewSize(), QSizeF(-1, -1));
    window.resize(640, 480);
    // The document window was resized, not the content view, so it is the window's size that is
    // stored.
    pane.saveViewSize();
    EXPECT_EQ(b.document().metadataValueForKeyPath({"viewSizes", "IncomePane"}), Value("{640, 480}"));
    b.save();
    // Going through save and reopen shows that the size survives in the file and not just in
    // memory.
    Document& reopened = b.reopen();

    IncomePane again;
    QWidget view;
    again.setDocument(&reopened);
    again.setView(&view);
    view.resize(300, 200);
    // This pane was given no document window, and the size goes to the view itself.
    again.loadSavedViewSize();
    EXPECT_EQ(view.size(), QSize(640, 480));

    // Both sides must be at least 100: 99 on either side leaves 300 by 200 in place, while 100 by
    // 100 is applied.
    const std::vector<std::pair<QSizeF, QSize>> cases{
        {{99, 500}, {300, 200}}, {{500, 99}, {300, 200}}, {{100, 100}, {100, 100}}};
    for (const auto& [saved, shown] : cases) {
        ValueMap sizes{{"IncomePane", Value(ViewController::sizeText(saved))}};
        reopened.setMetadataValue(Value(sizes), "viewSizes");
        view.resize(300, 200);
        again.loadSavedViewSize();
        EXPECT_EQ(view.size(), shown) << saved.width() << "x" << saved.height();
    }
}

TEST_F(ViewControllerTest, ExportWritesTheChosenListsAtomically) {
    b.add("Income", {{"name", "Café wages"}, {"order", 0}, {"nextDate", ymd(2009, 3, 5)}});
    b.add("Expense", {{"name", "Rent"}, {"order", 0}, {"nextDate", ymd(2009, 3, 5)}});
    b.add("Income", {{"name", "Old job"}, {"order", 1}, {"archived", true}});
    const QString name = QFileInfo(b.path()).completeBaseName();
    EXPECT_EQ(pane.suggestedExportName(false), name + " - Income.txt");
    EXPECT_EQ(pane.suggestedExportName(true), name + " - user entered data.txt");

    const QString path = b.pathFor("export.txt");
    // An empty result means success. With both flags false the pane writes its own list in ASCII;
    // with both true, as further down, it writes the other lists too, in UTF-8.
    EXPECT_EQ(pane.exportPanelDidEnd(true, path, false, false), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ascii = file.readAll();
    file.close();
    EXPECT_TRUE(ascii.contains("Caf? wages"));
    EXPECT_FALSE(ascii.contains("Rent"));    // this pane's list alone
    EXPECT_FALSE(ascii.contains("Old job")); // archived items are left out
    // exportText() keeps the accent; the replacement by a question mark happens on writing.
    EXPECT_EQ(ascii, pane.exportText(false).replace(QStringLiteral("é"), QStringLiteral("?")).toLatin1());

    EXPECT_EQ(pane.exportPanelDidEnd(true, path, true, true), "");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(all.contains("Café wages"));
    EXPECT_TRUE(all.contains("Rent"));
    EXPECT_LT(all.indexOf("Café wages"), all.indexOf("Rent")); // incomes before expenses

    // While lists show archived items, they are exported too.
    TransactionFilters filters(b.document());
    filters.setArchivedItemsPredicateToValue(1);
    pane.setFilters(&filters);
    EXPECT_TRUE(pane.exportText(false).contains("Old job"));

    // Cancelling writes nothing; a failed write reports its error.
    const QString other = b.pathFor("cancelled.txt");
    pane.exportPanelDidEnd(false, other, false, false);
    EXPECT_FALSE(QFile::exists(other));
    // The folder does not exist, so the file cannot be created and an error text comes back.
    EXPECT_NE(pane.exportPanelDidEnd(true, b.pathFor("missing/folder/x.txt"), false, false), "");
}

TEST_F(ViewControllerTest, ExportSheetOpensWithTheSuggestedName) {
    window.show();
    pane.exportList();
    ASSERT_NE(pane.exportPanel(), nullptr);
    // value(0) yields an empty string on an empty list, so the check then fails instead of reading
    // out of bounds.
    EXPECT_TRUE(pane.exportPanel()->selectedFiles().value(0).endsWith(" - Income.txt"));
    pane.exportPanel()->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.exportPanel(), nullptr);
}

TEST_F(ViewControllerTest, PrintPageHoldsEveryListEscaped) {
    // The name is itself markup: it must print as text and not turn the row bold.
    b.add("Income", {{"name", "<b>Pay</b>"}, {"order", 0}, {"nextDate", ymd(2009, 3, 5)}});
    const QString html = pane.printHTML();
    EXPECT_TRUE(html.startsWith("<html>"));
    EXPECT_TRUE(html.endsWith("</body></html>"));
    EXPECT_TRUE(html.contains("&lt;b&gt;Pay&lt;/b&gt;"));
    EXPECT_FALSE(html.contains("<b>Pay</b>"));
}

TEST_F(ViewControllerTest, AbstractOperationsRaiseWithTheirReasons) {
    ViewController base;
    const std::vector<std::pair<std::function<void()>, QString>> cases{
        {[&] { (void)base.governedEntity(); }, "ViewControllers do not govern entities. Please subclass"},
        {[&] { base.changeFileType(); }, "ViewControllers cannot change file type. Please subclass."},
        {[&] { base.exportGraph(); }, "ViewControllers cannot export graphs. Please subclass"},
        {[&] { base.exportReportToIcal(); },
         "ViewControllers cannot export reports to ical. Please subclass"},
        {[&] { base.exportReport(); }, "ViewControllers cannot export reports. Please subclass"},
    };
    for (const auto& [call, reason] : cases) {
        // A call that returns normally is recorded as a failure and the loop goes on to the next.
        // The reasons are compared in full, including whether they end in a full stop.
        try {
            call();
            ADD_FAILURE() << "no exception for " << reason.toStdString();
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.name(), "AbstractMethodException");
            EXPECT_EQ(e.reason(), reason);
        }
    }
}

TEST(ViewControllerUrls, OnlyWebAndMailAddressesOpen) {
    // Other schemes give an empty address. For mailto, subject and body are kept while attach and
    // cc are dropped.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"https://example.com/pay?x=1", "https://example.com/pay?x=1"},
        {"http://example.com", "http://example.com"},
        {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c"},
        {"mailto:a@b.c?subject=Hi&body=Due&cc=x@y.z", "mailto:a@b.c?subject=Hi&body=Due"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ViewController::safeUrl(text).toString(), expected) << text;
    }
}

TEST_F(ViewControllerTest, EditorActionsWorkOnTheSelectedRowAndLeavingTakesThemDown) {
    auto* item = b.addAs<RepeatDateObject>(
        "Income", {{"name", "Pay"}, {"order", 0}, {"nextDate", ymd(2009, 3, 5)}, {"repeatRule", 5}});
    b.context().processPendingChanges();
    ArrayController list(&b.context(), "Income");
    pane.setAssociatedObjectsController(&list);
    window.resize(500, 400);
    window.show();
    auto* sender = new QComboBox(&window);

    pane.popUpNextCalendarEditor(sender); // nothing selected: nothing happens
    auto& calendar = PopUpEditor::editor<CalendarDateEditor>();
    EXPECT_FALSE(calendar.poppedUp());

    list.setSelectionIndexes({0});
    // The selected row supplies the date shown, and accepting writes the new one back to the same
    // item.
    pane.popUpNextCalendarEditor(sender);
    ASSERT_TRUE(calendar.poppedUp());
    EXPECT_EQ(calendar.date(), ymd(2009, 3, 5));
    calendar.calendar()->setSelectedDate(QDate(2009, 3, 12));
    calendar.acceptValue();
    EXPECT_EQ(item->dayValue("nextDate"), ymd(2009, 3, 12));

    pane.selectRepeatRule(sender);
    auto& repeat = PopUpEditor::editor<RepeatDateEditor>();
    EXPECT_TRUE(repeat.poppedUp());
    EXPECT_EQ(repeat.repeatDateObject(), item);
    // Leaving the pane closes the editor and clears its item, so the editor does not hold on to a
    // row of a pane that is no longer active.
    EXPECT_TRUE(pane.deactivateView());
    EXPECT_FALSE(repeat.poppedUp());
    EXPECT_EQ(repeat.repeatDateObject(), nullptr);
}

TEST_F(ViewControllerTest, StandardShortcutsReachTheDocumentAndTheFindField) {
    QLineEdit* find = new QLineEdit(content);
    pane.installStandardActions(find);
    ASSERT_NE(pane.standardAction("Undo"), nullptr);
    EXPECT_EQ(pane.standardAction("Undo")->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(pane.standardAction("Print")->shortcut(), QKeySequence(QKeySequence::Print));
    ManagedObject* item = b.add("Income", {{"name", "Pay"}});
    {
        // The block ends the guard before Undo is triggered; a single Undo then takes the rename
        // back.
        UserActionGuard action(b.document().undoManager());
        item->setValueForKey("name", Value("Wages"));
    }
    pane.standardAction("Undo")->trigger();
    EXPECT_EQ(item->stringValue("name"), "Pay");
    pane.standardAction("Redo")->trigger();
    EXPECT_EQ(item->stringValue("name"), "Wages");
    window.show();
    pane.standardAction("Find")->trigger();
    // QWidget::focusWidget() gives the child that last received setFocus(), so the check does not
    // depend on the window being active.
    EXPECT_EQ(window.focusWidget(), find);
}

#include "ViewControllerTest.moc"
