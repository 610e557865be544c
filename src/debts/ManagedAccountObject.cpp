/*
 * Keeps a bank account's balance, envelopes and interest-and-fee events, for the document and for
 * report runs. Initialising for a run copies rates, fee and minimum into runFigures_; while that
 * copy exists the money methods work from it, and a change to one of its source values drops it.
 * Deposits, withdrawals and date advances record the balance in balanceOnDate_, from which the
 * rollbacks restore it. Envelopes join and leave through changeEnvelopes, which keeps observation,
 * membership and the incomes' funding sources in step. After loading, a deferred repair makes sure
 * that a primary envelope is flagged where one can be.
 */
#include "debts/ManagedAccountObject.h"

#include <algorithm>

#include "model/BudgetFunder.h"
#include "model/ColorPalette.h"
#include "model/DocumentServices.h"
#include "model/ManagedBudgetObject.h"
#include "model/NumberValidation.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

VZ_REGISTER_RECORD_CLASS("ManagedAccountObject", vz::ManagedAccountObject)
VZ_REGISTER_EXPORT_TABLE("ManagedAccountObject", vz::ManagedAccountObject)

namespace vz {

namespace {

const QString kName = QStringLiteral("name");
const QString kEnvelopes = QStringLiteral("envelopes");
const QString kPrimaryEnvelope = QStringLiteral("primaryEnvelope");
const QString kLiquid = QStringLiteral("liquid");
const QString kApr = QStringLiteral("apr");
const QString kOverdraftApr = QStringLiteral("overdraftAPR");
const QString kAprCompounding = QStringLiteral("aprCompounding");
const QString kAnnualFee = QStringLiteral("annualFee");
const QString kMinimumBalance = QStringLiteral("minimumBalance");
const QString kNextDate = QStringLiteral("nextDate");
const QString kRepeatRule = QStringLiteral("repeatRule");
const QString kArchived = QStringLiteral("archived");
const QString kAdjustingBalance = QStringLiteral("adjustingBalance");

// The members archived with the account, in the order the archiving check looks at them.
const QStringList& archivedWithAccount() {
    static const QStringList keys{QStringLiteral("expenses"), QStringLiteral("debts"),
                                  QStringLiteral("incomes"), QStringLiteral("transfersFrom"),
                                  QStringLiteral("transfersTo")};
    return keys;
}

// A balance that is not set counts as zero in the sums and comparisons below.
Decimal orZero(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

// A line break inside a QIF field would end the field early.
QString qifField(QString text) {
    // The pair goes first; replacing the single characters first would turn one line break into
    // two spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

ManagedAccountObject::~ManagedAccountObject() = default;

void ManagedAccountObject::declareKeys(RecordKeyTable& keys) {
    using A = ManagedAccountObject;
    keys.setter(kName, &A::setName);
    keys.validator(QStringLiteral("secondaryFunding"), &A::validateSecondaryFunding);
    keys.validator(kApr, &A::validateApr);
    keys.validator(kOverdraftApr, &A::validateOverdraftApr);
    keys.validator(kMinimumBalance, &A::validateMinimumBalance);
    keys.validator(kAnnualFee, &A::validateAnnualFee);
    // interest(), usingLedger() and availableFunds() are not const, while a getter is handed a
    // const record, hence the casts.
    keys.getter(QStringLiteral("interest"), [](const ManagedObject& o) {
        return Value(const_cast<A&>(static_cast<const A&>(o)).interest());
    });
    keys.getter(QStringLiteral("monthlyFee"), &A::monthlyFee);
    keys.getter(QStringLiteral("canSetReportVisibility"), &A::canSetReportVisibility);
    keys.getter(QStringLiteral("usingLedger"), [](const ManagedObject& o) {
        return Value(const_cast<A&>(static_cast<const A&>(o)).usingLedger());
    });
    keys.getter(QStringLiteral("outstandingDebt"), &A::outstandingDebt);
    keys.getter(QStringLiteral("availableFunds"), [](const ManagedObject& o) {
        return Value(const_cast<A&>(static_cast<const A&>(o)).availableFunds());
    });
    // usingLedger() is worked out from the envelopes, so a change of that set has to count as a
    // change of this key too.
    keys.dependsOn(QStringLiteral("usingLedger"), {kEnvelopes});
}

// ---- record

void ManagedAccountObject::createOrder() {
    ManagedPaymentSourceObject::createOrder();
    const Day first = repeat::advanceDateToFirstOfNextMonth(todayAtMidnight());
    // Written only when it differs, so a date that is already right causes no change to the
    // record.
    if (dayValue(kNextDate) != first) setValueForKey(kNextDate, Value(first));
    // The fee is charged per event: a monthly rule unless one other than the model's default
    // (every day) was chosen.
    const Value rule = primitiveValueForKey(kRepeatRule);
    if (rule.isNull() || rule == Value(repeat::stored(repeat::Rule::EveryDay)))
        setValueForKey(kRepeatRule, Value(repeat::stored(repeat::Rule::EveryMonth)));
    // primaryEnvelope() raises when envelopes exist without a flagged one, so a new account gets
    // its flagged envelope here.
    addDefaultEnvelope();
}

// Returns null when the account has no context or the insertion fails. The account is then left
// without an envelope, which primaryEnvelope() reports as null instead of raising.
ManagedBudgetObject* ManagedAccountObject::addDefaultEnvelope() {
    Context* context = managedObjectContext();
    if (context == nullptr) return nullptr;
    auto* budget = context->insertNewObjectAs<ManagedBudgetObject>(
        QString::fromLatin1(ManagedBudgetObject::kEntityName));
    if (budget == nullptr) return nullptr;
    budget->setValueForKey(kName, QString::fromLatin1(ManagedBudgetObject::kPrimaryBudgetName));
    budget->setValueForKey(kPrimaryEnvelope, Value(true));
    addEnvelopesObject(budget);
    // Runs last, when the budget already has its name, its primary flag and its place in this
    // account.
    budget->createOrder();
    return budget;
}

// The first flagged envelope that is a budget, or null. It does not raise, which is why the run
// set-up and the repair call it instead of primaryEnvelope().
ManagedBudgetObject* ManagedAccountObject::flaggedPrimaryBudget() const {
    for (ManagedObject* envelope : toMany(kEnvelopes))
        if (envelope->valueForKey(kPrimaryEnvelope) == Value(true))
            if (auto* budget = dynamic_cast<ManagedBudgetObject*>(envelope)) return budget;
    return nullptr;
}

ManagedEnvelopeObject* ManagedAccountObject::primaryEnvelope() const {
    // A deleted account or one without envelopes gives null; envelopes with none flagged among
    // them are treated as broken data and raise below.
    if (isDeleted() || toMany(kEnvelopes).empty()) return nullptr;
    if (ManagedBudgetObject* primary = flaggedPrimaryBudget()) return primary;
    DebtBudgetException::raise(QString::fromLatin1(reasons::kNoAccountBudget));
}

ManagedBudgetObject* ManagedAccountObject::primaryBudget() const {
    // The static cast holds because primaryEnvelope() returns either null or the budget that
    // flaggedPrimaryBudget() found.
    return static_cast<ManagedBudgetObject*>(primaryEnvelope());
}

std::vector<ManagedBudgetObject*> ManagedAccountObject::budgets() const {
    return recordsOfClass<ManagedBudgetObject>(toMany(kEnvelopes));
}

// This order also decides which budget repairPrimaryBudget() promotes, and the order of the
// envelope rows in an export.
std::vector<ManagedBudgetObject*> ManagedAccountObject::sortedEnvelopes() const {
    std::vector<ManagedObject*> envelopes = toMany(kEnvelopes);
    sortRecords(envelopes, descriptorToSortInOrder());
    return recordsOfClass<ManagedBudgetObject>(envelopes);
}

void ManagedAccountObject::addEnvelopesObject(ManagedBudgetObject* budget) {
    changeEnvelopes(budget, true);
}

void ManagedAccountObject::removeEnvelopesObject(ManagedBudgetObject* budget) {
    changeEnvelopes(budget, false);
}

// The context records the membership change and the funding sources made or deleted with
// it, so undo and redo restore all of it as one step; while they run, no funding source is
// made or deleted here.
void ManagedAccountObject::changeEnvelopes(ManagedBudgetObject* budget, bool adding) {
    if (budget == nullptr) return;
    // Settles edits that are already pending before the group opens, so that they do not become
    // part of this undo step.
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    UndoManager* undo = undoManager();
    UndoGroupGuard group(undo);
    // Observation starts before the budget joins and stops before it leaves, so a budget is not a
    // member unobserved at either end of the change.
    if (adding)
        startObserving(budget);
    else
        stopObserving(budget);
    if (adding)
        addObject(budget, kEnvelopes);
    else
        removeObject(budget, kEnvelopes);
    if (undo == nullptr || !(undo->isUndoing() || undo->isRedoing()))
        updateFundingSourcesOfIncomes(*this, budget, adding);
}

// Updates the incomes' funding sources without touching the membership or the observation, unlike
// changeEnvelopes.
void ManagedAccountObject::addFundingSourcesForEnvelope(ManagedBudgetObject* budget) {
    updateFundingSourcesOfIncomes(*this, budget, true);
}

void ManagedAccountObject::removeFundingSourcesForEnvelope(ManagedBudgetObject* budget) {
    updateFundingSourcesOfIncomes(*this, budget, false);
}

void ManagedAccountObject::startObserving(ManagedVedazazObject* record) {
    // A second call for the same record must stop here: it would overwrite the stored observation,
    // and stopObserving() could then no longer end the first one. Records in a report context are
    // not observed.
    if (record == nullptr || inReportObjectContext() || record->observer() == this) return;
    ManagedPaymentSourceObject::startObserving(record);
    // Filed under the record's id so that stopObserving() can find it again. The callback captures
    // the plain `this`, so the observation must end before the account does.
    budgetObservations_[record->objectId()] =
        observeObject(*record, {kAdjustingBalance, kArchived},
                      [this](ManagedObject& budget, const QString&) { budgetChanged(budget); });
}

void ManagedAccountObject::stopObserving(ManagedVedazazObject* record) {
    // The mirror of startObserving(): a record observed by someone else is left to that observer.
    if (record == nullptr || inReportObjectContext() || record->observer() != this) return;
    if (const auto it = budgetObservations_.find(record->objectId()); it != budgetObservations_.end()) {
        stopObservingObject(it->second);
        budgetObservations_.erase(it);
    }
    ManagedPaymentSourceObject::stopObserving(record);
}

void ManagedAccountObject::budgetChanged(ManagedObject& budget) {
    // A budget may still report here after it was given to another account; its changes no longer
    // concern this one.
    if (budget.toOne(QStringLiteral("account")) != this) return;
    updateValueForKeys({kEnvelopes, kAdjustingBalance});
}

void ManagedAccountObject::setName(const Value& name) {
    // An equal name stops here, so that no change is stored and the charts are not marked for a
    // refresh.
    if (valueForKey(kName) == name) return;
    storeValueForKey(kName, name);
    if (DocumentServices* document = this->document()) document->setChartsMayNeedRefresh(true);
}

bool ManagedAccountObject::canBeArchivedWithReason(QString* reason) const {
    // One member that is not archived is enough to refuse, and empty sets pass. The key itself
    // goes into the message as the word for what must be cleared, so renaming a key changes text
    // that the user sees. Callers that need just the answer can pass a null reason.
    for (const QString& key : archivedWithAccount()) {
        for (const ManagedObject* member : toMany(key)) {
            if (member->boolValue(kArchived)) continue;
            if (reason != nullptr)
                *reason = QStringLiteral("Cannot archive %1: Please clear associated %2 first")
                              .arg(stringValue(kName), key);
            return false;
        }
    }
    return true;
}

void ManagedAccountObject::setArchived(const Value& archived) {
    if (valueForKey(kArchived) == archived) return;
    // Earlier edits are settled first, so undoing this step brings back the account and its
    // members and nothing older.
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    // The account is marked before its members. Where canBeArchivedWithReason() refuses over a
    // member still in use, this setter archives that member itself.
    ManagedPaymentSourceObject::setArchived(archived);
    if (!isArchivedObject()) return; // unarchiving an account unarchives nothing else
    for (const QString& key : archivedWithAccount()) {
        const RecordSet members = toMany(key); // a member's archiving may change the set
        for (ManagedObject* member : members)
            member->setValueForKey(kArchived, Value(true));
    }
}

bool ManagedAccountObject::validateSecondaryFunding(Value& value, std::optional<Error>& error) {
    // Compares record identity, so another account passes, and so does an empty value.
    if (value.toRecord() != this) return true;
    error = Error::validationError(ValueMap{
        {kLocalizedDescriptionKey, Value(QStringLiteral("Bank accounts cannot have themselves as their own "
                                                        "secondary account"))}});
    return false;
}

bool ManagedAccountObject::validateApr(Value& value, std::optional<Error>& error) {
    // The first message is for a value that is not a number, the second for one below zero.
    // Passing the second is what forbids negatives; validateMinimumBalance() leaves it out for
    // that reason.
    return validateNumberValue(value, error, this, QStringLiteral("An interest rate must be a number"),
                               QStringLiteral("An interest rate cannot be negative"));
}

bool ManagedAccountObject::validateOverdraftApr(Value& value, std::optional<Error>& error) {
    return validateNumberValue(value, error, this,
                               QStringLiteral("An overdraft interest rate must be a number"),
                               QStringLiteral("An overdraft interest rate cannot be negative"));
}

// A negative minimum balance is an agreed overdraft: allowed.
bool ManagedAccountObject::validateMinimumBalance(Value& value, std::optional<Error>& error) {
    return validateNumberValue(value, error, this, QStringLiteral("A minimum balance must be a number"));
}

bool ManagedAccountObject::validateAnnualFee(Value& value, std::optional<Error>& error) {
    return validateNumberValue(value, error, this, QStringLiteral("An annual fee must be a number"),
                               QStringLiteral("An annual fee cannot be negative"));
}

// ---- figures, presentation

Decimal ManagedAccountObject::interest() {
    // The run path takes the rates from runFigures_ and the other path from the record. Both
    // choose the rate by the sign of the balance.
    if (runFigures_) return runInterest(runBalance(), compoundingSchedule());
    const Decimal balance = orZero(this->balance());
    // A negative balance times the overdraft rate gives negative interest, so what an overdraft
    // costs is later added like earned interest and needs no case of its own.
    const Decimal rate = decimalValueOrZero(balance.isNegative() ? kOverdraftApr : kApr);
    return interestFromCompoundingPrincipal(balance, rate, static_cast<int>(intValue(kAprCompounding)));
}

namespace {

// The annual fee divided by the schedule's multiplier and rounded: 60 with a multiplier of 12
// gives 5.00. A multiplier of zero means no periods to charge, so the fee is zero and the division
// is avoided.
Decimal feeOfOnePeriod(const Decimal& annualFee, const CompoundingSchedule& schedule) {
    const Decimal periods = multiplierForCompounding(schedule);
    if (periods.isZero()) return Decimal();
    return roundCurrency(annualFee / periods);
}

} // namespace

// The fee of one period of the compounding schedule, which is a month only if the schedule says
// so.
Decimal ManagedAccountObject::monthlyFee() const {
    const CompoundingSchedule schedule = compoundingSchedule();
    if (!runFigures_) return feeOfOnePeriod(decimalValueOrZero(kAnnualFee), schedule);
    return runFee(schedule);
}

// Needs runFigures_ to be set, as does runFee(); neither checks it, so callers test it first.
Decimal ManagedAccountObject::runInterest(const Decimal& balance, const CompoundingSchedule& schedule) {
    const RunFigures& f = *runFigures_;
    return interestUnderSchedule(balance, balance.isNegative() ? f.overdraftApr : f.apr, schedule);
}

const Decimal& ManagedAccountObject::runFee(const CompoundingSchedule& schedule) const {
    RunFigures& f = *runFigures_;
    // The fee is worked out again only when the schedule differs from the one it was made for,
    // since the division would otherwise run on every event. fee, feeCharged and feeSchedule have
    // to change together. The returned reference points into runFigures_ and dies with it.
    if (!(f.feeSchedule == schedule)) {
        f.fee = feeOfOnePeriod(f.annualFee, schedule);
        f.feeCharged = Decimal() < f.fee;
        f.feeSchedule = schedule;
    }
    return f.fee;
}

namespace {
// The entity's name as rows give it.
const QString& entityText() {
    static const QString entity = QString::fromLatin1(ManagedAccountObject::kEntityName);
    return entity;
}
} // namespace

void ManagedAccountObject::readRunFigures() {
    // Filled as a local and moved in at the end, so runFigures_ is either absent or complete, and
    // the reads below still see the account without it.
    RunFigures f;
    f.name = stringValue(kName);
    f.eventName = QStringLiteral("Interest paid on %1").arg(f.name);
    // The texts in the form that fillTurnRow() takes, made once here instead of for each row.
    f.rowName = f.name;
    f.rowEvent = f.eventName;
    f.rowEntity = entityText();
    f.apr = decimalValueOrZero(kApr);
    f.overdraftApr = decimalValueOrZero(kOverdraftApr);
    f.annualFee = decimalValueOrZero(kAnnualFee);
    f.minimumBalance = decimalValueOrZero(kMinimumBalance);
    // Lets availableFunds() look at the sign of the balance instead of comparing two decimals.
    f.minimumIsZero = f.minimumBalance.isZero();
    f.aprCompounding = static_cast<int>(intValue(kAprCompounding));
    f.feeSchedule = compoundingSchedule();
    f.fee = feeOfOnePeriod(f.annualFee, f.feeSchedule);
    f.feeCharged = Decimal() < f.fee;
    runFigures_ = std::move(f);
}

void ManagedAccountObject::didChangeValue(const QString& key) {
    ManagedPaymentSourceObject::didChangeValue(key);
    // A run writes "nextDate" on every event: the lengths are compared inline first.
    const auto is = [&key](const QString& name) { return key.size() == name.size() && key == name; };
    // One change drops the whole set, and the methods go back to the stored values until the
    // account is initialised for a run again. A figure added to readRunFigures() needs its key
    // here, or a run would go on with the old value. A changed schedule is caught by runFee()
    // itself.
    if (runFigures_ && (is(kName) || is(kApr) || is(kOverdraftApr) || is(kAnnualFee) || is(kMinimumBalance) ||
                        is(kAprCompounding)))
        runFigures_.reset();
}

bool ManagedAccountObject::canSetReportVisibility() const {
    // With neither a fee nor interest the balance would not move, and an event that leaves the
    // balance as it was makes no row.
    return !monthlyFee().isZero() || !const_cast<ManagedAccountObject*>(this)->interest().isZero();
}

std::optional<QString> ManagedAccountObject::tooltip() const {
    const Decimal balance = orZero(const_cast<ManagedAccountObject*>(this)->balance());
    // Overdrawn is tested first, so it wins even within an agreed overdraft: -100 with a minimum
    // of -500 still reads as overdrawn, while 80 with a minimum of 100 gets the second text.
    if (balance.isNegative()) return QStringLiteral("This account is overdrawn");
    if (balance < minimumBalance())
        return QStringLiteral("This acount has dropped below its minimum balance of %1")
            .arg(formatCurrency(minimumBalance()));
    return ManagedPaymentSourceObject::tooltip();
}

std::optional<QColor> ManagedAccountObject::rowColorAtIndex(int row, bool inOutline) const {
    const Decimal balance = orZero(const_cast<ManagedAccountObject*>(this)->balance());
    // The same tests in the same order as in tooltip(), so that colour and text agree.
    if (balance.isNegative()) return invalidColorAtIndex(static_cast<unsigned>(row));
    if (balance < minimumBalance()) return warningColorAtIndex(static_cast<unsigned>(row));
    return ManagedPaymentSourceObject::rowColorAtIndex(row, inOutline);
}

Value ManagedAccountObject::valueForUndefinedKey(const QString& key) const {
    // An account answers "account" with itself, so code that asks a record for its account can be
    // handed the account too.
    if (key == QLatin1String("account")) return Value(const_cast<ManagedAccountObject*>(this));
    return ManagedPaymentSourceObject::valueForUndefinedKey(key);
}

bool ManagedAccountObject::involvesAccount(const QString& accountName) const {
    return stringValue(kName) == accountName;
}

bool ManagedAccountObject::usingLedger() {
    for (ManagedBudgetObject* budget : budgets())
        if (!budget->associatedTransactions().empty()) return true;
    return false;
}

Decimal ManagedAccountObject::outstandingDebt() const {
    // The debts' balances are added as they stand: one that is not set adds nothing, and no check
    // for archived debts is made here.
    Decimal total;
    for (auto* debt : recordsOfClass<ManagedPaymentSourceObject>(toMany(QStringLiteral("debts"))))
        total = total + orZero(debt->balance());
    return total;
}

// ---- export

QStringList ManagedAccountObject::exportHeaders() {
    // exportColumns() and the envelope rows of exportRows() must supply the same six columns in
    // this order.
    return {QStringLiteral("Account"),         QStringLiteral("Balance"),
            QStringLiteral("Minimum Balance"), QStringLiteral("Liquid Account"),
            QStringLiteral("Interest Rate"),   QStringLiteral("Annual Fee")};
}

QStringList ManagedAccountObject::exportColumns() const {
    auto* self = const_cast<ManagedAccountObject*>(this);
    // "apr" is held in percent (5 means 5 %); the percent formatter shows fractions.
    return {stringValue(kName),
            formatCurrency(orZero(self->balance())),
            formatCurrency(minimumBalance()),
            boolValue(kLiquid) ? QStringLiteral("Yes") : QStringLiteral("No"),
            formatPercent(decimalValueOrZero(kApr) / Decimal(100)),
            formatCurrency(decimalValueOrZero(kAnnualFee))};
}

std::vector<QStringList> ManagedAccountObject::exportRows() const {
    std::vector<QStringList> rows{exportColumns()};
    // The account's own row comes first. An envelope fills just the name and balance columns; the
    // four empty texts keep its row as wide as the headers.
    for (ManagedBudgetObject* budget : sortedEnvelopes())
        rows.push_back({budget->combinedName(), formatCurrency(orZero(budget->balance())), QString(),
                        QString(), QString(), QString()});
    return rows;
}

QString ManagedAccountObject::qifString() const {
    const Decimal balance = orZero(const_cast<ManagedAccountObject*>(this)->balance());
    // One QIF account record: T is the type, N the name, / the balance date, $ the balance, and ^
    // ends it. The three texts go into a single arg() call, because with chained calls a name
    // containing "%2" would be taken for a placeholder. The balance is a plain number without
    // currency formatting.
    return QStringLiteral("!Account\nTBank\nN%1\n/%2\n$%3\n^\n")
        .arg(qifField(stringValue(kName)), qifDateString(todayAtMidnight()), balance.toQString());
}

ManagedAccountObject* ManagedAccountObject::defaultAccountInContext(Context* context) {
    // Null when there is no default account or it is of another class.
    return dynamic_cast<ManagedAccountObject*>(ActionObject::defaultAccountInContext(context));
}

// ---- in a run

void ManagedAccountObject::prepForROC() {
    ManagedPaymentSourceObject::prepForROC();
    if (!inReportObjectContext()) return;
    // The account enters the run with the money of its primary budget only.
    const ManagedBudgetObject* primary = flaggedPrimaryBudget();
    // Without a flagged primary budget the account starts at zero instead of raising.
    setRocBalance(primary ? orZero(const_cast<ManagedBudgetObject*>(primary)->auditedBalance()) : Decimal());
}

void ManagedAccountObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    // Dropped before the base class runs, so that nothing below works from the figures of an
    // earlier run.
    runFigures_.reset();
    ManagedPaymentSourceObject::initializeForReportWithSortOrder(sortOrder, options);
    const bool inRun = inReportObjectContext();
    // The figures are read before the balance is set, and not at load time, when the account goes
    // on using its stored values.
    if (sortOrder != -1 && inRun) readRunFigures();
    if (sortOrder != -1 && inRun) {
        ManagedBudgetObject* primary = flaggedPrimaryBudget();
        setBalance(primary ? orZero(primary->auditedBalance()) : Decimal());
    }
    if (inRun)
        for (ManagedBudgetObject* budget : budgets())
            budget->initializeForReportWithSortOrder(sortOrder, options);
    // At load time (order -1) the history is not used; outside a run the audited balances
    // wait until the whole store is awake, so the seed is zero there.
    Decimal seed;
    if (sortOrder != -1)
        seed = orZero(balance());
    else if (inRun)
        seed = orZero(auditedBalance());
    // The history starts over from the seed, so balances recorded in an earlier run cannot be
    // restored in this one.
    balanceOnDate_.reset(seed);
}

void ManagedAccountObject::deposit(const Decimal& amount, const Day& date) {
    // Nothing is compared with the minimum here: a deposit into an account that is below it has to
    // go through.
    const Decimal balance = (runFigures_ ? runBalance() : orZero(this->balance())) + amount;
    if (runFigures_)
        setRocBalance(balance);
    else
        setBalance(balance);
    saveBalance(balance, date);
}

void ManagedAccountObject::withdraw(const Decimal& amount, const Day& date) {
    // The throwing form of tryWithdraw(), for callers that do not expect a refusal.
    if (std::optional<OutOfMoneyException> refusal = tryWithdraw(amount, date)) throw std::move(*refusal);
}

// A refusal comes back as a value, with the balance and the history untouched; an empty result
// means that the money has moved.
std::optional<OutOfMoneyException> ManagedAccountObject::tryWithdraw(const Decimal& amount, const Day& date) {
    const Decimal before = runFigures_ ? runBalance() : orZero(balance());
    const Decimal after = before - amount;
    // Landing exactly on the minimum is allowed. With a balance of 100, a minimum of 20 and a
    // withdrawal of 90, 10 would be left, so it is refused with a shortfall of 10.
    if (runFigures_ ? belowMinimum(after, *runFigures_) : after < minimumBalance()) {
        const Decimal minimum = minimumBalance();
        return OutOfMoneyException::overdrawn(before, amount, minimum - after, date);
    }
    if (runFigures_)
        setRocBalance(after);
    else
        setBalance(after);
    saveBalance(after, date);
    return std::nullopt;
}

void ManagedAccountObject::transfer(const Decimal& amount, ManagedAccountObject* toAccount, const Day& date) {
    // A transfer of nothing or less would move money the other way round, past the other
    // account's minimum balance: refused, nothing moves.
    if (toAccount == nullptr || toAccount == this || !(Decimal() < amount)) return;
    // The withdrawal goes first because it can throw; the other account then has not received
    // anything yet.
    withdraw(amount, date);
    toAccount->deposit(amount, date);
}

Decimal ManagedAccountObject::availableFunds() {
    const Decimal balance = orZero(this->balance());
    const Decimal minimum = minimumBalance();
    // What lies above the minimum, or zero. A negative minimum adds to it: a balance of 50 with a
    // minimum of -200 leaves 250.
    const bool above = runFigures_ && runFigures_->minimumIsZero ? balance.sign() > 0 : minimum < balance;
    return above ? balance - minimum : Decimal();
}

Decimal ManagedAccountObject::availableFundsForMinimumPayment(const Decimal& amount) {
    const Decimal balance = orZero(this->balance());
    // The result is never below the amount asked for. With 50 asked, 80 available gives 80 and 30
    // available gives 50; an account already under its minimum also gives the amount. Whether it
    // can be paid is left to the withdrawal, which refuses it if not.
    if (runFigures_ ? belowMinimum(balance, *runFigures_) : balance < minimumBalance()) return amount;
    const Decimal available = availableFunds();
    return amount < available ? available : amount;
}

void ManagedAccountObject::applyInterestAndFeeAndRecordInto(ReportRow& row) {
    const Decimal start = orZero(balance());
    // Interest is worked out on the balance before the fee, so the fee does not reduce the
    // interest of its own event.
    const Decimal interest = this->interest();
    const Decimal interim = start + interest;
    static const OptionalColor::Lasting red(QColor(Qt::red));
    static const OptionalColor::Lasting green(QColor(Qt::green));
    row.interest = interest;
    row.interestColor = interest.isNegative() ? red : green;
    row.interimBalance = interim;
    const Decimal fee = monthlyFee();
    const Decimal finalBalance = interim - fee;
    // Without a fee, amount and its colour stay unset in the row.
    if (Decimal() < fee) {
        row.amount = fee;
        row.amountColor = red;
    }
    row.finalBalance = finalBalance;
    row.accountFinalBalance = row.finalBalance;
    const Decimal minimum = minimumBalance();
    // Refused just when this event takes the balance across the minimum; an account that was
    // already below it carries on. From 105 with a minimum of 100, interest of 1 and a fee of 10
    // end at 96, a shortfall of 4.
    if (!(start < minimum) && finalBalance < minimum)
        throw OutOfMoneyException::overdrawn(start, fee, minimum - finalBalance,
                                             row.date.value_or(Day::never()));
    // Set after the check, so the old balance stands when the check throws.
    setBalance(finalBalance);
}

void ManagedAccountObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                                   ReportRows& rows) {
    (void)sortOrder;
    if (!runFigures_) {
        // Outside a run's figures: the general step, the row dropped when nothing changed.
        const QString name = accountName();
        const Decimal start = orZero(balance());
        ReportRow& row = rows.emplace_back();
        fillTurnRow(row, date, name, eventName(), entityText(), start, options);
        applyInterestAndFeeAndRecordInto(row);
        const Decimal finalBalance = *row.finalBalance;
        // The row had to exist for the step to fill it, so it is taken out again when the event
        // changed nothing.
        if (start == finalBalance) {
            rows.pop_back();
            return;
        }
        markTurnRow(row, start, finalBalance);
        return;
    }
    // A daily-interest account steps every day: the figures are worked out first and a row is
    // only made when the balance moves.
    const RunFigures& f = *runFigures_;
    const Decimal start = runBalance();
    // Worked out once and used for both interest and fee, so the two cover the same period.
    const CompoundingSchedule schedule = compoundingSchedule();
    const Decimal interest = runInterest(start, schedule);
    const Decimal interim = start + interest;
    const Decimal fee = runFee(schedule);
    const Decimal finalBalance = interim - fee;
    // One comparison answers both whether the balance moved and whether it fell.
    const std::strong_ordering moved = finalBalance <=> start;
    // This includes an event whose parts cancel out, such as interest of 5 against a fee of 5: no
    // row is made for it either.
    if (moved == 0) {
        setRocBalance(finalBalance);
        return;
    }
    ReportRow& row = rows.emplace_back();
    fillTurnRow(row, date, f.rowName, f.rowEvent, f.rowEntity, start, options);
    static const OptionalColor::Lasting red(QColor(Qt::red));
    static const OptionalColor::Lasting green(QColor(Qt::green));
    row.interest = interest;
    row.interestColor = interest.isNegative() ? red : green;
    row.interimBalance = interim;
    // runFee() above also refreshes feeCharged, so it has to be called before this test.
    if (f.feeCharged) {
        row.amount = fee;
        row.amountColor = red;
    }
    // Each amount is packed once: a balance the fee leaves as it was, and the account's final
    // balance, are copies of the packed word.
    if (finalBalance.isIdenticalTo(interim))
        row.finalBalance = row.interimBalance;
    else
        row.finalBalance = finalBalance;
    row.accountFinalBalance = row.finalBalance;
    // Only a loss can take a balance at or above the minimum below it.
    const bool loss = moved < 0;
    // The same rule as in applyInterestAndFeeAndRecordInto(), and as there the row is already
    // filled in while the balance is still the old one when this throws. A change to one path
    // belongs in the other too.
    if (loss && !belowMinimum(start, f) && belowMinimum(finalBalance, f))
        throw OutOfMoneyException::overdrawn(start, fee, f.minimumBalance - finalBalance, date);
    setRocBalance(finalBalance);
    if (loss)
        row.isExpense = true;
    else
        row.isIncome = true;
}

void ManagedAccountObject::fillTurnRow(ReportRow& row, Day date, const OptionalString& name,
                                       const OptionalString& event, const OptionalString& entity,
                                       const Decimal& start, const ValueMap& options) const {
    // Both paths of performActionOnDateInto() fill their rows here, so a field set here is the
    // same with and without run figures.
    row.actor = objectId();
    row.date = date;
    row.account = name;
    row.event = event;
    row.originalEvent = event;
    row.startBalance = start;
    row.accountStartBalance = row.startBalance;
    row.isDebt = false;
    row.isVisible = true;
    row.entity = entity;
    row.nameLookup = name;
    // Set just when the options carry such a date; otherwise the row's field stays as it was.
    if (const std::optional<Day> unmapped = unmappedEventDateOption(options))
        row.unmappedEventDate = *unmapped;
}

void ManagedAccountObject::markTurnRow(ReportRow& row, const Decimal& start, const Decimal& finalBalance) {
    // An unchanged balance would count as income, but the caller has removed such a row before it
    // gets here.
    if (finalBalance < start)
        row.isExpense = true;
    else
        row.isIncome = true;
}

QString ManagedAccountObject::eventName() const {
    // The text that readRunFigures() built; its wording must stay the same as the one below.
    if (runFigures_) return runFigures_->eventName;
    return QStringLiteral("Interest paid on %1").arg(accountName());
}

Day ManagedAccountObject::advanceToNextDateWithOptions(const ValueMap& options) {
    // The history belongs to runs; outside one the balance is not written.
    if (inReportObjectContext()) {
        // The rule's next date; only a never date needs a look at whether one is stored at all.
        const Day next = currentRepeatState().nextDate;
        // Recorded before the base class moves the date on. When the rule has no further date, the
        // balance is filed under the date being left, so the last event still enters the history.
        if (!next.isNever())
            saveBalance(rocBalance(), next);
        else if (const std::optional<Day> leaving = dayValue(kNextDate))
            saveBalance(rocBalance(), *leaving);
    }
    return ManagedPaymentSourceObject::advanceToNextDateWithOptions(options);
}

Day ManagedAccountObject::rollbackToLastDate() {
    // The date goes back first, because the balance to restore is the one from before the date
    // that this returns.
    const Day next = ManagedPaymentSourceObject::rollbackToLastDate();
    restoreBalanceFromBeforeDate(next);
    // Balances recorded for later dates no longer follow from the restored one; the next
    // saveBalance() hands this flag to the history.
    setFutureImperfect(true);
    return next;
}

Day ManagedAccountObject::rollbackToBeforeDate(Day date) {
    const Day next = ManagedPaymentSourceObject::rollbackToBeforeDate(date);
    // Goes by the date asked for, not by the next date that the base class returned, which may
    // differ from it.
    restoreBalanceFromBeforeDate(date);
    setFutureImperfect(true);
    return next;
}

void ManagedAccountObject::saveBalance(const std::optional<Decimal>& balance, const Day& date) {
    // Without a balance nothing is recorded, and the flag stays set for the next one that is.
    if (!balance) return;
    // The flag is passed on with one record and then cleared, so a rollback affects just the first
    // balance saved after it.
    balanceOnDate_.record(date, *balance, futureImperfect());
    setFutureImperfect(false);
}

void ManagedAccountObject::restoreBalanceFromBeforeDate(const Day& date) {
    // With no earlier balance in the history the current one stays.
    if (const std::optional<Decimal> before = balanceOnDate_.balanceBefore(date)) setBalance(*before);
}

Day ManagedAccountObject::lastIncomeDateBefore(const Day& date) const {
    Context* context = managedObjectContext();
    auto* self = const_cast<ManagedAccountObject*>(this);
    const Day income = lastDateBefore(date, QStringLiteral("Income"), self, context);
    // Searched through "toAccount", so that transfers arriving here count and those leaving do
    // not.
    const Day transfer =
        lastDateBefore(date, QStringLiteral("Transfer"), self, context, QStringLiteral("toAccount"));
    // The later of the two dates, except that a transfer on the asked date itself is passed over.
    // With income on the 1st and a transfer on the 10th, asking for the 15th gives the 10th, and
    // asking for the 10th gives the 1st.
    if (!(income < transfer)) return income;
    if (transfer != date) return transfer;
    return income;
}

AdvanceRows ManagedAccountObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    // One net figure for both parts: interest of 2 and a fee of 5 give -3, shown as a debit of 3.
    const Decimal amount = interest() - monthlyFee();
    AdvanceRow row;
    row.object = this;
    row.date = info.date;
    row.account = accountName();
    row.event = QStringLiteral("Interest and Fees");
    // A net fee is money going out: a debit of its amount, entered as a withdrawal.
    row.credit = !amount.isNegative();
    row.amount = amount.abs();
    row.color = row.credit ? QColor(Qt::green) : QColor(Qt::red);
    return {row};
}

Decimal ManagedAccountObject::totalFundsInContext(Context* context) {
    Decimal total;
    for (ManagedObject* o : retrieveEntitiesNamed(QString::fromLatin1(kEntityName), context)) {
        auto* account = dynamic_cast<ManagedAccountObject*>(o);
        // Archived accounts are left out, and a balance that is not set adds nothing.
        if (account != nullptr && !account->isArchivedObject()) total = total + orZero(account->balance());
    }
    return total;
}

// Records of another class and null entries are skipped. Archived accounts are counted here,
// unlike in totalFundsInContext().
std::size_t
ManagedAccountObject::negativeAccountBalancesForAccounts(const std::vector<ManagedObject*>& accounts) {
    std::size_t count = 0;
    for (ManagedObject* o : accounts)
        if (auto* account = dynamic_cast<ManagedAccountObject*>(o);
            account && orZero(account->balance()).isNegative())
            ++count;
    return count;
}

std::size_t ManagedAccountObject::negativeAccountBalancesInContext(Context* context) {
    return negativeAccountBalancesForAccounts(
        retrieveEntitiesNamed(QString::fromLatin1(kEntityName), context));
}

// ---- lifecycle

void ManagedAccountObject::awakeFromFetch() {
    ManagedPaymentSourceObject::awakeFromFetch();
    // A missing value is filled in so that later reads find one; a stored "No" or a stored rate is
    // not null and stays.
    if (primitiveValueForKey(kLiquid).isNull()) setValueForKey(kLiquid, Value(true));
    if (primitiveValueForKey(kOverdraftApr).isNull()) setValueForKey(kOverdraftApr, Value(Decimal()));
    // An account that neither earns, nor charges, nor costs anything has no events for the
    // advance sheet: its next date moves past today.
    const bool eventless = decimalValueOrZero(kApr).isZero() && decimalValueOrZero(kOverdraftApr).isZero() &&
                           decimalValueOrZero(kAnnualFee).isZero();
    if (!isArchivedObject() && eventless) {
        const Day today = todayAtMidnight();
        std::optional<Day> next = dayValue(kNextDate);
        // Each pass steps over one event. With a daily rule and a next date three days back, four
        // passes end on tomorrow. The check inside keeps a date that stands still from looping
        // forever.
        while (next && *next <= today) {
            const Day after = advanceToNextDate();
            if (!(*next < after)) break; // a rule that does not move on
            next = after;
        }
    }
    // Once the whole store is loaded, in the document's own context only.
    performLater([](ManagedVedazazObject& record) {
        // The cast holds because the work was queued by this account and is handed the same
        // record.
        static_cast<ManagedAccountObject&>(record).repairPrimaryBudget();
    });
}

void ManagedAccountObject::repairPrimaryBudget() {
    // The account may have been deleted between loading and this deferred call.
    if (isDeleted()) return;
    // Holds until the function returns, so the repair does not appear as a step that the user
    // could undo.
    UndoRegistrationDisabler off(undoManager());
    // An account without envelopes gets the default one, already flagged, and no warning is shown.
    if (toMany(kEnvelopes).empty()) {
        addDefaultEnvelope();
        return;
    }
    if (flaggedPrimaryBudget() != nullptr) return;
    const std::vector<ManagedBudgetObject*> sorted = sortedEnvelopes();
    // Envelopes may exist without a budget among them; there is then nothing to promote.
    if (sorted.empty()) return;
    // The first budget in sort order becomes the primary one. The user is told, because the choice
    // decides which budget's money the account brings into a run.
    sorted.front()->setValueForKey(kPrimaryEnvelope, Value(true));
    if (DocumentServices* document = this->document())
        document->displaySheetWith(
            {QStringLiteral("Warning"), QString::fromLatin1(reasons::kNoAccountBudget)});
}

} // namespace vz
