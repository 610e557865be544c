#include "debts/ManagedDebtObject.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <span>

#include "debts/DebtTurn.h"
#include "debts/ManagedAccountObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedRateObject.h"
#include "model/DocumentServices.h"
#include "model/ScheduleCodes.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/ScopeGuard.h"
#include "platform/ScratchBuffer.h"
#include "platform/Settings.h"
#include "platform/VedazazException.h"
#include "platform/store/KeyPathReader.h"
#include "platform/store/UndoManager.h"

namespace vz {

VZ_REGISTER_RECORD_CLASS("ManagedDebtObject", ManagedDebtObject)

namespace {

const QString kName = QStringLiteral("name");
const QString kOrder = QStringLiteral("order");
const QString kArchived = QStringLiteral("archived");
const QString kAccount = QStringLiteral("account");
const QString kEnvelopes = QStringLiteral("envelopes");
const QString kPurchaseEnvelope = QStringLiteral("purchaseEnvelope");
const QString kExpenses = QStringLiteral("expenses");
const QString kIsRevolving = QStringLiteral("isRevolving");
const QString kCreditLimit = QStringLiteral("creditLimit");
const QString kAnnualFee = QStringLiteral("annualFee");
const QString kEscrowAmount = QStringLiteral("escrowAmount");
const QString kEnforcedMinimumPayment = QStringLiteral("enforcedMinimumPayment");
const QString kMaximumPayment = QStringLiteral("maximumPayment");
const QString kMinimumComposition = QStringLiteral("minimumComposition");
const QString kMinimumFeeRounding = QStringLiteral("minimumFeeRounding");
const QString kBillingPeriod = QStringLiteral("billingPeriod");
const QString kGracePeriods = QStringLiteral("gracePeriods");
const QString kEnvelopeOrder = QStringLiteral("envelopeOrder");
const QString kAutoArchive = QStringLiteral("autoArchive");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");
const QString kAmountToEndOfMonth = QStringLiteral("amountToEndOfMonth");
const QString kRecentAction = QStringLiteral("recentAction");
const QString kMappedEventDate = QStringLiteral("mappedEventDate");
const QString kStartDate = QStringLiteral("startDate");
const QString kApr = QStringLiteral("apr");
const QString kMonthlyFee = QStringLiteral("monthlyFee");
const QString kRepeatRule = QStringLiteral("repeatRule");
const QString kNextDate = QStringLiteral("nextDate");
const QString kBalance = QStringLiteral("balance");

QColor redColor() {
    return QColor::fromRgbF(1, 0, 0);
}
QColor greenColor() {
    return QColor::fromRgbF(0, 1, 0);
}
QColor purpleColor() {
    return QColor::fromRgbF(0.5, 0, 0.5);
}
// The rows' fixed colours as lasting boxes: rows on any thread copy them without counting.
const OptionalColor::Lasting kRowRed(redColor());
const OptionalColor::Lasting kRowGreen(greenColor());

ManagedLineItem* asLineItem(ManagedObject* record) {
    return static_cast<ManagedLineItem*>(record);
}

Decimal balanceOf(ManagedLineItem* item) {
    return item->balance().value_or(Decimal());
}

// A copy of a list of line items, on the stack for a few: a question asked of one line item
// may remake the debt's run lists while they are walked.
struct LineItemCopy {
    ScratchBuffer<ManagedObject*, 8> copy;
    std::span<ManagedObject* const> items;
    explicit LineItemCopy(std::span<ManagedObject* const> list) : copy(list.size()), items(copy.span()) {
        std::copy(list.begin(), list.end(), copy.span().begin());
    }
};

// A value written into a QIF field stays on its line.
QString oneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// ---- the paying account: these four functions are all the debt asks of it in a run.
// The account that pays the debt. A bank account of this application does the work itself
// (its history records every withdrawal under its day); any other payment source is read
// through its balance alone.
namespace paying_account {

ManagedAccountObject* bankAccount(ManagedPaymentSourceObject& account) {
    return dynamic_cast<ManagedAccountObject*>(&account);
}

Decimal runBalance(ManagedPaymentSourceObject& account) {
    return account.balance().value_or(Decimal());
}

// The amount itself while the account is below its minimum balance; else the larger of what
// lies above the minimum balance and the amount. `bank` is the account as a bank account (null
// for any other payment source).
Decimal availableFundsForMinimumPayment(ManagedPaymentSourceObject& account, ManagedAccountObject* bank,
                                        const Decimal& amount) {
    if (bank != nullptr) return bank->availableFundsForMinimumPayment(amount);
    const Decimal balance = runBalance(account);
    const Decimal floor = account.decimalValueOrZero(QStringLiteral("minimumBalance"));
    if (balance < floor) return amount;
    const Decimal available = balance - floor;
    return available < amount ? amount : available;
}

// The refusal (nothing changed) when the withdrawal takes the account below its minimum
// balance; returned rather than thrown, as a run that keeps running short refuses often.
std::optional<OutOfMoneyException> tryWithdraw(ManagedPaymentSourceObject& account,
                                               ManagedAccountObject* bank, const Decimal& amount,
                                               const Day& date) {
    if (bank != nullptr) return bank->tryWithdraw(amount, date);
    const Decimal balance = runBalance(account);
    const Decimal after = balance - amount;
    const Decimal floor = account.decimalValueOrZero(QStringLiteral("minimumBalance"));
    if (after < floor) return OutOfMoneyException::overdrawn(balance, amount, floor - after, date);
    account.setBalance(after);
    return std::nullopt;
}

// The account's last income or incoming transfer on or before the day (the day itself
// without one).
Day lastIncomeDateBefore(ManagedPaymentSourceObject& account, const Day& day) {
    if (ManagedAccountObject* bank = bankAccount(account)) return bank->lastIncomeDateBefore(day);
    Context* context = account.managedObjectContext();
    const Day income = ActionObject::lastDateBefore(day, QStringLiteral("Income"), &account, context);
    const Day transfer = ActionObject::lastDateBefore(day, QStringLiteral("Transfer"), &account, context,
                                                      QStringLiteral("toAccount"));
    if (income >= transfer) return income;
    return transfer != day ? transfer : income;
}

} // namespace paying_account

bool mapsEventDateToIncome(const ManagedObject& debt, const ValueMap& options) {
    if (debt.boolValue(kMapEventDateToIncome)) return true;
    const auto option = options.find(kMapEventDateToIncome);
    return option != options.end() && option->second.toBool().value_or(false);
}

// A zero, the amount a debt's row holds most often (no escrow, no fee, no overpayment), as a
// word packed once: a row field takes a copy of it.
const OptionalDecimal kZeroAmount{Decimal{}};
void putAmount(OptionalDecimal& field, const Decimal& value) {
    if (value.isIdenticalTo(Decimal{}))
        field = kZeroAmount;
    else
        field = value;
}

bool optionIsTrue(const ValueMap& options, const QString& key) {
    const auto option = options.find(key);
    return option != options.end() && option->second.toBool().value_or(false);
}

// The options a debt's turn reads, found in one pass over the event's few options (the four
// names differ in length, so most keys are told apart by their size alone).
struct TurnOptions {
    const Value* amount = nullptr;
    const Value* unmappedEventDate = nullptr;
    bool payoffOutOfOrder = false;
    bool cannotBeReduced = false;

    explicit TurnOptions(const ValueMap& options) {
        static const QString amountKey = QStringLiteral("amount");
        static const QString unmappedKey = QStringLiteral("unmappedEventDate");
        static const QString outOfOrderKey = QStringLiteral("payoffOutOfOrder");
        static const QString cannotBeReducedKey = QStringLiteral("cannotBeReduced");
        for (const auto& [key, value] : options) {
            if (key == unmappedKey) {
                unmappedEventDate = &value;
            } else if (key == amountKey) {
                amount = &value;
            } else if (key == outOfOrderKey) {
                payoffOutOfOrder = value.toBool().value_or(false);
            } else if (key == cannotBeReducedKey) {
                cannotBeReduced = value.toBool().value_or(false);
            }
        }
    }
};

} // namespace

ManagedDebtObject::~ManagedDebtObject() = default;

void ManagedDebtObject::declareKeys(RecordKeyTable& keys) {
    using D = ManagedDebtObject;
    auto self = [](const ManagedObject& o) -> const D& { return static_cast<const D&>(o); };
    keys.setter(kName, &D::setName);
    keys.setter(kIsRevolving, &D::setIsRevolving);
    keys.validator(kIsRevolving, &D::validateIsRevolving);
    keys.validator(kCreditLimit, &D::validateCreditLimit);
    keys.setter(kAnnualFee, &D::setAnnualFee);
    keys.validator(kRepeatRule, &D::validateRepeatRule);
    keys.setter(kRepeatRule, static_cast<void (D::*)(const Value&)>(&D::setRepeatRule));
    keys.setter(kNextDate, static_cast<void (D::*)(const Value&)>(&D::setNextDate));
    keys.getter(kEscrowAmount, &D::escrowAmount);
    keys.getter(QStringLiteral("availableCredit"), &D::availableCredit);
    keys.getter(QStringLiteral("isComplex"), &D::isComplex);
    keys.getter(QStringLiteral("isActive"), &D::isActive);
    keys.getter(QStringLiteral("freeRate"), &D::freeRate);
    keys.setter(QStringLiteral("freeRate"), &D::setFreeRate);
    keys.getter(QStringLiteral("freeMonthlyFee"), &D::freeMonthlyFee);
    keys.setter(QStringLiteral("freeMonthlyFee"), &D::setFreeMonthlyFee);
    keys.getter(QStringLiteral("sortedEnvelopes"), &D::sortedEnvelopes);
    keys.getter(QStringLiteral("unarchivedSortedEnvelopes"), &D::unarchivedSortedEnvelopes);
    keys.getter(QStringLiteral("firstEnvelope"),
                [self](const ManagedObject& o) { return Value(self(o).firstEnvelope()); });
    keys.getter(QStringLiteral("primaryEnvelope"),
                [self](const ManagedObject& o) { return Value(self(o).primaryEnvelope()); });
    keys.getter(QStringLiteral("paymentEnvelope"),
                [self](const ManagedObject& o) { return Value(self(o).paymentEnvelope()); });
    keys.getter(QStringLiteral("minimumFee"), &D::minimumFee);
    keys.getter(QStringLiteral("interestAndFee"), &D::interestAndFee);
    keys.getter(QStringLiteral("effectiveInterestRate"), &D::effectiveInterestRate);
    keys.getter(QStringLiteral("minimumFeeAsPercentageOfBalance"), &D::minimumFeeAsPercentageOfBalance);
    keys.getter(QStringLiteral("dolpScore"), &D::dolpScore);
    keys.getter(QStringLiteral("highestFutureMinimumFee"), &D::highestFutureMinimumFee);
    keys.getter(QStringLiteral("highestFutureInterestAndFee"), &D::highestFutureInterestAndFee);
    keys.getter(QStringLiteral("highestFutureEffectiveInterestRate"), &D::highestFutureEffectiveInterestRate);
    keys.getter(QStringLiteral("yearlyMinimumFees"), &D::yearlyMinimumFees);
    keys.dependsOn(QStringLiteral("availableCredit"), {kCreditLimit, kIsRevolving, kEnvelopes});
    keys.dependsOn(QStringLiteral("maximum"), {kCreditLimit, kIsRevolving});
    declarePresentationKeys(keys);
}

// ---- payment source

ManagedEnvelopeObject* ManagedDebtObject::paymentEnvelope() const {
    return firstNonZeroEnvelope();
}

ManagedEnvelopeObject* ManagedDebtObject::primaryEnvelope() const {
    if (auto* purchases = toOneAs<ManagedLineItem>(kPurchaseEnvelope)) return purchases;
    return firstNonZeroEnvelope();
}

void ManagedDebtObject::processPayment(const Decimal& amount, const Day& date) {
    chargeAmount(amount, date);
}

Decimal ManagedDebtObject::debtBalance() const {
    return debtBalanceGiven(runRecord());
}

Decimal ManagedDebtObject::debtBalanceGiven(const RunRecord* record) const {
    Decimal sum;
    if (record != nullptr) {
        for (const ManagedLineItem* item : record->items)
            sum += item->rocBalance().value_or(Decimal());
        return sum;
    }
    for (ManagedObject* item : toMany(kEnvelopes))
        sum += balanceOf(asLineItem(item));
    return sum;
}

ManagedPaymentSourceObject* ManagedDebtObject::account() const {
    if (const RunRecord* record = runRecord()) return record->account;
    return toOneAs<ManagedPaymentSourceObject>(kAccount);
}

void ManagedDebtObject::noteOwnWrite() const noexcept {
    // One write of a key the record does not hold since the record was last current.
    if (runRecord_ && runRecord_->writes + 1 == attributeWriteCount())
        runRecord_->writes = attributeWriteCount();
}

const ManagedDebtObject::RunRecord* ManagedDebtObject::remakeRunRecord() const {
    if (!runRoster_ || !inReportObjectContext()) return nullptr;
    if (runRecord_ && runRecord_->isCurrent(*this)) return &*runRecord_;
    // The old record's lists are filled anew (taken out while the records are read), so a
    // record remade in a run allocates nothing once its lists have room.
    RunRecord record;
    if (runRecord_) record = std::move(*runRecord_);
    runRecord_.reset();
    record.generation = ManagedLineItem::runCacheGeneration(*this);
    record.serial = ++runRecordSerial_;
    record.writes = attributeWriteCount();
    const RecordSet& items = toMany(kEnvelopes);
    const std::size_t n = items.size();
    auto refill = [n](auto& list) {
        list.clear();
        list.reserve(n);
    };
    refill(record.items);
    refill(record.itemNames);
    refill(record.itemOrders);
    refill(record.itemArchived);
    refill(record.itemWrites);
    refill(record.itemSet);
    refill(record.unarchivedItemSet);
    record.anySunset = false;
    for (ManagedObject* item : items) {
        ManagedLineItem* lineItem = asLineItem(item);
        record.items.push_back(lineItem);
        record.itemNames.push_back(lineItem->stringValue(kName));
        record.itemOrders.push_back(lineItem->valueForKey(kOrder));
        if (lineItem->sunsetDestination() != nullptr) record.anySunset = true;
        const bool archived = lineItem->isArchivedObject();
        record.itemArchived.push_back(archived ? 1 : 0);
        record.itemWrites.push_back(lineItem->attributeWriteCount());
        record.itemSet.push_back(item);
        if (!archived) record.unarchivedItemSet.push_back(item);
    }
    record.archived = isArchivedObject();
    record.revolving = isRevolving();
    record.account = toOneAs<ManagedPaymentSourceObject>(kAccount);
    record.purchases = toOne(kPurchaseEnvelope);
    {
        auto* purchases = dynamic_cast<ManagedLineItem*>(record.purchases);
        record.purchasesOwned =
            purchases != nullptr && purchases->debt() == this &&
            std::find(record.itemSet.begin(), record.itemSet.end(), record.purchases) != record.itemSet.end();
    }
    record.bank = record.account ? paying_account::bankAccount(*record.account) : nullptr;
    record.name = stringValue(kName);
    if (!(record.rowName == record.name)) record.rowName = record.name;
    record.rowColor = color();
    if (!record.rowEntity) {
        record.rowEntity = QString::fromLatin1(kEntityName);
    }
    record.order = intValue(kOrder);
    record.envelopeOrder = static_cast<int>(intValue(kEnvelopeOrder));
    record.minimumComposition = static_cast<int>(intValue(kMinimumComposition));
    record.minimumFeeRounding = static_cast<int>(intValue(kMinimumFeeRounding));
    record.maximumPayment = decimalValue(kMaximumPayment);
    record.enforcedMinimumPayment = decimalValue(kEnforcedMinimumPayment);
    record.creditLimit = record.revolving ? decimalValue(kCreditLimit) : std::nullopt;
    record.storedEscrow = primitiveValueForKey(kEscrowAmount).toDecimal().value_or(Decimal());
    record.escrowIsPlainZero = record.storedEscrow.isIdenticalTo(Decimal());
    record.mapsToIncome = boolValue(kMapEventDateToIncome);
    record.billingPeriod = decimalValueOrZero(kBillingPeriod);
    record.gracePeriods = Decimal(intValue(kGracePeriods));
    runRecord_ = std::move(record);
    // The memos were made from what the old record held.
    dropRunMemos();
    return &*runRecord_;
}

// ---- creation and loading

void ManagedDebtObject::setDefaultOrder() {
    ManagedPaymentSourceObject::setDefaultOrder();
    setDefaultRelationships();
}

void ManagedDebtObject::setDefaultRelationships() {
    Context* context = managedObjectContext();
    if (context == nullptr) return;
    auto* item =
        context->insertNewObjectAs<ManagedLineItem>(QString::fromLatin1(ManagedLineItem::kEntityName));
    item->setValueForKey(kName, Value(QStringLiteral("Default")));
    addEnvelopesObject(item);
    item->createOrder();
    setDefaultAccount();
}

void ManagedDebtObject::awakeFromInsert() {
    ManagedPaymentSourceObject::awakeFromInsert();
    canRefreshUpcomingAmount_ = true;
}

void ManagedDebtObject::awakeFromFetch() {
    ManagedPaymentSourceObject::awakeFromFetch();
    canRefreshUpcomingAmount_ = true;
    // Missing settings are filled as primitive values: a load never runs the setters' side
    // effects (turning a debt non-revolving would detach its expenses).
    if (primitiveValueForKey(kEscrowAmount).isNull())
        setPrimitiveValueForKey(kEscrowAmount, Value(Decimal()));
    if (primitiveValueForKey(kIsRevolving).isNull()) setPrimitiveValueForKey(kIsRevolving, Value(false));
    if (primitiveValueForKey(kBillingPeriod).isNull())
        setPrimitiveValueForKey(kBillingPeriod, Value(Decimal(1)));
    if (primitiveValueForKey(kGracePeriods).isNull()) setPrimitiveValueForKey(kGracePeriods, Value(0));
    setPrimitiveValueForKey(kAmountToEndOfMonth, Value(Decimal()));
    performLater([](ManagedVedazazObject& record) {
        auto& debt = static_cast<ManagedDebtObject&>(record);
        debt.refreshUpcomingAmount();
        debt.cleanupAfterAwakeFromFetch();
    });
}

void ManagedDebtObject::cleanupAfterAwakeFromFetch() {
    if (isArchivedObject() || !debtBalance().isZero()) return;
    const Day today = todayAtMidnight();
    // A load repair: no undo step, so the document stays unedited.
    UndoRegistrationDisabler off(undoManager());
    // Stops when the rule has no later occurrence.
    for (Day next = nextDueDate(); !(today < next);) {
        const Day after = advanceToNextDate();
        if (!(next < after)) break;
        next = after;
    }
}

// ---- line items

const SortDescriptors& ManagedDebtObject::envelopeSortDescriptors(int envelopeOrder) {
    static const std::array<SortDescriptors, 5> rows = {
        SortDescriptors{SortDescriptor(QStringLiteral("interestOnNextDate"), true),
                        SortDescriptor(kOrder, true)},
        SortDescriptors{SortDescriptor(QStringLiteral("interestOnNextDate"), false),
                        SortDescriptor(kOrder, true)},
        SortDescriptors{SortDescriptor(kBalance, true), SortDescriptor(kOrder, true)},
        SortDescriptors{SortDescriptor(kBalance, false), SortDescriptor(kOrder, true)},
        SortDescriptors{SortDescriptor(kOrder, true)},
    };
    if (envelopeOrder < 0 || envelopeOrder > 4) return rows[4];
    return rows[static_cast<std::size_t>(envelopeOrder)];
}

RecordSet ManagedDebtObject::sortedEnvelopes() const {
    if (const RunRecord* record = runRecord()) {
        const LineItemList list = runLineItems(*record, false);
        return RecordSet(list.begin(), list.end());
    }
    RecordSet items = toMany(kEnvelopes);
    if (items.size() < 2) return items;
    sortRecords(items, envelopeSortDescriptors(static_cast<int>(intValue(kEnvelopeOrder))));
    return items;
}

RecordSet ManagedDebtObject::unarchivedSortedEnvelopes() const {
    if (const RunRecord* record = runRecord()) {
        const LineItemList list = runLineItems(*record, true);
        return RecordSet(list.begin(), list.end());
    }
    return unarchivedObjectsInArray(sortedEnvelopes());
}

ManagedDebtObject::LineItemList ManagedDebtObject::runLineItems(const RunRecord& record,
                                                                bool unarchivedOnly) const {
    // One line item (or none) has no order to keep.
    if (record.items.size() < 2) return unarchivedOnly ? record.unarchivedItemSet : record.itemSet;
    const LineItemOrderMemo& order = runLineItemOrder(record);
    return unarchivedOnly ? order.unarchivedSorted : order.sorted;
}

QString ManagedDebtObject::lineItemName(const ManagedLineItem* item, const RunRecord* record) const {
    if (record != nullptr) {
        const auto at = std::find(record->items.begin(), record->items.end(), item);
        if (at != record->items.end())
            return record->itemNames[static_cast<std::size_t>(at - record->items.begin())];
    }
    return item->stringValue(kName);
}

ManagedDebtObject::LineItemList ManagedDebtObject::allLineItemsInOrder(RecordSet& scratch) const {
    if (const RunRecord* record = runRecord()) return runLineItems(*record, false);
    scratch = sortedEnvelopes();
    return scratch;
}

ManagedDebtObject::LineItemList ManagedDebtObject::orderedLineItems(RecordSet& scratch) const {
    if (const RunRecord* record = runRecord()) return runLineItems(*record, true);
    scratch = unarchivedObjectsInArray(sortedEnvelopes());
    return scratch;
}

void ManagedDebtObject::RunState::capture(const RunRecord& record) {
    generation = record.generation;
    items.clear();
    items.reserve(record.items.size());
    for (const ManagedLineItem* item : record.items) {
        const std::optional<Decimal>& balance = item->rocBalance();
        items.push_back({balance.value_or(Decimal()), item->chargesVersion(), balance.has_value()});
    }
}

bool ManagedDebtObject::RunState::matches(const RunRecord& record) const noexcept {
    if (generation != record.generation || items.size() != record.items.size()) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ManagedLineItem* item = record.items[i];
        const Item& noted = items[i];
        const std::optional<Decimal>& balance = item->rocBalance();
        if (noted.hasBalance != balance.has_value() || noted.chargesVersion != item->chargesVersion())
            return false;
        if (balance && !noted.balance.isIdenticalTo(*balance)) return false;
    }
    return true;
}

const ManagedDebtObject::LineItemOrderMemo&
ManagedDebtObject::runLineItemOrder(const RunRecord& record) const {
    if (lineItemOrderMemo_ && lineItemOrderMemo_->current &&
        (lineItemOrderMemo_->byOrderOnly ? lineItemOrderMemo_->state.generation == record.generation
                                         : lineItemOrderMemo_->state.matches(record)))
        return *lineItemOrderMemo_;
    // The old memo's lists are filled anew (taken out while the line items are read).
    LineItemOrderMemo memo;
    if (lineItemOrderMemo_) memo = std::move(*lineItemOrderMemo_);
    lineItemOrderMemo_.reset();
    memo.current = true;
    memo.unarchivedSorted.clear();
    memo.state.capture(record);
    memo.sorted.assign(record.items.begin(), record.items.end());
    const int envelopeOrder = record.envelopeOrder;
    memo.byOrderOnly = envelopeOrder < 0 || envelopeOrder > 3;
    if (memo.sorted.size() > 1) {
        // The line items' values are read directly (the same values their keys answer; the due
        // date of the interest key read once) and sorted as the descriptors sort them: the first
        // key (none before every value; the descriptor's direction), then the stored order. A
        // debt has a few line items: the figures stay on the stack unless there are many.
        const SortDescriptors& descriptors = envelopeSortDescriptors(envelopeOrder);
        const std::size_t n = memo.sorted.size();
        constexpr std::size_t kFew = 8;
        ScratchBuffer<Value, kFew> orderBuffer(n);
        ScratchBuffer<std::optional<Decimal>, kFew> keyBuffer(n);
        ScratchBuffer<std::size_t, kFew> placeBuffer(n);
        const std::span<Value> orders = orderBuffer.span();
        const std::span<std::optional<Decimal>> firstKeys = keyBuffer.span();
        const std::span<std::size_t> places = placeBuffer.span();
        // Copies: a line item's interest may remake the run record.
        std::copy(record.itemOrders.begin(), record.itemOrders.begin() + static_cast<std::ptrdiff_t>(n),
                  orders.begin());
        const bool byValue = !memo.byOrderOnly;
        if (byValue) {
            const bool byBalance = descriptors.front().keys().front() == kBalance;
            const Day next = byBalance ? Day() : nextDueDate();
            for (std::size_t i = 0; i < n; ++i) {
                ManagedLineItem* item = asLineItem(memo.sorted[i]);
                firstKeys[i] = byBalance ? item->balance() : std::optional(item->interestOnDate(next));
            }
        }
        const bool ascending = descriptors.front().ascending();
        auto before = [&](std::size_t a, std::size_t b) {
            if (byValue) {
                const std::optional<Decimal>& x = firstKeys[a];
                const std::optional<Decimal>& y = firstKeys[b];
                int c = 0;
                if (x.has_value() != y.has_value()) {
                    c = x ? 1 : -1;
                } else if (x) {
                    const std::strong_ordering o = *x <=> *y;
                    c = o < 0 ? -1 : (o > 0 ? 1 : 0);
                }
                if (c != 0) return ascending ? c < 0 : c > 0;
            }
            return orders[a].sortCompare(orders[b]) < 0;
        };
        // A stable insertion sort: equal ones keep their stored places.
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t j = i;
            while (j > 0 && before(i, places[j - 1])) {
                places[j] = places[j - 1];
                --j;
            }
            places[j] = i;
        }
        ScratchBuffer<ManagedObject*, kFew> itemBuffer(n);
        const std::span<ManagedObject*> items = itemBuffer.span();
        std::copy(memo.sorted.begin(), memo.sorted.end(), items.begin());
        for (std::size_t k = 0; k < n; ++k)
            memo.sorted[k] = items[places[k]];
    }
    for (ManagedObject* item : memo.sorted) {
        const auto at = std::find(record.items.begin(), record.items.end(), item);
        if (record.itemArchived[static_cast<std::size_t>(at - record.items.begin())] == 0)
            memo.unarchivedSorted.push_back(item);
    }
    // The order's own reads may not change the state; should one, the answer is not reused.
    const RunRecord* after = runRecord();
    memo.current = after != nullptr && memo.state.matches(*after);
    lineItemOrderMemo_ = std::move(memo);
    return *lineItemOrderMemo_;
}

void ManagedDebtObject::dropRunMemos() const noexcept {
    // Marked stale rather than dropped: their lists are filled anew, and no key is filled.
    if (lineItemOrderMemo_) lineItemOrderMemo_->current = false;
    if (sortKeysMemo_) {
        sortKeysMemo_->current = false;
        sortKeysMemo_->filled = 0;
    }
}

void ManagedDebtObject::dropTurnMemos() const noexcept {
    // Marked stale rather than dropped: its lists are filled anew.
    if (lineItemOrderMemo_ && !lineItemOrderMemo_->byOrderOnly) lineItemOrderMemo_->current = false;
    // Likewise the keys: no key is filled and the memo is begun anew before its next use.
    if (sortKeysMemo_) {
        sortKeysMemo_->current = false;
        sortKeysMemo_->filled = 0;
    }
}

void ManagedDebtObject::restartKeysMemo(SortKeysMemo& memo, const RunRecord& record, int payoffOrder) const {
    memo.state.capture(record);
    memo.payoffOrder = payoffOrder;
    memo.current = true;
    memo.serial = ++sortKeysSerial_;
    // The keys themselves are left as they are: only the filled ones are read, and
    // runSortKeys zeroes the others before it hands the whole row out.
    memo.filled = 0;
    memo.measures.clear();
}

void ManagedDebtObject::noteBillingPeriodWrite(const Decimal& period) {
    noteOwnWrite();
    // The value is stored as given; a record that missed other writes is remade on its next use.
    if (runRecord_) runRecord_->billingPeriod = period;
    dropTurnMemos();
}

Decimal ManagedDebtObject::billingPeriod() const {
    if (const RunRecord* record = runRecord()) return record->billingPeriod;
    return decimalValueOrZero(kBillingPeriod);
}

Decimal ManagedDebtObject::gracePeriods() const {
    if (const RunRecord* record = runRecord()) return record->gracePeriods;
    return Decimal(intValue(kGracePeriods));
}

void ManagedDebtObject::billingAndGracePeriods(Decimal& period, Decimal& grace) const {
    if (const RunRecord* record = runRecord()) {
        period = record->billingPeriod;
        grace = record->gracePeriods;
        return;
    }
    period = decimalValueOrZero(kBillingPeriod);
    grace = Decimal(intValue(kGracePeriods));
}

ManagedLineItem* ManagedDebtObject::firstEnvelope() const {
    RecordSet scratch;
    const LineItemList items = orderedLineItems(scratch);
    return items.empty() ? nullptr : asLineItem(items.front());
}

ManagedLineItem* ManagedDebtObject::firstNonZeroEnvelope() const {
    RecordSet scratch;
    const LineItemList items = orderedLineItems(scratch);
    for (ManagedObject* item : items)
        if (!balanceOf(asLineItem(item)).isZero()) return asLineItem(item);
    return items.empty() ? nullptr : asLineItem(items.front());
}

ManagedLineItem* ManagedDebtObject::envelopeWithName(const QString& name) const {
    for (ManagedObject* item : unarchivedSortedEnvelopes())
        if (item->stringValue(kName) == name) return asLineItem(item);
    return nullptr;
}

namespace {
template <class Change, class Inverse>
void undoableLineItemChange(ManagedDebtObject* debt, UndoManager* undo, ManagedLineItem* item,
                            Change&& change, Inverse inverse) {
    if (Context* context = debt->managedObjectContext()) context->processPendingChanges();
    {
        UndoGroupGuard group(undo);
        change();
    }
    if (undo == nullptr) return;
    RecordRef self(debt);
    RecordRef target(item);
    undo->registerUndo(debt, [self, target, inverse] {
        auto* d = self.as<ManagedDebtObject>();
        auto* i = target.as<ManagedLineItem>();
        if (d != nullptr && i != nullptr && d->managedObjectContext() != nullptr) inverse(d, i);
    });
}
} // namespace

void ManagedDebtObject::addEnvelopesObject(ManagedLineItem* item) {
    if (item == nullptr) return;
    undoableLineItemChange(
        this, undoManager(), item,
        [&] {
            startObserving(item);
            addObject(item, kEnvelopes);
        },
        [](ManagedDebtObject* d, ManagedLineItem* i) { d->removeEnvelopesObject(i); });
}

void ManagedDebtObject::removeEnvelopesObject(ManagedLineItem* item) {
    if (item == nullptr) return;
    undoableLineItemChange(
        this, undoManager(), item,
        [&] {
            stopObserving(item);
            removeObject(item, kEnvelopes);
        },
        [](ManagedDebtObject* d, ManagedLineItem* i) { d->addEnvelopesObject(i); });
}

void ManagedDebtObject::startObserving(ManagedVedazazObject* record) {
    if (record == nullptr || inReportObjectContext() || record->observer() == this) return;
    ManagedPaymentSourceObject::startObserving(record);
    const RecordRef self(this);
    observed_.push_back({RecordRef(record), observeObject(*record,
                                                          {kBalance, QStringLiteral("adjustingBalance"),
                                                           kOrder, QStringLiteral("minimumFee"), kArchived},
                                                          [self](ManagedObject&, const QString&) {
                                                              if (auto* debt = self.as<ManagedDebtObject>()) {
                                                                  debt->updateValueForKey(kEnvelopes);
                                                                  debt->refreshUpcomingAmount();
                                                              }
                                                          })});
}

void ManagedDebtObject::stopObserving(ManagedVedazazObject* record) {
    if (record == nullptr || record->observer() != this) return;
    std::erase_if(observed_, [record](const Observed& o) { return o.item.pointer() == record; });
    ManagedPaymentSourceObject::stopObserving(record);
}

Decimal ManagedDebtObject::escrowAmount() const {
    if (const RunRecord* record = runRecord()) {
        // Without escrow both answers are the same zero: the balance is not summed.
        if (record->escrowIsPlainZero) return Decimal();
        Decimal sum; // debtBalance over the record in hand
        for (const ManagedLineItem* item : record->items)
            sum += item->rocBalance().value_or(Decimal());
        if (sum.isZero()) return Decimal();
        return record->storedEscrow;
    }
    if (debtBalance().isZero()) return Decimal();
    // The stored value (reading the key would come back here).
    return primitiveValueForKey(kEscrowAmount).toDecimal().value_or(Decimal());
}

Decimal ManagedDebtObject::escrowGivenBalance(const Decimal& balance, const RunRecord* record) const {
    if (record != nullptr) {
        if (record->escrowIsPlainZero || balance.isZero()) return Decimal();
        return record->storedEscrow;
    }
    if (balance.isZero()) return Decimal();
    return primitiveValueForKey(kEscrowAmount).toDecimal().value_or(Decimal());
}

bool ManagedDebtObject::isComplex() const {
    const RecordSet items = unarchivedSortedEnvelopes();
    if (items.size() > 1 || decimalValue(kMaximumPayment) || !escrowAmount().isZero() || isRevolving())
        return true;
    return !items.empty() && asLineItem(items.front())->isComplex();
}

bool ManagedDebtObject::isActive() const {
    if (debtBalance().isZero()) return false;
    return ManagedPaymentSourceObject::isActive();
}

std::optional<Decimal> ManagedDebtObject::freeRate() const {
    ManagedLineItem* item = firstEnvelope();
    ManagedObject* rate = item ? item->firstRate() : nullptr;
    return rate ? rate->decimalValue(kApr) : std::nullopt;
}

void ManagedDebtObject::setFreeRate(const Value& rate) {
    ManagedLineItem* item = firstEnvelope();
    if (ManagedObject* entry = item ? item->firstRate() : nullptr) entry->setValueForKey(kApr, rate);
}

std::optional<Decimal> ManagedDebtObject::freeMonthlyFee() const {
    ManagedLineItem* item = firstEnvelope();
    ManagedObject* rule = item ? item->firstMinimumFee() : nullptr;
    return rule ? rule->decimalValue(kMonthlyFee) : std::nullopt;
}

void ManagedDebtObject::setFreeMonthlyFee(const Value& fee) {
    ManagedLineItem* item = firstEnvelope();
    if (ManagedObject* entry = item ? item->firstMinimumFee() : nullptr)
        entry->setValueForKey(kMonthlyFee, fee);
}

// ---- credit

std::optional<Decimal> ManagedDebtObject::creditLimit() const {
    if (const RunRecord* record = runRecord()) return record->creditLimit;
    if (!isRevolving()) return std::nullopt;
    return decimalValue(kCreditLimit);
}

std::optional<Decimal> ManagedDebtObject::availableCredit() const {
    const RunRecord* record = runRecord();
    if (!(record ? record->revolving : isRevolving())) return Decimal();
    const std::optional<Decimal> limit = creditLimit();
    if (!limit) return std::nullopt;
    return *limit - debtBalance();
}

std::optional<Decimal> ManagedDebtObject::availableCreditInRun() const {
    const std::optional<Decimal> limit = creditLimit();
    if (!limit) return std::nullopt;
    return *limit - balance().value_or(Decimal());
}

const QString& ManagedDebtObject::payingAccountName(const ManagedPaymentSourceObject& paying) const {
    if (runAccountName_.account != &paying || runAccountName_.writes != paying.attributeWriteCount()) {
        // A bank account in a run holds its name with its run figures: the memo stays while it
        // is the same string.
        const ManagedAccountObject* bank =
            runRecord_ && runRecord_->account == &paying ? runRecord_->bank : nullptr;
        if (const QString* held = bank ? bank->runAccountName() : nullptr;
            held != nullptr && runAccountName_.account == &paying &&
            held->isSharedWith(runAccountName_.name)) {
            runAccountName_.writes = paying.attributeWriteCount();
            return runAccountName_.name;
        }
        // An account writes its own dates on every turn: the list stays while the name does.
        QString name = paying.stringValue(kName);
        if (runAccountName_.account != &paying || name != runAccountName_.name) {
            runAccountName_.name = std::move(name);
            runAccountName_.rowName = runAccountName_.name;
            runAccountName_.recordSerial = 0; // the list holds the old name
        }
        runAccountName_.account = &paying;
        runAccountName_.writes = paying.attributeWriteCount();
    }
    return runAccountName_.name;
}

QStringList ManagedDebtObject::associatedAccounts() const {
    return associatedAccountsGiven(runRecord());
}

QStringList ManagedDebtObject::associatedAccountsGiven(const RunRecord* record) const {
    QStringList names;
    if (record != nullptr) {
        // The account's name is read from the account alone: the record stays as it is.
        const std::uint64_t serial = record->serial;
        const QString* account = record->account ? &payingAccountName(*record->account) : nullptr;
        // The list is kept while neither the record nor the account's name changed.
        if (runAccountName_.recordSerial == serial) return runAccountName_.associated;
        if (account != nullptr) names.push_back(*account);
        if (record->revolving) names.push_back(record->name);
        runAccountName_.associated = names;
        runAccountName_.recordSerial = serial;
        return names;
    }
    if (const ManagedPaymentSourceObject* paying = account()) names.push_back(paying->stringValue(kName));
    if (isRevolving()) names.push_back(stringValue(kName));
    return names;
}

bool ManagedDebtObject::involvesAccount(const QString& accountName) const {
    if (ManagedPaymentSourceObject::involvesAccount(accountName)) return true;
    return isRevolving() && stringValue(kName) == accountName;
}

// ---- totals

std::vector<ManagedDebtObject*> ManagedDebtObject::allDebtsInContext(Context* context) {
    if (context == nullptr) return {};
    // The last list made on this thread, kept with the context it was made in. It is answered
    // again while an unsorted fetch finds the same records and the kept records stand strictly
    // in display order (so a sort could give no other order); a run's set-up asks once per
    // debt. The kept pointers are only compared until the fetch has shown them to be live.
    struct Roster {
        const Context* context = nullptr;
        std::uint64_t contextId = 0;
        std::vector<ManagedObject*> records; // sorted
        std::vector<ManagedDebtObject*> debts;
    };
    static thread_local Roster kept;
    static thread_local const FetchRequest unsorted(QString::fromLatin1(kEntityName), Predicate(), {});
    const std::vector<ManagedObject*> live = retrieveEntitiesUsingFetchRequest(&unsorted, context);
    if (kept.context == context && kept.contextId == context->identifier() &&
        live.size() == kept.records.size() &&
        std::is_permutation(live.begin(), live.end(), kept.records.begin())) {
        const SortDescriptors& descriptors = descriptorToSortInOrder();
        bool strictlyOrdered = descriptors.size() == 1;
        if (strictlyOrdered) {
            // Each record's key read once, as a sort reads it.
            KeyPathReader reader(descriptors.front().keys());
            Value previous;
            for (std::size_t i = 0; strictlyOrdered && i < kept.records.size(); ++i) {
                Value current = reader.read(kept.records[i]);
                if (i > 0) strictlyOrdered = descriptors.front().compareValues(previous, current) < 0;
                previous = std::move(current);
            }
        }
        if (strictlyOrdered) return kept.debts;
    }
    std::vector<ManagedObject*> records = retrieveEntitiesNamed(QString::fromLatin1(kEntityName), context);
    std::vector<ManagedDebtObject*> debts = recordsOfClass<ManagedDebtObject>(records);
    kept = Roster{context, context->identifier(), std::move(records), debts};
    return debts;
}

std::vector<ManagedDebtObject*> ManagedDebtObject::rankedBy(const std::vector<ManagedDebtObject*>& debts,
                                                            int payoffOrder) {
    // A debt outside a run computes a key when a comparison first reaches it (most are settled
    // by the row's first key), its measures computed once across its keys; one in a run answers
    // from its memo.
    struct Keys {
        payoff::DebtKeys keys;
        std::uint32_t filled = 0; // one bit per payoff::SortKey
        std::vector<MeasureMemoEntry> measures;
    };
    std::vector<Keys> all(debts.size());
    const std::span<const payoff::Descriptor> row = payoff::sortDescriptors(payoffOrder);
    for (std::size_t i = 0; i < debts.size(); ++i) {
        if (debts[i]->runRecord() == nullptr) continue;
        all[i].keys = debts[i]->sortKeys(payoffOrder);
        all[i].filled = ~std::uint32_t{0};
    }
    auto key = [&](std::size_t i, payoff::SortKey k) -> const payoff::DebtKeys& {
        Keys& entry = all[i];
        const std::uint32_t bit = 1U << static_cast<unsigned>(k);
        if ((entry.filled & bit) == 0) {
            const ManagedDebtObject* d = debts[i];
            std::vector<MeasureMemoEntry>* outer = d->measureMemo_;
            d->measureMemo_ = &entry.measures;
            ScopeExit restore([d, outer] { d->measureMemo_ = outer; });
            d->computeSortKey(k, entry.keys);
            entry.filled |= bit;
        }
        return entry.keys;
    };
    std::vector<std::size_t> order(debts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // payoff::stableOrder over keys filled as they are reached.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        for (const payoff::Descriptor& d : row)
            if (const int c = payoff::compare(key(i, d.key), key(j, d.key), d); c != 0) return c < 0;
        return false;
    });
    std::vector<ManagedDebtObject*> sorted;
    sorted.reserve(debts.size());
    for (std::size_t i : order)
        sorted.push_back(debts[i]);
    return sorted;
}

bool ManagedDebtObject::isOutstanding() const {
    const RunRecord* record = runRecord();
    if (record == nullptr) return !isArchivedObject() && debtBalance() > Decimal();
    return isOutstandingInRun(*record);
}

bool ManagedDebtObject::isOutstandingInRun(const RunRecord& record) const {
    if (record.archived) return false;
    // The line items' run balances read in place: cheaper than matching a memo of them. One
    // line item's balance is its own sum.
    if (record.items.size() == 1) {
        const std::optional<Decimal>& balance = record.items.front()->rocBalance();
        return balance && balance->sign() > 0;
    }
    Decimal sum;
    for (const ManagedLineItem* item : record.items)
        sum += item->rocBalance().value_or(Decimal());
    return sum.sign() > 0;
}

// The debts that are unarchived and still owe something, in the order given.
static std::vector<ManagedDebtObject*> outstandingAmong(std::vector<ManagedDebtObject*> debts) {
    std::erase_if(debts, [](const ManagedDebtObject* d) { return !d->isOutstanding(); });
    return debts;
}

std::vector<ManagedDebtObject*> ManagedDebtObject::outstandingDebtsInContext(Context* context) {
    return outstandingAmong(allDebtsInContext(context));
}

std::vector<ManagedDebtObject*> ManagedDebtObject::outstandingDebtsInRun() const {
    if (runRoster_)
        return outstandingAmong(std::vector<ManagedDebtObject*>(runRoster_->begin(), runRoster_->end()));
    return outstandingDebtsInContext(managedObjectContext());
}

std::vector<ManagedDebtObject*> ManagedDebtObject::outstandingDebtsInRun(int payoffOrder) const {
    // The debts of a run rank through the first debt of their roster, so that one ranking is
    // kept up to date for all of them.
    if (runRoster_ && !runRoster_->empty() && runRoster_->front() != this) {
        const ManagedDebtObject* first = runRoster_->front();
        if (first->runRoster_ && *first->runRoster_ == *runRoster_)
            return first->outstandingDebtsInRun(payoffOrder);
    }
    if (runRecord() == nullptr) return rankedBy(outstandingDebtsInRun(), payoffOrder);
    const std::vector<ManagedDebtObject*> debts = outstandingDebtsInRun();
    std::vector<std::uint64_t> serials;
    serials.reserve(debts.size());
    for (const ManagedDebtObject* d : debts) {
        if (!d->readyRunKeys(payoffOrder)) return rankedBy(debts, payoffOrder);
        serials.push_back(d->sortKeysMemo_->serial);
    }
    // Each debt's keys stay in its memo while the others' are computed: those read only the
    // other debt's own records. Only the keys a comparison reaches are computed. Debts alike
    // under the row keep their places on the roster (a stable sort), so (keys, place) orders
    // the debts strictly and the ranked list is the only list sorted by it.
    const std::span<const payoff::Descriptor> row = payoff::sortDescriptors(payoffOrder);
    auto before = [&](std::size_t i, std::size_t j) {
        const int c = compareReady(*debts[i], *debts[j], payoffOrder, row);
        return c < 0 || (c == 0 && i < j);
    };
    std::vector<std::size_t> order;
    if (lastRanking_ && lastRanking_->payoffOrder == payoffOrder && lastRanking_->outstanding == debts) {
        // The same debts: those whose memo is the one they were ranked by keep their keys and
        // their order among themselves; the others are placed again among them.
        const std::vector<std::uint64_t>& noted = lastRanking_->serials;
        std::vector<std::size_t> moved;
        for (std::size_t i = 0; i < debts.size(); ++i)
            if (serials[i] != noted[i]) moved.push_back(i);
        if (moved.empty()) return lastRanking_->ranked;
        order.reserve(debts.size());
        for (std::size_t i : lastRanking_->places)
            if (serials[i] == noted[i]) order.push_back(i);
        for (std::size_t i : moved) {
            auto at = order.begin();
            while (at != order.end() && !before(i, *at))
                ++at;
            order.insert(at, i);
        }
    } else {
        order = std::vector<std::size_t>(debts.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), before);
    }
    Ranking ranking{payoffOrder, debts, {}, order, std::move(serials)};
    ranking.ranked.reserve(debts.size());
    for (std::size_t i : order)
        ranking.ranked.push_back(debts[i]);
    lastRanking_ = std::move(ranking);
    return lastRanking_->ranked;
}

Decimal ManagedDebtObject::totalDebtInContext(Context* context) {
    return totalDebtInArray(outstandingDebtsInContext(context));
}

Decimal ManagedDebtObject::totalDebtInArray(const std::vector<ManagedDebtObject*>& debts) {
    Decimal sum;
    for (const ManagedDebtObject* d : debts)
        sum += d->debtBalance();
    return sum;
}

Decimal ManagedDebtObject::totalAvailableCreditInContext(Context* context) {
    return totalAvailableCreditInArray(allDebtsInContext(context));
}

Decimal ManagedDebtObject::totalAvailableCreditInArray(const std::vector<ManagedDebtObject*>& debts) {
    Decimal sum;
    for (const ManagedDebtObject* d : debts)
        sum += d->availableCredit().value_or(Decimal());
    return sum;
}

Decimal ManagedDebtObject::totalYearlyMinimumFeesInContext(Context* context) {
    Decimal sum;
    for (const ManagedDebtObject* d : allDebtsInContext(context))
        sum += d->yearlyMinimumFees();
    return sum;
}

Decimal ManagedDebtObject::totalCreditLimits() const {
    Decimal sum;
    for (const ManagedDebtObject* d : allDebtsInContext(managedObjectContext())) {
        const std::optional<Decimal> limit = d->creditLimit();
        if (limit && !limit->isZero()) sum += *limit;
    }
    return sum;
}

std::vector<DebtSnapshot::Entry> ManagedDebtObject::debtSnapshotInContext(Context* context) {
    const std::vector<ManagedDebtObject*> debts = allDebtsInContext(context);
    std::vector<DebtSnapshot::Entry> entries;
    entries.reserve(debts.size());
    for (const ManagedDebtObject* d : debts) {
        const RunRecord* record = d->runRecord();
        entries.push_back({record ? record->name : d->stringValue(kName), d->debtBalance(), d->color()});
    }
    return entries;
}

Decimal ManagedDebtObject::yearlyMinimumFees() const {
    return minimumFee() * Decimal::fromFloat(static_cast<float>(repeatTimesPerYear()));
}

// ---- archiving

bool ManagedDebtObject::canBeArchivedWithReason(QString* reason) const {
    const Decimal balance = debtBalance();
    if (balance > Decimal()) {
        if (reason != nullptr)
            *reason = QStringLiteral("Cannot archive %1: Outstanding balance of %2 must be paid off first")
                          .arg(stringValue(kName), formatCurrency(balance));
        return false;
    }
    for (const ManagedObject* expense : toMany(kExpenses)) {
        if (!expense->boolValue(kArchived)) {
            if (reason != nullptr)
                *reason = QStringLiteral("Cannot archive %1: Please clear associated expenses first")
                              .arg(stringValue(kName));
            return false;
        }
    }
    return true;
}

bool ManagedDebtObject::canBeUnarchivedWithReason(QString* reason) const {
    const ManagedPaymentSourceObject* paying = account();
    if (isArchivedObject() && paying != nullptr && paying->boolValue(kArchived)) {
        if (reason != nullptr)
            *reason = QStringLiteral("Cannot unarchive %1: Please unarchive account %2 first.")
                          .arg(stringValue(kName), paying->stringValue(kName));
        return false;
    }
    return ManagedPaymentSourceObject::canBeUnarchivedWithReason(reason);
}

bool ManagedDebtObject::shouldBeArchived() const {
    if (!canBeArchivedWithReason(nullptr) || !boolValue(kAutoArchive)) return false;
    if (!isRevolving() && debtBalance().isZero()) return true;
    return ManagedPaymentSourceObject::shouldBeArchived();
}

void ManagedDebtObject::setArchived(const Value& archived) {
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    UndoGroupGuard group(undoManager());
    storeValueForKey(kArchived, archived);
    if (ManagedLineItem* first = firstEnvelope()) first->updateValueForKey(QStringLiteral("canSetBalance"));
}

// ---- name and colour

void ManagedDebtObject::setName(const Value& name) {
    const Value old = primitiveValueForKey(kName);
    storeValueForKey(kName, name);
    if (old == name) return;
    if (DocumentServices* services = document()) services->setChartsMayNeedRefresh(true);
    if (UndoManager* undo = undoManager()) {
        const RecordRef self(this);
        undo->registerUndo(this, [self, old] {
            if (auto* debt = self.as<ManagedDebtObject>()) debt->setName(old);
        });
    }
}

void ManagedDebtObject::setColor(const QColor& color) {
    ManagedPaymentSourceObject::setColor(color);
    updateValueForKeys(
        {QStringLiteral("percentageOfTotalAsImageData"), QStringLiteral("percentageOfTotalIncomeAsImageData"),
         QStringLiteral("percentageOfCashOutputAsImageData"), QStringLiteral("percentageOfAvailableCredit"),
         QStringLiteral("percentageOfTotalCredit")});
}

QColor ManagedDebtObject::activeColor() const {
    if (boolValue(kRecentAction)) return purpleColor();
    return ManagedPaymentSourceObject::activeColor();
}

// ---- upcoming amount

bool ManagedDebtObject::shouldRefreshUpcomingAmount() const {
    return canRefreshUpcomingAmount_ && !inReportObjectContext();
}

void ManagedDebtObject::refreshUpcomingAmount() {
    if (!loaded() || !shouldRefreshUpcomingAmount()) return;
    const Day horizon =
        todayAtMidnight().addingDays(Settings::shared().intValue(QStringLiteral("snapshotDuration")));
    const std::optional<Decimal> amount = amountUntil(horizon);
    if (Context* context = managedObjectContext()) context->processPendingChanges();
    UndoRegistrationDisabler off(undoManager());
    if (primitiveValueForKey(kAmountToEndOfMonth) != Value(amount))
        setValueForKey(kAmountToEndOfMonth, Value(amount));
}

std::optional<Decimal> ManagedDebtObject::amountUntil(const Day& date) const {
    if (!loaded()) return std::nullopt;
    auto* self = const_cast<ManagedDebtObject*>(this);
    const Day yesterday = todayAtMidnight().addingDays(-1);
    const RepeatState state = repeatState();
    DateInfo info{state.nextDate, state.dayIndex, state.repeatTimes, std::nullopt, std::nullopt,
                  false,          nullptr};
    Decimal sum;
    while (!(date < info.date)) {
        if (yesterday < info.date) sum += minimumFeeOnDate(info.date);
        const DateInfo& next =
            self->RepeatDateObject::dateAfter(info.date, info.dayIndex, info.repeatTimes, {});
        if (!(info.date < next.date)) break;
        info = next;
    }
    return sum;
}

// ---- advance rows and export

AdvanceRows ManagedDebtObject::advancingCallbackWithDateInfo(const DateInfo& info) {
    AdvanceRows rows;
    if (!(debtBalance() > Decimal())) return rows;
    const QString name = stringValue(kName);
    const RecordSet items = unarchivedSortedEnvelopes();
    Decimal total;
    for (ManagedObject* record : items) {
        ManagedLineItem* item = asLineItem(record);
        const Decimal balance = balanceOf(item);
        const Decimal interest = item->interestOnDate(info.date, balance);
        AdvanceRow row;
        row.object = item;
        row.date = info.date;
        row.account = name;
        row.amount = interest;
        row.event =
            QStringLiteral("Interest accrued for %1").arg(items.size() <= 1 ? name : item->extendedName());
        row.color = redColor();
        row.credit = true;
        row.debtOnly = true;
        rows.push_back(std::move(row));
        total += balance + interest;
    }
    const Decimal minimum = minimumFee();
    AdvanceRow payment;
    payment.object = this;
    payment.date = info.date;
    const ManagedPaymentSourceObject* paying = account();
    payment.account =
        QStringLiteral("%1 paid from %2").arg(name, paying ? paying->stringValue(kName) : QString());
    payment.amount = minimum < total ? minimum : total;
    payment.event = QStringLiteral("Payment made for %1").arg(name);
    payment.color = redColor();
    payment.credit = false;
    payment.debtCredit = true;
    rows.push_back(std::move(payment));
    return rows;
}

QStringList ManagedDebtObject::exportHeaders() {
    return {QStringLiteral("Name"),
            QStringLiteral("Balance"),
            QStringLiteral("Account"),
            QStringLiteral("Next Due Date"),
            QStringLiteral("Repeat Rule"),
            QStringLiteral("Minimum Payment"),
            QStringLiteral("APR"),
            QStringLiteral("Annual Fee"),
            QStringLiteral("Credit Limit (Available Funds)")};
}

QStringList ManagedDebtObject::exportColumns() const {
    const ManagedPaymentSourceObject* paying = account();
    const QStringList rules = repeatRules();
    const auto rule = static_cast<qsizetype>(intValue(kRepeatRule));
    QString apr;
    if (isComplex()) {
        apr = QStringLiteral("Depends upon line item");
    } else {
        // "apr" is held in percent; the percent formatter shows a fraction.
        const std::optional<Decimal> rate = freeRate();
        apr = formatPercent(rate.value_or(Decimal()) / Decimal(100));
    }
    const std::optional<Decimal> limit = creditLimit();
    const QString credit = isRevolving() ? QStringLiteral("%1 (%2 available)")
                                               .arg(formatCurrency(limit.value_or(Decimal())),
                                                    formatCurrency(limit.value_or(Decimal()) - debtBalance()))
                                         : QStringLiteral("N/A");
    return {stringValue(kName),
            formatCurrency(debtBalance()),
            paying ? paying->stringValue(kName) : QString(),
            dateFormatter().stringFromDate(nextDueDate()),
            rule >= 0 && rule < rules.size() ? rules[rule] : QString(),
            formatCurrency(minimumFee()),
            apr,
            formatCurrency(decimalValueOrZero(kAnnualFee)),
            credit};
}

QString ManagedDebtObject::qifString() const {
    const QString limitLine =
        isRevolving() ? QStringLiteral("L%1\n").arg(decimalValueOrZero(kCreditLimit).toQString()) : QString();
    return QStringLiteral("!Account\nTCCard\nN%1\n/%2\n$%3\n%4^\n")
        .arg(oneLine(stringValue(kName)), qifDateString(todayAtMidnight()), debtBalance().toQString(),
             limitLine);
}

// ---- setting rules

bool ManagedDebtObject::validateIsRevolving(Value& value, std::optional<Error>& error) {
    if (value.toBool().value_or(false)) return true;
    const RecordSet& expenses = toMany(kExpenses);
    if (expenses.empty()) return true;
    error = Error::validationError(QStringLiteral("%1 must remain revolving:\n%2 expenses paid with it")
                                       .arg(stringValue(kName), QString::number(expenses.size())),
                                   this);
    return false;
}

void ManagedDebtObject::setIsRevolving(const Value& value) {
    storeValueForKey(kIsRevolving, value);
    if (value.toBool().value_or(false)) {
        setValueForKey(kEscrowAmount, Value(Decimal()));
        setValueForKey(kCreditLimit, Value(Decimal()));
        if (toOne(kPurchaseEnvelope) == nullptr) {
            if (ManagedLineItem* first = firstEnvelope()) setValueForKey(kPurchaseEnvelope, Value(first));
        }
        return;
    }
    const RecordSet expenses = toMany(kExpenses);
    for (ManagedObject* expense : expenses) {
        const QString key = expense->respondsToKey(QStringLiteral("debt")) ? QStringLiteral("debt")
                                                                           : QStringLiteral("paymentSource");
        expense->setValueForKey(key, Value());
    }
    setValueForKey(kPurchaseEnvelope, Value());
}

bool ManagedDebtObject::validateCreditLimit(Value& value, std::optional<Error>& error) {
    (void)error;
    if (value.isNull() && isRevolving()) value = Value(Decimal());
    return true;
}

void ManagedDebtObject::setAnnualFee(const Value& fee) {
    storeValueForKey(kAnnualFee, fee);
    refreshUpcomingAmount();
}

bool ManagedDebtObject::validateRepeatRule(Value& value, std::optional<Error>& error) {
    if (value.toInteger() != static_cast<std::int64_t>(repeat::Rule::Never) || !isComplex()) return true;
    error = Error::validationError(QStringLiteral("Only simple debts can be set to never repeat."), this);
    return false;
}

void ManagedDebtObject::setRepeatRule(const Value& rule) {
    const std::int64_t before = intValue(kRepeatRule);
    RepeatDateObject::setRepeatRule(rule);
    const std::int64_t after = intValue(kRepeatRule);
    if (after == before || after != static_cast<std::int64_t>(repeat::Rule::Never)) return;
    // A debt that never repeats is paid off in its single payment.
    ManagedLineItem* first = firstEnvelope();
    ManagedObject* minimum = first != nullptr ? first->firstMinimumFee() : nullptr;
    if (minimum != nullptr) minimum->setValueForKey(kMonthlyFee, Value(debtBalance()));
}

void ManagedDebtObject::setNextDate(const Value& date) {
    const std::optional<Day> before = dayValue(kNextDate);
    RepeatDateObject::setNextDate(date);
    const std::optional<Day> next = date.toDay();
    if (!next || next == before) return;
    const RecordSet items = sortedEnvelopes();
    if (items.empty()) return;
    const QString schedules[] = {ManagedLineItem::kMinimumFeesKey, ManagedLineItem::kRatesKey};
    if (isComplex()) {
        // Only the earliest entry of each schedule moves, and only back: later entries keep
        // their dates.
        for (ManagedObject* item : items) {
            for (const QString& schedule : schedules) {
                ManagedObject* earliest = nullptr;
                std::optional<Day> earliestStart;
                for (ManagedObject* entry : item->toMany(schedule)) {
                    const std::optional<Day> start = entry->dayValue(kStartDate);
                    if (start && (!earliestStart || *start < *earliestStart)) {
                        earliest = entry;
                        earliestStart = start;
                    }
                }
                if (earliest != nullptr && *next < *earliestStart)
                    earliest->setValueForKey(kStartDate, Value(*next));
            }
        }
        return;
    }
    // A simple debt's single entries follow the due date either way.
    ManagedObject* first = items.front();
    for (const QString& schedule : schedules) {
        const RecordSet& entries = first->toMany(schedule);
        if (entries.size() == 1) entries.front()->setValueForKey(kStartDate, Value(*next));
    }
}

// ---- money questions

ManagedDebtObject::LineItemAmounts ManagedDebtObject::interestAndFeeDictionaryOnDate(const Day& date) const {
    LineItemAmounts interest;
    RecordSet scratch;
    const LineItemCopy copy(orderedLineItems(scratch));
    const std::span<ManagedObject* const> items = copy.items;
    interest.reserve(items.size());
    for (ManagedObject* record : items) {
        ManagedLineItem* item = asLineItem(record);
        interest.emplace_back(item, item->interestOnDate(date));
    }
    return interest;
}

Decimal ManagedDebtObject::interestAndFeeOnDate(LineItemAmountsView interest) {
    Decimal sum;
    for (const auto& entry : interest)
        sum += entry.second;
    return roundCurrency(sum);
}

Decimal ManagedDebtObject::interestAndFeeOnDate(const Day& date) const {
    // The sum of interestAndFeeDictionaryOnDate, in the same order, without the list.
    Decimal sum;
    RecordSet scratch;
    const LineItemCopy items(orderedLineItems(scratch));
    for (ManagedObject* record : items.items)
        sum += asLineItem(record)->interestOnDate(date);
    return roundCurrency(sum);
}

ManagedDebtObject::LineItemAmounts
ManagedDebtObject::applyInterestAndFeeOnDate(const Day& date, const LineItemAmounts& interest) {
    LineItemAmounts added;
    added.reserve(interest.size());
    for (const auto& [item, amount] : interest)
        added.emplace_back(item, item->applyInterest(amount, date));
    return added;
}

ManagedDebtObject::LineItemAmounts
ManagedDebtObject::minimumFeeDictionaryOnDate(const Day& date, const LineItemAmounts& pendingInterest) const {
    LineItemAmounts minimums;
    RecordSet scratch;
    const LineItemCopy copy(orderedLineItems(scratch));
    const std::span<ManagedObject* const> items = copy.items;
    minimums.reserve(items.size());
    for (ManagedObject* record : items) {
        ManagedLineItem* item = asLineItem(record);
        Decimal pending;
        for (const auto& entry : pendingInterest)
            if (entry.first == item) pending = entry.second;
        minimums.emplace_back(item, item->minimumFeeOnDate(date, balanceOf(item), pending));
    }
    return minimums;
}

namespace {

// A debt has a few line items: their figures stay on the stack unless there are many.
struct MinimumFigures {
    ScratchBuffer<debt_turn::LineItemMinimum, 4> buffer;
    std::span<debt_turn::LineItemMinimum> figures;
    explicit MinimumFigures(std::size_t n) : buffer(n), figures(buffer.span()) {}
};

} // namespace

Decimal ManagedDebtObject::minimumFromFigures(const Day& date,
                                              std::span<const debt_turn::LineItemMinimum> figures) const {
    return minimumGivenFees(figures, additionalFeesOnDate(date), runRecord());
}

Decimal ManagedDebtObject::minimumGivenFees(std::span<const debt_turn::LineItemMinimum> figures,
                                            const Decimal& fees, const RunRecord* record) const {
    if (record != nullptr)
        return debt_turn::minimumPayment(record->minimumComposition, figures, record->enforcedMinimumPayment,
                                         fees);
    return debt_turn::minimumPayment(static_cast<int>(intValue(kMinimumComposition)), figures,
                                     decimalValue(kEnforcedMinimumPayment), fees);
}

Decimal ManagedDebtObject::minimumFeeOnDate(const Day& date, const LineItemAmounts& minimums) const {
    MinimumFigures scratch(minimums.size());
    for (std::size_t i = 0; i < minimums.size(); ++i)
        scratch.figures[i] = {balanceOf(minimums[i].first), minimums[i].second};
    return minimumFromFigures(date, scratch.figures);
}

Decimal ManagedDebtObject::minimumFeeGivenInterest(const Day& date, LineItemAmountsView interest,
                                                   const Decimal& fees, const RunRecord* record) const {
    // minimumFeeOnDate(date, minimumFeeDictionaryOnDate(date, interest)) without the list, the
    // date's additional fees given.
    MinimumFigures scratch(interest.size());
    for (std::size_t i = 0; i < interest.size(); ++i) {
        ManagedLineItem* item = interest[i].first;
        const Decimal balance = balanceOf(item);
        scratch.figures[i] = {balance, item->minimumFeeOnDate(date, balance, interest[i].second)};
    }
    return minimumGivenFees(scratch.figures, fees, record);
}

Decimal ManagedDebtObject::minimumFeeOnDate(const Day& date) const {
    // What the dictionaries give (each line item's interest, then its minimum given that
    // interest, in line-item order), without the lists.
    RecordSet list;
    const LineItemCopy copy(orderedLineItems(list));
    const std::span<ManagedObject* const> ordered = copy.items;
    MinimumFigures scratch(ordered.size());
    Decimal interest;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ManagedLineItem* item = asLineItem(ordered[i]);
        const Decimal pending = item->interestOnDate(date);
        interest += pending;
        const Decimal balance = balanceOf(item);
        scratch.figures[i] = {balance, item->minimumFeeOnDate(date, balance, pending)};
    }
    const Decimal minimum = minimumFromFigures(date, scratch.figures);
    const Decimal cap = debtBalance() + roundCurrency(interest);
    return cap < minimum ? cap : minimum;
}

Decimal ManagedDebtObject::additionalFeesOnDate(const Day& date) const {
    (void)date; // the fees are alike on every due date
    return debt_turn::additionalFees(escrowAmount(), paymentTowardsAnnualFee());
}

Decimal ManagedDebtObject::paymentTowardsAnnualFee() const {
    if (inReportObjectContext()) {
        if (!runAnnualFeePart_)
            runAnnualFeePart_ =
                debt_turn::paymentTowardsAnnualFee(decimalValueOrZero(kAnnualFee), repeatTimesPerYear());
        return *runAnnualFeePart_;
    }
    return debt_turn::paymentTowardsAnnualFee(decimalValueOrZero(kAnnualFee), repeatTimesPerYear());
}

Decimal ManagedDebtObject::effectiveInterestRateOnDate(const Day& date) const {
    const Decimal balance = debtBalance();
    if (balance.sign() <= 0) return Decimal();
    return interestAndFeeOnDate(date) / balance;
}

// ---- run

void ManagedDebtObject::initializeForReportWithSortOrder(int sortOrder, const ValueMap& options) {
    ManagedPaymentSourceObject::initializeForReportWithSortOrder(sortOrder, options);
    runAnnualFeePart_.reset();
    runRoster_.reset();
    runRankedBefore_ = std::numeric_limits<std::size_t>::max();
    runRecord_.reset();
    runAccountName_ = AccountName();
    lastRanking_.reset();
    if (sortOrder != -1 && inReportObjectContext()) {
        const std::vector<ManagedDebtObject*> all = allDebtsInContext(managedObjectContext());
        runRoster_.emplace(all.begin(), all.end());
    }
    dropRunMemos();
    // Each unarchived line item is set up on its own, in any order: the run record is not made
    // for their order only to be remade once they have been set up.
    const RecordSet items = toMany(kEnvelopes);
    for (ManagedObject* item : items)
        if (ManagedLineItem* lineItem = asLineItem(item); !lineItem->isArchivedObject())
            lineItem->initializeForReportWithSortOrder(sortOrder, options);
    ManagedPaymentSourceObject* paying = account();
    if (paying == nullptr || !mapsEventDateToIncome(*this, options)) return;
    const RepeatState state = repeatState();
    const Day mapped = paying_account::lastIncomeDateBefore(*paying, state.nextDate);
    if (DateInfo* info = cachedDateInfoForDate(state.nextDate, state.dayIndex))
        info->mappedEventDate = mapped;
    setValueForKey(kMappedEventDate, Value(mapped));
}

ManagedAccountObject* ManagedDebtObject::bankOf(ManagedPaymentSourceObject& paying) const {
    if (const RunRecord* record = runRecord(); record != nullptr && record->account == &paying)
        return record->bank;
    return paying_account::bankAccount(paying);
}

void ManagedDebtObject::seedRow(ReportRow& row, const Day& date, const Decimal& startBalance,
                                const Decimal& escrow, const Value* unmappedEventDate,
                                const RunRecord* record) const {
    ManagedPaymentSourceObject* paying = record ? record->account : account();
    ReportRowDetails& details = row.editDetails();
    row.actor = objectId();
    row.date = date;
    // In a run the strings come boxed from the run record and the account's name memo: a row
    // takes them as copies of the boxes.
    if (record) {
        if (paying == nullptr)
            row.account = QString();
        else
            row.account = payingAccountRowName(*paying);
        row.event = record->rowName;
        row.originalEvent = record->rowName;
        row.nameLookup = record->rowName;
    } else {
        const QString name = stringValue(kName);
        row.account = paying == nullptr ? QString() : paying->stringValue(kName);
        row.event = name;
        row.originalEvent = name;
        row.nameLookup = name;
    }
    details.associatedAccounts = associatedAccountsGiven(record);
    row.startBalance = startBalance;
    row.accountStartBalance = paying ? paying_account::runBalance(*paying) : Decimal();
    putAmount(details.escrowAmount, escrow);
    putAmount(details.additionalFees, paymentTowardsAnnualFee());
    row.isDebt = true;
    details.debt_order = record ? record->order : intValue(kOrder);
    if (record)
        details.debt_color = record->rowColor;
    else
        details.debt_color = color();
    row.isActiveDebt = !startBalance.isZero();
    row.isVisible = true;
    if (record) {
        row.entity = record->rowEntity;
    } else {
        static const QString entity = QString::fromLatin1(kEntityName);
        row.entity = entity;
    }
    if (unmappedEventDate != nullptr) row.unmappedEventDate = unmappedEventDate->toDay();
}

void ManagedDebtObject::performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                                ReportRows& rows) {
    // The run record is looked up once per stretch of the turn that only reads, and again after
    // each write (a line item's interest taken, the payment made).
    const RunRecord* record = runRecord();
    // A paid-off debt still steps through its due dates: one line item's balance tells without
    // the sum.
    if (record != nullptr && record->items.size() == 1) {
        const std::optional<Decimal>& only = record->items.front()->rocBalance();
        if (!only || only->sign() <= 0) return;
    }
    const Decimal start = debtBalanceGiven(record);
    if (start.sign() <= 0) return;

    const TurnOptions turnOptions(options);
    debt_turn::PaymentInput input;
    if (turnOptions.amount != nullptr) {
        if (turnOptions.amount->toString() == QStringLiteral("minimum")) {
            input.offerKind = debt_turn::OfferKind::Minimum;
        } else {
            input.offerKind = debt_turn::OfferKind::Amount;
            input.offered = turnOptions.amount->toDecimal().value_or(Decimal());
        }
    }
    // The debt is ranked for the spare money by its keys before its own interest of the day.
    input.allowOverpayment =
        input.offerKind == debt_turn::OfferKind::Funds && allowOverpaymentGiven(sortOrder, record);

    // The escrow and the fees as the balance before and after the date's interest gives them.
    // The ranking only read: the record in hand still holds.
    const Decimal escrowBefore = escrowGivenBalance(start, record);
    const Decimal annualFeePart = paymentTowardsAnnualFee();
    const Decimal feesBefore = debt_turn::additionalFees(escrowBefore, annualFeePart);
    ReportRow& row = rows.emplace_back();
    seedRow(row, date, start, escrowBefore, turnOptions.unmappedEventDate, record);
    ReportRowDetails& details = row.editDetails();
    // interestAndFeeDictionaryOnDate, on the stack for a few line items.
    RecordSet scratch;
    const LineItemCopy ordered(record ? runLineItems(*record, true) : orderedLineItems(scratch));
    ScratchBuffer<std::pair<ManagedLineItem*, Decimal>, 4> interestBuffer(ordered.items.size());
    const std::span<std::pair<ManagedLineItem*, Decimal>> interest = interestBuffer.span();
    for (std::size_t i = 0; i < interest.size(); ++i) {
        ManagedLineItem* item = asLineItem(ordered.items[i]);
        interest[i] = {item, item->interestOnDate(date)};
    }
    const Decimal interestTotal = interestAndFeeOnDate(interest);
    // An amount a row holds twice is packed once and its word copied.
    putAmount(row.interest, interestTotal);
    details.interestToDate = row.interest;
    // The row's and the details' colours share one lasting box. Asking the interest wrote
    // nothing: the record in hand still holds.
    const OptionalColor redBox = kRowRed;
    row.amountColor = redBox;
    row.interestColor = redBox;
    for (OptionalColor* key :
         {&details.debtPaymentColor, &details.interestToDateColor, &details.totalInterestToDateColor,
          &details.amountTowardsPrincipalColor, &details.amountTowardsPrincipalToDateColor,
          &details.totalAmountTowardsPrincipalToDateColor, &details.amountToDateColor,
          &details.totalAmountToDateColor})
        *key = redBox;
    ReportRowDetails::InterestDictionary& byName = details.interestDictionary.emplace();
    for (const auto& [item, amount] : interest)
        byName[lineItemName(item, record)] = amount;

    input.minimum = minimumFeeGivenInterest(date, interest, feesBefore, record);
    // applyInterestAndFeeOnDate without the list of what was taken.
    for (const auto& [item, amount] : interest)
        item->applyInterest(amount, date);
    record = runRecord();
    input.balance = debtBalanceGiven(record);
    row.interimBalance = input.balance;

    ManagedPaymentSourceObject* paying = record ? record->account : account();
    if (input.offerKind == debt_turn::OfferKind::Funds)
        input.offered = paying ? paying_account::availableFundsForMinimumPayment(
                                     *paying, record ? record->bank : bankOf(*paying), input.minimum)
                               : input.minimum;
    input.payoffOutOfOrder = turnOptions.payoffOutOfOrder;
    input.cannotBeReduced = turnOptions.cannotBeReduced;

    debt_turn::PaymentTerms terms;
    terms.payoffOrder = sortOrder;
    terms.maximumPayment = record ? record->maximumPayment : decimalValue(kMaximumPayment);
    terms.roundingCode =
        record ? record->minimumFeeRounding : static_cast<int>(intValue(kMinimumFeeRounding));
    terms.escrow = escrowGivenBalance(input.balance, record);
    terms.fees = terms.escrow.isIdenticalTo(escrowBefore)
                     ? feesBefore
                     : debt_turn::additionalFees(terms.escrow, annualFeePart);
    const bool evenSplit =
        sortOrder == debt_turn::kEvenSplitOrder && input.offerKind == debt_turn::OfferKind::Funds;
    if (evenSplit || terms.maximumPayment) input.cappedMinimum = minimumFee();
    if (evenSplit) input.outstandingDebts = static_cast<std::int64_t>(outstandingDebtsInRun().size());

    const debt_turn::PaymentDecision decision = debt_turn::decidePayment(terms, input);
    if (decision.escrowNotCovered)
        EscrowException::raise(formatReason(
            reasons::kEscrowNotCovered,
            {stringValue(kName), decision.uncoveredAmount.toQString(), terms.escrow.toQString()}));

    if (std::optional<OutOfMoneyException> refusal =
            tryMakePayment(decision.payment, terms.fees, date, runRecord())) {
        // Nothing was paid: the turn takes the refusal back, or it is thrown.
        if (RefusalHandOver::handOver(*this, std::move(*refusal))) return;
        throw std::move(*refusal);
    }

    record = runRecord();
    const Decimal finalBalance = debtBalanceGiven(record);
    putAmount(details.overpayment, decision.overpayment);
    details.overpaymentsToDate = details.overpayment;
    if (!decision.overpayment.isZero()) row.hasOverpayment = true;
    row.amount = decision.amount;
    if (decision.payment.isIdenticalTo(decision.amount))
        details.debtPayment = row.amount;
    else
        details.debtPayment = decision.payment;
    details.amountToDate = details.debtPayment;
    details.minimumFee = input.minimum;
    details.amountTowardsPrincipal = decision.payment - interestTotal;
    details.amountTowardsPrincipalToDate = details.amountTowardsPrincipal;
    row.finalBalance = finalBalance;
    if (finalBalance.sign() <= 0) {
        const OptionalColor green = kRowGreen;
        details.dateColor = green;
        details.eventColor = green;
        row.event = QStringLiteral("%1 paid off").arg(row.event.value_or(QString()));
        row.paidOff = true;
    }
    row.accountFinalBalance = paying ? paying_account::runBalance(*paying) : Decimal();
    details.totalDebtsDelta = finalBalance - start;
    if (const std::optional<Decimal> limit = record ? record->creditLimit : creditLimit()) {
        // A limit is only answered while the debt is revolving: availableCredit is the limit
        // less the balance.
        details.availableCredit = *limit - finalBalance;
        details.totalAvailableCreditDelta = start - finalBalance;
    } else {
        details.totalAvailableCreditDelta = kZeroAmount;
    }
    if (decision.amount.isZero() && interestTotal.isZero()) row.isVisible = false;
}

void ManagedDebtObject::didChangeValue(const QString& key) {
    ManagedPaymentSourceObject::didChangeValue(key);
    // The keys a turn writes leave the run record as it is; any other change drops it.
    static const std::array<QString, 3> turnKeys = {kNextDate, QStringLiteral("dayIndex"), kMappedEventDate};
    if (std::find(turnKeys.begin(), turnKeys.end(), key) == turnKeys.end()) {
        runRecord_.reset();
        dropRunMemos();
    } else {
        noteOwnWrite();
        dropTurnMemos();
        return; // neither the annual fee nor a key of the repeat rule's compounding
    }
    static const std::array<QString, 6> compoundingKeys = {kRepeatRule,
                                                           QStringLiteral("customRepeatRule"),
                                                           QStringLiteral("repeatMultiplier"),
                                                           QStringLiteral("daysOfWeek"),
                                                           QStringLiteral("daysOfMonth"),
                                                           QStringLiteral("monthsOfYear")};
    if (key == kAnnualFee) runAnnualFeePart_.reset();
    if (std::find(compoundingKeys.begin(), compoundingKeys.end(), key) == compoundingKeys.end()) return;
    runAnnualFeePart_.reset();
    for (ManagedObject* item : toMany(kEnvelopes))
        asLineItem(item)->dropRunCaches();
}

void ManagedDebtObject::didStepNextDate() {
    noteOwnWrite();
    dropTurnMemos();
}

Day ManagedDebtObject::advanceToNextDateWithOptions(const ValueMap& options) {
    // The day the occurrence being left took effect: sunset moves are recorded under it.
    const Day left = eventDate();
    // The step writes the debt's own keys alone: whether a line item moves its balance at
    // sunset is read from the record before it.
    const RunRecord* record = runRecord();
    const bool sunsets = record != nullptr && record->anySunset;
    const Decimal period = (record ? record->billingPeriod : decimalValueOrZero(kBillingPeriod)) + Decimal(1);
    setPrimitiveValueKeepingRuleState(kBillingPeriod, Value(period));
    noteBillingPeriodWrite(period);
    const Day next = ManagedPaymentSourceObject::advanceToNextDateWithOptions(options);
    if (record != nullptr) {
        // Only a line item with a destination moves its balance; the others are left alone.
        if (!sunsets) return next;
        record = runRecord();
        // The run's order copied to the stack: a move changes the balances the order reads.
        const LineItemCopy items(runLineItems(*record, true));
        for (ManagedObject* item : items.items)
            asLineItem(item)->sunsetOnDate(next, left);
        return next;
    }
    for (ManagedObject* item : unarchivedSortedEnvelopes())
        asLineItem(item)->sunsetOnDate(next, left);
    return next;
}

DateInfo& ManagedDebtObject::dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) {
    DateInfo& info = ManagedPaymentSourceObject::dateAfter(date, dayIndex, repeatTimes, options);
    const RunRecord* record = runRecord();
    const bool maps = record ? record->mapsToIncome || optionIsTrue(options, kMapEventDateToIncome)
                             : mapsEventDateToIncome(*this, options);
    if (!maps || info.mappedEventDateToIncome) return info;
    ManagedPaymentSourceObject* paying = account();
    if (paying == nullptr) return info;
    std::optional<Day> mapped =
        paying_account::lastIncomeDateBefore(*paying, info.mappedEventDate.value_or(info.date));
    // An income that came before the previous due date does not pull this one back.
    const std::optional<Day> previous = dateInfoCache().cachedDateBefore(info.date);
    if (mapped && previous && *mapped < *previous) mapped.reset();
    info.mappedEventDate = mapped;
    info.mappedEventDateToIncome = true;
    return info;
}

Day ManagedDebtObject::rollbackToLastDate() {
    const RepeatState before = repeatState();
    const Day restored = ManagedPaymentSourceObject::rollbackToLastDate();
    const RepeatState after = repeatState();
    if (after.nextDate == before.nextDate && after.dayIndex == before.dayIndex) return restored;
    const DateInfo* info = cachedDateInfoForDate(after.nextDate, after.dayIndex);
    restoreEnvelopeBalancesFromBeforeDate(info && info->mappedEventDate ? *info->mappedEventDate : restored);
    const Decimal period = billingPeriod() - Decimal(1);
    setPrimitiveValueKeepingRuleState(kBillingPeriod, Value(period));
    noteBillingPeriodWrite(period);
    return restored;
}

Day ManagedDebtObject::rollbackToBeforeDate(Day date) {
    const Day next = ManagedPaymentSourceObject::rollbackToBeforeDate(date);
    restoreEnvelopeBalancesFromBeforeDate(date);
    return next;
}

void ManagedDebtObject::restoreEnvelopeBalancesFromBeforeDate(const Day& date) {
    if (const RunRecord* record = runRecord()) {
        for (ManagedLineItem* item : record->items) {
            item->restoreAmountFromBeforeDate(date);
            item->setFutureImperfect(true);
        }
        return;
    }
    for (ManagedObject* record : toMany(kEnvelopes)) {
        ManagedLineItem* item = asLineItem(record);
        item->restoreAmountFromBeforeDate(date);
        item->setFutureImperfect(true);
    }
}

void ManagedDebtObject::makePayment(const Decimal& payment, const Decimal& fees, const Day& date) {
    if (std::optional<OutOfMoneyException> refusal = tryMakePayment(payment, fees, date))
        throw std::move(*refusal);
}

std::optional<OutOfMoneyException> ManagedDebtObject::tryMakePayment(const Decimal& payment,
                                                                     const Decimal& fees, const Day& date) {
    return tryMakePayment(payment, fees, date, runRecord());
}

std::optional<OutOfMoneyException> ManagedDebtObject::tryMakePayment(const Decimal& payment,
                                                                     const Decimal& fees, const Day& date,
                                                                     const RunRecord* record) {
    // The account pays first, so an account that cannot pay refuses before any line item moves.
    ManagedPaymentSourceObject* paying = record ? record->account : account();
    if (paying != nullptr) {
        ManagedAccountObject* bank = record ? record->bank : paying_account::bankAccount(*paying);
        if (std::optional<OutOfMoneyException> refusal =
                paying_account::tryWithdraw(*paying, bank, payment + fees, date))
            return refusal;
    } else {
        // A debt without a paying account is paid from an account with no money.
        const Decimal asked = payment + fees;
        return OutOfMoneyException::overdrawn(Decimal(), asked, asked, date);
    }
    // The line items' order as it stands; paying them asks nothing of it. The withdrawal wrote
    // the account alone: the record in hand still holds. Only the line items that owe something
    // take a part, in order: with one of them or none, their order is not worked out.
    RecordSet scratch;
    LineItemList items;
    if (record != nullptr) {
        std::size_t owing = 0;
        for (ManagedObject* item : record->unarchivedItemSet)
            if (balanceOf(asLineItem(item)).sign() > 0) ++owing;
        items = owing < 2 ? LineItemList(record->unarchivedItemSet) : runLineItems(*record, true);
    } else {
        items = orderedLineItems(scratch);
    }
    // The balances, the parts paid and the balances before, on the stack for a few line items.
    const std::size_t n = items.size();
    ScratchBuffer<Decimal, 12> buffer(3 * n);
    const std::span<Decimal> figures = buffer.span();
    const std::span<Decimal> balances = figures.first(n);
    const std::span<Decimal> parts = figures.subspan(n, n);
    const std::span<Decimal> before = figures.subspan(2 * n, n);
    for (std::size_t i = 0; i < n; ++i)
        before[i] = balances[i] = balanceOf(asLineItem(items[i]));
    const Decimal remainder = debt_turn::spreadPayment(balances, parts, payment);
    // Every line item with a balance records the day, paid or not.
    for (std::size_t i = 0; i < n; ++i)
        if (before[i].sign() > 0) asLineItem(items[i])->makePayment(parts[i], date);
    if (!remainder.isZero())
        OverpaymentException::raise(formatReason(reasons::kCannotOverpayDebt,
                                                 {stringValue(kName), formatCurrency(Decimal()),
                                                  formatCurrency(remainder), formatCurrency(debtBalance())}));
    return std::nullopt;
}

void ManagedDebtObject::validateChargeOfAmount(const Decimal& amount) const {
    validateChargeGiven(amount, runRecord());
}

ManagedLineItem* ManagedDebtObject::validateChargeGiven(const Decimal& amount,
                                                        const RunRecord* record) const {
    const QString name = record ? record->name : stringValue(kName);
    if (!(record ? record->revolving : isRevolving()))
        ChargeException::raise(formatReason(reasons::kChargeNotRevolving, {formatCurrency(amount), name}));
    // A revolving debt without a limit has no credit to charge against.
    const Decimal available = availableCredit().value_or(Decimal());
    if (amount > available)
        throw ChargeException::notEnoughCredit(amount, formatCurrency(amount), name, available,
                                               formatCurrency(available));
    ManagedObject* purchases = record ? record->purchases : toOne(kPurchaseEnvelope);
    if (purchases == nullptr)
        ChargeException::raise(formatReason(reasons::kChargeNoLineItem, {formatCurrency(amount), name}));
    return dynamic_cast<ManagedLineItem*>(purchases);
}

void ManagedDebtObject::chargeAmount(const Decimal& amount, const Day& date) {
    const RunRecord* record = runRecord();
    auto* purchases = validateChargeGiven(amount, record);
    // In a run the purchases line item is the record's, and when it is one of this debt's own
    // the charge's billing period is this debt's.
    const bool own = record != nullptr && record->purchasesOwned;
    purchases->chargeAmount(amount, date);
    if (own)
        purchases->recordCharge(amount, date, billingPeriod());
    else
        purchases->recordCharge(amount, date);
}

// ---- payoff orders

payoff::DebtKeys ManagedDebtObject::sortKeys(int payoffOrder) const {
    if (const RunRecord* record = runRecord()) return runSortKeys(*record, payoffOrder);
    return computeSortKeys(payoffOrder);
}

const payoff::DebtKeys& ManagedDebtObject::runSortKeys(const RunRecord& record, int payoffOrder) const {
    std::uint32_t row = 0;
    for (const payoff::Descriptor& d : payoff::sortDescriptors(payoffOrder)) {
        runSortKey(record, payoffOrder, d.key);
        row |= 1U << static_cast<unsigned>(d.key);
    }
    // Keys whose reads changed the state were made under different states: all made anew.
    if ((sortKeysMemo_->filled & row) != row) {
        sortKeysMemo_->keys = computeSortKeys(payoffOrder);
        sortKeysMemo_->filled |= row;
    }
    // The keys no comparison filled are zero, as a fresh row leaves them.
    payoff::DebtKeys& keys = sortKeysMemo_->keys;
    for (std::size_t i = 0; i < payoff::kKeyCount; ++i) {
        if ((sortKeysMemo_->filled & (1U << i)) != 0) continue;
        if (i < payoff::kDecimalKeyCount)
            keys.values[i] = Decimal();
        else
            keys.dates[i - payoff::kDecimalKeyCount] = RateComparisonObject();
    }
    return keys;
}

const payoff::DebtKeys& ManagedDebtObject::runSortKey(const RunRecord& record, int payoffOrder,
                                                      payoff::SortKey key) const {
    const std::uint32_t bit = 1U << static_cast<unsigned>(key);
    const bool valid = sortKeysMemo_ && sortKeysMemo_->current && sortKeysMemo_->payoffOrder == payoffOrder &&
                       sortKeysMemo_->state.matches(record);
    if (valid && (sortKeysMemo_->filled & bit) != 0) return sortKeysMemo_->keys;
    // The key is computed into the memo in place (a stale memo is begun anew in its own
    // storage): a key's reads ask for no other key of the debt, so they never see the memo half
    // made, and a drop of the memos while it is computed leaves it stale (checked below).
    if (!sortKeysMemo_) sortKeysMemo_.emplace();
    SortKeysMemo& memo = *sortKeysMemo_;
    if (!valid) restartKeysMemo(memo, record, payoffOrder);
    {
        // The row's keys measure the same dates over again (the due date for each key, each
        // schedule entry's start for the look-ahead ones): each measure is computed once.
        std::vector<MeasureMemoEntry>* outer = measureMemo_;
        measureMemo_ = &memo.measures;
        ScopeExit restore([this, outer] { measureMemo_ = outer; });
        computeSortKey(key, memo.keys);
    }
    memo.filled |= bit;
    // The keys' own reads may not change the state; should one, the answer is not reused.
    const RunRecord* after = runRecord();
    memo.current = memo.current && after != nullptr && memo.state.matches(*after);
    return memo.keys;
}

std::optional<int> ManagedDebtObject::compareInRun(const ManagedDebtObject& other, int payoffOrder) const {
    if (!readyRunKeys(payoffOrder) || !other.readyRunKeys(payoffOrder)) return std::nullopt;
    return compareReady(*this, other, payoffOrder, payoff::sortDescriptors(payoffOrder));
}

bool ManagedDebtObject::readyRunKeys(int payoffOrder) const {
    const RunRecord* record = runRecord();
    if (record == nullptr) return false;
    readyRunKeys(*record, payoffOrder);
    return true;
}

void ManagedDebtObject::readyRunKeys(const RunRecord& record, int payoffOrder) const {
    if (sortKeysMemo_ && sortKeysMemo_->current && sortKeysMemo_->payoffOrder == payoffOrder &&
        sortKeysMemo_->state.matches(record))
        return;
    if (!sortKeysMemo_) sortKeysMemo_.emplace();
    restartKeysMemo(*sortKeysMemo_, record, payoffOrder);
}

const payoff::DebtKeys& ManagedDebtObject::readyKey(int payoffOrder, payoff::SortKey key) const {
    if (sortKeysMemo_ && (sortKeysMemo_->filled & (1U << static_cast<unsigned>(key))) != 0)
        return sortKeysMemo_->keys;
    const RunRecord* record = runRecord();
    if (record == nullptr) {
        // Left the run since it was readied (never in a run): the key from the record itself.
        static thread_local payoff::DebtKeys outside;
        outside = payoff::DebtKeys();
        computeSortKey(key, outside);
        return outside;
    }
    return runSortKey(*record, payoffOrder, key);
}

int ManagedDebtObject::compareReady(const ManagedDebtObject& a, const ManagedDebtObject& b, int payoffOrder,
                                    std::span<const payoff::Descriptor> row) {
    for (const payoff::Descriptor& d : row) {
        const payoff::DebtKeys& x = a.readyKey(payoffOrder, d.key);
        const payoff::DebtKeys& y = b.readyKey(payoffOrder, d.key);
        if (const int c = payoff::compare(x, y, d); c != 0) return c;
    }
    return 0;
}

payoff::DebtKeys ManagedDebtObject::computeSortKeys(int payoffOrder) const {
    payoff::DebtKeys keys;
    // A row's keys measure the same dates over again (the due date for each key, each
    // schedule entry's start for the look-ahead ones): each measure is computed once.
    std::vector<MeasureMemoEntry> measures;
    std::vector<MeasureMemoEntry>* outer = measureMemo_;
    measureMemo_ = &measures;
    ScopeExit restore([this, outer] { measureMemo_ = outer; });
    for (const payoff::Descriptor& d : payoff::sortDescriptors(payoffOrder))
        computeSortKey(d.key, keys);
    return keys;
}

void ManagedDebtObject::computeSortKey(payoff::SortKey key, payoff::DebtKeys& keys) const {
    using payoff::SortKey;
    switch (key) {
    case SortKey::EffectiveInterestRate:
        keys.value(key) = effectiveInterestRate();
        break;
    case SortKey::InterestAndFee:
        keys.value(key) = interestAndFee();
        break;
    case SortKey::MinimumFee:
        keys.value(key) = minimumFee();
        break;
    case SortKey::Balance:
        keys.value(key) = debtBalance();
        break;
    case SortKey::Order:
        keys.value(key) = Decimal(static_cast<long long>(intValue(kOrder)));
        break;
    case SortKey::MinimumFeeAsPercentageOfBalance:
        keys.value(key) = minimumFeeAsPercentageOfBalance();
        break;
    case SortKey::DolpScore:
        keys.value(key) = dolpScore();
        break;
    case SortKey::HighestFutureEffectiveInterestRate:
        keys.value(key) = highestFutureEffectiveInterestRate();
        break;
    case SortKey::HighestFutureInterestAndFee:
        keys.value(key) = highestFutureInterestAndFee();
        break;
    case SortKey::HighestFutureMinimumFee:
        keys.value(key) = highestFutureMinimumFee();
        break;
    case SortKey::NextEffectiveInterestRateIncreaseDate:
        keys.date(key) = nextEffectiveInterestRateIncreaseDate();
        break;
    case SortKey::NextEffectiveInterestRateDecreaseDate:
        keys.date(key) = nextEffectiveInterestRateDecreaseDate();
        break;
    case SortKey::NextInterestAndFeeIncreaseDate:
        keys.date(key) = nextInterestAndFeeIncreaseDate();
        break;
    case SortKey::NextInterestAndFeeDecreaseDate:
        keys.date(key) = nextInterestAndFeeDecreaseDate();
        break;
    case SortKey::NextMinimumFeeIncreaseDate:
        keys.date(key) = nextMinimumFeeIncreaseDate();
        break;
    case SortKey::NextMinimumFeeDecreaseDate:
        keys.date(key) = nextMinimumFeeDecreaseDate();
        break;
    }
}

std::vector<ManagedDebtObject*> ManagedDebtObject::outstandingDebtsInContext(Context* context,
                                                                             int payoffOrder) {
    return rankedBy(outstandingDebtsInContext(context), payoffOrder);
}

bool ManagedDebtObject::allowOverpaymentGivenSortOrder(int payoffOrder) const {
    return allowOverpaymentGiven(payoffOrder, nullptr);
}

bool ManagedDebtObject::allowOverpaymentGiven(int payoffOrder, const RunRecord* owing) const {
    if (payoffOrder == debt_turn::kMinimumOnlyOrder) return false;
    if (payoffOrder >= debt_turn::kUserDefinedOverpaymentOrder && payoffOrder <= debt_turn::kCashOnHandOrder)
        return true;
    // The debt takes the spare money when no uncapped debt of its account ranks before it: the
    // answer of the ranked list, without sorting every outstanding debt. A debt ranks before
    // it when the row orders it first, or orders them alike and it comes first on display.
    // In a run the debts noted at its set-up are walked in place, and only those of the same
    // account are asked whether they are outstanding (their order among the outstanding debts
    // is their order on the roster).
    std::vector<ManagedDebtObject*> fetched;
    if (!runRoster_) fetched = outstandingDebtsInRun();
    const std::span<ManagedDebtObject* const> debts = runRoster_
                                                          ? std::span<ManagedDebtObject* const>(*runRoster_)
                                                          : std::span<ManagedDebtObject* const>(fetched);
    const auto self = std::find(debts.begin(), debts.end(), this);
    if (self == debts.end()) return false;
    // A record given with a balance known to be owed answers whether the debt is outstanding.
    if (runRoster_ && (owing != nullptr ? owing->archived : !isOutstanding())) return false;
    const ManagedPaymentSourceObject* mine = owing != nullptr ? owing->account : account();
    const std::span<const payoff::Descriptor> row = payoff::sortDescriptors(payoffOrder);
    // This debt's keys outside a run, made on first need.
    std::unique_ptr<payoff::DebtKeys> myKeys;
    // The record given is current: the keys are readied from it without another look.
    bool ready = true;
    if (owing != nullptr)
        readyRunKeys(*owing, payoffOrder);
    else
        ready = readyRunKeys(payoffOrder);
    const auto ranksBefore = [&](std::span<ManagedDebtObject* const>::iterator other) {
        const ManagedDebtObject* d = *other;
        if (d == this) return false;
        // One look at the other debt's run record answers its account, its cap, whether it
        // is outstanding and readies its keys.
        const RunRecord* record = d->runRecord();
        if ((record ? record->account : d->account()) != mine) return false;
        if (record ? record->maximumPayment.has_value() : d->decimalValue(kMaximumPayment).has_value())
            return false;
        if (runRoster_ && !(record ? d->isOutstandingInRun(*record) : d->isOutstanding())) return false;
        int c = 0;
        if (ready && record != nullptr) {
            d->readyRunKeys(*record, payoffOrder);
            c = compareReady(*d, *this, payoffOrder, row);
        } else {
            if (!myKeys) myKeys = std::make_unique<payoff::DebtKeys>(sortKeys(payoffOrder));
            c = payoff::compare(d->sortKeys(payoffOrder), *myKeys, row);
        }
        return c < 0 || (c == 0 && other < self);
    };
    // The answer is whether any debt ranks before this one, whichever is asked first: the debt
    // that did last time is asked first (in a run), so that most turns compare one pair and
    // compute no other debt's keys.
    const std::size_t hint = runRoster_ ? runRankedBefore_ : debts.size();
    if (hint < debts.size() && ranksBefore(debts.begin() + static_cast<std::ptrdiff_t>(hint))) return false;
    for (auto other = debts.begin(); other != debts.end(); ++other) {
        if (static_cast<std::size_t>(other - debts.begin()) == hint) continue;
        if (ranksBefore(other)) {
            if (runRoster_) runRankedBefore_ = static_cast<std::size_t>(other - debts.begin());
            return false;
        }
    }
    return true;
}

int ManagedDebtObject::sortSpecificallyAtObjectLevel(const ActionObject& other) const {
    const auto* debt = dynamic_cast<const ManagedDebtObject*>(&other);
    if (debt == nullptr) return ManagedPaymentSourceObject::sortSpecificallyAtObjectLevel(other);
    const int payoffOrder = static_cast<int>(reportSortOrder());
    if (runRoster_ && runRecord() != nullptr && debt->runRecord() != nullptr) {
        // The two debts' places in the ranked list, without ranking the others: a debt that is
        // not outstanding comes before every ranked one; two ranked debts go by the row's keys,
        // then by their places on the roster (the ranking is a stable sort of the roster).
        const RunList<ManagedDebtObject*>& roster = *runRoster_;
        auto place = [&roster](const ManagedDebtObject* d) -> std::ptrdiff_t {
            const auto at = std::find(roster.begin(), roster.end(), d);
            if (at == roster.end() || !d->isOutstanding()) return -1;
            return at - roster.begin();
        };
        const std::ptrdiff_t mine = place(this);
        const std::ptrdiff_t theirs = place(debt);
        if (mine < 0 || theirs < 0 || mine == theirs) return mine < theirs ? -1 : mine == theirs ? 0 : 1;
        if (const std::optional<int> c = compareInRun(*debt, payoffOrder)) {
            if (*c != 0) return *c < 0 ? -1 : 1;
            return mine < theirs ? -1 : 1;
        }
    }
    const std::vector<ManagedDebtObject*> ranked = outstandingDebtsInRun(payoffOrder);
    auto position = [&ranked](const ManagedDebtObject* d) {
        const auto at = std::find(ranked.begin(), ranked.end(), d);
        return at == ranked.end() ? std::ptrdiff_t{-1} : at - ranked.begin();
    };
    const std::ptrdiff_t mine = position(this);
    const std::ptrdiff_t theirs = position(debt);
    return mine < theirs ? -1 : mine == theirs ? 0 : 1;
}

Decimal ManagedDebtObject::minimumFeeAsPercentageOfBalance() const {
    const Decimal balance = debtBalance();
    if (balance.sign() <= 0) return Decimal();
    return minimumFee() / balance;
}

Decimal ManagedDebtObject::dolpScore() const {
    const Decimal minimum = minimumFee();
    if (minimum.sign() <= 0) return Decimal();
    return debtBalance() / minimum;
}

// ---- look-ahead keys

Decimal ManagedDebtObject::measureOnDate(Measure measure, const Day& date) const {
    if (measureMemo_ != nullptr) {
        for (const MeasureMemoEntry& entry : *measureMemo_)
            if (entry.measure == measure && entry.date == date) return entry.value;
        std::vector<MeasureMemoEntry>* memo = measureMemo_;
        measureMemo_ = nullptr;
        const Decimal value = measureOnDate(measure, date);
        measureMemo_ = memo;
        memo->push_back({measure, date, value});
        return value;
    }
    switch (measure) {
    case Measure::MinimumFee:
        return minimumFeeOnDate(date);
    case Measure::InterestAndFee:
        return interestAndFeeOnDate(date);
    case Measure::EffectiveInterestRate:
        return effectiveInterestRateOnDate(date);
    }
    return Decimal();
}

Decimal ManagedDebtObject::highestFutureVersionOf(Measure measure, const QString& schedule) const {
    const Day next = nextDueDate();
    Decimal best = measureOnDate(measure, next);
    RecordSet list;
    const LineItemCopy items(allLineItemsInOrder(list));
    for (ManagedObject* item : items.items) {
        for (const ManagedObject* entry : item->toMany(schedule)) {
            const std::optional<Day> start = static_cast<const ManagedRateObject*>(entry)->runStartDate();
            if (!start || !(next < *start)) continue;
            const Decimal value = measureOnDate(measure, *start);
            if (value > best) best = value;
        }
    }
    return best;
}

RateComparisonObject ManagedDebtObject::nextChangeDateFor(Measure measure, int direction,
                                                          const QString& schedule) const {
    const Decimal current = measureOnDate(measure, nextDueDate());
    RecordSet scratch;
    RecordSet list;
    const LineItemCopy items(allLineItemsInOrder(list));
    for (ManagedObject* item : items.items) {
        for (const ManagedObject* entry : asLineItem(item)->sortedThingsInSet(schedule, scratch)) {
            const std::optional<Day> start = static_cast<const ManagedRateObject*>(entry)->runStartDate();
            if (!start) continue;
            const Decimal value = measureOnDate(measure, *start);
            if (direction < 0 ? current < value : value < current) return {*start, value};
        }
    }
    return {Day::never(), current};
}

Decimal ManagedDebtObject::highestFutureMinimumFee() const {
    return highestFutureVersionOf(Measure::MinimumFee, ManagedLineItem::kMinimumFeesKey);
}
Decimal ManagedDebtObject::highestFutureInterestAndFee() const {
    return highestFutureVersionOf(Measure::InterestAndFee, ManagedLineItem::kRatesKey);
}
Decimal ManagedDebtObject::highestFutureEffectiveInterestRate() const {
    return highestFutureVersionOf(Measure::EffectiveInterestRate, ManagedLineItem::kRatesKey);
}
RateComparisonObject ManagedDebtObject::nextEffectiveInterestRateIncreaseDate() const {
    return nextChangeDateFor(Measure::EffectiveInterestRate, -1, ManagedLineItem::kRatesKey);
}
RateComparisonObject ManagedDebtObject::nextEffectiveInterestRateDecreaseDate() const {
    return nextChangeDateFor(Measure::EffectiveInterestRate, 1, ManagedLineItem::kRatesKey);
}
RateComparisonObject ManagedDebtObject::nextInterestAndFeeIncreaseDate() const {
    return nextChangeDateFor(Measure::InterestAndFee, -1, ManagedLineItem::kRatesKey);
}
RateComparisonObject ManagedDebtObject::nextInterestAndFeeDecreaseDate() const {
    return nextChangeDateFor(Measure::InterestAndFee, 1, ManagedLineItem::kRatesKey);
}
RateComparisonObject ManagedDebtObject::nextMinimumFeeIncreaseDate() const {
    return nextChangeDateFor(Measure::MinimumFee, -1, ManagedLineItem::kMinimumFeesKey);
}
RateComparisonObject ManagedDebtObject::nextMinimumFeeDecreaseDate() const {
    return nextChangeDateFor(Measure::MinimumFee, 1, ManagedLineItem::kMinimumFeesKey);
}

} // namespace vz
