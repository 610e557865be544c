/*
 * Pays a scheduled amount out of one payment source, during a run or as an advance, and shows the
 * expense against yearly totals and upcoming income. When a run starts,
 * initializeForReportWithSortOrder drops the cached run fields; dateAfter then supplies
 * occurrences, moved to an income day where that is requested, and performActionOnDateInto pays
 * one occurrence and writes its row. These steps share runFields_, which is reused while the
 * record is in a report object context and dropped when a key it was read from changes. The
 * percentage, colour and tooltip methods do not use that cache.
 */
#include "model/ManagedExpenseObject.h"

#include "model/ColorPalette.h"
#include "model/DebtMinimumFees.h"
#include "model/EnvelopeOwner.h"
#include "model/IncomeMapping.h"
#include "model/ManagedIncomeObject.h"
#include "model/RunAccount.h"

VZ_REGISTER_RECORD_CLASS("ManagedExpenseObject", vz::ManagedExpenseObject)

namespace vz {

namespace {

const QString kName = QStringLiteral("name");
const QString kAmount = QStringLiteral("amount");
const QString kPaymentSource = QStringLiteral("paymentSource");
const QString kNextDate = QStringLiteral("nextDate");
const QString kRecentAction = QStringLiteral("recentAction");
const QString kArchived = QStringLiteral("archived");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");

// A row's amount colour, made once: every event sets it.
const OptionalColor::Lasting kRed(QColor(Qt::red));

// A missing balance counts as zero, both in the rows and in getBalance.
Decimal orZero(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

// The platform's purple: red and blue at 0.5.
QColor purpleColor() {
    return QColor::fromRgbF(0.5f, 0.0f, 0.5f);
}

} // namespace

void ManagedExpenseObject::declareKeys(RecordKeyTable& keys) {
    using E = ManagedExpenseObject;
    keys.validator(kPaymentSource, &E::validatePaymentSource);
    keys.setter(kName, &E::setName);
    // "account" and "debt" are two names for the payment source; both return it whatever its kind,
    // so neither tells a caller whether it is a bank account.
    keys.getter(QStringLiteral("account"),
                [](const ManagedObject& o) { return Value(static_cast<const E&>(o).paymentSource()); });
    keys.getter(QStringLiteral("debt"),
                [](const ManagedObject& o) { return Value(static_cast<const E&>(o).paymentSource()); });
    keys.getter(QStringLiteral("percentageOfTotalIncomeToolTip"), &E::percentageOfTotalIncomeToolTip);
    keys.getter(QStringLiteral("percentageOfTotalCashOutputToolTip"), &E::percentageOfTotalCashOutputToolTip);
    // Both tooltips divide this expense's yearly amount by a total, so they depend on the keys
    // that shape that amount.
    keys.dependsOn(QStringLiteral("percentageOfTotalCashOutputToolTip"), importantKeys());
    keys.dependsOn(QStringLiteral("account"), {kPaymentSource});
    keys.dependsOn(QStringLiteral("debt"), {kPaymentSource});
    keys.dependsOn(QStringLiteral("percentageOfTotalIncomeToolTip"), importantKeys());
    keys.dependsOn(QStringLiteral("activeColor"), {kRecentAction});
}

const QStringList& ManagedExpenseObject::importantKeys() {
    static const QStringList keys{QStringLiteral("amount"),      QStringLiteral("repeatMultiplier"),
                                  QStringLiteral("repeatRule"),  QStringLiteral("customRepeatRule"),
                                  QStringLiteral("daysOfWeek"),  QStringLiteral("daysOfMonth"),
                                  QStringLiteral("monthsOfYear")};
    return keys;
}

// ---- payment source

EnvelopeOwner* ManagedExpenseObject::owner() const {
    // A cast from the record to its EnvelopeOwner side; the result is null for a missing source as
    // well as for one without that side.
    return dynamic_cast<EnvelopeOwner*>(paymentSource());
}

RunPaymentSource* ManagedExpenseObject::runSource() const {
    return dynamic_cast<RunPaymentSource*>(paymentSource());
}

// The isBankAccount test comes before the cast, so a debt gives null whatever else it implements.
// withdrawFundsOnDate then does nothing, and the income mapping is handed a null account.
RunAccount* ManagedExpenseObject::runAccount() const {
    const EnvelopeOwner* source = owner();
    if (source == nullptr || !source->isBankAccount()) return nullptr;
    return dynamic_cast<RunAccount*>(paymentSource());
}

QString ManagedExpenseObject::accountName() const {
    const ManagedObject* source = paymentSource();
    return source == nullptr ? QString() : source->stringValue(kName);
}

// Without a payment source this is a list holding one empty name, not an empty list.
QStringList ManagedExpenseObject::associatedAccounts() const {
    return {accountName()};
}

// The null test matters: accountName() is empty without a payment source, so an empty name would
// otherwise match an expense that has none.
bool ManagedExpenseObject::involvesAccount(const QString& name) const {
    return paymentSource() != nullptr && accountName() == name;
}

Decimal ManagedExpenseObject::getBalance() const {
    const EnvelopeOwner* source = owner();
    return source == nullptr ? Decimal() : orZero(source->balance());
}

// Fills a gap and leaves a chosen payment source alone. Without a context, or without a default
// account in it, the payment source stays unset.
void ManagedExpenseObject::assignDefaultAccount() {
    Context* context = managedObjectContext();
    if (context == nullptr || paymentSource() != nullptr) return;
    if (ManagedObject* account = defaultAccountInContext(context))
        setValueForKey(kPaymentSource, Value(account));
}

// ---- run

void ManagedExpenseObject::withdrawFundsOnDate(Day date) {
    if (RunAccount* account = runAccount()) account->withdraw(amount(), date);
}

void ManagedExpenseObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    // Dropped before the base class sets up the run, so that nothing read for an earlier run is
    // used in this one.
    runFields_.reset();
    MonthlyObject::initializeForReportWithSortOrder(sortOrder, options);
    // The mapping works on the occurrence as the base class leaves it, so it has to come second.
    // With a sort order of -1 that occurrence is kept even when mapping is requested.
    if (sortOrder == -1 || !income_mapping::isRequested(*this, options)) return;
    income_mapping::mapCurrentOccurrence(*this, runAccount());
}

// The fast path needs runFields_ to be filled. If it is still empty in a run, the step goes
// through mappedDateAfter, where mapsEventDateToIncome reads the fields, and later steps without
// options go straight to the rule. Options take the long way because they can request mapping on
// their own.
DateInfo& ManagedExpenseObject::dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) {
    // A run's step without options of an expense that maps nothing: the rule's own step.
    if (options.empty() && runFields_ && !runFields_->mapEventDateToIncome && inReportObjectContext())
        return ruleDateAfter(date, dayIndex, repeatTimes);
    return mappedDateAfter(date, dayIndex, repeatTimes, options);
}

DateInfo& ManagedExpenseObject::mappedDateAfter(Day date, int dayIndex, int repeatTimes,
                                                const ValueMap& options) {
    DateInfo& info = ruleDateAfter(date, dayIndex, repeatTimes);
    // The rule's step comes first because the mapping takes that occurrence as its input; without
    // mapping it is returned unchanged.
    if (!mapsEventDateToIncome(options)) return info;
    return income_mapping::mapOccurrence(*this, info, runAccount());
}

// Reads what an event needs in one go and caches it. The result refers into runFields_, so it is
// valid until the next read or reset. Outside a report object context runFields() comes here on
// each call, so edits show at once.
const ManagedExpenseObject::RunFields& ManagedExpenseObject::readRunFields() {
    RunFields f;
    f.owner = owner();
    // Stays false without an owner, so a missing payment source is not taken for a debt.
    f.fromDebt = f.owner != nullptr && !f.owner->isBankAccount();
    f.payer = runSource();
    f.account = accountName();
    f.event = eventName();
    f.name = stringValue(kName);
    static const QString entity = QString::fromLatin1(kEntityName);
    f.entity = entity;
    f.amount = amount();
    // A packed value of zero leaves rowAmount empty, and performActionOnDateInto then gives the
    // row the Decimal itself.
    if (f.amount.packed() != 0) f.rowAmount = f.amount;
    f.mapEventDateToIncome = boolValue(kMapEventDateToIncome);
    runFields_ = std::move(f);
    return *runFields_;
}

bool ManagedExpenseObject::mapsEventDateToIncome(const ValueMap& options) {
    if (!inReportObjectContext()) return income_mapping::isRequested(*this, options);
    // A run's steps are mostly given no options at all.
    const RunFields& fields = runFields_ ? *runFields_ : readRunFields();
    // Options can switch mapping on but not off: a set flag decides before they are looked at.
    return fields.mapEventDateToIncome || (!options.empty() && income_mapping::isRequestedByOptions(options));
}

void ManagedExpenseObject::didChangeValue(const QString& key) {
    MonthlyObject::didChangeValue(key);
    // readRunFields copies the values of these keys. A field added to RunFields from another key
    // of this record needs that key here, or a run would go on with the old value.
    if (key == kName || key == kAmount || key == kPaymentSource || key == kMapEventDateToIncome)
        runFields_.reset();
}

void ManagedExpenseObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                                   ReportRows& rows) {
    (void)sortOrder;
    // This reference points into runFields_, which a key change can reset. What is needed after
    // the payment is copied into locals first, so nothing below the payment reads fields.
    const RunFields& fields = runFields();
    EnvelopeOwner* source = fields.owner;
    RunPaymentSource* payer = fields.payer;
    // Both sides are needed, one to read the balance and one to pay; if either is missing, the
    // event leaves no row.
    if (source == nullptr || payer == nullptr) return;
    const Decimal amount = fields.amount;
    ReportRow& row = rows.emplace_back();
    row.actor = objectId();
    row.date = date;
    row.account = fields.account;
    row.event = row.originalEvent = fields.event;
    if (fields.rowAmount.has_value())
        row.amount = fields.rowAmount;
    else
        row.amount = amount;
    row.amountColor = kRed;
    row.isDebt = false;
    row.isExpense = true;
    row.isVisible = true;
    row.entity = fields.entity;
    row.nameLookup = fields.name;
    const bool fromDebt = fields.fromDebt;
    row.paidFromDebt = fromDebt;
    if (const std::optional<Day> unmapped = unmappedEventDateOption(options))
        row.unmappedEventDate = *unmapped;
    // Read before the payment, while the final balance is read after it: an account at 500 that
    // pays 120 gives a row from 500 to 380.
    row.startBalance = row.accountStartBalance = orZero(source->balance());
    // The row is already in rows when a payment is refused. This method does not take it out, so
    // it stays without final balances.
    if (std::optional<OutOfMoneyException> refusal = payer->tryProcessPayment(amount, date)) {
        // Nothing was paid: the turn takes the refusal back, or it is thrown.
        if (RefusalHandOver::handOver(*this, std::move(*refusal))) return;
        // The same object is thrown that was offered to handOver, so handOver must leave it intact
        // when it returns false.
        throw std::move(*refusal);
    }
    row.finalBalance = row.accountFinalBalance = orZero(source->balance());
    // Charging a debt uses up credit: an amount of 120 gives a debts delta of 120 and a credit
    // delta of -120. The available credit is read after the payment and so reflects this charge.
    if (fromDebt) {
        ReportRowDetails& details = row.editDetails();
        details.availableCredit = payer->availableCreditInRun();
        details.totalDebtsDelta = amount;
        details.totalAvailableCreditDelta = -amount;
    }
}

AdvanceRows ManagedExpenseObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    // With no payment source there is nothing to pay from, so the advance gets no row.
    if (paymentSource() == nullptr) return {};
    return {advanceRowForDateInfo(info, QColor(Qt::red), false)};
}

// ---- shares against other totals, presentation

float ManagedExpenseObject::yearlyIncome() const {
    // The total leaves Decimal for float here because it serves ratios and pie slices; no money is
    // booked from it.
    return static_cast<float>(ManagedIncomeObject::yearlyTotalInContext(managedObjectContext()).toDouble());
}

float ManagedExpenseObject::yearlyCashOutput() const {
    Context* context = managedObjectContext();
    // Minimum fees on debts are cash output too. Expenses of 24000 and fees of 1000 a year make
    // 25000, so an expense of 5000 a year has a share of 0.2.
    const Decimal total = yearlyTotalInContext(QString::fromLatin1(kEntityName), context) +
                          totalYearlyMinimumFeesInContext(context);
    return static_cast<float>(total.toDouble());
}

std::optional<QString> ManagedExpenseObject::percentageOfTotalIncomeToolTip() const {
    if (!loaded()) return std::nullopt;
    const float own = static_cast<float>(yearlyAmount().toDouble());
    return formatPercentage(static_cast<double>(own / yearlyIncome()), QStringLiteral("of income"));
}

std::optional<QString> ManagedExpenseObject::percentageOfTotalCashOutputToolTip() const {
    if (!loaded()) return std::nullopt;
    const float own = static_cast<float>(yearlyAmount().toDouble());
    return formatPercentage(static_cast<double>(own / yearlyCashOutput()), QStringLiteral("of cash output"));
}

std::optional<MonthlyObject::PieSlice> ManagedExpenseObject::percentageOfTotalIncomeSlice() const {
    return loaded() ? sliceAgainstTotal(yearlyIncome()) : std::nullopt;
}

std::optional<MonthlyObject::PieSlice> ManagedExpenseObject::percentageOfTotalCashOutputSlice() const {
    return loaded() ? sliceAgainstTotal(yearlyCashOutput()) : std::nullopt;
}

std::optional<QColor> ManagedExpenseObject::rowColorAtIndex(int row, bool inOutline) const {
    ManagedObject* source = paymentSource();
    Context* context = managedObjectContext();
    if (!isArchivedObject() && source != nullptr) {
        const Day next = dayValue(kNextDate).value_or(Day::never());
        const Day income = ManagedIncomeObject::nextDateForAccount(source, context);
        const Day transfer =
            nextDateForAccount(QStringLiteral("Transfer"), source, context, QStringLiteral("toAccount"));
        const EnvelopeOwner* paying = owner();
        // For a debt, the source's own next date joins the comparison; for a bank account
        // Day::never() keeps this test from clearing the warning.
        const Day due = paying != nullptr && !paying->isBankAccount()
                            ? source->dayValue(kNextDate).value_or(Day::never())
                            : Day::never();
        // The warning stands unless one of the three dates is strictly earlier than the expense.
        // For an expense on the 10th, income on the 9th clears it and income on the 10th does not.
        if (!(income < next) && !(transfer < next) && !(due < next))
            return warningColorAtIndex(static_cast<unsigned>(row));
    }
    return MonthlyObject::rowColorAtIndex(row, inOutline);
}

std::optional<QString> ManagedExpenseObject::tooltip() const {
    ManagedObject* source = paymentSource();
    if (!isArchivedObject()) {
        const Day next = dayValue(kNextDate).value_or(Day::never());
        const Day income = ManagedIncomeObject::nextDateForAccount(source, managedObjectContext());
        // The comparison is strict, so income on the expense's own day does not count as earlier.
        // An inactive expense then gets the text about being inactive in place of the warning.
        if (!(income < next))
            return isActive() ? QStringLiteral("This expense will be due before you receive more income")
                              : QStringLiteral("This expense is not active");
    }
    return MonthlyObject::tooltip();
}

QColor ManagedExpenseObject::activeColor() const {
    // The flag outranks the base class's colour, which is why declareKeys ties "activeColor" to
    // it.
    if (boolValue(kRecentAction)) return purpleColor();
    return MonthlyObject::activeColor();
}

// ---- setters and validation

void ManagedExpenseObject::setName(const Value& name) {
    // Stored before the listeners are told, so a listener that reads the record finds the new
    // name. storeValueForKey is used because this method is itself the setter of the key.
    storeValueForKey(kName, name);
    // Only the document's own records on the main thread; never a report-context copy.
    if (name.toString() == QStringLiteral("tabby kittens") && document() != nullptr)
        easterEggListeners().notify(QStringLiteral("easteregg"));
}

ListenerList<QString>& ManagedExpenseObject::easterEggListeners() {
    thread_local ListenerList<QString> listeners;
    return listeners;
}

bool ManagedExpenseObject::validatePaymentSource(Value& value, std::optional<Error>& error) {
    // A record without a document passes with whatever it has, even no payment source.
    if (document() == nullptr) return true;
    const ManagedObject* source = value.toRecord();
    // Null has to be refused before the archived flag is read through the pointer. Both refusals
    // set error, and value is left as it came.
    if (source == nullptr) {
        error = Error::validationError(QStringLiteral("No payment source specified"), this);
        return false;
    }
    if (source->boolValue(kArchived)) {
        error = Error::validationError(QStringLiteral("Cannot pay %1 from %2: the account is archived.")
                                           .arg(stringValue(kName), source->stringValue(kName)),
                                       this);
        return false;
    }
    return true;
}

} // namespace vz
