/*
 * Checks how tables are exported as tab-separated text and as HTML for printing. The text tests
 * read the writer's output back with a small parser and then follow it through encoding and into a
 * file. The print tests compare whole HTML strings assembled from the shared header constants and
 * rowHtml, so a change of the markup has to be made in those helpers too. Rows are added in order,
 * and the result is fetched after the last one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "model/ExportTable.h"

namespace vz {
namespace {

// A plain tab-text reader: lines end with LF, cells are split at tabs.
std::vector<QStringList> parseTabText(const QString& text) {
    std::vector<QStringList> lines;
    // Splitting text that ends in a line feed leaves one empty string at the end: "a\nb\n" gives
    // "a", "b" and "". That last piece is checked and then dropped, so it does not count as a row.
    QStringList raw = text.split(u'\n');
    EXPECT_TRUE(raw.last().isEmpty()) << "every line ends with a line feed";
    raw.removeLast();
    // split keeps empty parts, so a row with empty outer cells, "\t0\t", still comes back as three
    // cells.
    for (const QString& line : raw)
        lines.push_back(line.split(u'\t'));
    return lines;
}

TEST(ExportTable, TabTextRoundTripsValuesHoldingTabsAndLineBreaks) {
    TabTextWriter writer("Expenses", {"Name", "Amount", "Note"}, true);
    // A tab or line break inside a value would break the grid, so each becomes one space. CR LF
    // counts as a single break: "a\r\nb\rc" in the next row turns into "a b c".
    writer.addRow({"Rent\tflat", "1200.00", "first\nsecond"});
    writer.addRow({"Car", "300", "a\r\nb\rc"});
    writer.addRow({"", "0", ""});
    const std::vector<QStringList> lines = parseTabText(writer.text());
    const std::vector<QStringList> expected = {
        {"Expenses"},
        {"Name", "Amount", "Note"},
        {"Rent flat", "1200.00", "first second"},
        {"Car", "300", "a b c"},
        {"", "0", ""},
    };
    EXPECT_EQ(lines, expected);
}

TEST(ExportTable, TabTextOfNoRecordsIsItsHeaderLines) {
    // The last argument decides whether the title gets a line of its own above the column names.
    EXPECT_EQ(TabTextWriter("Incomes", {"Name", "Amount"}, true).text(), QString("Incomes\nName\tAmount\n"));
    EXPECT_EQ(TabTextWriter("Incomes", {"Name", "Amount"}, false).text(), QString("Name\tAmount\n"));
}

TEST(ExportTable, AsciiWritesAQuestionMarkPerCharacterItCannotHold) {
    const QString text = QString::fromUtf8("Caf\u00e9 \u20ac5 \U0001F600!\n");
    // The emoji takes two UTF-16 units in a QString but must give one question mark, so the
    // encoder has to count characters and not units.
    EXPECT_EQ(encodeExportText(text, TextEncoding::Ascii), QByteArray("Caf? ?5 ?!\n"));
    EXPECT_EQ(QString::fromUtf8(encodeExportText(text, TextEncoding::Utf8)), text);
}

TEST(ExportTable, ExportFileIsWrittenWholeOrReportsTheError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("list.txt");
    // Puts older content in place first, so that the next write has to replace it and not add to
    // it.
    ASSERT_FALSE(writeExportFile(path, QString::fromUtf8("old"), TextEncoding::Utf8).has_value());
    const auto ok = writeExportFile(path, QString::fromUtf8("M\u00fcller\t1\n"), TextEncoding::Ascii);
    EXPECT_FALSE(ok.has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("M?ller\t1\n"));

    // The folder does not exist and must not be created: the call returns a message and leaves no
    // file behind.
    const auto failed = writeExportFile(dir.filePath("missing/list.txt"), "x", TextEncoding::Utf8);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/list.txt")));
}

const QString kOpening = "<table style = 'page-break-before : avoid'><thead><tr><td class = 'sectionHeader' "
                         "colspan = '2'>Debts</td></tr>\n"
                         "<tr><td class = 'header'>Name</td><td class = 'header'>Balance</td></tr>\n";
// Starts the table that follows a break. It repeats the title as a plain header and lacks the
// page-break style of the opening table.
const QString kContinuation =
    "<table><thead><tr><td class = 'header' colspan = '2'>Debts</td></tr>\n"
    "<tr><td class = 'header'>Name</td><td class = 'header'>Balance</td></tr></thead>\n";

// Expects cells already escaped and joined by "</td><td>". k is the row's index in the whole list,
// not in the current table, and even rows are "normal".
QString rowHtml(int k, const QString& cells) {
    return QString(k % 2 == 0 ? "<tr class = \"normal\"><td>" : "<tr class = \"alternate\"><td>") + cells +
           "</td></tr>";
}

TEST(ExportTable, PrintTablesEscapeEveryText) {
    PrintTableWriter writer("Debts", {"Name", "Balance"});
    writer.addRow({"<b>&", "5"});
    writer.addRow({"Tom's \"card\" > 0", "6"});
    EXPECT_EQ(writer.finish(), kOpening + rowHtml(0, "&lt;b&gt;&amp;</td><td>5") +
                                   rowHtml(1, "Tom&#39;s &quot;card&quot; &gt; 0</td><td>6") +
                                   "</tbody></table>\n");
    // The title and the column names need escaping as much as the cells do. With a single column
    // the title spans 1.
    PrintTableWriter risky("A & B", {"<x>"});
    EXPECT_TRUE(risky.finish().contains(
        "colspan = '1'>A &amp; B</td></tr>\n<tr><td class = 'header'>&lt;x&gt;</td>"));
}

TEST(ExportTable, PrintTablesBreakAfterEvery77Rows) {
    const auto print = [](int rows) {
        PrintTableWriter writer("Debts", {"Name", "Balance"});
        for (int k = 0; k < rows; ++k)
            writer.addRow({QString::number(k), "1"});
        return writer.finish();
    };
    QString rows77;
    for (int k = 0; k < 77; ++k)
        rows77 += rowHtml(k, QString::number(k) + "</td><td>1");
    const QString closing = "</tbody></table>\n";
    // The break comes right after row 77 is added, without waiting for another row, so exactly 77
    // rows end with a continuation table that has headers and no rows.
    EXPECT_EQ(print(77), kOpening + rows77 + closing + kContinuation + closing);
    // The row with index 77 is odd and stays "alternate" although it is first in its table,
    // because the striping does not start again after a break.
    EXPECT_EQ(print(78), kOpening + rows77 + closing + kContinuation + rowHtml(77, "77</td><td>1") + closing);
    EXPECT_EQ(print(0), kOpening + closing);
}

TEST(ExportTable, PrintTablesWithoutHeadersHaveNoHeaderRows) {
    PrintTableWriter writer("Notes", {});
    // One row more than a table holds, so the continuation is covered as well as the opening.
    for (int k = 0; k < 78; ++k)
        writer.addRow({"x"});
    const QString text = writer.finish();
    EXPECT_TRUE(
        text.startsWith("<table style = 'page-break-before : avoid'><thead><tr><td class = 'sectionHeader' "
                        "colspan = '0'>Notes</td></tr>\n<tr class = \"normal\">"));
    // The quote before the word keeps this search from matching 'sectionHeader', which the opening
    // table does contain.
    EXPECT_FALSE(text.contains("class = 'header'"));
    EXPECT_EQ(text.count("</tbody></table>\n"), 2);
}

} // namespace
} // namespace vz
