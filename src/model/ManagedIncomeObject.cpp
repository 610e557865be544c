/*
 * Deposits a scheduled income into its account and splits it among the account's budgets. Outside
 * a run, changes of amount or account adjust the funding sources, whose shares are meant to add up
 * to the income. In a run, performActionOnDateInto writes the deposit row, withdraws the budgets'
 * shares, and leaves the primary budget's share plus whatever capped budgets could not take in the
 * account. It works from runFields_, a cache that is dropped at the start of a run and on changes
 * of the income's own keys, while write counters show when the sources in it must be read again.
 */
#include "model/ManagedIncomeObject.h"

#include <algorithm>

#include "model/DocumentServices.h"
#include "model/EnvelopeOwner.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/RunAccount.h"
#include "platform/NumberFormatters.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

VZ_REGISTER_RECORD_CLASS("ManagedIncomeObject", vz::ManagedIncomeObject)

namespace vz {

namespace {

const QString kAmount = QStringLiteral("amount");
const QString kAccount = QStringLiteral("account");
const QString kName = QStringLiteral("name");
const QString kEnvelopes = QStringLiteral("envelopes");
const QString kFundingSources = QStringLiteral("fundingSources");
const QString kEnvelope = QStringLiteral("envelope");
const QString kType = QStringLiteral("type");
// The event text of the primary budget's row in a run, in place of "Funding" and a budget name.
const QString kReserving = QStringLiteral("Reserving funds for debts and expenses");
// The entity's name as rows give it.
const QString& entityText() {
    static const QString entity = QString::fromLatin1(ManagedIncomeObject::kEntityName);
    return entity;
}

Decimal orZero(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

Decimal smaller(const Decimal& a, const Decimal& b) {
    return b < a ? b : a;
}

QColor grayColor() {
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

// Row colours, made once: every event sets them.
const OptionalColor::Lasting kGreen(QColor(Qt::green));
const OptionalColor::Lasting kBlack(QColor(Qt::black));
const OptionalColor::Lasting kGray(grayColor());

} // namespace

void ManagedIncomeObject::declareKeys(RecordKeyTable& keys) {
    using I = ManagedIncomeObject;
    keys.setter(kAmount, &I::setAmount);
    keys.setter(kAccount, &I::setAccount);
    keys.validator(kAccount, &I::validateAccount);
}

// ---- amount and account

void ManagedIncomeObject::setAmount(const Value& amount) {
    // A value that gives no decimal counts as zero for the arithmetic. The shares are adjusted
    // first and the income's own amount is stored last.
    const Decimal proposed = amount.toDecimal().value_or(Decimal());
    const Decimal current = this->amount();
    if (proposed != current) {
        const Decimal delta = proposed - current;
        if (Decimal() < delta) {
            // A raise goes to the primary source whole; without one, no share changes.
            if (ManagedFundingSourceObject* primary = defaultFundingSource())
                primary->setAmount(primary->amount() + delta, false);
        } else {
            // The cut is taken from the shares in order, the primary one first; what the shares
            // cannot give is dropped.
            Decimal cut = -delta;
            // Shares of 600 (primary), 300 and 100 with the income cut from 1000 to 300 leave a
            // cut of 700. The primary gives its 600, the next gives the last 100 and keeps 200,
            // and the loop stops with 0, 200 and 100. Passing false keeps the sources from moving
            // money among themselves meanwhile.
            for (ManagedFundingSourceObject* source : sortedFundingSources()) {
                const Decimal has = source->amount();
                if (has < cut) {
                    cut = cut - has;
                    source->setAmount(Decimal(), false);
                } else {
                    source->setAmount(has - cut, false);
                    break;
                }
            }
        }
    }
    // Null is stored as null, not as zero; other values are stored as the Decimal read from them.
    if (valueForKey(kAmount) != amount) storeValueForKey(kAmount, amount.isNull() ? amount : Value(proposed));
}

void ManagedIncomeObject::setAccount(const Value& account) {
    ManagedObject* next = account.toRecord();
    ManagedObject* current = this->account();
    // Without this return, setting the same account again would delete its funding sources and
    // create new ones, and the way the income was split would be lost.
    if (next == current) return;
    Context* context = managedObjectContext();
    // Earlier changes are processed before the undo group opens, so that they are dealt with ahead
    // of the account switch and not inside its group.
    if (context != nullptr) context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    // This must come before the new account is stored, because the removal looks up the budgets
    // through the income's current account.
    if (current != nullptr) removeFundingSourcesForAccount(current);
    storeValueForKey(kAccount, Value(next));
    if (next != nullptr) addFundingSourcesForAccount(next);
}

bool ManagedIncomeObject::validateAccount(Value& value, std::optional<Error>& error) {
    // A missing account is refused for a record with a document; one without a document may lack
    // it.
    if (value.toRecord() == nullptr && document() != nullptr) {
        error = Error::validationError(QStringLiteral("No account specified"), this);
        return false;
    }
    return true;
}

// ---- funding sources

std::vector<ManagedFundingSourceObject*> ManagedIncomeObject::sortedFundingSources() const {
    const RecordSet& all = toMany(kFundingSources);
    std::vector<ManagedFundingSourceObject*> sources =
        recordsOfClass<ManagedFundingSourceObject>(std::vector<ManagedObject*>(all.begin(), all.end()));
    // The set has no order to rely on. Sorting puts the primary source first, which setAmount
    // needs in order to take from it first and readRunSources needs in order to reach it last.
    std::stable_sort(sources.begin(), sources.end(), &ManagedFundingSourceObject::sortsBefore);
    return sources;
}

// Null when no source belongs to a primary budget; callers then skip the transfer to it.
ManagedFundingSourceObject* ManagedIncomeObject::defaultFundingSource() const {
    for (ManagedObject* record : toMany(kFundingSources)) {
        auto* source = dynamic_cast<ManagedFundingSourceObject*>(record);
        if (source != nullptr && source->primaryEnvelope()) return source;
    }
    return nullptr;
}

ManagedFundingSourceObject*
ManagedIncomeObject::fundingSourceForEnvelope(const ManagedBudgetObject* budget) const {
    for (ManagedObject* record : toMany(kFundingSources)) {
        if (record->toOne(kEnvelope) == budget) return dynamic_cast<ManagedFundingSourceObject*>(record);
    }
    return nullptr;
}

void ManagedIncomeObject::addFundingSourceForEnvelope(ManagedBudgetObject* budget) {
    Context* context = managedObjectContext();
    // A budget that already has a source is left alone, so repeated calls do not create a second
    // share for it.
    if (budget == nullptr || context == nullptr || fundingSourceForEnvelope(budget) != nullptr) return;
    auto* source = context->insertNewObjectAs<ManagedFundingSourceObject>(
        QString::fromLatin1(ManagedFundingSourceObject::kEntityName));
    // The budget is set first, because the source's primary flag is read through it below.
    source->setValueForKey(kEnvelope, Value(static_cast<ManagedObject*>(budget)));
    addObject(source, kFundingSources);
    // The primary source starts with the whole income, and the other sources are given no share
    // here. Being primary, it moves nothing from its siblings even though automatically is true.
    if (budget->primaryEnvelope()) source->setAmount(amount(), true);
}

void ManagedIncomeObject::removeFundingSourceForEnvelope(ManagedBudgetObject* budget) {
    Context* context = managedObjectContext();
    const RecordSet sources = toMany(kFundingSources); // a copy: the set changes below
    for (ManagedObject* record : sources) {
        if (record->toOne(kEnvelope) != budget) continue;
        // Setting the share to zero comes before the unlinking, because the source finds its
        // income, and through it the primary source, by that link. A share of 300 thus goes back
        // to the primary one. If the source is itself primary, nothing is moved.
        if (auto* source = dynamic_cast<ManagedFundingSourceObject*>(record))
            source->setAmount(Decimal(), true);
        removeObject(record, kFundingSources);
        if (context != nullptr) context->deleteObject(record);
    }
}

void ManagedIncomeObject::addFundingSourcesForAccount(ManagedObject* account) {
    if (account == nullptr) return;
    const RecordSet budgets = account->toMany(kEnvelopes);
    for (ManagedObject* record : budgets) {
        auto* budget = dynamic_cast<ManagedBudgetObject*>(record);
        // Archived budgets have no funding source; unarchiving gives them one.
        if (budget != nullptr && !budget->isArchivedObject()) addFundingSourceForEnvelope(budget);
    }
}

void ManagedIncomeObject::removeFundingSourcesForAccount(ManagedObject* account) {
    (void)account; // always the income's current account
    ManagedObject* current = this->account();
    if (current == nullptr) return;
    const RecordSet budgets = current->toMany(kEnvelopes);
    for (ManagedObject* record : budgets) {
        // Archived budgets are not skipped here, unlike when sources are added, so a source that
        // one still has goes too.
        if (auto* budget = dynamic_cast<ManagedBudgetObject*>(record)) removeFundingSourceForEnvelope(budget);
    }
}

// ---- run

RunAccount* ManagedIncomeObject::runAccount() const {
    // Null when there is no account or when it cannot take part in a run; deposits are then
    // skipped.
    return dynamic_cast<RunAccount*>(account());
}

EnvelopeOwner* ManagedIncomeObject::accountOwner() const {
    return dynamic_cast<EnvelopeOwner*>(account());
}

void ManagedIncomeObject::depositFundsOnDate(Day date) {
    if (RunAccount* runner = runAccount()) runner->deposit(amount(), date);
}

void ManagedIncomeObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    // Reset before the base class starts its work, so that the run begins without figures from an
    // earlier one.
    runFields_.reset();
    MonthlyObject::initializeForReportWithSortOrder(sortOrder, options);
}

void ManagedIncomeObject::didChangeValue(const QString& key) {
    MonthlyObject::didChangeValue(key);
    // These keys feed the cached fields. "fundingSources" is among them because the write counters
    // notice changed sources but not added or removed ones.
    if (key == kName || key == kAccount || key == kAmount || key == kFundingSources) runFields_.reset();
}

const ManagedIncomeObject::RunFields& ManagedIncomeObject::runFields() {
    // Outside a report object context the fields are rebuilt on each call. In a run the income's
    // own fields are kept, and the sources alone are read again when a counter has moved. The
    // returned reference lasts until the next rebuild or reset.
    if (!runFields_ || !inReportObjectContext()) {
        RunFields f;
        f.runner = runAccount();
        f.owner = accountOwner();
        f.account = accountName();
        f.event = eventName();
        f.name = stringValue(kName);
        f.entity = entityText();
        f.reserving = kReserving;
        f.amount = amount();
        if (f.amount.packed() != 0) f.rowAmount = f.amount;
        f.sources = readRunSources();
        runFields_ = std::move(f);
    } else if (!runSourcesCurrent(runFields_->sources)) {
        runFields_->sources = readRunSources();
    }
    return *runFields_;
}

std::vector<ManagedIncomeObject::RunSource> ManagedIncomeObject::readRunSources() const {
    std::vector<RunSource> sources;
    const std::vector<ManagedFundingSourceObject*> sorted = sortedFundingSources();
    // Walked backwards so that the primary source, sorted first, comes last:
    // performActionOnDateInto must know the excess of all capped budgets before it writes the
    // primary row. Sources sorted as primary, A, B are handled as B, A, primary.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        RunSource run;
        run.source = *it;
        run.budget = (*it)->envelope();
        // The write counts are kept beside the values copied from the same records, so
        // runSourcesCurrent can tell whether the copies still hold without reading them again.
        run.sourceWrites = (*it)->attributeWriteCount();
        run.name = (*it)->stringValue(kName);
        run.share = (*it)->amount();
        if (run.budget != nullptr) {
            run.budgetWrites = run.budget->attributeWriteCount();
            run.fundingEvent = QStringLiteral("Funding %1").arg(run.budget->stringValue(kName));
            run.primary = run.budget->primaryEnvelope();
            run.capped = run.budget->isCappedInRuns();
        }
        sources.push_back(std::move(run));
    }
    return sources;
}

// A single differing counter makes the whole list stale. The source is checked as well as its
// budget, since the share comes from one and the name, primary flag and cap from the other.
bool ManagedIncomeObject::runSourcesCurrent(const std::vector<RunSource>& sources) {
    for (const RunSource& run : sources) {
        if (run.source->attributeWriteCount() != run.sourceWrites) return false;
        if (run.budget != nullptr && run.budget->attributeWriteCount() != run.budgetWrites) return false;
    }
    return true;
}

void ManagedIncomeObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                                  ReportRows& rows) {
    (void)sortOrder;
    // Do not call runFields() again while the loop below is running: it can replace the vector
    // that the loop walks.
    const RunFields& fields = runFields();
    RunAccount* runner = fields.runner;
    EnvelopeOwner* owner = fields.owner;
    if (runner == nullptr || owner == nullptr) return;
    const std::optional<Day> unmapped = unmappedEventDateOption(options);
    const OptionalString& account = fields.account;
    const OptionalString& event = fields.event;
    const OptionalString& name = fields.name;
    const OptionalString& entity = fields.entity;

    ReportRow& deposit = rows.emplace_back();
    deposit.actor = objectId();
    deposit.date = date;
    deposit.account = account;
    deposit.event = event;
    deposit.originalEvent = event;
    // The balance is read before the deposit here and after it for the final balance, so the row
    // shows the deposit's own effect.
    deposit.startBalance = deposit.accountStartBalance = orZero(owner->balance());
    const Decimal deposited = fields.amount;
    if (fields.rowAmount.has_value())
        deposit.amount = fields.rowAmount;
    else
        deposit.amount = deposited;
    deposit.amountColor = kGreen;
    deposit.isDebt = false;
    deposit.isIncome = true;
    deposit.isVisible = true;
    deposit.entity = entity;
    deposit.nameLookup = name;
    if (unmapped) deposit.unmappedEventDate = *unmapped;
    runner->deposit(deposited, date);
    deposit.finalBalance = deposit.accountFinalBalance = orZero(owner->balance());
    // No reference to the deposit row is kept below: each new row may move the rows.

    Decimal excess;
    bool otherFunded = false;
    const int dayIndex = currentRepeatState().dayIndex;
    // Take a deposit of 1000, a capped share of 200 with room for 150, an uncapped share of 300
    // and a primary share of 500. The capped budget gets 150 and leaves an excess of 50, the
    // uncapped one gets 300, and the primary row shows 550. That is also what remains of the
    // deposit after the two withdrawals.
    for (const RunSource& run : fields.sources) {
        ManagedFundingSourceObject* source = run.source;
        ManagedBudgetObject* budget = run.budget;
        if (budget == nullptr) continue;
        const bool primary = run.primary;
        Decimal share = run.share;
        // A zero share needs no row, except for the primary budget when there is excess to add to
        // it.
        if (share.isZero() && !(primary && Decimal() < excess)) continue;
        if (!primary && run.capped) {
            // The key uses the event's unmapped date if the options carry one, so moving the event
            // does not give it a different cap record.
            const ManagedBudgetObject::CapKey key{source->objectId(), unmapped.value_or(date), dayIndex};
            Decimal capped;
            // An amount already recorded for this event is used again. The budget's available
            // funds are then not reduced a second time when the same event is repeated.
            if (const std::optional<Decimal> recorded = budget->cappedAmountOnDate(key)) {
                capped = *recorded;
            } else {
                // A budget already above its maximum may receive nothing, never a negative amount.
                Decimal room = orZero(budget->lastAvailableFunds());
                if (room.isNegative()) room = Decimal();
                capped = smaller(share, room);
                budget->capAmount(capped, key);
                // The room shrinks by what was granted, so the next source capped against this
                // budget sees what is left: room of 150 less 150 is 0.
                budget->setLastAvailableFunds(room - capped);
            }
            // What the cap holds back is collected for the primary row instead of being lost: 200
            // - 150 adds 50.
            excess = excess + (share - capped);
            share = capped;
            // A share capped to nothing still counts as funding: its excess is reported.
            otherFunded = true;
            if (share.isZero()) continue;
        }
        if (!primary) otherFunded = true;
        // If no other budget was funded, the deposit row already tells the whole story and the
        // primary budget gets no row.
        if (primary && !otherFunded) continue;

        ReportRow& row = rows.emplace_back();
        row.actor = objectId();
        row.date = date;
        row.account = account;
        row.originalEvent = event;
        row.startBalance = row.accountStartBalance = orZero(owner->balance());
        if (primary) {
            // The primary share is not withdrawn: the money stays in the account, so the start and
            // final balances of this row are equal and it is marked notational.
            share = share + excess;
            row.event = fields.reserving;
            row.amountColor = kGray;
        } else {
            row.event = run.fundingEvent;
            row.amountColor = kBlack;
            runner->withdraw(share, date);
        }
        row.finalBalance = row.accountFinalBalance = orZero(owner->balance());
        row.amount = share;
        row.isDebt = false;
        row.isIncome = true;
        row.isVisible = true;
        row.isFunding = true;
        row.isBudget = true;
        row.isNotational = primary;
        row.entity = entity;
        // Carries the funding source's name, not the income's, so that the row leads back to the
        // share it came from.
        row.nameLookup = run.name;
        if (unmapped) row.unmappedEventDate = *unmapped;
    }
}

AdvanceRows ManagedIncomeObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    // Without an account there is nowhere to deposit, so the advance gets no row.
    if (account() == nullptr) return {};
    return {advanceRowForDateInfo(info, QColor(Qt::green), true)};
}

// ---- names, presentation, export

Decimal ManagedIncomeObject::getBalance() const {
    const EnvelopeOwner* owner = accountOwner();
    return owner == nullptr ? Decimal() : orZero(owner->balance());
}

bool ManagedIncomeObject::isCurrentTransaction(const ManagedObject& transaction) const {
    // Narrows the base class's answer: a transaction it accepts must also have type 0.
    return MonthlyObject::isCurrentTransaction(transaction) && transaction.intValue(kType) == 0;
}

std::vector<QStringList> ManagedIncomeObject::exportRows() const {
    const QStringList own = exportColumns();
    std::vector<QStringList> rows{own};
    for (const ManagedFundingSourceObject* source : sortedFundingSources()) {
        // The income's own row comes first, then one row for each share above or below zero, the
        // primary one leading.
        if (source->amount().isZero()) continue;
        const ManagedObject* budget = source->toOne(kEnvelope);
        QStringList row{QStringLiteral("%1 funding %2")
                            .arg(stringValue(kName), budget ? budget->stringValue(kName) : QString()),
                        formatCurrency(source->amount())};
        // The first two columns are the row's own and the rest are copied from the income, so that
        // the columns line up: with five columns, mid(2) supplies the last three.
        row << own.mid(2);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace vz
