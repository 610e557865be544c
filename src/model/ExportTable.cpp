/*
 * Lays out rows of strings as tab-separated text or HTML tables, collected in one string in
 * memory, and encodes and saves export text. Cell values are cleaned or escaped as they are
 * appended, so the collected text can be used as it stands. The print writer keeps a table open
 * between calls: rows are added after construction, and finish comes last because it moves the
 * text out.
 */
#include "model/ExportTable.h"

#include <QSaveFile>

namespace vz {

QString tabTextCell(const QString& value) {
    qsizetype i = 0;
    const qsizetype n = value.size();
    while (i < n && value[i] != u'\t' && value[i] != u'\r' && value[i] != u'\n')
        ++i;
    // A value without separators is returned as it is, sharing its data instead of building a new
    // string.
    if (i == n) return value;
    QString out;
    out.reserve(n);
    out.append(QStringView(value).left(i));
    for (; i < n; ++i) {
        const QChar c = value[i];
        // Both characters of a CRLF are consumed here, so "a\r\nb" gets one blank, while "a\n\rb"
        // gets two.
        if (c == u'\r' && i + 1 < n && value[i + 1] == u'\n') {
            out.append(u' ');
            ++i;
        } else if (c == u'\t' || c == u'\r' || c == u'\n') {
            out.append(u' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

QString htmlEscaped(const QString& text) {
    QString out;
    // An eighth more than the input leaves room for some escapes; the string still grows if that
    // is not enough.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out.append(u"&amp;");
            break;
        case u'<':
            out.append(u"&lt;");
            break;
        case u'>':
            out.append(u"&gt;");
            break;
        case u'"':
            out.append(u"&quot;");
            break;
        case u'\'':
            out.append(u"&#39;");
            break;
        default:
            out.append(c);
            break;
        }
    }
    return out;
}

QByteArray encodeExportText(const QString& text, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        // A surrogate pair is one character.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) ++i;
        // Reached once per character, so an emoji stored as two code units gives one "?". A lone
        // surrogate gives one as well.
        out.append('?');
    }
    return out;
}

std::optional<QString> writeExportFile(const QString& path, const QString& text, TextEncoding encoding) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QByteArray bytes = encodeExportText(text, encoding);
    // A short write counts as a failure. The error text is taken before the write is cancelled,
    // and cancelling keeps the partial data from replacing the target.
    if (file.write(bytes) != bytes.size()) {
        QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // Only the commit puts the new content in place of the target, and it can still fail, so its
    // result is reported too.
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

TabTextWriter::TabTextWriter(const QString& sectionHeader, const QStringList& headers,
                             bool withSectionHeader) {
    if (withSectionHeader) addLine(QStringList{sectionHeader});
    addLine(headers);
}

void TabTextWriter::addRow(const QStringList& row) {
    addLine(row);
}

// Empty cells keep their tabs, so the columns stay aligned: "a", "", "b" gives a, two tabs, b.
void TabTextWriter::addLine(const QStringList& cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0) text_.append(u'\t');
        text_.append(tabTextCell(cells[i]));
    }
    text_.append(u'\n');
}

namespace {

// The separator carries markup and goes in unescaped; only the cells are escaped.
QString escapedJoin(const QStringList& cells, QStringView separator) {
    QString out;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(htmlEscaped(cells[i]));
    }
    return out;
}

QString headerRow(const QStringList& headers) {
    QString out = QStringLiteral("<tr><td class = 'header'>");
    out += escapedJoin(headers, u"</td><td class = 'header'>");
    out += u"</td></tr>";
    return out;
}

} // namespace

PrintTableWriter::PrintTableWriter(const QString& sectionHeader, const QStringList& headers) {
    const QString n = QString::number(headers.size());
    const QString section = htmlEscaped(sectionHeader);
    text_ = QStringLiteral(
        "<table style = 'page-break-before : avoid'><thead><tr><td class = 'sectionHeader' colspan = '");
    text_ += n;
    text_ += u"'>";
    text_ += section;
    text_ += u"</td></tr>\n";
    if (headers.isEmpty()) return;
    text_ += headerRow(headers);
    text_ += u'\n';
    // Built once here and appended each time a table fills up.
    continuationHeader_ = QStringLiteral("<table><thead><tr><td class = 'header' colspan = '");
    continuationHeader_ += n;
    continuationHeader_ += u"'>";
    continuationHeader_ += section;
    continuationHeader_ += u"</td></tr>\n";
    continuationHeader_ += headerRow(headers);
    continuationHeader_ += u"</thead>\n";
}

void PrintTableWriter::addRow(const QStringList& row) {
    // The count is taken before the increment, so the first row is "normal". It runs on across
    // tables: after 77 rows it is odd, and the second table starts with "alternate".
    text_ += (rowsWritten_ % 2 == 0) ? QStringView(u"<tr class = \"normal\"><td>")
                                     : QStringView(u"<tr class = \"alternate\"><td>");
    text_ += escapedJoin(row, u"</td><td>");
    text_ += u"</td></tr>";
    ++rowsWritten_;
    // The break follows the 77th row at once, without waiting for another row.
    if (rowsWritten_ % kRowsPerTable == 0) {
        text_ += u"</tbody></table>\n";
        text_ += continuationHeader_;
    }
}

QString PrintTableWriter::finish() {
    text_ += u"</tbody></table>\n";
    // A member is not moved implicitly on return, so the explicit move avoids keeping a second
    // reference to the text.
    return std::move(text_);
}

} // namespace vz
