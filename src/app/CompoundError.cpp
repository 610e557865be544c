/*
 * Turns a validation error, single or chained, into one error whose description can be shown as it
 * stands. compoundMsgForError picks the chained or the single form, gets a label for the record
 * concerned from the matching helper, and puts the text into a copy of the source's user info.
 * errorAlertRequest wraps that description for the alert. The two label helpers differ on purpose:
 * a chain names the debt or transaction behind a record, a single error uses a fixed word.
 */
#include "app/CompoundError.h"

#include <QStringList>

#include "platform/store/ManagedObject.h"

namespace vz {

namespace {

const QString kName = QStringLiteral("name");

QString nameOf(const ManagedObject* record) {
    // Entities without a "name" key are asked first, and give an empty label like a null record.
    if (record == nullptr || !record->respondsToKey(kName)) return {};
    return record->stringValue(kName);
}

// The label of the record of one of several errors; empty when it has none.
QString chainedLabel(const ManagedObject& record) {
    const QString& entity = record.entityName();
    // "order" counts from 0 and the label from 1: order 0 reads "#1".
    if (entity == u"Transfer") return QStringLiteral("#%1").arg(record.intValue(QStringLiteral("order")) + 1);
    if (entity == u"Rate" || entity == u"MinimumPayment") {
        const ManagedObject* envelope = record.toOne(QStringLiteral("envelope"));
        // These records are labelled by their debt, reached through the envelope; a gap on the way
        // gives an empty label.
        return nameOf(envelope ? envelope->toOne(QStringLiteral("debt")) : nullptr);
    }
    if (entity == u"TransactionLineItem") return nameOf(record.toOne(QStringLiteral("transaction")));
    return nameOf(&record);
}

// The label of the record of a single error.
QString singleLabel(const ManagedObject& record) {
    const QString& entity = record.entityName();
    if (entity == u"Transfer") return QStringLiteral("#%1").arg(record.intValue(QStringLiteral("order")) + 1);
    if (entity == u"Rate" || entity == u"MinimumPayment") return QStringLiteral("Debt");
    if (entity == u"TransactionLineItem") return QStringLiteral("Transaction Line Item");
    return nameOf(&record);
}

} // namespace

std::optional<Error> compoundMsgForError(const std::optional<Error>& error) {
    if (!error) return std::nullopt;
    QString text = QStringLiteral("\n");
    if (error->isChained()) {
        QStringList lines;
        for (const Error& single : error->detailedErrors()) {
            const QString description = single.localizedDescription();
            const ManagedObject* record = single.validationObject();
            QString line;
            if (record != nullptr) {
                QString label = chainedLabel(*record);
                // Keeps the form "entity - label: message" when the record has no name.
                if (label.isEmpty()) label = QStringLiteral("Unknown");
                line = QStringLiteral("%1 - %2: %3 %4\n")
                           .arg(record->entityName(), label, description,
                                record->isDeleted() ? QStringLiteral("(was deleted)") : QString());
            } else {
                line = description + QStringLiteral("\n");
            }
            // Whole lines are compared, so the same message for two records with different labels
            // stays twice.
            if (!lines.contains(line)) lines.append(line);
        }
        // Each line brings its own line break, so nothing is put between them.
        text += lines.join(QString());
    } else {
        const QString description = error->localizedDescription();
        const ManagedObject* record = error->validationObject();
        const QString label = record ? singleLabel(*record) : QString();
        // A label is only non-empty when there is a record, which makes the use of record below
        // valid.
        if (!label.isEmpty())
            text += QStringLiteral("%1 - %2: %3\n").arg(record->entityName(), label, description);
        else
            text += description;
    }
    ValueMap userInfo = error->userInfo();
    userInfo[kLocalizedDescriptionKey] = Value(text);
    // The code is 1560 for a single error too.
    return Error(error->domain(), kMultipleValidationErrorsCode, std::move(userInfo));
}

AlertRequest errorAlertRequest(const std::optional<Error>& error, const QString& title) {
    const std::optional<Error> compound = compoundMsgForError(error);
    // The title is kept even when there is no error to describe.
    return {title, compound ? compound->localizedDescription() : QString()};
}

} // namespace vz
