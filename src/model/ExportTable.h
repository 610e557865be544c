#pragma once
// The two listing formats of the system, shared by every exportable entity: tab-separated
// export text and paged HTML tables for printing. An entity supplies a section header, its
// column headers and, per record, one or more rows of strings; the writers here lay them out.
// Values are made safe for their format: a tab or line break inside a tab-text value becomes
// one blank, and every text put into HTML is escaped.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vz {

enum class TextEncoding { Ascii, Utf8 };

// A value for one tab-text cell: each tab, CR, LF or CRLF becomes one blank.
QString tabTextCell(const QString& value);
// A text for HTML: & < > " ' become entity references.
QString htmlEscaped(const QString& text);
// The bytes of an export text: UTF-8, or ASCII with "?" for each character ASCII cannot hold.
QByteArray encodeExportText(const QString& text, TextEncoding encoding);
// Writes the text to the file atomically (the old file stays intact when anything fails).
// Returns the error text on failure, nothing on success.
std::optional<QString> writeExportFile(const QString& path, const QString& text, TextEncoding encoding);

// Tab-separated text of one entity: the section header line (when wanted), the header line,
// then one line per row, every line ending with a line feed.
class TabTextWriter {
public:
    TabTextWriter(const QString& sectionHeader, const QStringList& headers, bool withSectionHeader);
    void addRow(const QStringList& row);
    const QString& text() const noexcept { return text_; }

private:
    void addLine(const QStringList& cells);
    QString text_;
};

// HTML print tables of one entity: a first table under the section header and the column
// headers, continued after every kRowsPerTable rows in a new table under repeated headers.
// Rows alternate between the classes "normal" and "alternate".
class PrintTableWriter {
public:
    static constexpr int kRowsPerTable = 77;

    PrintTableWriter(const QString& sectionHeader, const QStringList& headers);
    void addRow(const QStringList& row);
    // Closes the last table and returns the whole text; the writer is spent afterwards.
    QString finish();

private:
    QString text_;
    QString continuationHeader_;
    long long rowsWritten_ = 0;
};

} // namespace vz
