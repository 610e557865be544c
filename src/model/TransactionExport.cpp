/*
 * Turns a transaction into two export forms: rows of a table and a QIF record. The table side is
 * registered by class name while the program's statics are initialized, so the export code can
 * reach it through function pointers; a row is withheld when archived items are hidden. The QIF
 * side works out a sign, a category and splits from the funding envelope, the destination and
 * their payment sources, then writes one line per field. Both sides only read the record and share
 * the check number conversion.
 */
#include "model/TransactionExport.h"

#include <algorithm>

#include "model/DocumentServices.h"
#include "model/EntityExport.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"

namespace vz::transaction_export {

namespace {

const QString kCheckNumberKey = QStringLiteral("checkNumber");

// Adapts the typed exportRows to the generic record signature the registration takes; a record of
// another class yields no rows.
std::vector<QStringList> rowsOfRecord(const ManagedObject& record) {
    const auto* transaction = dynamic_cast<const ManagedTransactionObject*>(&record);
    return transaction == nullptr ? std::vector<QStringList>{} : exportRows(*transaction);
}

// The constant exists for its initializer, whose side effect is the registration. It runs during
// static initialization, so it must not rely on anything set up later in main.
const bool kRegistered = [] {
    registerExportTableClass(
        QStringLiteral("ManagedTransactionObject"),
        ExportTableClass{&exportSectionHeader, &exportHeaders, &exportSortDescriptors, &rowsOfRecord});
    return true;
}();

std::optional<std::int64_t> checkNumberOf(const ManagedTransactionObject& t) {
    return t.valueForKey(kCheckNumberKey).toInteger();
}

// An envelope counts as archived through its own flag or through that of its payment source's
// record. A missing envelope or source does not count.
bool archivedSide(const ManagedEnvelopeObject* envelope) {
    if (envelope == nullptr) return false;
    if (envelope->isArchivedObject()) return true;
    const EnvelopeOwner* source = envelope->paymentSource();
    return source != nullptr && source->ownerRecord().isArchivedObject();
}

// A value on one QIF line: each CR, LF or CRLF becomes one blank.
QString qifField(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Line ends delimit QIF fields, so one left inside a value would start a bogus field.
        // "a\r\nb" becomes "a b", while "a\n\nb" keeps two blanks.
        const QChar c = value[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
            out.append(u' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

QString nameOf(const ManagedObject* record) {
    return record == nullptr ? QString() : qifField(record->stringValue(QStringLiteral("name")));
}

// The result is null both without an envelope and without a payment source; qifString compares
// these pointers to tell a move inside one source from a transfer.
const ManagedObject* sourceRecordOf(const ManagedEnvelopeObject* envelope) {
    const EnvelopeOwner* source = envelope == nullptr ? nullptr : envelope->paymentSource();
    return source == nullptr ? nullptr : &source->ownerRecord();
}

struct SplitLine {
    QString category;
    Decimal amount;
};

QString splitLines(const std::vector<SplitLine>& splits) {
    QString out;
    for (const SplitLine& s : splits) {
        // Each S line must be followed directly by its own $ line, as QIF pairs them by position.
        out += u'S' + s.category + u'\n';
        out += u'$' + s.amount.toQString() + u'\n';
    }
    return out;
}

// The transaction's own top-level splits by "order", signed like its amount; none unless
// they add up to the amount.
std::vector<SplitLine> ownSplits(const ManagedTransactionObject& t, bool negate) {
    std::vector<ManagedObject*> splits(t.toMany(QStringLiteral("splits")).begin(),
                                       t.toMany(QStringLiteral("splits")).end());
    if (splits.empty()) return {};
    // The stable sort keeps splits with equal "order" values in the sequence the relation gave
    // them.
    std::stable_sort(splits.begin(), splits.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->intValue(QStringLiteral("order")) < b->intValue(QStringLiteral("order"));
    });
    Decimal sum;
    std::vector<SplitLine> lines;
    for (const ManagedObject* s : splits) {
        const Decimal amount = s->decimalValueOrZero(QStringLiteral("amount"));
        sum = sum + amount;
        lines.push_back({nameOf(s), negate ? -amount : amount});
    }
    // The check uses the unsigned-by-direction sum, before negation. Splits of 30 and 20 on an
    // amount of 60 give no lines, so the record goes out unsplit.
    if (!(sum == t.amount())) return {};
    return lines;
}

} // namespace

QString exportSectionHeader() {
    return QStringLiteral("Transactions");
}

QStringList exportHeaders() {
    // The titles are matched to values by position alone: a change here needs the same change in
    // exportColumns.
    return {QStringLiteral("Cleared"),     QStringLiteral("Date"),           QStringLiteral("Check #"),
            QStringLiteral("Transaction"), QStringLiteral("Event"),          QStringLiteral("Funding Source"),
            QStringLiteral("Action"),      QStringLiteral("Target Account"), QStringLiteral("Amount")};
}

SortDescriptors exportSortDescriptors() {
    return {SortDescriptor(QStringLiteral("date"))};
}

std::optional<QStringList> exportColumns(const ManagedTransactionObject& t) {
    ManagedEnvelopeObject* envelope = t.envelope();
    // With archived items hidden (the filter 0, or no document to ask), their transactions
    // are left out; any other filter value exports every transaction.
    DocumentServices* document = t.document();
    const std::int64_t filter =
        document == nullptr
            ? 0
            : document->metadataValueForKey(QStringLiteral("archivedItemsFilter")).toInteger().value_or(0);
    // Only the funding envelope is tested; an archived destination does not hide the row.
    if (filter == 0 && archivedSide(envelope)) return std::nullopt;
    ManagedEnvelopeObject* destination = t.destinationEnvelope();
    const std::optional<Day> date = t.date();
    const ManagedObject* creator = t.creator();
    return QStringList{t.cleared() != 0 ? QStringLiteral("YES") : QString(),
                       date ? dateFormatter().stringFromDate(*date) : QString(),
                       checkNumberStringFromNumber(checkNumberOf(t)).value_or(QString()),
                       t.stringValue(QStringLiteral("name")),
                       creator ? ManagedTransactionObject::entityPlusName(*creator) : QString(),
                       envelope ? envelope->combinedName() : QString(),
                       t.typeName().value_or(QString()),
                       destination ? destination->combinedName() : QString(),
                       formatCurrency(t.amount())};
}

std::vector<QStringList> exportRows(const ManagedTransactionObject& t) {
    std::optional<QStringList> columns = exportColumns(t);
    if (!columns) return {};
    return {std::move(*columns)};
}

std::optional<QString> checkNumberStringFromNumber(const std::optional<std::int64_t>& number) {
    // An absent number stays distinct from zero, which becomes "0"; qifString relies on this to
    // omit the N line.
    if (!number) return std::nullopt;
    return QString::number(*number);
}

QString qifString(const ManagedTransactionObject& t) {
    const TransactionType type = t.type();
    if (type == TransactionType::Invalid) return {};
    const ManagedEnvelopeObject* envelope = t.envelope();
    // A destination counts only for a targetted event; otherwise the record is written as a plain
    // one.
    const ManagedEnvelopeObject* destination = t.targettedEvent() ? t.destinationEnvelope() : nullptr;
    const EnvelopeOwner* source = envelope == nullptr ? nullptr : envelope->paymentSource();
    const ManagedObject* sourceRecord = sourceRecordOf(envelope);
    const ManagedObject* destinationRecord = sourceRecordOf(destination);
    const bool negate = t.outgoingEvent();
    const Decimal amount = t.amount();
    Decimal total = negate ? -amount : amount;

    const QString envelopeName = nameOf(envelope);
    QString category = nameOf(sourceRecord) + u'/' + envelopeName;
    std::vector<SplitLine> splits = ownSplits(t, negate);
    // Two absent source records also compare equal and take this branch. Any own splits are
    // replaced: moving 40 gives a total of 0 with splits of -40 and 40.
    if (destination != nullptr && destinationRecord == sourceRecord) {
        // Inside one payment source: the money stays in the account.
        total = Decimal();
        splits = {{category, -amount}, {nameOf(destinationRecord) + u'/' + nameOf(destination), amount}};
    } else if (destination != nullptr) {
        // Square brackets mark a transfer to another account in QIF, as in "[Visa]/Food" for a
        // payment funded by the envelope Food.
        const QString target = u'[' + nameOf(destinationRecord) + u']';
        category = target + u'/' + envelopeName;
        const Decimal escrow = std::max(Decimal(), t.decimalValueOrZero(QStringLiteral("escrowAmount")));
        const Decimal fee = std::max(Decimal(), t.decimalValueOrZero(QStringLiteral("annualFeeAmount")));
        // Own splits take precedence. The bound on escrow plus fee keeps the remainder from
        // changing sign: 1000 with escrow 200 and fee 50 gives -750, -200 and -50, together -1000.
        if (t.paymentEvent() && splits.empty() && (escrow > Decimal() || fee > Decimal()) &&
            escrow + fee <= amount) {
            splits.push_back({category, -(amount - escrow - fee)});
            if (escrow > Decimal()) splits.push_back({QStringLiteral("Escrow"), -escrow});
            if (fee > Decimal()) splits.push_back({QStringLiteral("Fees"), -fee});
        }
    }

    const std::optional<Day> date = t.date();
    const std::optional<QString> check = checkNumberStringFromNumber(checkNumberOf(t));
    const QString memo = t.memoText();
    QString out;
    out += QStringLiteral("!Type:");
    // Without a payment source the type falls to CCard as well.
    out +=
        source != nullptr && source->isBankAccount() ? QStringLiteral("Bank\n") : QStringLiteral("CCard\n");
    out += u'D' + (date ? qifDateString(*date) : QString()) + u'\n';
    out += u'T' + total.toQString() + u'\n';
    if (check) out += u'N' + *check + u'\n';
    out += u'L' + category + u'\n';
    out += splitLines(splits);
    // Only the value 1 is marked here, whereas the table shows YES for any nonzero value.
    if (t.cleared() == 1) out += QStringLiteral("CX\n");
    if (!memo.isEmpty()) out += u'M' + qifField(memo) + u'\n';
    out += u'P' + qifField(t.stringValue(QStringLiteral("name"))) + u'\n';
    // The caret closes the record, so it has to stay last.
    out += QStringLiteral("^\n");
    return out;
}

} // namespace vz::transaction_export
