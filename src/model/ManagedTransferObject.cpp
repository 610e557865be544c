/*
 * Moves money between two accounts on scheduled dates and reports each move. In a run,
 * performActionOnDateInto lets ruleMove work out the sum, has the source account transfer it and
 * then appends a withdrawal row and a deposit row. What the events read repeatedly sits in
 * runFields_, which runFields() fills and which a new run or a change to one of the transfer's
 * keys drops. dateAfter takes the next date from the base class and can pass it on to
 * income_mapping. The remaining code serves lists, the check that the two accounts differ, and
 * export.
 */
#include "model/ManagedTransferObject.h"

#include "model/ColorPalette.h"
#include "model/EnvelopeOwner.h"
#include "model/IncomeMapping.h"
#include "model/ManagedIncomeObject.h"
#include "model/RunAccount.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"

VZ_REGISTER_RECORD_CLASS("ManagedTransferObject", vz::ManagedTransferObject)

namespace vz {

namespace {

const QString kName = QStringLiteral("name");
const QString kAmount = QStringLiteral("amount");
const QString kFromAccount = QStringLiteral("fromAccount");
const QString kToAccount = QStringLiteral("toAccount");
const QString kOvertransfer = QStringLiteral("overtransfer");
const QString kNextDate = QStringLiteral("nextDate");
const QString kRecentAction = QStringLiteral("recentAction");
const QString kArchived = QStringLiteral("archived");
const QString kRepeatRule = QStringLiteral("repeatRule");
const QString kEnds = QStringLiteral("ends");
const QString kEndDate = QStringLiteral("endDate");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");

// Lets an unset balance count as zero, so that rule arithmetic and rows have a number to work
// with.
Decimal orZero(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

// Cuts negative results off at zero: 5 stays 5, -3 becomes 0.
Decimal positivePart(const Decimal& value) {
    return Decimal() < value ? value : Decimal();
}

Decimal smaller(const Decimal& a, const Decimal& b) {
    return b < a ? b : a;
}

// Row colours, made once: every event sets them.
const OptionalColor::Lasting kRed(QColor(Qt::red));
const OptionalColor::Lasting kGreen(QColor(Qt::green));

QColor purpleColor() {
    return QColor::fromRgbF(0.5f, 0.0f, 0.5f);
}

// A missing record gives a null string, so callers can build texts and rows without testing the
// account first.
QString nameOf(const ManagedObject* record) {
    return record == nullptr ? QString() : record->stringValue(kName);
}

} // namespace

void ManagedTransferObject::declareKeys(RecordKeyTable& keys) {
    using T = ManagedTransferObject;
    keys.validator(kFromAccount, &T::validateFromAccount);
    keys.validator(kToAccount, &T::validateToAccount);
    keys.validator(kAmount, &T::validateAmount);
    // Answers the source account under the key "account". The lambda is needed because
    // fromAccount() returns a record pointer, which has to be wrapped in a Value.
    keys.getter(QStringLiteral("account"),
                [](const ManagedObject& o) { return Value(static_cast<const T&>(o).fromAccount()); });
    keys.getter(QStringLiteral("transferRule"), &T::transferRule);
    keys.getter(QStringLiteral("minimumAmount"), &T::minimumAmount);
    // These keys are computed, so a change is only noticed through the stored key each one reads:
    // activeColor(), for instance, looks at "recentAction" before anything else.
    keys.dependsOn(QStringLiteral("account"), {kFromAccount});
    keys.dependsOn(QStringLiteral("transferRule"), {kOvertransfer});
    keys.dependsOn(QStringLiteral("activeColor"), {kRecentAction});
}

// The position in the list is the stored "overtransfer" number, so the order has to match the Rule
// enum. Moving an entry would give existing transfers the wrong text, in the export as well.
const QStringList& ManagedTransferObject::transferRules() {
    static const QStringList rules{QStringLiteral("Exact amount"),
                                   QStringLiteral("At least this amount"),
                                   QStringLiteral("At most this amount"),
                                   QStringLiteral("Exact amount, if possible"),
                                   QStringLiteral("Whatever possible, leaving this amount"),
                                   QStringLiteral("Ending with a destination account balance of at least"),
                                   QStringLiteral("Ending with a destination account balance of at most"),
                                   QStringLiteral("Ending with a destination account balance of exactly")};
    return rules;
}

// A stored number outside the list, such as -1 or 8, gives an empty string instead of reading past
// the end.
QString ManagedTransferObject::transferRule() const {
    const int rule = overtransfer();
    return rule >= 0 && rule < transferRules().size() ? transferRules().at(rule) : QString();
}

// Also serves as the cap when an event asks for "minimum": a transfer under rules 2 to 7 then
// moves nothing, because its minimum is zero.
Decimal ManagedTransferObject::minimumAmount() const {
    const int rule = overtransfer();
    return rule == 0 || rule == 1 ? amount() : Decimal();
}

// Works in three steps whose order matters: the rule picks a sum, the cap may lower it, and the
// overpayment is taken from what is left. It touches no account, so the caller has to carry out
// the move.
ManagedTransferObject::Move ManagedTransferObject::ruleMove(int rule, const Decimal& a,
                                                            const Decimal& available,
                                                            const Decimal& availableForMinimum,
                                                            const Decimal& destination,
                                                            const std::optional<Decimal>& cap) {
    Decimal moved = a;
    // What the destination needs to reach the amount (rule 5): the overpayment is what moves
    // beyond it, so a repair never cuts into the part the target needs.
    const Decimal needed = positivePart(a - destination);
    switch (static_cast<Rule>(rule)) {
    // Everything the source can spare moves, and the part above the amount becomes overpayment:
    // with 150 at hand and an amount of 100, 150 moves and 50 of it is overpayment.
    case Rule::AtLeast:
        moved = availableForMinimum;
        break;
    case Rule::AtMost:
        moved = smaller(a, available);
        break;
    // All or nothing: with 80 available and an amount of 100 nothing moves, while exactly 100
    // available moves 100.
    case Rule::ExactIfPossible:
        moved = available < a ? Decimal() : a;
        break;
    // The amount is what stays behind in the source: 500 available with an amount of 200 moves
    // 300, and 150 available moves nothing.
    case Rule::LeavingAmount:
        moved = positivePart(available - a);
        break;
    case Rule::DestinationAtLeast:
        // Short of what is needed, the whole need is tried and the source raises.
        moved = available < needed ? needed : available;
        break;
    // The amount is a ceiling for the destination. With a ceiling of 1000 and a balance of 700,
    // 300 would fit, but only 200 moves if that is all the source has. A balance already above the
    // ceiling moves nothing.
    case Rule::DestinationAtMost:
        moved = a < destination ? Decimal() : smaller(a - destination, available);
        break;
    // Fills the gap to the target without looking at the available funds: a target of 1000 and a
    // balance of 700 ask for 300 even if the source has less, and transferTo has to deal with
    // that.
    case Rule::DestinationExactly:
        moved = positivePart(a - destination);
        break;
    default:
        break;
    }
    // The cap can only lower the sum: a cap of 50 turns 80 into 50, a cap of 100 leaves 80 as it
    // is.
    if (cap && *cap < moved) moved = *cap;
    // Taken after the cap so that money held back is not counted. Under rule 1 with an amount of
    // 100, funds of 150 and a cap of 120, the overpayment is 20, not 50.
    Decimal overpayment = positivePart(moved - a);
    switch (static_cast<Rule>(rule)) {
    // Under these two rules the amount is a limit on a balance and no sum is owed, so the whole
    // move counts as overpayment.
    case Rule::LeavingAmount:
    case Rule::DestinationAtMost:
        overpayment = moved;
        break;
    case Rule::DestinationAtLeast:
        // Measured against the need, not the amount: with a target of 1000 and a balance of 700
        // the need is 300, so moving 500 leaves an overpayment of 200. Comparing 500 with 1000
        // would show none.
        overpayment = positivePart(moved - needed);
        break;
    default:
        break;
    }
    return {moved, overpayment};
}

// ---- run

RunAccount* ManagedTransferObject::runAccount(const QString& key) const {
    // Null when the relationship is unset or its record is not a RunAccount, so each caller tests
    // the result before using it.
    return dynamic_cast<RunAccount*>(toOne(key));
}

// Looks at the same related record as runAccount() but through the type that reports the balance.
// An event needs both views of both accounts.
EnvelopeOwner* ManagedTransferObject::owner(const QString& key) const {
    return dynamic_cast<EnvelopeOwner*>(toOne(key));
}

// Moves the given sum as it is, without rule or cap. The return value is the sum asked for, also
// when an account is missing and nothing moved, so it does not tell whether a transfer took place.
Decimal ManagedTransferObject::transferFunds(const Decimal& amount, Day date) {
    RunAccount* from = runAccount(kFromAccount);
    RunAccount* to = runAccount(kToAccount);
    if (from != nullptr && to != nullptr) from->transferTo(amount, *to, date);
    return amount;
}

// In a report object context the first call fills the fields and later calls reuse them; elsewhere
// each call reads them again. The reference points into runFields_, so a refill or a reset
// replaces or destroys what it refers to. Do not keep it beyond the event.
const ManagedTransferObject::RunFields& ManagedTransferObject::runFields() {
    if (!runFields_ || !inReportObjectContext()) {
        RunFields f;
        f.from = runAccount(kFromAccount);
        f.to = runAccount(kToAccount);
        f.fromOwner = owner(kFromAccount);
        f.toOwner = owner(kToAccount);
        f.event = eventName();
        f.fromName = nameOf(fromAccount());
        f.toName = nameOf(toAccount());
        f.name = stringValue(kName);
        // An event named "Rent" gives "Rent/withdrawal" and "Rent/deposit". The rows keep the
        // plain name too, as originalEvent.
        f.withdrawalEvent = QStringLiteral("%1/%2").arg(f.event, QStringLiteral("withdrawal"));
        f.depositEvent = QStringLiteral("%1/%2").arg(f.event, QStringLiteral("deposit"));
        // One arg() call with all three strings fills the places in a single pass, so a "%2"
        // inside an account name is not taken for a place to fill.
        f.icalString = QStringLiteral("%1 - Transfer from %2 to %3").arg(f.event, f.fromName, f.toName);
        f.rowEvent = f.event;
        f.rowFromName = f.fromName;
        f.rowToName = f.toName;
        f.rowName = f.name;
        f.rowWithdrawalEvent = f.withdrawalEvent;
        f.rowDepositEvent = f.depositEvent;
        static const QString entity = QString::fromLatin1(kEntityName);
        f.rowEntity = entity;
        f.associated = associatedAccounts();
        f.amount = amount();
        f.overtransfer = overtransfer();
        f.mapEventDateToIncome = boolValue(kMapEventDateToIncome);
        runFields_ = std::move(f);
    }
    return *runFields_;
}

void ManagedTransferObject::didChangeValue(const QString& key) {
    ActionObject::didChangeValue(key);
    // These are the transfer's own keys that runFields() reads directly. A key added there has to
    // be added here, or a run would go on with the old value.
    if (key == kName || key == kAmount || key == kFromAccount || key == kToAccount || key == kOvertransfer ||
        key == kMapEventDateToIncome)
        runFields_.reset();
}

void ManagedTransferObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    // Each run starts from freshly read fields, whatever an earlier run left behind.
    runFields_.reset();
    ActionObject::initializeForReportWithSortOrder(sortOrder, options);
    // With a sort order of -1, or when no mapping is asked for, the dates set up by the base class
    // stand.
    if (sortOrder == -1 || !income_mapping::isRequested(*this, options)) return;
    income_mapping::mapCurrentOccurrence(*this, runAccount(kFromAccount));
}

// The base class finds the next occurrence first, and only then may the mapping to the source
// account's income work on it. Without mapping its result is handed back untouched.
DateInfo& ManagedTransferObject::dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) {
    DateInfo& info = ActionObject::dateAfter(date, dayIndex, repeatTimes, options);
    // In a run the transfer's own flag is read once, with the other run fields.
    const bool maps = inReportObjectContext()
                          ? runFields().mapEventDateToIncome || income_mapping::isRequestedByOptions(options)
                          : income_mapping::isRequested(*this, options);
    if (!maps) return info;
    return income_mapping::mapOccurrence(*this, info, runAccount(kFromAccount));
}

void ManagedTransferObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                                    ReportRows& rows) {
    (void)sortOrder;
    const RunFields& f = runFields();
    RunAccount* from = f.from;
    RunAccount* to = f.to;
    EnvelopeOwner* fromOwner = f.fromOwner;
    EnvelopeOwner* toOwner = f.toOwner;
    // Without two usable accounts the event does nothing: no money moves and no row is added.
    if (from == nullptr || to == nullptr || fromOwner == nullptr || toOwner == nullptr) return;
    // Both balances have to be read before transferTo changes them; the rows show them as start
    // balances beside the final ones read afterwards.
    const Decimal fromStart = orZero(fromOwner->balance());
    const Decimal toStart = orZero(toOwner->balance());

    std::optional<Decimal> cap;
    // The event option "amount" limits this one event. The text "minimum" stands for
    // minimumAmount(), other values are read as a number, and without the option there is no cap.
    if (const Value* requested = eventOption(options, kAmount)) {
        if (requested->toString() == QStringLiteral("minimum"))
            cap = minimumAmount();
        else
            cap = requested->toDecimal();
    }
    const Decimal& a = f.amount;
    const int rule = f.overtransfer;
    const Decimal available = from->availableFunds();
    // Only rule 1 uses this figure, so the source is not asked for it under the other rules and
    // the amount merely fills the parameter.
    const Decimal forMinimum = rule == 1 ? from->availableFundsForMinimumPayment(a) : a;
    const Move move = ruleMove(rule, a, available, forMinimum, toStart, cap);

    // Comes before either row is made: if the source raises for lack of money, no row of this
    // event has been added.
    from->transferTo(move.moved, *to, date);

    const std::optional<Day> unmapped = unmappedEventDateOption(options);

    // What the withdrawal row and the deposit row share; each adds its own side's figures.
    const auto sideRow = [&](const OptionalString& account, const OptionalString& event, const Decimal& start,
                             const Decimal& final) -> ReportRow& {
        ReportRow& row = rows.emplace_back();
        row.actor = objectId();
        row.date = date;
        row.account = account;
        row.editDetails().associatedAccounts = f.associated;
        row.event = event;
        row.originalEvent = f.rowEvent;
        row.startBalance = row.accountStartBalance = start;
        row.finalBalance = row.accountFinalBalance = final;
        row.amount = move.moved;
        row.isDebt = false;
        row.isTransfer = true;
        // A move of zero still adds both rows, but hidden.
        row.isVisible = !move.moved.isZero();
        row.entity = f.rowEntity;
        row.nameLookup = f.rowName;
        if (unmapped) row.unmappedEventDate = *unmapped;
        return row;
    };

    ReportRow& out = sideRow(f.rowFromName, f.rowWithdrawalEvent, fromStart, orZero(fromOwner->balance()));
    out.amountColor = kRed;
    ReportRowDetails& outDetails = out.editDetails();
    // The payment and overpayment figures go on the withdrawal row alone; the deposit row sets
    // neither.
    outDetails.debtPayment = move.moved;
    outDetails.overpayment = move.overpayment;
    out.hasOverpayment = !move.overpayment.isZero();
    out.isTransferWithdrawal = true;
    outDetails.icalString = f.icalString;
    // The text is formatted again only if the sum differs from the last one, so two moves of 50 in
    // a row share one string. Newly read fields hold no sum yet, which makes the first event
    // format it. The two fields are mutable because f is const.
    const bool sameAmount = f.icalAmount && f.icalAmount->isIdenticalTo(move.moved);
    if (!sameAmount) {
        f.icalAmntString = QStringLiteral("%1 - Transfer %2 from %3 to %4")
                               .arg(f.event, formatCurrency(move.moved), f.fromName, f.toName);
        f.icalAmount = move.moved;
    }
    outDetails.icalAmntString = f.icalAmntString;

    // `out` is not used below: the new row may move the rows.
    ReportRow& in = sideRow(f.rowToName, f.rowDepositEvent, toStart, orZero(toOwner->balance()));
    in.amountColor = kGreen;
    in.isTransferDeposit = true;
    ReportRowDetails& inDetails = in.editDetails();
    // The ical texts belong to the withdrawal row, so the deposit row carries empty ones.
    inDetails.icalString = QString();
    inDetails.icalAmntString = QString();
}

// Gives one row under the source account's name, or none if either account is missing. The sum is
// the stored amount, not the result of ruleMove.
AdvanceRows ManagedTransferObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    if (fromAccount() == nullptr || toAccount() == nullptr) return {};
    AdvanceRow row;
    row.object = this;
    row.date = info.date;
    row.account = nameOf(fromAccount());
    row.amount = amountOnDate(info.date);
    row.event = QStringLiteral("%1 : %2 -> %3").arg(eventName(), nameOf(fromAccount()), nameOf(toAccount()));
    row.color = QColor(Qt::black);
    row.credit = true;
    return {row};
}

// The range runs from LeavingAmount to DestinationExactly, so a rule added to the enum has to be
// considered here too.
bool ManagedTransferObject::advanceRowsNeedAmount() const {
    const int rule = overtransfer();
    return rule >= 4 && rule <= 7;
}

// ---- names and presentation

QString ManagedTransferObject::accountName() const {
    return nameOf(fromAccount());
}

// The source comes first, and a missing account still takes its place as an empty string, so the
// list has two entries in any case.
QStringList ManagedTransferObject::associatedAccounts() const {
    return {nameOf(fromAccount()), nameOf(toAccount())};
}

// The null tests matter: a missing account's name is a null string, which compares equal to an
// empty one, so searching for an empty name would otherwise match it.
bool ManagedTransferObject::involvesAccount(const QString& name) const {
    return (fromAccount() != nullptr && nameOf(fromAccount()) == name) ||
           (toAccount() != nullptr && nameOf(toAccount()) == name);
}

std::optional<QColor> ManagedTransferObject::rowColorAtIndex(int row, bool inOutline) const {
    if (!isArchivedObject()) {
        // Warns unless income reaches the source account strictly before the transfer is due: for
        // a transfer on the 10th, income on the 9th is in time but income on the 10th is not.
        // Archived transfers skip this test.
        const Day income = ManagedIncomeObject::nextDateForAccount(fromAccount(), managedObjectContext());
        if (!(income < dayValue(kNextDate).value_or(Day::never())))
            return warningColorAtIndex(static_cast<unsigned>(row));
    }
    return ActionObject::rowColorAtIndex(row, inOutline);
}

std::optional<QString> ManagedTransferObject::tooltip() const {
    if (!isArchivedObject()) {
        // The same test as in rowColorAtIndex, so that the text explains the warning colour.
        // Change both together.
        const Day income = ManagedIncomeObject::nextDateForAccount(fromAccount(), managedObjectContext());
        if (!(income < dayValue(kNextDate).value_or(Day::never())))
            return isActive() ? QStringLiteral("This transfer will be due before you receive more income")
                              : QStringLiteral("This transfer is not active");
    }
    return ActionObject::tooltip();
}

QColor ManagedTransferObject::activeColor() const {
    if (boolValue(kRecentAction)) return purpleColor();
    return ActionObject::activeColor();
}

bool ManagedTransferObject::canBeUnarchivedWithReason(QString* reason) const {
    if (isArchivedObject()) {
        // The source is looked at first, so if both accounts are archived the reason names the
        // source. The reason is optional and may be null.
        for (const ManagedObject* account : {fromAccount(), toAccount()}) {
            if (account != nullptr && account->boolValue(kArchived)) {
                if (reason != nullptr)
                    *reason = QStringLiteral("Cannot unarchive %1: Please unarchive account %2 first.")
                                  .arg(stringValue(kName), nameOf(account));
                return false;
            }
        }
    }
    return ActionObject::canBeUnarchivedWithReason(reason);
}

// ---- validation

bool ManagedTransferObject::validateFromAccount(Value& value, std::optional<Error>& error) {
    return validateBankAccount(value, kFromAccount, error);
}

bool ManagedTransferObject::validateToAccount(Value& value, std::optional<Error>& error) {
    return validateBankAccount(value, kToAccount, error);
}

// Checks the pair as it would be after the change: the proposed value stands for the key being
// set, the other account is read from the transfer.
bool ManagedTransferObject::validateBankAccount(const Value& value, const QString& key,
                                                std::optional<Error>& error) {
    const ManagedObject* from = key == kFromAccount ? value.toRecord() : fromAccount();
    const ManagedObject* to = key == kToAccount ? value.toRecord() : toAccount();
    // An empty account is refused only where there is a document; without one the transfer may be
    // left incomplete.
    if (value.toRecord() == nullptr && document() != nullptr) {
        error =
            Error::validationError(key == kFromAccount ? QStringLiteral("No source account specified")
                                                       : QStringLiteral("No destination account specified"));
        return false;
    }
    // Compares records, not names, so two accounts with the same name are accepted. If the other
    // side is still unset there is nothing to clash with.
    if (from != nullptr && from == to) {
        error =
            Error::validationError(QStringLiteral("Must transfer money to different account (Tried to set to "
                                                  "%1 -> %2)")
                                       .arg(nameOf(from), nameOf(to)));
        return false;
    }
    return true;
}

// ---- export

QStringList ManagedTransferObject::exportColumns() const {
    // The eight columns must stay in the order of exportHeaders(). An unknown repeat rule number
    // leaves its column empty, and an "ends" of 0 is written as "never" whatever end date is
    // stored.
    const QStringList rules = repeatRules();
    const int rule = static_cast<int>(intValue(kRepeatRule));
    return {stringValue(kName),
            formatCurrency(amount()),
            transferRule(),
            nameOf(fromAccount()),
            nameOf(toAccount()),
            dateFormatter().stringFromDate(dayValue(kNextDate).value_or(Day::never())),
            rule >= 0 && rule < rules.size() ? rules.at(rule) : QString(),
            intValue(kEnds) == 0 ? QStringLiteral("never")
                                 : dayValue(kEndDate).value_or(Day::never()).isoText()};
}

QStringList ManagedTransferObject::exportHeaders() {
    return {QStringLiteral("Memo"),        QStringLiteral("Amount"),   QStringLiteral("Rule"),
            QStringLiteral("From"),        QStringLiteral("To"),       QStringLiteral("Next date"),
            QStringLiteral("Repeat Rule"), QStringLiteral("Ending on")};
}

// Only the source account gets a default; the destination is not chosen here.
void ManagedTransferObject::setDefaultOrder() {
    ActionObject::setDefaultOrder();
    setDefaultAccountForKey(kFromAccount);
}

void ManagedTransferObject::awakeFromFetch() {
    ActionObject::awakeFromFetch();
    // Records fetched without a rule get 0, the exact amount. A rule already stored is left alone.
    if (valueForKey(kOvertransfer).isNull()) setValueForKey(kOvertransfer, Value(0));
}

} // namespace vz
