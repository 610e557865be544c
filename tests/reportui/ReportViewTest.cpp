// The report table: columns from their definition laid out from the document's metadata
// (defaults, stored order, stored widths, the column menu), the colour bands of rows as they
// are painted, and a screenshot of a table with rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include "ReportUiTestSupport.h"
#include "app/Document.h"
#include "app/ui/report/ReportView.h"
#include "engine/PayoffPlans.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"
#include "widgets/kit/TableViews.h"

using namespace vz;
using namespace vz::test;

namespace {

// Columns A to E; A, B and D shown by default, C hidden, E without a default.
const QByteArray kFiveColumns = R"([
    {"identifier": "A", "title": "Alpha", "value": "event", "visible": 1},
    {"identifier": "B", "title": "Beta", "formatter": "NSNumberFormatter", "value": "amount", "visible": 1},
    {"identifier": "C", "title": "Gamma", "value": "account", "visible": 0},
    {"identifier": "D", "title": "Delta", "formatter": "NSDateFormatter", "value": "date", "visible": 1},
    {"identifier": "E", "title": "Epsilon", "value": "originalEvent"}
])";

// Builds a column order in the form the metadata stores it, for writing one or comparing with one.
ValueList identifiers(std::initializer_list<const char*> names) {
    ValueList list;
    for (const char* name : names)
        list.emplace_back(QString::fromLatin1(name));
    return list;
}

class ReportViewTest : public ::testing::Test {
protected:
    // Declared before the view, so the view is destroyed while its document still exists.
    DocumentBuilder b;
    // Held by pointer so that a test can drop the view early, as the reopening test does.
    std::unique_ptr<ReportView> view = std::make_unique<ReportView>();

    // The table is shown without columns. Each test calls buildColumns itself, by which time the
    // viewport has its real size.
    void SetUp() override { show(*view, b.document()); }
    // A failed ASSERT leaves only this helper, not the calling test. It is static so that a test
    // can also show a second table.
    static void show(ReportView& table, Document& document) {
        table.setDocument(&document);
        table.resize(640, 300);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    int width(const char* identifier) const { return width(*view, identifier); }
    // The index in allTableColumns is the header's logical index, which stays the same when
    // sections are moved. A hidden column gives 0 and an unknown identifier gives -1.
    static int width(const ReportView& table, const char* identifier) {
        const auto& columns = table.allTableColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].identifier == QLatin1String(identifier))
                return table.horizontalHeader()->sectionSize(static_cast<int>(i));
        }
        return -1;
    }
    Value metadata(const char* key) { return b.document().metadataValueForKey(QString::fromLatin1(key)); }
};

TEST_F(ReportViewTest, ANewDocumentShowsTheDefaultColumnsInEqualWidths) {
    view->buildColumns(kFiveColumns);
    EXPECT_EQ(view->visibleColumnIdentifiers(), (QStringList{"A", "B", "D"}));
    // Building the columns writes a visibility for each of them into the document. E, whose
    // definition names none, is stored as 0.
    EXPECT_EQ(
        metadata("visibleReportColumns"),
        Value(ValueMap{{"A", Value(1)}, {"B", Value(1)}, {"C", Value(0)}, {"D", Value(1)}, {"E", Value(0)}}));
    // Each of the three shown columns gets a third of the viewport less 2.9, with the fraction cut
    // off. A viewport 630 wide would give 210 - 2.9 = 207.1, so 207.
    const int share = static_cast<int>(view->viewport()->width() / 3.0 - 2.9);
    for (const char* id : {"A", "B", "D"})
        EXPECT_EQ(width(id), share) << id;
    EXPECT_FALSE(view->resizesLastColumnOnly());
    // The defaults keep apart what the stored map does not: C is hidden by definition, whereas E
    // has no default at all.
    EXPECT_EQ(view->defaultColumns().at("C-Visibility"), Value(0));
    EXPECT_TRUE(view->defaultColumns().at("E-Visibility").isNull());

    // A wider table shares the change equally, and nothing is stored for it.
    view->resize(view->width() + 90, view->height());
    // Lets the layout that follows the resize finish before the widths are read.
    QCoreApplication::processEvents();
    // The 90 extra pixels split over three columns make 30 each.
    for (const char* id : {"A", "B", "D"})
        EXPECT_EQ(width(id), share + 30) << id;
    // Widths and order are stored only after a change by the user, so a document that was merely
    // looked at keeps following the window size.
    EXPECT_TRUE(metadata("reportColumnWidths").isNull());
    EXPECT_TRUE(metadata("reportColumnOrder").isNull());
}

TEST(ReportViewSetUpTest, ColumnsBuiltBeforeTheTableIsShownFitItOnceShown) {
    DocumentBuilder b;
    ReportView view;
    view.setDocument(&b.document());
    // Here the columns are built first and the size comes later, the reverse of the fixture. The
    // widths have to be worked out again once the table has its real viewport.
    view.buildColumns(kFiveColumns);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const double share = view.viewport()->width() / 3.0 - 2.9;
    // Logical columns 0, 1 and 3 are A, B and D; C and E are hidden. The tolerance of 1.5 allows
    // for rounding to whole pixels.
    for (int column : {0, 1, 3})
        EXPECT_NEAR(view.horizontalHeader()->sectionSize(column), share, 1.5) << column;
    EXPECT_TRUE(b.document().metadataValueForKey("reportColumnWidths").isNull());
}

TEST_F(ReportViewTest, TheCornerButtonAndTheHeaderOpenTheColumnMenu) {
    view->buildColumns(kFiveColumns);
    ReportCornerView* corner = view->cornerView();
    EXPECT_EQ(corner->geometry().right(), view->horizontalHeader()->geometry().right());
    EXPECT_EQ(corner->toolTip(), "change sort columns");
    // The key goes to the corner widget itself, so this covers reaching the menu without a mouse.
    corner->setFocus();
    QTest::keyClick(corner, Qt::Key_Space);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(titlesOf(popup).first(), "*    Alpha");
    popup->close();
    // Lets anything left pending by the close run before the header opens its own menu.
    QCoreApplication::processEvents();

    // Emitting the signal stands in for a right click and checks that the view is connected to it.
    Q_EMIT view->horizontalHeader()->customContextMenuRequested(QPoint(5, 5));
    popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(titlesOf(popup).last(), "Include default columns");
    popup->close();
}

TEST_F(ReportViewTest, TheResourceDefinesTitledColumnsWithADefaultSet) {
    // Without an argument the columns come from the built-in definition instead of a test string.
    view->buildColumns();
    ASSERT_GE(view->allTableColumns().size(), 10U);
    for (const ReportColumn& column : view->allTableColumns()) {
        EXPECT_FALSE(column.title.isEmpty()) << column.identifier.toStdString();
        // In the built-in definition a column is named after the row value it shows, and that name
        // must be one ReportRow knows. The five test columns are freer: A shows "event".
        EXPECT_EQ(column.valueKey, column.identifier);
        EXPECT_TRUE(ReportRow::keys().contains(column.identifier)) << column.identifier.toStdString();
    }
    const QStringList shown = view->visibleColumnIdentifiers();
    EXPECT_EQ(shown.mid(0, 2), (QStringList{"date", "event"}));
    EXPECT_TRUE(shown.contains("totalInterestToDate"));
}

TEST_F(ReportViewTest, StoredOrdersPlaceTheirColumnsAroundTheOthers) {
    // Shown columns that the stored order does not list keep their own sequence. With C, A stored,
    // A has to follow C and ends up last, while B, D and E stay in order. A repeated C or the
    // unknown Z makes no difference, a complete order is taken as it is, and an empty one gives
    // the order of the definition.
    const struct {
        ValueList stored;
        QStringList laidOut;
    } cases[] = {
        {identifiers({"C", "A"}), {"B", "C", "D", "E", "A"}},
        {identifiers({"C", "C", "A"}), {"B", "C", "D", "E", "A"}},
        {identifiers({"Z", "E", "B"}), {"A", "C", "D", "E", "B"}},
        {identifiers({"E", "D", "C", "B", "A"}), {"E", "D", "C", "B", "A"}},
        {{}, {"A", "B", "C", "D", "E"}},
    };
    // All five are made visible before the columns are built, so that the visible identifiers show
    // the complete order. Stored visibility wins over the defaults, which would hide C and E.
    b.document().setMetadataValue(
        Value(ValueMap{{"A", Value(1)}, {"B", Value(1)}, {"C", Value(1)}, {"D", Value(1)}, {"E", Value(1)}}),
        "visibleReportColumns");
    view->buildColumns(kFiveColumns);
    for (const auto& c : cases) {
        // The cases share one view, so each result must depend on the stored order alone. The last
        // case has to return to A to E although the one before it reversed them.
        b.document().setMetadataValue(Value(c.stored), "reportColumnOrder");
        view->redisplayColumns();
        EXPECT_EQ(view->visibleColumnIdentifiers(), c.laidOut) << Value(c.stored).debugText().toStdString();
    }
}

TEST_F(ReportViewTest, TheColumnMenuSwitchesColumnsAndStoresTheOrder) {
    view->buildColumns(kFiveColumns);
    std::unique_ptr<QMenu> menu(view->columnMenu());
    // The three spaces before a name belong to the action's text; only the "* " is added by
    // titlesOf.
    EXPECT_EQ(titlesOf(menu.get()),
              (QStringList{"*    Alpha", "*    Beta", "   Gamma", "*    Delta", "   Epsilon", "-",
                           "Include all", "Include none", "Include default columns"}));
    // The lookup compares the whole text, so the leading spaces are part of the title.
    actionTitled(menu.get(), "   Gamma")->trigger();
    EXPECT_EQ(view->visibleColumnIdentifiers(), (QStringList{"A", "B", "C", "D"}));
    // The stored order lists the shown columns only, so E is missing from it.
    EXPECT_EQ(metadata("reportColumnOrder"), Value(identifiers({"A", "B", "C", "D"})));

    menu.reset(view->columnMenu());
    actionTitled(menu.get(), "Include none")->trigger();
    // A table with no columns at all is allowed, and the menu must still be able to bring them
    // back.
    EXPECT_TRUE(view->visibleColumnIdentifiers().isEmpty());
    menu.reset(view->columnMenu());
    actionTitled(menu.get(), "Include all")->trigger();
    EXPECT_EQ(view->visibleColumnIdentifiers().size(), 5);
    menu.reset(view->columnMenu());
    actionTitled(menu.get(), "Include default columns")->trigger();
    EXPECT_EQ(view->visibleColumnIdentifiers(), (QStringList{"A", "B", "D"}));
    // The default set writes 0 for E, as it did for the new document, since its definition gives
    // no visibility.
    EXPECT_EQ(metadata("visibleReportColumns").toMap().at("E"), Value(0));
}

TEST_F(ReportViewTest, AColumnTheUserResizesStoresEveryWidthAndComesBackAfterReopening) {
    view->buildColumns(kFiveColumns);
    view->horizontalHeader()->resizeSection(0, 150); // as the user's drag does
    // From the first manual resize on the columns keep their widths, and only the last one takes
    // up a change of the table's width.
    EXPECT_TRUE(view->resizesLastColumnOnly());
    const ValueMap widths = metadata("reportColumnWidths").toMap();
    EXPECT_EQ(widths.size(), 3U); // the shown columns only
    EXPECT_EQ(widths.at("A"), Value(150.0));
    // Columns the user did not touch are stored at the width they have on screen.
    EXPECT_EQ(widths.at("B").toDouble(), width("B"));

    // A column shown later keeps its own width (never shown: the header's default).
    view->toggleColumn(2);
    EXPECT_EQ(width("C"), view->horizontalHeader()->defaultSectionSize());
    EXPECT_EQ(metadata("reportColumnWidths").toMap().at("A"), Value(150.0));
    // moveSection takes visual positions. C is shown by now, so the sequence is A, B, C, D and D
    // stands at 3.
    view->horizontalHeader()->moveSection(3, 0); // the user drags D to the left end
    EXPECT_EQ(metadata("reportColumnOrder"), Value(identifiers({"D", "A", "B", "C"})));

    b.save();
    Document& reopened = b.reopen();
    // The rest is checked on a new view, so the layout can only come from what was saved with the
    // document.
    view.reset();
    ReportView again;
    show(again, reopened);
    again.buildColumns(kFiveColumns);
    EXPECT_EQ(again.visibleColumnIdentifiers(), (QStringList{"D", "A", "B", "C"}));
    EXPECT_EQ(width(again, "A"), 150);
    // The stored widths also bring back the resizing mode, so the columns are not shared out
    // equally again.
    EXPECT_TRUE(again.resizesLastColumnOnly());
    // New rows keep the layout.
    again.rowModel()->setRows(ReportRows(3));
    EXPECT_EQ(again.visibleColumnIdentifiers(), (QStringList{"D", "A", "B", "C"}));
    EXPECT_EQ(width(again, "A"), 150);
}

TEST(ReportRowBandTest, BandsByRowKindAndColourCoding) {
    const QColor debtColour = plans::colorOfReport(3);
    // The debt colour is set on every row, debts or not, so a colour alone must not produce a
    // band. A null share leaves percentOutstanding unset.
    const auto row = [&](bool paidOff, bool outOfMoney, bool debt, const char* outstanding) {
        ReportRow r;
        if (paidOff) r.paidOff = true;
        if (outOfMoney) r.outOfMoney = true;
        r.isDebt = debt;
        r.editDetails().debt_color = debtColour;
        if (outstanding != nullptr) r.editDetails().percentOutstanding = dec(outstanding);
        return r;
    };
    // Without coding, paid off gives a full blue band and comes before out of money, which gives a
    // full red one. With coding, out of money comes first, and then a debt gets its own colour
    // over its outstanding share. That share is held between 0 and 1, so 1.7 fills the row and
    // -0.2 leaves nothing. Other rows have no band.
    const struct {
        const char* name;
        ReportRow row;
        bool coded;
        std::optional<ReportRowBand> band;
    } cases[] = {
        {"paid off", row(true, false, true, "0"), false, ReportRowBand{Qt::blue, 1.0}},
        {"paid off beats out of money", row(true, true, false, nullptr), false, ReportRowBand{Qt::blue, 1.0}},
        {"out of money", row(false, true, false, nullptr), false, ReportRowBand{Qt::red, 1.0}},
        {"coded out of money", row(true, true, true, "0.5"), true, ReportRowBand{Qt::red, 1.0}},
        {"debt share", row(false, false, true, "0.25"), true, ReportRowBand{debtColour, 0.25}},
        {"coded paid off has no width", row(true, false, true, "0"), true, ReportRowBand{debtColour, 0.0}},
        {"a debt that grew", row(false, false, true, "1.7"), true, ReportRowBand{debtColour, 1.0}},
        {"a debt below zero", row(false, false, true, "-0.2"), true, ReportRowBand{debtColour, 0.0}},
        {"debt without coding", row(false, false, true, "0.5"), false, std::nullopt},
        {"coded non-debt", row(false, false, false, "0.5"), true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportRowBand(c.row, c.coded), c.band) << c.name;
}

TEST(ReportRowBandTest, TextCloseToItsBandOrOnASelectedRowTurnsBlack) {
    const ReportRowBand red{Qt::red, 1.0};
    const QColor darkRed(240, 10, 10);
    const QColor green(0, 160, 0);
    // (240, 10, 10) is only 15, 10 and 10 away from the band's (255, 0, 0) and would be hard to
    // read, while the green stands out and is kept.
    EXPECT_EQ(reportCellTextColor(darkRed, red, false), QColor(Qt::black));
    EXPECT_EQ(reportCellTextColor(green, red, false), green);
    EXPECT_EQ(reportCellTextColor(darkRed, std::nullopt, false), darkRed); // the colour comes back
    // Selection alone is enough to turn the text black; no band is needed.
    EXPECT_EQ(reportCellTextColor(green, std::nullopt, true), QColor(Qt::black));
    // A cell without a colour of its own stays without one, even on a band.
    EXPECT_EQ(reportCellTextColor(std::nullopt, red, false), std::nullopt);
}

// Colours within a step of rounding.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

TEST_F(ReportViewTest, RowsArePaintedWithTheirBands) {
    view->buildColumns(R"([{"identifier": "A", "title": "A", "visible": 1},
                           {"identifier": "B", "title": "B", "visible": 1}])");
    const QColor debtColour(40, 160, 90);
    ReportRow paid;
    paid.paidOff = true;
    ReportRow broke;
    broke.outOfMoney = true;
    ReportRow half;
    half.isDebt = true;
    half.editDetails().debt_color = debtColour;
    half.editDetails().percentOutstanding = dec("0.5");
    ReportRow plain;
    // The row numbers passed to pixel below follow this order: 0 paid off, 1 out of money, 2 half
    // outstanding, 3 plain.
    view->rowModel()->setRows({paid, broke, half, plain});
    b.document().setMetadataValue(Value(0), "colorCodedRows");

    // Grabs the viewport anew on each call, so the colour reflects the current metadata. The
    // position is a fraction of the columns' total length and a number of pixels below the top of
    // the row; the expected tint is asked for that same line.
    const auto pixel = [&](int row, double across, int line) {
        const QImage image = view->viewport()->grab().toImage();
        const int x = static_cast<int>(view->horizontalHeader()->length() * across);
        return image.pixelColor(x, view->rowViewportPosition(row) + line);
    };
    EXPECT_TRUE(near(pixel(0, 0.3, 2), tintLineColor(Qt::blue, 2)));
    EXPECT_TRUE(near(pixel(1, 0.7, 12), tintLineColor(Qt::red, 12)));
    EXPECT_FALSE(near(pixel(2, 0.2, 5), tintLineColor(debtColour, 5))); // no coding, no band
    EXPECT_TRUE(near(pixel(3, 0.3, 5), pixel(2, 0.2, 5)));

    b.document().setMetadataValue(Value(1), "colorCodedRows");
    view->viewport()->update();
    // The band covers half of the columns' length, so 0.2 lies inside it and 0.8 beyond it.
    EXPECT_TRUE(near(pixel(2, 0.2, 5), tintLineColor(debtColour, 5)));
    EXPECT_FALSE(near(pixel(2, 0.8, 5), tintLineColor(debtColour, 5))); // past the outstanding half
    EXPECT_FALSE(near(pixel(0, 0.3, 2), tintLineColor(Qt::blue, 2)));   // paid off, coded: no share left
}

TEST_F(ReportViewTest, ScreenshotOfATableWithRows) {
    view->resize(900, 260);
    view->buildColumns();
    b.document().setMetadataValue(Value(1), "colorCodedRows");
    ReportRows rows;
    const char* names[] = {"Car loan", "Card", "Mortgage"};
    // The outstanding share falls from 9/9 to 1/9, so the bands get shorter down the table. Rows 3
    // and 7 are not debts and get no band.
    for (int i = 0; i < 9; ++i) {
        ReportRow row;
        row.date = ymd(2011, 1 + i, 10);
        row.event = QString::fromLatin1(names[i % 3]);
        row.isDebt = i % 4 != 3;
        row.amount = dec("250.00");
        row.interest = dec("12.34");
        row.finalBalance = dec("1000") * Decimal(9 - i);
        row.editDetails().percentOutstanding = Decimal::fromDouble((9 - i) / 9.0);
        row.editDetails().debt_color = plans::colorOfReport(i % 3);
        row.editDetails().totalInterestToDate = dec("12.34") * Decimal(i + 1);
        row.editDetails().totalDebts = dec("9000") - dec("1000") * Decimal(i);
        row.amountColor = QColor(Qt::red);
        if (i == 3) {
            row.event = QStringLiteral("Pay");
            row.amountColor = QColor(0, 128, 0);
        }
        rows.push_back(row);
    }
    // The last row shows that red still fills the whole row while coding is on.
    rows.back().outOfMoney = true;
    view->rowModel()->setRows(rows);
    view->selectRow(1);
    QCoreApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The pictures are for looking at; the test checks only that they can be written.
    EXPECT_TRUE(view->grab().save(folder + QStringLiteral("/report-table.png")));
    // Twice the pixels at a device ratio of 2 keeps the layout the same size and draws it at
    // double density.
    QImage doubled(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
    doubled.setDevicePixelRatio(2.0);
    // A new QImage has undefined contents, so it is filled before anything is drawn on it.
    doubled.fill(Qt::white);
    view->render(&doubled);
    EXPECT_TRUE(doubled.save(folder + QStringLiteral("/report-table@2x.png")));
}

} // namespace
