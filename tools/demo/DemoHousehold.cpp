/*
 * Fills a document with a sample household and works out, from the household's own schedules, what
 * happened to its money up to today. Walking the schedules moves them on and queues dated entries,
 * each holding a closure; hand-picked shopping, transfers and account interest join the same
 * queue. The queue is then sorted and run, and the closures write transactions through the ledger.
 * Queueing and writing must stay apart, because interest and minimum payments are read from
 * balances that earlier transactions have changed.
 */
#include "DemoHousehold.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "app/Document.h"
#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "household/HouseholdBuilder.h"
#include "household/ReferenceHousehold.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedFundingSourceObject.h"
#include "model/ManagedIncomeObject.h"
#include "model/ManagedSplitRecord.h"
#include "model/ManagedTransactionObject.h"
#include "model/RepeatDateObject.h"
#include "model/TransactionTypes.h"
#include "platform/Decimal.h"
#include "platform/Value.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz {

namespace {

using household::HouseholdBuilder;

const QString kAmount = QStringLiteral("amount");
const QString kName = QStringLiteral("name");

Decimal money(const char* text) {
    return HouseholdBuilder::money(text);
}

// `percent` of `amount` a year, for one month, in cents.
Decimal monthlyInterest(const Decimal& amount, const Decimal& percent) {
    // 1200 is 12 months times 100 for the percentage: 5000 at 0.5 percent gives 2500 / 1200 =
    // 2.0833, rounded to 2.08.
    return roundCurrency(amount * percent / Decimal(1200));
}

Decimal balanceOf(const ManagedObject* envelope) {
    // A null pointer, an object that is not an envelope and an envelope without a balance all come
    // out as zero, which the callers treat as nothing to charge or pay.
    const auto* e = dynamic_cast<const ManagedEnvelopeObject*>(envelope);
    return e == nullptr ? Decimal() : e->balance().value_or(Decimal());
}

ManagedObject* primaryOf(ManagedObject* account) {
    // The cast turns both null and a record of another type into null, so a missing account raises
    // the same error as an account without its primary budget.
    auto* a = dynamic_cast<ManagedAccountObject*>(account);
    if (a == nullptr || a->primaryEnvelope() == nullptr)
        throw std::logic_error("a sample account without its primary budget");
    return a->primaryEnvelope();
}

// Writes the ledger's transactions: entered (not planned), counted by their envelopes, cleared
// unless they happened in the last days before the document is made.
class Ledger {
public:
    Ledger(Context& context, Day today) : context_(context), today_(today) {}

    Day today() const noexcept { return today_; }

    ManagedTransactionObject* add(TransactionType type, const QString& name, const Decimal& amount, Day date,
                                  ManagedObject* envelope, ManagedObject* destination = nullptr,
                                  ManagedObject* creator = nullptr) {
        auto* t = context_.insertNewObjectAs<ManagedTransactionObject>(QStringLiteral("Transaction"));
        t->setValueForKey(QStringLiteral("type"), Value(static_cast<long long>(code(type))));
        t->setValueForKey(kName, Value(name));
        t->setValueForKey(kAmount, Value(amount));
        t->setValueForKey(QStringLiteral("date"), Value(date));
        // Entries at least five days old count as cleared: with today on the 20th, one dated the
        // 15th is cleared and one dated the 16th is not.
        t->setValueForKey(QStringLiteral("cleared"), Value(date.addingDays(5) <= today_ ? 1LL : 0LL));
        t->setValueForKey(QStringLiteral("loaded"), Value(true));
        t->setValueForKey(QStringLiteral("envelope"), Value(envelope));
        if (destination != nullptr)
            t->setValueForKey(QStringLiteral("destinationEnvelope"), Value(destination));
        if (creator != nullptr) t->setValueForKey(QStringLiteral("creator"), Value(creator));
        return t;
    }

    // A withdrawal made of named parts; its amount is their sum.
    void splitWithdrawal(const QString& name, Day date, ManagedObject* envelope,
                         const std::vector<std::pair<const char*, const char*>>& parts) {
        ManagedTransactionObject* t = add(TransactionType::Withdrawal, name, Decimal(), date, envelope);
        for (const auto& [part, amount] : parts) {
            auto* split = context_.insertNewObjectAs<ManagedSplitRecord>(QStringLiteral("SplitRecord"));
            t->addSplitsObject(split);
            split->setDefaultOrder();
            split->setValueForKey(kName, Value(QString::fromUtf8(part)));
            split->setValueForKey(kAmount, Value(money(amount)));
        }
    }

private:
    Context& context_;
    Day today_;
};

// One entry of the ledger, written in date order so that each balance read (the debts'
// interest and minimums, the accounts' interest) sees everything before it.
struct Entry {
    Day date;
    int rank; // on one day: incomes, transfers, bills and shopping, debts, then the accounts' interest
    // Position in the queue when noted. No two entries share one, so it settles ties that
    // std::sort, which is not stable, could put in either order.
    std::size_t sequence;
    std::function<void()> write;
};

// Notes the entry when it happened by `today`.
void note(std::vector<Entry>& entries, Day today, Day date, int rank, std::function<void()> write) {
    // Later dates are dropped here, which lets callers queue a whole month without looking at
    // today. The size before the push is the new entry's index and so its sequence.
    if (date <= today) entries.push_back({date, rank, entries.size(), std::move(write)});
}

// Walks the item's schedule from its next date over every occurrence up to `today`, handing
// each to `due`, then moves the schedule on to the first occurrence after `today`.
void moveOnPast(RepeatDateObject& item, Day today, const std::function<void(Day)>& due) {
    // The walk runs on this copy of the schedule; the item's dates are set only after the loop has
    // handed out all its due dates.
    const RepeatState state = item.repeatState();
    Day date = state.nextDate;
    int dayIndex = state.dayIndex;
    std::optional<Day> last;
    // An account's occurrences produce no entries, so it gets a new nextDate but no
    // lastAppliedDate.
    const bool noted = item.entityName() != QLatin1String("Account");
    while (date <= today) {
        due(date);
        last = date;
        const repeat::Occurrence next = repeat::occurrenceAfter(state, date, dayIndex);
        // Without this check, a next date that stays put or goes back would keep the loop running.
        if (next.date <= date) throw std::logic_error("a sample schedule that does not move on");
        date = next.date;
        dayIndex = next.dayIndex;
    }
    if (!last) return;
    // A monthly item first due on 3 March, with today on 10 June, is handed out for 3 March, 3
    // April, 3 May and 3 June, and ends with nextDate 3 July and lastAppliedDate 3 June.
    item.setValueForKey(QStringLiteral("nextDate"), Value(date));
    if (noted) item.setValueForKey(QStringLiteral("lastAppliedDate"), Value(*last));
}

// The income paid into each budget it funds.
void enterIncome(Ledger& ledger, ManagedIncomeObject& income, Day date) {
    const QString name = income.stringValue(kName);
    // One deposit for each source with a positive amount and an envelope: a Paycheck of 3900 that
    // gives 150 to Groceries becomes deposits of 150 and 3750.
    for (ManagedFundingSourceObject* source : income.sortedFundingSources())
        if (source->amount() > Decimal() && source->envelope() != nullptr)
            ledger.add(TransactionType::Deposit, name, source->amount(), date, source->envelope(), nullptr,
                       &income);
}

// A bill: a withdrawal from the account's primary budget, or a charge to the card's purchases.
void enterBill(Ledger& ledger, ManagedObject& bill, Day date) {
    ManagedObject* source = bill.toOne(QStringLiteral("paymentSource"));
    const QString name = bill.stringValue(kName);
    const Decimal amount = bill.decimalValueOrZero(kAmount);
    // The type of the payment source decides: a debt takes a charge, which adds to what is owed,
    // and anything else must be an account, or primaryOf throws.
    if (auto* card = dynamic_cast<ManagedDebtObject*>(source)) {
        ManagedObject* purchases = card->toOne(QStringLiteral("purchaseEnvelope"));
        ledger.add(TransactionType::Charge, name, amount, date,
                   purchases != nullptr ? purchases : card->paymentEnvelope(), nullptr, &bill);
    } else {
        ledger.add(TransactionType::Withdrawal, name, amount, date, primaryOf(source), nullptr, &bill);
    }
}

// One transaction covers both sides: the paying account's primary budget is its envelope, the
// receiving account's its destination.
void enterTransfer(Ledger& ledger, ManagedObject& transfer, Day date) {
    ledger.add(TransactionType::Transfer, transfer.stringValue(kName), transfer.decimalValueOrZero(kAmount),
               date, primaryOf(transfer.toOne(QStringLiteral("fromAccount"))),
               primaryOf(transfer.toOne(QStringLiteral("toAccount"))), &transfer);
}

// A month of a debt: each line item's interest on its balance, then the minimum payment from
// the account (with the escrow part on top), as the statement asks for it. A debt of several
// line items pays each its own minimum, as shares of the one payment.
void enterDebtMonth(Context& context, Ledger& ledger, ManagedDebtObject& debt, Day date) {
    std::vector<std::pair<ManagedEnvelopeObject*, Decimal>> minimums;
    for (ManagedObject* record : debt.unarchivedSortedEnvelopes()) {
        auto* item = dynamic_cast<ManagedLineItem*>(record);
        if (item == nullptr) continue;
        Decimal balance = balanceOf(item);
        // An item that is paid off or in credit gets neither interest nor a share of the payment.
        if (balance <= Decimal()) continue;
        const ManagedObject* rate = item->firstRate();
        const Decimal interest =
            rate == nullptr ? Decimal()
                            : monthlyInterest(balance, rate->decimalValueOrZero(QStringLiteral("apr")));
        if (interest > Decimal()) {
            ledger.add(TransactionType::Interest, QStringLiteral("Interest"), interest, date, item, nullptr,
                       &debt);
            // The local balance was read before the interest was written, so the interest is added
            // by hand; the percentage and the cap below then work on what is owed after interest.
            balance += interest;
        }
        const ManagedObject* rule = item->firstMinimumFee();
        if (rule == nullptr) continue;
        Decimal minimum = rule->decimalValueOrZero(QStringLiteral("monthlyFee"));
        const Decimal percent = rule->decimalValueOrZero(QStringLiteral("apr"));
        // The greater of the two applies: with a fee of 25 and 3 percent, a balance of 1200 asks
        // for 36, while one of 500, where 3 percent is 15, asks for 25.
        if (percent > Decimal()) minimum = std::max(minimum, roundCurrency(balance * percent / Decimal(100)));
        // The payment is capped at what is owed: a balance of 18 with a minimum of 25 pays 18.
        minimums.emplace_back(item, std::min(minimum, balance));
    }
    Decimal payment;
    for (const auto& [item, minimum] : minimums)
        payment += minimum;
    ManagedEnvelopeObject* destination = debt.paymentEnvelope();
    if (payment <= Decimal() || destination == nullptr) return;
    // Escrow comes on top of the minimums: the Mortgage's 885.49 with 250 of escrow leaves the
    // account as one payment of 1135.49.
    const Decimal escrow = debt.decimalValueOrZero(QStringLiteral("escrowAmount"));
    ManagedTransactionObject* t =
        ledger.add(TransactionType::Payment, debt.stringValue(kName), payment + escrow, date,
                   primaryOf(debt.toOne(QStringLiteral("account"))), destination, &debt);
    if (escrow > Decimal()) t->setValueForKey(QStringLiteral("escrowAmount"), Value(escrow));
    // With a single minimum the whole payment belongs to one item, so no shares are needed.
    if (minimums.size() < 2) return;
    t->setIsApplied(false); // left out of the balances while its shares are written
    long long order = 0;
    for (const auto& [item, minimum] : minimums) {
        ManagedObject* share = context.insertNewObject(QStringLiteral("TransactionLineItem"));
        share->setValueForKey(kAmount, Value(minimum));
        share->setValueForKey(QStringLiteral("order"), Value(++order));
        share->setValueForKey(QStringLiteral("destinationEnvelope"),
                              Value(static_cast<ManagedObject*>(item)));
        share->setValueForKey(QStringLiteral("transaction"), Value(static_cast<ManagedObject*>(t)));
        item->addToAssociatedTransactions(t);
    }
    t->setIsApplied(true);
    // Has to follow setIsApplied(true), so that the recalculation meets the payment applied and
    // with all its shares.
    for (const auto& [item, minimum] : minimums)
        item->recalculateAuditedBalance();
}

// Returns the first record with exactly this name, so it suits only names that are unique within
// the entity. The accounts' primary budgets share one name and are reached through primaryOf
// instead.
ManagedObject* findNamed(Context& context, const char* entity, const char* name) {
    for (ManagedObject* record : context.fetch(QString::fromLatin1(entity)))
        if (record->stringValue(kName) == QLatin1String(name)) return record;
    throw std::logic_error(std::string("the sample household has no ") + name);
}

ManagedObject* addBudget(Context& context, ManagedObject* account, const char* name, const char* maximum) {
    ManagedObject* budget = context.insertNewObject(QStringLiteral("Budget"));
    budget->setValueForKey(kName, Value(QString::fromUtf8(name)));
    budget->setValueForKey(QStringLiteral("account"), Value(account));
    budget->setValueForKey(QStringLiteral("maximum"), Value(money(maximum)));
    if (auto* b = dynamic_cast<ManagedVedazazObject*>(budget)) b->setDefaultOrder();
    return budget;
}

} // namespace

void buildDemoHousehold(Document& document, Day today) {
    Context& context = *document.managedObjectContext();
    // Covers the whole function. The builder has a disabler of its own, but that one ends when
    // buildReferenceHousehold returns, before the ledger is written.
    UndoRegistrationDisabler off(context.undoManager());

    // The household's schedules start three months back; its opening balances the day before.
    const Day start = firstOfMonthForDate(today).addingMonths(-3);
    // With today on 20 June, the schedules start on 1 March and the opening balances are dated the
    // last day of February, ahead of every ledger entry.
    household::buildReferenceHousehold(context, start, start.addingDays(-1));

    // Two more budgets, filled by hand from the ledger.
    ManagedObject* checking = findNamed(context, "Account", "Checking");
    ManagedObject* savings = findNamed(context, "Account", "Savings");
    ManagedObject* joint = findNamed(context, "Account", "Joint");
    ManagedObject* emergency = addBudget(context, savings, "Emergency fund", "10000");
    ManagedObject* repairs = addBudget(context, checking, "Car repairs", "1500");
    ManagedObject* groceries = findNamed(context, "Budget", "Groceries");
    ManagedObject* holidays = findNamed(context, "Budget", "Holidays");
    ManagedObject* blueCard = findNamed(context, "Debt", "Blue card");
    context.processPendingChanges();

    // Every scheduled item moves on past today; what came due before enters the ledger. Accounts
    // move on without entries: their interest is written month by month below.
    Ledger ledger(context, today);
    std::vector<Entry> entries;
    for (const char* entity : {"Income", "Transfer", "Expense", "Debt", "Account"})
        for (ManagedObject* record : context.fetch(QString::fromLatin1(entity))) {
            auto* item = dynamic_cast<RepeatDateObject*>(record);
            if (item == nullptr) continue;
            // The inner closures outlive this pass of the loop, so they copy the record pointer
            // and the date. The context and the ledger last until the entries are run and are held
            // by reference.
            moveOnPast(*item, today, [&, record](Day date) {
                if (auto* income = dynamic_cast<ManagedIncomeObject*>(record))
                    note(entries, today, date, 0,
                         [&ledger, income, date] { enterIncome(ledger, *income, date); });
                else if (auto* debt = dynamic_cast<ManagedDebtObject*>(record))
                    note(entries, today, date, 3,
                         [&context, &ledger, debt, date] { enterDebtMonth(context, ledger, *debt, date); });
                else if (record->entityName() == QLatin1String("Transfer"))
                    note(entries, today, date, 1,
                         [&ledger, record, date] { enterTransfer(ledger, *record, date); });
                else if (record->entityName() == QLatin1String("Expense"))
                    note(entries, today, date, 2,
                         [&ledger, record, date] { enterBill(ledger, *record, date); });
            });
        }

    // The money spent and set aside by hand, month by month, and the accounts' interest.
    ManagedObject* blueCardPurchases = blueCard->toOne(QStringLiteral("purchaseEnvelope"));
    using Parts = std::vector<std::pair<const char*, const char*>>;
    const auto shopping = [&](Day date, const char* name, ManagedObject* budget, Parts parts) {
        note(entries, today, date, 2, [&ledger, date, name, budget, parts] {
            ledger.splitWithdrawal(QString::fromUtf8(name), date, budget, parts);
        });
    };
    const auto move = [&](Day date, TransactionType type, const char* name, const char* amount,
                          ManagedObject* from, ManagedObject* to) {
        note(entries, today, date, 2, [&ledger, date, type, name, amount, from, to] {
            ledger.add(type, QString::fromUtf8(name), money(amount), date, from, to);
        });
    };
    // Three full months, then the current one, whose days after today are dropped by note. With
    // today on 10 June, month 3 is June: the entries of the 2nd, 5th and 8th go in, those of the
    // 16th and 19th do not.
    for (int month = 0; month <= 3; ++month) {
        const Day first = start.addingMonths(month);
        const auto on = [first](int d) { return first.addingDays(d - 1); };
        shopping(on(5), "Supermarket", groceries,
                 {{"Food", month % 2 == 0 ? "112.40" : "121.85"}, {"Household supplies", "27.15"}});
        shopping(on(19), "Farmers market", groceries,
                 {{"Vegetables", "38.60"}, {"Bread and cheese", month == 1 ? "24.90" : "19.75"}});
        move(on(2), TransactionType::Transfer, "Rainy-day savings", "300", primaryOf(savings), emergency);
        move(on(8), TransactionType::Transfer, "Car repairs envelope", "60", primaryOf(checking), repairs);
        // Charged on the 16th, after the card's due day on the 3rd, so it first bears interest in
        // the next month's debt entry.
        move(on(16), TransactionType::Charge, "Bookshop", month == 2 ? "54.20" : "23.80", blueCardPurchases,
             nullptr);
        if (month == 1)
            shopping(on(17), "Weekend away", holidays,
                     {{"Hotel", "168.00"}, {"Train tickets", "74.50"}, {"Meals", "61.30"}});
        if (month == 2) shopping(on(23), "Brake repair", repairs, {{"Parts", "112.00"}, {"Labour", "73.00"}});
        const Day monthEnd = first.addingMonths(1).addingDays(-1);
        for (ManagedObject* account : {savings, joint})
            note(entries, today, monthEnd, 4, [&ledger, account, monthEnd] {
                // Only the primary budget's balance bears interest, read when the entry runs;
                // money in the emergency fund or in Holidays is not counted. Checking is left out
                // because its rate is 0.
                ManagedObject* primary = primaryOf(account);
                const Decimal interest =
                    monthlyInterest(balanceOf(primary), account->decimalValueOrZero(QStringLiteral("apr")));
                if (interest > Decimal())
                    ledger.add(TransactionType::Deposit, QStringLiteral("Interest"), interest, monthEnd,
                               primary);
            });
    }

    // Date first, then rank, then sequence. A bill (rank 2) charged to a card on the card's due
    // day is therefore written before the debt's entry (rank 3) and is already in the balance that
    // entry reads.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.date, a.rank, a.sequence) < std::tie(b.date, b.rank, b.sequence);
    });
    for (const Entry& entry : entries)
        entry.write();

    // The report pane opens on the first payoff order.
    document.setMetadataValue(Value(1LL), QStringLiteral("lastReported"));
    context.processPendingChanges();
}

} // namespace vz
