/*
 * Drives a controller of records through a real table: sorting by header clicks, adding, confirmed
 * deletion, copying, archiving and row tints. A change starts at a record, processPendingChanges()
 * hands it on, the controller rearranges its list, and the model reports the difference to the
 * view as row signals. The tests therefore call processPendingChanges() after editing records
 * directly and before reading the lists. The fixture's filters object is shared by controller and
 * table, so a choice in the table's menu changes what the controller lists. Tests with random data
 * compare the controller's order with a fresh fetch sorted by the same descriptors, and a last
 * test does the outline of records and their children.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <random>

#include "KitTestSupport.h"
#include "app/TransactionFilters.h"
#include "app/ui/ArrayController.h"
#include "app/ui/RecordTableModel.h"
#include "app/ui/RecordTreeModel.h"
#include "app/ui/ViewController.h"
#include "model/ManagedVedazazObject.h"
#include "platform/Settings.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"
#include "widgets/kit/ArchiveNotifier.h"
#include "widgets/kit/TableViews.h"

using namespace vz;

namespace {

// Counts the notifications and passes them on to the base class, so the pane's normal handling
// still takes place.
class RecordingPane : public ViewController {
public:
    int added = 0;
    void addedNewObjectToController(ArrayController* controller) override {
        ++added;
        ViewController::addedNewObjectToController(controller);
    }
};

// Three incomes whose "order" values give Rent, Car, Food, which is not alphabetical, so a sort by
// name is visible. The declaration order matters: ctx refers into b, and the controller uses ctx
// and filters, so these come first and are destroyed last. The table is declared last and goes
// before the model and controller it shows.
class ListControllerTest : public ::testing::Test {
protected:
    test::DocumentBuilder b;
    Context& ctx = b.context();
    TransactionFilters filters{b.document()};

    void SetUp() override {
        add("Rent", 0);
        add("Car", 1);
        add("Food", 2);
        ctx.processPendingChanges();
        controller = std::make_unique<ArrayController>(&ctx, "Income");
        // The list follows the archive filter from here on: a record that is archived drops out
        // while the filter hides archived items, and returns when the filter is switched.
        controller->followFilter(&filters, "archivedItemsPredicate");
        model = std::make_unique<RecordTableModel>(
            controller.get(), std::vector<RecordColumn>{{"name", "Name", {}, true, {}},
                                                        {"order", "Order", {}, false, {}},
                                                        {"endDate", "Ends", {}, false, {}}});
        // The same filters object that the controller follows, which is how the table's menu can
        // switch the list.
        table.setArchiveFilters(&filters);
        model->attachView(&table);
        table.resize(400, 300);
        table.show();
    }
    // Leaves the new record pending; the caller runs processPendingChanges() when the lists are to
    // show it.
    ManagedObject* add(const char* name, int order) {
        return b.add("Income", {{"name", name}, {"order", order}});
    }
    // Reads the controller's arranged list, not the table, so the model's rows are checked
    // separately where they matter.
    QStringList names() const {
        QStringList list;
        for (ManagedObject* r : controller->arrangedObjects())
            list << r->stringValue("name");
        return list;
    }
    // Clicks the middle of a column header, in coordinates of the header's viewport, where a
    // scroll area receives its mouse events. A section that starts at 100 and is 80 wide is
    // clicked at x = 140. The section is a logical index, so it names the same column after
    // columns have been moved.
    void clickHeader(int section) {
        QHeaderView* header = table.horizontalHeader();
        const QPoint centre(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }
    void selectRows(const QList<int>& rows) {
        table.clearSelection();
        for (int row : rows) {
            // Select without Clear adds to what is selected, so separate rows such as 0, 1 and 3
            // stay selected together; Rows widens each cell to its whole row.
            table.selectionModel()->select(model->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Answers the confirmation sheet that is up with the button of that title.
    void answerSheet(const QString& button) {
        QMessageBox* sheet = controller->deletionSheet();
        // Leaves this helper only, not the calling test; the failure is still recorded.
        ASSERT_NE(sheet, nullptr);
        for (QAbstractButton* b2 : sheet->buttons()) {
            if (b2->text() == button) {
                QTest::mouseClick(b2, Qt::LeftButton);
                // Returns at once, because the click may close the sheet and the loop must not go
                // on to its other buttons.
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    std::unique_ptr<ArrayController> controller;
    std::unique_ptr<RecordTableModel> model;
    ColoredTableView table;
};

} // namespace

TEST_F(ListControllerTest, HeaderClicksSortAscendingDescendingThenDefault) {
    struct Step {
        int section;
        const char* sorts;
        QStringList names;
    };
    // One column cycles through ascending, descending and the default. Sorting by name keeps
    // "order" behind it to settle ties. The last two steps start from the default, which is
    // already "order" ascending, so the first click on that column turns it to descending and the
    // next one back.
    const std::vector<Step> steps{
        {0, "name ASC, order ASC", {"Car", "Food", "Rent"}},
        {0, "name DESC, order ASC", {"Rent", "Food", "Car"}},
        {0, "order ASC", {"Rent", "Car", "Food"}},
        {1, "order DESC", {"Food", "Car", "Rent"}},
        {1, "order ASC", {"Rent", "Car", "Food"}},
    };
    EXPECT_EQ(names(), (QStringList{"Rent", "Car", "Food"}));
    for (const Step& step : steps) {
        clickHeader(step.section);
        EXPECT_EQ(SortDescriptor::formatText(controller->sortDescriptors()), step.sorts);
        EXPECT_EQ(names(), step.names) << step.sorts;
        EXPECT_EQ(model->index(0, 0).data().toString(), step.names.front());
    }
    // The steps ended on "order" ascending, so this click starts a new cycle on the name column
    // and the arrow has to move there.
    clickHeader(0);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(ListControllerTest, AddingSelectsTheNewRowAndTellsThePane) {
    RecordingPane pane;
    pane.setAssociatedObjectsController(controller.get());
    ManagedObject* added = controller->add();
    ASSERT_NE(added, nullptr);
    // The values 0 to 2 are taken; with 3 the new record sorts last, which is why the row checks
    // below expect index 3.
    EXPECT_EQ(added->intValue("order"), 3);
    EXPECT_EQ(controller->indexOf(added), 3);
    EXPECT_EQ(controller->selectedObjects(), std::vector<ManagedObject*>{added});
    EXPECT_EQ(table.selectionModel()->selectedRows().value(0).row(), 3);
    EXPECT_EQ(pane.added, 0); // on the next pass of the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.added, 1);
    // A single undo takes back the whole addition.
    ctx.undoManager()->undo();
    ctx.processPendingChanges();
    EXPECT_EQ(controller->count(), 3);
}

TEST_F(ListControllerTest, ConfirmedDeletionOfTheChosenRowsIsOneUndoStep) {
    add("Phone", 3);
    ctx.processPendingChanges();
    // The rows are Rent, Car, Food and Phone, so Food is the one left out.
    selectRows({0, 1, 3});
    QTest::keyClick(&table, Qt::Key_Delete);
    // Nothing before the answer; "Cancel" changes nothing.
    ASSERT_NE(controller->deletionSheet(), nullptr);
    EXPECT_EQ(controller->deletionSheet()->windowTitle(), "Confirm Deletion");
    EXPECT_EQ(controller->deletionSheet()->text(), ArrayController::deletionMessage(true));
    EXPECT_TRUE(controller->deletionSheet()->text().contains("Choose archive instead"));
    answerSheet("Cancel");
    EXPECT_EQ(controller->count(), 4);

    controller->removeObjectsAtArrangedObjectIndexes({0, 1, 3});
    // A rearrangement while the sheet is up does not change what is deleted.
    controller->sortByColumnKey("name");
    ArchiveNotifier::shared().post();
    answerSheet("Delete");
    EXPECT_EQ(names(), QStringList{"Food"});
    EXPECT_EQ(model->rowCount(), 1);

    // One undo brings back all three records. They appear by name because undoing does not touch
    // the sort chosen meanwhile.
    ctx.undoManager()->undo();
    ctx.processPendingChanges();
    EXPECT_EQ(names(), (QStringList{"Car", "Food", "Phone", "Rent"}));
    EXPECT_EQ(model->rowCount(), 4);
}

TEST_F(ListControllerTest, AnEmptyDeletionRequestAsksNothing) {
    controller->removeObjectsAtArrangedObjectIndexes({});
    EXPECT_EQ(controller->deletionSheet(), nullptr);
    auto* transaction = b.add("Transaction");
    ctx.processPendingChanges();
    ArrayController transactions(&ctx, "Transaction");
    transactions.removeObjectsAtArrangedObjectIndexes({0});
    ASSERT_NE(transactions.deletionSheet(), nullptr);
    // The advice to archive instead, present for incomes, is left out for transactions.
    EXPECT_FALSE(transactions.deletionSheet()->text().contains("archive"))
        << transaction->entityName().toStdString();
    // Closes the sheet while its controller, a local of this test, still exists.
    transactions.deletionSheet()->reject();
}

TEST_F(ListControllerTest, OneEditRefreshesOnlyItsRow) {
    // The spies are made after the model has been filled, so the initial load is not counted.
    // Their counts run on through the whole test, and each kind of change is expected once.
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(model.get(), &QAbstractItemModel::rowsRemoved);

    ManagedObject* car = controller->objectAt(1);
    // The list is sorted by "order", so a new name leaves the record in row 1: one dataChanged,
    // with first and last row both 1.
    car->setValueForKey("name", Value("Cart"));
    ctx.processPendingChanges();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changes.at(0).at(1).toModelIndex().row(), 1);

    // Rent has 0 and Food 2, so 9 takes the record from row 1 to row 2, reported as a move and not
    // as a removal and an insertion.
    car->setValueForKey("order", Value(9)); // moves to the end
    ctx.processPendingChanges();
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(names(), (QStringList{"Rent", "Food", "Cart"}));

    // An order of 1 falls between Rent with 0 and Food with 2, so the row is inserted in the
    // middle.
    add("Bus", 1);
    ctx.processPendingChanges();
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(names(), (QStringList{"Rent", "Bus", "Food", "Cart"}));

    controller->objectAt(0)->setValueForKey("archived", Value(true)); // leaves the unarchived list
    ctx.processPendingChanges();
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(names(), (QStringList{"Bus", "Food", "Cart"}));
    // A reset would cost a view its selection and its current item, so none of the four edits may
    // cause one.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model->index(2, 0).data().toString(), "Cart");
}

TEST_F(ListControllerTest, CopyPutsTheSelectedRowsOnTheClipboardAsTabText) {
    // A tab or line break inside a value would split it into extra cells or rows when pasted, so
    // the copy is expected to hold a space in place of each.
    controller->objectAt(2)->setValueForKey("name", Value("Food\tand\ndrink"));
    ctx.processPendingChanges();
    selectRows({0, 1, 2});
    // Emptied first, so that text left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(&table, Qt::Key_C, Qt::ControlModifier);
    // The "Ends" values are empty, so the record lines finish with a tab. Line breaks stand
    // between lines, with none after the last.
    EXPECT_EQ(QApplication::clipboard()->text(), "Name\tOrder\tEnds\n"
                                                 "Rent\t0\t\n"
                                                 "Car\t1\t\n"
                                                 "Food and drink\t2\t");
    // Columns in their on-screen order; no selection gives the header line alone.
    table.horizontalHeader()->moveSection(1, 0);
    table.clearSelection();
    EXPECT_EQ(table.copyText(), "Order\tName\tEnds");
    CopyableTableView bare;
    bare.copy(); // no model: nothing happens
}

TEST_F(ListControllerTest, ArchiveMenuOffersTheRightItems) {
    // Below the last row: the filter item alone.
    std::unique_ptr<QMenu> below(table.contextMenuAt(QPoint(10, table.viewport()->height() - 2)));
    ASSERT_NE(below, nullptr);
    ASSERT_EQ(below->actions().size(), 1);
    EXPECT_EQ(below->actions()[0]->text(), "Show archived and unarchived items");

    ManagedObject* car = controller->objectAt(1);
    car->setValueForKey("archived", Value(true));
    ctx.processPendingChanges();
    EXPECT_EQ(controller->indexOf(car), -1);
    below->actions()[0]->trigger(); // the lists show archived items again
    // The row is looked up again because the record had left the list and its old row number
    // cannot be relied on.
    const int row = controller->indexOf(car);
    ASSERT_GE(row, 0);
    std::unique_ptr<QMenu> menu(table.contextMenuAt(table.visualRect(model->index(row, 0)).center()));
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? "-" : a->text());
    // The positions matter below: 0 is unarchive, 2 is automatic archiving and 4 is the filter,
    // with separators at 1 and 3. The filter text has turned round since the first menu, because
    // archived items are now shown.
    EXPECT_EQ(titles,
              (QStringList{"Unarchive Car", "-", "Automatically archive this item if it becomes inactive",
                           "-", "Show only unarchived items"}));
    // The test selected nothing itself; asking for the menu selected the record under the pointer.
    EXPECT_EQ(controller->selectedObjects(), std::vector<ManagedObject*>{car});

    menu->actions()[0]->trigger();
    EXPECT_FALSE(car->boolValue("archived"));
    menu->actions()[2]->trigger();
    EXPECT_TRUE(car->boolValue("autoArchive"));
    menu->actions()[4]->trigger();
    // The filter choice is stored in the document's metadata; 0 stands for showing unarchived
    // items only.
    EXPECT_EQ(b.document().metadataValueForKey("archivedItemsFilter"), Value(0));

    // A transaction has no archive items, and without filters there is no filter item either, so
    // the result is null and not an empty menu.
    std::unique_ptr<QMenu> none(ArchiveMenuSupport().archiveMenuFor(b.add("Transaction"), nullptr));
    EXPECT_EQ(none, nullptr);
}

TEST_F(ListControllerTest, SelectionValuesForThePanesControls) {
    // The two selection values are not opposites. The "more than one" value is true for an empty
    // selection and, further down, for a single selected row as well, so it must not be derived by
    // negating the "exactly one" value.
    EXPECT_TRUE(controller->hasMoreThanOneUnarchivedSelectedItem()); // empty selection
    EXPECT_FALSE(controller->hasExactlyOneUnarchivedSelectedItem());
    controller->setSelectionIndexes({0});
    EXPECT_TRUE(controller->hasExactlyOneUnarchivedSelectedItem());
    EXPECT_TRUE(controller->hasMoreThanOneUnarchivedItem());
    EXPECT_TRUE(controller->hasMoreThanOneUnarchivedSelectedItem());
    // A selection set on the controller reaches the table too.
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);
}

TEST_F(ListControllerTest, ArchivedRowsAreTintedAndTheHeaderHasTheGradient) {
    // Shows archived items as well; otherwise the record would leave the list on being archived
    // and there would be no tinted row to look at.
    filters.setArchivedItemsPredicateToValue(1);
    ManagedObject* car = controller->objectAt(1);
    car->setValueForKey("archived", Value(true));
    ctx.processPendingChanges();
    auto* object = dynamic_cast<ManagedVedazazObject*>(car);
    ASSERT_NE(object, nullptr);
    const std::optional<QColor> colour = object->rowColorAtIndex(1, false);
    ASSERT_TRUE(colour.has_value());
    // Fixed widths make the sample positions predictable: x = 100 lies in the first column, to the
    // right of its short names, and x = 149 is that column's last pixel.
    table.setColumnWidth(0, 150);
    table.setColumnWidth(1, 80);
    // Selected rows are drawn without the tint, so nothing may be selected for the first picture.
    table.clearSelection();
    table.show();
    const QImage image = table.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QStringLiteral(VEDAZAZ_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    image.save(dir + QStringLiteral("/kit-colored-table.png"));

    // The picture covers the whole table, header included, while row positions count from the
    // viewport, so its origin has to be added.
    const QPoint origin = table.viewport()->mapTo(&table, QPoint(0, 0));
    const int rowTop = origin.y() + table.rowViewportPosition(1);
    const QRgb tinted = image.pixel(origin.x() + 100, rowTop + 5);
    const QColor expected = tintLineColor(*colour, 5);
    EXPECT_NEAR(qRed(tinted), expected.red(), 3);
    EXPECT_NEAR(qGreen(tinted), expected.green(), 3);
    EXPECT_NEAR(qBlue(tinted), expected.blue(), 3);
    // An untinted row shows the pale blue-gray background.
    const QRgb plain = image.pixel(origin.x() + 100, origin.y() + table.rowViewportPosition(0) + 5);
    EXPECT_EQ(QColor(plain), QColor(220, 228, 235));

    // Header: the sixteen rows from 233 down to 102; a divider right of every section but the last.
    QHeaderView* header = table.horizontalHeader();
    const QPoint h0 = header->mapTo(&table, QPoint(0, 0));
    EXPECT_EQ(qGray(image.pixel(h0.x() + 20, h0.y())), 233);
    EXPECT_EQ(qGray(image.pixel(h0.x() + 20, h0.y() + 15)), 102);
    // The first section covers x = 0 to 149, so its divider is at 149. The right end of the
    // header, checked next, must not be black.
    EXPECT_EQ(qGray(image.pixel(h0.x() + 149, h0.y() + 8)), 0);
    EXPECT_NE(qGray(image.pixel(h0.x() + header->width() - 1, h0.y() + 8)), 0);

    // A selected row is not tinted.
    table.selectRow(1);
    const QImage selected = table.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(selected.pixel(origin.x() + 100, rowTop + 5), tinted);
}

// Checks the controller's own arrangement against sortedRecords() on a fresh fetch, record by
// record, so ties have to come out in the same order too.
TEST(ListControllerOrder, AgreesWithTheStoresSortThroughEveryHeaderClick) {
    test::DocumentBuilder b;
    // A fixed seed gives the same data on each run. Taking remainders keeps that true across
    // standard libraries, which may differ in their distribution classes.
    std::mt19937 random(7);
    // Names that differ in case only, an empty one and one outside ASCII are where two comparison
    // routines are most likely to disagree.
    const QStringList names{"Rent", "rent", "Car", "", "Food", "Äpfel", "Zoo"};
    for (int i = 0; i < 300; ++i) {
        ManagedObject* t = b.add("Transaction");
        // Some records get no name, and below some get no order, so unset values are sorted as
        // well. With 300 records sharing 40 orders, 30 dates and 50 amounts, ties are certain.
        if (random() % 5 != 0)
            t->setValueForKey("name", Value(names[static_cast<qsizetype>(random() % names.size())]));
        if (random() % 7 != 0) t->setValueForKey("order", Value(static_cast<int>(random() % 40)));
        t->setValueForKey("date",
                          Value(test::ymd(2009, 1, 1).addingDays(static_cast<long long>(random() % 30))));
        // The exponent -1 gives tenths: a mantissa of 37 is 3.7, and the range is 0.0 to 4.9.
        t->setValueForKey("amount",
                          Value(Decimal::fromMantissaExponent(static_cast<long long>(random() % 50), -1)));
    }
    b.context().processPendingChanges();
    ArrayController list(&b.context(), "Transaction");
    const auto expectStoreOrder = [&](const char* step) {
        const std::vector<ManagedObject*> expected =
            sortedRecords(b.context().fetch("Transaction"), list.sortDescriptors());
        EXPECT_TRUE(list.arrangedObjects() == expected)
            << step << " " << SortDescriptor::formatText(list.sortDescriptors()).toStdString();
    };
    expectStoreOrder("default");
    // Repeated keys walk through the cycle of one column, and a change of key breaks it off:
    // "name" is left after its second click, "amount" goes through three.
    for (const char* key :
         {"name", "name", "date", "amount", "amount", "amount", "order", "order", "name", "date"}) {
        list.sortByColumnKey(key);
        expectStoreOrder(key);
    }
    list.removeSort();
    expectStoreOrder("no sort");
}

TEST_F(ListControllerTest, AnAutosavedColumnLayoutComesBack) {
    const QString key = QStringLiteral("TableColumns KitTestIncomes");
    // Clears what an earlier, interrupted run may have stored. The key must match the one the
    // table derives from its autosave name.
    Settings::shared().removeValue(key);
    table.setAutosaveName("KitTestIncomes");
    // Set after the autosave name, so that the change is stored under it.
    table.setColumnWidth(0, 211);
    ColoredTableView again;
    RecordTableModel second(controller.get(), model->columns());
    // The second table has its model, and with it its columns, before it gets the name, since
    // setting the name is what restores the width.
    second.attachView(&again);
    again.setAutosaveName("KitTestIncomes");
    EXPECT_EQ(again.columnWidth(0), 211);
    Settings::shared().removeValue(key);
}

TEST(ListControllerOrder, RandomEditsKeepTheOrderAndAValidModel) {
    test::DocumentBuilder b;
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i)
        b.add("Income", {{"name", QString::number(i)}, {"order", static_cast<int>(random() % 20)}});
    b.context().processPendingChanges();
    ArrayController list(&b.context(), "Income");
    RecordTableModel model(&list, {{"name", "Name", {}, false, {}}, {"order", "Order", {}, false, {}}});
    // Checks the model's consistency whenever it signals a change, and aborts at the first
    // violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int step = 0; step < 300; ++step) {
        // Of ten kinds, 0 to 5 change an order, 6 and 7 add, 8 and 9 delete. On an empty list the
        // kinds below 6 fall through to adding, so the list fills again, and a deletion does
        // nothing.
        const int kind = static_cast<int>(random() % 10);
        if (kind < 6 && list.count() > 0) {
            list.objectAt(static_cast<int>(random() % static_cast<unsigned>(list.count())))
                ->setValueForKey("order", Value(static_cast<int>(random() % 20)));
        } else if (kind < 8) {
            b.add("Income",
                  {{"name", QString::number(100 + step)}, {"order", static_cast<int>(random() % 20)}});
        } else if (list.count() > 0) {
            b.context().deleteObject(
                list.objectAt(static_cast<int>(random() % static_cast<unsigned>(list.count()))));
        }
        // Run after each step, so that a failure belongs to a single edit, named by the step
        // number.
        b.context().processPendingChanges();
        const std::vector<ManagedObject*> expected =
            sortedRecords(b.context().fetch("Income"), list.sortDescriptors());
        ASSERT_TRUE(list.arrangedObjects() == expected) << "step " << step;
        ASSERT_EQ(model.rowCount(), list.count());
    }
}

TEST(RecordTreeModel, OutlineOfRecordsAndTheirChildren) {
    test::DocumentBuilder b;
    ManagedObject* pay = b.add("Income", {{"name", "Pay"}, {"order", 0}});
    ManagedObject* bonus = b.add("Income", {{"name", "Bonus"}, {"order", 1}});
    for (int i = 0; i < 3; ++i) {
        // The orders run against the order of creation: "Pay 0" gets 3, "Pay 1" gets 2 and "Pay 2"
        // gets 1. A tree that listed children as created would fail.
        ManagedObject* t = b.add("Transaction", {{"name", QString("Pay %1").arg(i)}, {"order", 3 - i}});
        // Setting the creator also fills the other side, "createdTransactions", from which the
        // tree takes its children.
        t->setToOne("creator", pay);
    }
    b.context().processPendingChanges();
    ArrayController list(&b.context(), "Income");
    RecordTreeModel model(&list, {{"name", "Name", {}, false, {}}}, "createdTransactions");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ColoredOutlineView outline;
    outline.setModel(&model);
    outline.expandAll();
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex payIndex = model.index(0, 0);
    ASSERT_EQ(model.rowCount(payIndex), 3);
    EXPECT_EQ(model.index(0, 0, payIndex).data().toString(), "Pay 2"); // children in "order"
    EXPECT_EQ(model.parent(model.index(2, 0, payIndex)), payIndex);

    // This is "Pay 2", the first child. Under its new creator the counts go from 3 and 0 to 2 and
    // 1.
    ManagedObject* moved = model.recordAt(model.index(0, 0, payIndex));
    moved->setToOne("creator", bonus);
    b.context().processPendingChanges();
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);
    // Indexes are fetched anew after a change, because a plain QModelIndex is not meant to be kept
    // while the model changes.
    model.recordAt(model.index(0, 0, model.index(0, 0)))->setValueForKey("name", Value("Renamed"));
    b.context().processPendingChanges();
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data().toString(), "Renamed");
    b.context().deleteObject(pay);
    b.context().processPendingChanges();
    // With the first record deleted, the other moves up to row 0.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toString(), "Bonus");
}
