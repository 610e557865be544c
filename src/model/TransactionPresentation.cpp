/*
 * Works out how a transaction is displayed: its row tint, tooltips, text colours and the amounts
 * that depend on the selection. rowState settles which condition of a transaction counts first;
 * the tint, the tooltip and eventColor all start from its answer, so they agree. The selection is
 * a list of bare record pointers, matched by identity. The getters registered at the end build it
 * anew for each request that needs it and hand the results on as Values.
 */
#include "model/TransactionPresentation.h"

#include <algorithm>

#include "model/ColorPalette.h"
#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/ReportRow.h"
#include "platform/Day.h"

namespace vz {

namespace {

const QString kFuture = QStringLiteral("future");
const QString kHasFundsToApply = QStringLiteral("hasFundsToApply");
const QString kTransactionLineItems = QStringLiteral("transactionLineItems");
const QString kDestinationEnvelope = QStringLiteral("destinationEnvelope");

// Gives the payment source in the pointer type that selected rows are compared with. A missing
// envelope or source gives null, which selectedObjectsContains answers with false.
const ManagedObject* ownerOf(const ManagedEnvelopeObject* envelope) {
    const EnvelopeOwner* source = envelope == nullptr ? nullptr : envelope->paymentSource();
    return source == nullptr ? nullptr : &source->ownerRecord();
}

} // namespace

// ---- the ledger selection

LedgerSelection LedgerSelection::of(const ManagedVedazazObject& record) {
    const DocumentServices* document = record.document();
    if (document == nullptr) return {};
    const std::vector<ManagedVedazazObject*> rows = document->ledgerSelection();
    // Only pointers are copied, so a selection must not outlive its records.
    return LedgerSelection(std::vector<const ManagedVedazazObject*>(rows.begin(), rows.end()));
}

// Records match by address, not by content. With rows A and B selected, A is contained, but not
// with onlyThis, which needs a list of exactly one row.
bool LedgerSelection::selectedObjectsContains(const ManagedObject* record, bool onlyThis) const {
    if (record == nullptr) return false;
    if (onlyThis) return rows_.size() == 1 && rows_.front() == record;
    return std::find(rows_.begin(), rows_.end(), record) != rows_.end();
}

// An envelope selected together with its payment source is listed twice, once for itself and once
// through the source. directedAmount only searches the list, so repeats do not matter there; a sum
// over it would count them twice.
std::vector<const ManagedEnvelopeObject*> LedgerSelection::selectedEnvelopes() const {
    std::vector<const ManagedEnvelopeObject*> envelopes;
    for (const ManagedVedazazObject* row : rows_) {
        if (const auto* envelope = dynamic_cast<const ManagedEnvelopeObject*>(row)) {
            envelopes.push_back(envelope);
        } else if (row != nullptr) {
            for (const ManagedObject* o : row->toMany(QStringLiteral("envelopes")))
                if (const auto* e = dynamic_cast<const ManagedEnvelopeObject*>(o)) envelopes.push_back(e);
        }
    }
    return envelopes;
}

namespace transaction_presentation {

namespace {

bool isPlanned(const ManagedTransactionObject& t) {
    return t.future();
}

// Callers act on two values: -1 when funds are missing and 1 when they suffice. Any other value
// says neither.
std::int64_t fundsMark(const ManagedTransactionObject& t) {
    return t.intValue(kHasFundsToApply);
}

// Strictly before today: an entry dated today is not past due, and neither is one without a date.
// Callers must test separately whether the transaction is planned.
bool pastDue(const ManagedTransactionObject& t) {
    const std::optional<Day> date = t.date();
    return date && *date < todayAtMidnight();
}

// The line-item shares by "order".
std::vector<const ManagedObject*> sharesOf(const ManagedTransactionObject& t) {
    const RecordSet& set = t.toMany(kTransactionLineItems);
    std::vector<const ManagedObject*> shares(set.begin(), set.end());
    // Sorts a copy, so the record's own set keeps its order; shares with equal "order" stay in the
    // sequence the set gives them.
    std::stable_sort(shares.begin(), shares.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->intValue(QStringLiteral("order")) < b->intValue(QStringLiteral("order"));
    });
    return shares;
}

const QColor& black() {
    static const QColor c = QColor::fromRgbF(0, 0, 0);
    return c;
}
const QColor& gray() {
    static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    return c;
}
const QColor& red() {
    static const QColor c = QColor::fromRgbF(1, 0, 0);
    return c;
}
const QColor& orange() {
    static const QColor c = QColor::fromRgbF(1, 0.5f, 0);
    return c;
}
const QColor& blue() {
    static const QColor c = QColor::fromRgbF(0, 0, 1);
    return c;
}

// The row states in their order of precedence.
enum class RowState { None, NoFunds, PastDue, Funds, NewlyApplied };

// The order of the tests is the precedence. A planned entry dated yesterday is PastDue with mark
// 1, not Funds, but NoFunds with mark -1. newlyApplied is asked only when none of the planned
// states holds.
RowState rowState(const ManagedTransactionObject& t) {
    if (isPlanned(t) && fundsMark(t) == -1) return RowState::NoFunds;
    if (isPlanned(t) && pastDue(t)) return RowState::PastDue;
    if (isPlanned(t) && fundsMark(t) == 1) return RowState::Funds;
    if (t.boolValue(QStringLiteral("newlyApplied"))) return RowState::NewlyApplied;
    return RowState::None;
}

} // namespace

Decimal directedAmount(const ManagedTransactionObject& t, const LedgerSelection& selection) {
    // Selected payment sources are expanded to their envelopes, so with one account selected a
    // transfer between two of its envelopes gives zero.
    const std::vector<const ManagedEnvelopeObject*> envelopes = selection.selectedEnvelopes();
    const auto holds = [&](const ManagedEnvelopeObject* e) {
        return e != nullptr && std::find(envelopes.begin(), envelopes.end(), e) != envelopes.end();
    };
    const bool source = holds(t.envelope());
    if (source && holds(t.destinationEnvelope())) return Decimal();
    return source ? t.sourceDirectedAmount() : t.destinationDirectedAmount();
}

// The share's destination must be the single selected row, so two selected rows or a selected
// payment source give zero. A share's own amount can be zero too; shouldDisplayLineItemInfo uses
// the same match and tells the cases apart.
Decimal transactionLineItemAmount(const ManagedTransactionObject& t, const LedgerSelection& selection) {
    for (const ManagedObject* share : sharesOf(t))
        if (selection.selectedObjectsContains(share->toOne(kDestinationEnvelope), true))
            return share->decimalValueOrZero(QStringLiteral("amount"));
    return Decimal();
}

bool shouldDisplayLineItemInfo(const ManagedTransactionObject& t, const LedgerSelection& selection) {
    const std::vector<const ManagedObject*> shares = sharesOf(t);
    return std::any_of(shares.begin(), shares.end(), [&](const ManagedObject* share) {
        return selection.selectedObjectsContains(share->toOne(kDestinationEnvelope), true);
    });
}

std::optional<QColor> rowColorAtIndex(const ManagedTransactionObject& t, int row) {
    // Clamped before the cast, since a row of -1 would otherwise become a huge unsigned index.
    const auto index = static_cast<unsigned>(row < 0 ? 0 : row);
    switch (rowState(t)) {
    case RowState::NoFunds:
        return invalidColorAtIndex(index);
    case RowState::PastDue:
        return warningColorAtIndex(index);
    case RowState::Funds:
        return validColorAtIndex(index);
    case RowState::NewlyApplied:
        return appliedColorAtIndex(index);
    case RowState::None:
        break;
    }
    return std::nullopt;
}

std::optional<QString> tooltip(const ManagedTransactionObject& t) {
    switch (rowState(t)) {
    case RowState::NoFunds:
        return QStringLiteral("You will not have sufficient funds to apply this event");
    case RowState::PastDue:
        return QStringLiteral("This event is past due");
    case RowState::Funds:
        return QStringLiteral("You have sufficient funds to apply this event right now");
    case RowState::NewlyApplied:
        return QStringLiteral("This event has been newly applied");
    case RowState::None:
        break;
    }
    return std::nullopt;
}

// Relies on the record's canApplyTransaction flag and does not look for earlier transactions
// itself. Without a creator, %1 is replaced by empty text.
QString paymentPlanApplyButtonToolTip(const ManagedTransactionObject& t) {
    if (t.boolValue(QStringLiteral("canApplyTransaction")))
        return QStringLiteral("Mark transaction from payment plan as having occurred");
    const ManagedObject* creator = t.creator();
    return QStringLiteral(
               "Cannot apply this transaction - you have earlier transactions associated with %1 to "
               "apply first")
        .arg(creator ? ManagedTransactionObject::entityPlusName(*creator) : QString());
}

std::optional<QColor> eventColor(const ManagedTransactionObject& t, const LedgerSelection& selection) {
    if (rowState(t) != RowState::None) return std::nullopt;
    if (t.amount() == Decimal()) return gray();
    if (isPlanned(t) && pastDue(t)) return black();

    const ManagedEnvelopeObject* envelope = t.envelope();
    const ManagedEnvelopeObject* destination = t.destinationEnvelope();
    const auto holds = [&](const ManagedObject* record) { return selection.selectedObjectsContains(record); };
    // This searches the selected rows themselves, not selectedEnvelopes, so each envelope's
    // payment source has to be looked up as well. A selected account thus counts as holding the
    // side of its envelope.
    const bool sourceSide = holds(envelope) || holds(ownerOf(envelope));
    const bool destinationSide = holds(destination) || holds(ownerOf(destination));
    const QColor& side = sourceSide ? red() : destinationSide ? darkGreenColor() : black();
    // Red unless the plan has marked the funds as missing.
    const QColor& spending = fundsMark(t) == -1 ? black() : red();

    switch (t.type()) {
    case TransactionType::Deposit:
        return fundsMark(t) == 1 ? black() : darkGreenColor();
    case TransactionType::Withdrawal:
    case TransactionType::Charge:
    case TransactionType::Interest:
        return spending;
    case TransactionType::CashBackBonus:
        return darkGreenColor();
    case TransactionType::Transfer:
        // Only the two envelopes themselves count for black. With just their common account
        // selected, both sides are held but neither envelope is a row, so the source side wins and
        // the transfer is red.
        return holds(envelope) && holds(destination) ? black() : side;
    case TransactionType::Payment:
        if (!t.toMany(kTransactionLineItems).empty()) return orange();
        // A planned payment that gets this far has a mark other than -1 and 1, as those already
        // left with a tint, so it is red whichever side is selected.
        if (isPlanned(t)) return spending;
        return sourceSide && destinationSide ? black() : side;
    default:
        return black();
    }
}

QColor overpaymentColor(const ManagedTransactionObject& t) {
    // The overpayment of a plan payment: amount minus its minimum (none without a minimum).
    const std::optional<Decimal> minimum = t.decimalValue(QStringLiteral("minimumAmount"));
    // A minimum of zero is treated like a missing one: the colour stays black even if the amount
    // differs from the original.
    if (!t.paymentEvent() || !minimum || *minimum == Decimal()) return black();
    // With a minimum of 100 and an original amount of 150, an amount of 150 gives 50 on both sides
    // and black; 180 gives 80 against 50 and blue.
    const Decimal overpayment = t.amount() - *minimum;
    const Decimal planned = t.decimalValueOrZero(QStringLiteral("originalAmount")) - *minimum;
    return overpayment == planned ? black() : blue();
}

// The getters cast without a check, so the table must be the one for transaction records.
void declareTransactionPresentationKeys(RecordKeyTable& keys) {
    using T = ManagedTransactionObject;
    const auto colour = [](const std::optional<QColor>& c) { return c ? colorValue(*c) : Value(); };
    keys.getter(QStringLiteral("directedAmount"), [](const ManagedObject& o) {
        const auto& t = static_cast<const T&>(o);
        return Value(directedAmount(t, LedgerSelection::of(t)));
    });
    keys.getter(QStringLiteral("transactionLineItemAmount"), [](const ManagedObject& o) {
        const auto& t = static_cast<const T&>(o);
        return Value(transactionLineItemAmount(t, LedgerSelection::of(t)));
    });
    keys.getter(QStringLiteral("shouldDisplayLineItemInfo"), [](const ManagedObject& o) {
        const auto& t = static_cast<const T&>(o);
        return Value(shouldDisplayLineItemInfo(t, LedgerSelection::of(t)));
    });
    keys.getter(QStringLiteral("tooltip"),
                [](const ManagedObject& o) { return Value(tooltip(static_cast<const T&>(o))); });
    keys.getter(QStringLiteral("paymentPlanApplyButtonToolTip"), [](const ManagedObject& o) {
        return Value(paymentPlanApplyButtonToolTip(static_cast<const T&>(o)));
    });
    // The helper is captured by copy because the getter can run after this function has returned.
    keys.getter(QStringLiteral("eventColor"), [colour](const ManagedObject& o) {
        const auto& t = static_cast<const T&>(o);
        return colour(eventColor(t, LedgerSelection::of(t)));
    });
    keys.getter(QStringLiteral("overpaymentColor"), [](const ManagedObject& o) {
        return colorValue(overpaymentColor(static_cast<const T&>(o)));
    });
}

} // namespace transaction_presentation

} // namespace vz
