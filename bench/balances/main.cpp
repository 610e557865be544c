// Times the balance infos of a large ledger: 100,000 transactions over 20 envelopes (two bank
// accounts with six budgets each, a debt with eight line items), built, saved and opened
// again. Prints the time to open it, to compute every envelope's and payment source's
// unfiltered and filtered balance infos from cold (they are computed on first use after
// opening), and to bring them up to date after one transaction's amount, date or cleared
// state changes.
// Build in Release and run: bench_balances [transactions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/Document.h"
#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "model/ManagedBudgetObject.h"
#include "platform/store/Context.h"

using namespace vz;

namespace {

using Clock = std::chrono::steady_clock;
// Reads the steady clock at the moment of the call. That clock never runs backwards, so a change
// of the system time cannot produce a negative or inflated interval.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Borrowed pointers into one document's records; nothing here owns them. They must not be used
// once that document is reset, which is why main fills a fresh Ledger through relink after
// reopening.
struct Ledger {
    std::vector<ManagedPaymentSourceObject*> sources;
    std::vector<ManagedEnvelopeObject*> budgets;
    std::vector<ManagedEnvelopeObject*> lineItems;
    std::vector<ManagedTransactionObject*> transactions;
};

// The parameter type turns an envelope or payment source pointer into a ManagedObject* first, so
// every link is stored through the same Value constructor.
Value ref(ManagedObject* o) {
    return Value(o);
}

// Deterministic household data: ten years of ledger entries of every type.
Ledger build(Context& context, int count) {
    Ledger l;
    // With a fixed seed and plain % instead of the standard distributions, whose results may
    // differ between libraries, the same count gives the same ledger in every run.
    std::mt19937 rng(7);
    // Makes one envelope and links it to its owner under the key that suits the owner: "account"
    // for a bank account, "debt" otherwise. The order doubles as the number in the name.
    auto envelope = [&](const char* entity, ManagedPaymentSourceObject* owner, int order) {
        auto* e = dynamic_cast<ManagedEnvelopeObject*>(context.insertNewObject(QString::fromLatin1(entity)));
        e->setValueForKey("name", QStringLiteral("Envelope %1").arg(order));
        e->setValueForKey("order", order);
        // Each bank account gets exactly one primary envelope, its first budget. The debt's first
        // line item also has order 0, and the isBankAccount test keeps it from being marked.
        if (order == 0 && owner->isBankAccount()) e->setValueForKey("primaryEnvelope", true);
        e->setValueForKey(owner->isBankAccount() ? "account" : "debt", ref(owner));
        e->setCanRecalculateBalance(false); // one recalculation at the end of the build
        return e;
    };
    for (const char* name : {"Checking", "Savings"}) {
        auto* account = dynamic_cast<ManagedPaymentSourceObject*>(context.insertNewObject("Account"));
        account->setValueForKey("name", name);
        l.sources.push_back(account);
        for (int i = 0; i < 6; ++i)
            l.budgets.push_back(envelope("Budget", account, i));
    }
    auto* debt = dynamic_cast<ManagedPaymentSourceObject*>(context.insertNewObject("Debt"));
    debt->setValueForKey("name", "Visa");
    l.sources.push_back(debt);
    for (int i = 0; i < 8; ++i)
        l.lineItems.push_back(envelope("LineItem", debt, i));

    const Day first = *Day::fromYmd(2010, 1, 1);
    l.transactions.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto* t = dynamic_cast<ManagedTransactionObject*>(context.insertNewObject("Transaction"));
        // Ten equally likely kinds set the mix: about 20 % deposits, 30 % withdrawals and 10 %
        // each of transfers, payments, charges, interest and cash back bonuses.
        const int kind = static_cast<int>(rng() % 10);
        const std::size_t budgetIndex = rng() % l.budgets.size();
        ManagedEnvelopeObject* budget = l.budgets[budgetIndex];
        // Drawn for every transaction, also when the kind uses only a budget. Only a transfer
        // takes a further draw in the switch.
        ManagedEnvelopeObject* lineItem = l.lineItems[rng() % l.lineItems.size()];
        TransactionType type = TransactionType::Deposit;
        ManagedEnvelopeObject* from = budget;
        ManagedEnvelopeObject* to = nullptr;
        switch (kind) {
        case 0:
        case 1:
            type = TransactionType::Deposit;
            break;
        case 2:
        case 3:
        case 4:
            type = TransactionType::Withdrawal;
            break;
        case 5:
            type = TransactionType::Transfer;
            // A transfer goes to another budget: a budget to itself is not a transfer.
            to = l.budgets[rng() % l.budgets.size()];
            // The next budget, wrapping at the end: with 12 budgets, index 11 drawn twice gives
            // (11 + 1) % 12 = 0.
            if (to == from) to = l.budgets[(budgetIndex + 1) % l.budgets.size()];
            break;
        case 6:
            type = TransactionType::Payment;
            to = lineItem;
            break;
        case 7:
            type = TransactionType::Charge;
            from = lineItem;
            break;
        case 8:
            type = TransactionType::Interest;
            from = lineItem;
            break;
        default:
            type = TransactionType::CashBackBonus;
            from = lineItem;
            break;
        }
        t->setValueForKey("type", Value(code(type)));
        // Mantissas from 1 to 200,000 with exponent -2 give amounts from 0.01 to 2,000.00, so no
        // transaction is zero.
        t->setValueForKey("amount",
                          Decimal::fromMantissaExponent(static_cast<long long>(rng() % 200000) + 1, -2));
        // Offsets 0 to 3649 reach from 2010-01-01 to 2019-12-29, so the cut-off date in
        // ledgerFilter falls inside the data and splits the cleared transactions.
        t->setValueForKey("date", Value(first.addingDays(static_cast<long long>(rng() % 3650))));
        // Gives -1, 0 or 1. The cast to int comes before the subtraction because the generator's
        // numbers are unsigned, and 0 - 1 would wrap to a huge value.
        t->setValueForKey("cleared", Value(static_cast<int>(rng() % 3) - 1));
        t->setValueForKey("loaded", true);
        t->setValueForKey("envelope", ref(from));
        // Only transfers and payments have set a destination by now; the other kinds leave it null
        // and stay linked to one envelope.
        if (to != nullptr && to != from) t->setValueForKey("destinationEnvelope", ref(to));
        l.transactions.push_back(t);
    }
    // Both groups are switched on before the first recalculation, since a payment joins a budget
    // to a line item. No recalculation then runs while another envelope is still switched off.
    for (ManagedEnvelopeObject* e : l.budgets)
        e->setCanRecalculateBalance(true);
    for (ManagedEnvelopeObject* e : l.lineItems)
        e->setCanRecalculateBalance(true);
    for (ManagedEnvelopeObject* e : l.budgets)
        e->recalculateAuditedBalance();
    for (ManagedEnvelopeObject* e : l.lineItems)
        e->recalculateAuditedBalance();
    return l;
}

// The ledger's usual filter: planned transactions out, cleared ones only from a date on.
Predicate ledgerFilter() {
    const Day since = *Day::fromYmd(2019, 6, 1);
    // A transaction with cleared 1 dated 2019-05-31 is dropped and one dated 2019-06-01 is kept.
    // Those with cleared -1 or 0 pass whatever their date, as long as "future" is 0.
    return Predicate::compare("future", Predicate::Equal, Value(0)) &&
           (Predicate::compare("cleared", Predicate::NotEqual, Value(1)) ||
            (Predicate::compare("cleared", Predicate::Equal, Value(1)) &&
             Predicate::compare("date", Predicate::GreaterOrEqual, Value(since))));
}

// Callers also pass "Envelope" and "PaymentSource", names under which build inserts nothing; they
// rely on the fetch returning budgets and line items, or accounts and debts, for them. Records
// that are not a T are skipped, so the result holds no null.
template <class T> std::vector<T*> recordsIn(Context& context, const char* entity) {
    std::vector<T*> out;
    for (ManagedObject* o : context.fetch(QString::fromLatin1(entity)))
        if (T* t = dynamic_cast<T*>(o)) out.push_back(t);
    return out;
}

// Every envelope's and payment source's unfiltered and filtered info, computed from nothing:
// right after a document opens, the infos are computed on first use.
double coldComputation(Context& context) {
    auto envelopes = recordsIn<ManagedEnvelopeObject>(context, "Envelope");
    auto sources = recordsIn<ManagedPaymentSourceObject>(context, "PaymentSource");
    // The clock starts after both fetches, so the figure holds the balance infos alone.
    const auto start = Clock::now();
    // The results are dropped on purpose: the calls are made for the computation they set off. A
    // second pass over the same document would no longer be cold.
    for (ManagedPaymentSourceObject* s : sources) {
        s->unfilteredCachedBalanceInfo();
        s->filteredCachedBalanceInfo();
    }
    for (ManagedEnvelopeObject* e : envelopes) {
        e->unfilteredCachedBalanceInfo();
        e->filteredCachedBalanceInfo();
    }
    return msSince(start);
}

struct Timing {
    // While timeEdits runs, mean holds the sum of the times; it becomes a mean only with the final
    // division.
    double mean = 0, worst = 0;
};

// Each call seeds its generator alike, so the amount, date and cleared rounds edit the same
// transactions in the same sequence, and a transaction may come up more than once. The ledger must
// hold transactions and edits must be positive, as both serve as divisors.
template <class Edit> Timing timeEdits(Ledger& l, int edits, Edit edit) {
    std::mt19937 rng(11);
    Timing t;
    for (int i = 0; i < edits; ++i) {
        ManagedTransactionObject* txn = l.transactions[rng() % l.transactions.size()];
        // The record is picked before the clock starts, so only the edit itself is timed.
        const auto start = Clock::now();
        edit(txn, i);
        const double ms = msSince(start);
        t.mean += ms;
        t.worst = std::max(t.worst, ms);
    }
    t.mean /= edits;
    return t;
}

// The ledger's records in the reopened document.
Ledger relink(Context& context) {
    // The transactions come in the order of the fetch, which need not be the order in which build
    // made them.
    Ledger l;
    l.sources = recordsIn<ManagedPaymentSourceObject>(context, "PaymentSource");
    l.budgets = recordsIn<ManagedEnvelopeObject>(context, "Budget");
    l.lineItems = recordsIn<ManagedEnvelopeObject>(context, "LineItem");
    l.transactions = recordsIn<ManagedTransactionObject>(context, "Transaction");
    return l;
}

// Compares each envelope's two cached infos with ones worked out afresh from its transactions, and
// stops at the first difference. The filter must be the one set on the document, or the filtered
// comparison means nothing. Payment sources are not compared.
bool checkAgainstRecomputation(Ledger& l, const Predicate& filter) {
    for (auto* group : {&l.budgets, &l.lineItems}) {
        for (ManagedEnvelopeObject* e : *group) {
            const auto& members = e->associatedTransactions();
            std::vector<ManagedObject*> filtered;
            for (ManagedObject* o : members)
                if (filter.evaluate(o)) filtered.push_back(o);
            if (e->unfilteredCachedBalanceInfo() != e->auditedBalanceForTransactions(members)) return false;
            if (e->filteredCachedBalanceInfo() != e->auditedBalanceForTransactions(filtered)) return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const Predicate filter = ledgerFilter();

    // Declared before the document, so it is destroyed after it: the document is closed before its
    // directory is removed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Balances.vedazaz"));
    std::unique_ptr<Document> document = Document::create(path);
    document->setCurrentLedgerFilter(filter);
    // Belongs to the first document only. The loop below resets that document, so later code asks
    // the current one for its context again.
    Context& context = *document->managedObjectContext();
    auto start = Clock::now();
    Ledger ledger;
    {
        // Keeps the build out of the undo history. The block ends the pause before the document is
        // saved.
        UndoRegistrationDisabler off(context.undoManager());
        ledger = build(context, count);
    }
    std::printf("built %d transactions over %zu envelopes in %.0f ms\n", count,
                ledger.budgets.size() + ledger.lineItems.size(), msSince(start));

    // The save has to succeed before the loop, which discards this document and opens the file
    // again from its path.
    if (const std::optional<Error> error = document->save()) {
        std::printf("save failed\n");
        return 1;
    }
    // Cold figures are taken once per opening: the best of three openings, with the slowest.
    double openBest = 1e300, openWorst = 0, coldBest = 1e300, coldWorst = 0;
    for (int run = 0; run < 3; ++run) {
        // The previous document is closed before the clock starts, so its teardown is not counted
        // as opening time.
        document.reset();
        start = Clock::now();
        document = Document::open(path);
        // Every opened document gets the filter anew, before coldComputation asks for filtered
        // infos. The final check evaluates this same filter.
        document->setCurrentLedgerFilter(filter);
        const double openMs = msSince(start);
        const double coldMs = coldComputation(*document->managedObjectContext());
        openBest = std::min(openBest, openMs);
        openWorst = std::max(openWorst, openMs);
        coldBest = std::min(coldBest, coldMs);
        coldWorst = std::max(coldWorst, coldMs);
    }
    std::printf("open the saved document (best / slowest of 3) %7.2f / %.2f ms\n", openBest, openWorst);
    std::printf("cold: every unfiltered and filtered info      %7.2f / %.2f ms   goal < 200 ms: %s\n",
                coldBest, coldWorst, coldBest < 200 ? "met" : "MISSED");
    ledger = relink(*document->managedObjectContext());

    // The index makes the amounts differ from edit to edit, from 10.00 up to 29.99.
    const Timing amount = timeEdits(ledger, 2000, [](ManagedTransactionObject* t, int i) {
        t->setValueForKey("amount", Decimal::fromMantissaExponent(1000 + i, -2));
    });
    std::printf("one amount change (mean / worst of 2000)     %8.4f / %.4f ms\n", amount.mean, amount.worst);
    const Day moved = *Day::fromYmd(2011, 3, 15);
    // The new dates run from 2011-03-15 to 2013-08-30, all before the filter's cut-off, so a moved
    // transaction with cleared 1 that used to pass the filter drops out of it.
    const Timing date = timeEdits(ledger, 2000, [moved](ManagedTransactionObject* t, int i) {
        t->setValueForKey("date", Value(moved.addingDays(i % 900)));
    });
    std::printf("one date change (mean / worst of 2000)       %8.4f / %.4f ms\n", date.mean, date.worst);
    // Even edits set 0 and odd ones 1, which takes old transactions in and out of the filtered
    // infos.
    const Timing cleared = timeEdits(
        ledger, 2000, [](ManagedTransactionObject* t, int i) { t->setValueForKey("cleared", Value(i % 2)); });
    std::printf("one cleared change (mean / worst of 2000)    %8.4f / %.4f ms\n", cleared.mean,
                cleared.worst);
    // Runs after all 6,000 edits, so it tests the infos as the edits left them, not as they were
    // first computed.
    std::printf("caches equal a full recomputation: %s\n",
                checkAgainstRecomputation(ledger, filter) ? "yes" : "NO");

    return 0;
}
