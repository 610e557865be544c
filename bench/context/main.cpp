// Times the object store's context on a document-sized graph held in memory: inserting
// records, fetching with a simple predicate, a compound one and one across a to-one link,
// sorting a fetch, one undoable edit of every record and its undo, cloning the graph for a
// run, and filling, thinning and deleting one big to-many set.
// Build in Release and run: bench_context [records]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QCoreApplication>

#include "platform/store/Context.h"
#include "platform/store/ModelDescription.h"

using namespace vz;

namespace {

// Returns the fastest run, the one least disturbed by other work on the machine. Steps that change
// the graph pass 1 for runs, because a repeat would meet a different graph and measure something
// else.
double millis(const std::function<void()>& work, int runs = 3) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return best;
}

// Spreads the time over n records: 25 ms over 100,000 records is 25 * 1e6 / 100,000 = 250 ns each.
// n must not be zero.
void report(const char* what, double ms, long n) {
    std::printf("%-40s %9.2f ms  %8.1f ns/record\n", what, ms, ms * 1e6 / static_cast<double>(n));
}

// The two links name each other as inverses, so both sides describe one relationship. The cascade
// rule makes the last step of main delete an envelope's transactions along with it.
std::unique_ptr<const ManagedObjectModel> benchModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Envelope", "BenchPlainRecord")
        .attribute("name", T::String)
        .toMany("transactions", "Transaction", "envelope", DeleteRule::Cascade);
    b.entity("Transaction", "BenchPlainRecord")
        .attribute("amount", T::Decimal)
        .attribute("date", T::Day)
        .attribute("name", T::String)
        .attribute("cleared", T::Integer32)
        .toOne("envelope", "Envelope", "transactions");
    return b.build();
}

} // namespace

// The steps build on each other and must keep their order: the fetches read what the insert made,
// the undo reverts the edit just before it, and the deletions need the big envelope filled first.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 100000L;
    // Declared before the context that refers to it, so it is destroyed after the context.
    auto model = benchModel();
    Context ctx(*model);
    std::vector<ManagedObject*> envelopes;
    const Day start = *Day::fromYmd(2009, 1, 1);

    report("insert with values and links",
           millis(
               [&] {
                   UndoRegistrationDisabler off(ctx.undoManager());
                   for (int e = 0; e < 100; ++e) {
                       ManagedObject* env = ctx.insertNewObject("Envelope");
                       env->setValueForKey("name", QStringLiteral("Envelope %1").arg(e));
                       envelopes.push_back(env);
                   }
                   for (long i = 0; i < n; ++i) {
                       ManagedObject* t = ctx.insertNewObject("Transaction");
                       // Amounts run from 0.00 to 999.99 and then repeat. The remainders below
                       // spread the records over 3,650 days, two cleared states and 100 envelopes,
                       // which makes 1,000 transactions per envelope at the default count.
                       t->setValueForKey("amount", Value(Decimal::fromMantissaExponent(i % 100000, -2)));
                       t->setValueForKey("date", start.addingDays(i % 3650));
                       t->setValueForKey("cleared", static_cast<int>(i % 2));
                       t->setValueForKey("envelope", envelopes[static_cast<std::size_t>(i % 100)]);
                   }
               },
               1),
           n);
    // Called between two reports, so its time appears in neither.
    ctx.processPendingChanges();

    std::size_t found = 0;
    // Matches half of the default records: those with mantissas 50,000 to 99,999.
    const Predicate simple = Predicate::compare("amount", Predicate::GreaterOrEqual, 500);
    report("fetch, amount >= 500", millis([&] { found = ctx.fetch("Transaction", simple).size(); }), n);
    std::printf("  (%zu matches)\n", found);
    // Keeps even-numbered records dated at least 1,000 days after the start, 36,000 of the default
    // 100,000.
    const Predicate compound = Predicate::compare("cleared", Predicate::NotEqual, 1) &&
                               Predicate::compare("date", Predicate::GreaterOrEqual, start.addingDays(1000));
    report("fetch, cleared != 1 AND date >= ...",
           millis([&] { found = ctx.fetch("Transaction", compound).size(); }), n);
    // Follows the link from each transaction to its envelope; one record in a hundred matches.
    const Predicate across = Predicate::compare("envelope.name", Predicate::Equal, "Envelope 7");
    report("fetch, envelope.name == ...", millis([&] { found = ctx.fetch("Transaction", across).size(); }),
           n);
    // Dates repeat every 3,650 records, so the second key has ties to settle.
    report("fetch sorted by date, amount", millis([&] {
               found = ctx.fetch("Transaction", {}, {SortDescriptor("date"), SortDescriptor("amount", false)})
                           .size();
           }),
           n);

    // These pointers serve every later step. After the deletion of a tenth, some refer to deleted
    // records, and nothing reads the list from then on.
    const std::vector<ManagedObject*> all = ctx.fetch("Transaction");
    report("undoable edit of every record",
           millis(
               [&] {
                   // Groups all the edits into one action, which lets the single undo() below take
                   // them all back.
                   UserActionGuard action(ctx.undoManager());
                   for (ManagedObject* t : all) {
                       // Swaps 0 and 1, so every record really changes.
                       t->setValueForKey("cleared", 1 - t->intValue("cleared"));
                   }
               },
               1),
           n);
    report("undo of that edit (notice included)", millis([&] { ctx.undoManager()->undo(); }, 1), n);
    report("clone for a run", millis([&] { (void)ctx.clone(); }), n);

    ManagedObject* big = ctx.insertNewObject("Envelope");
    report("move every record into one envelope",
           millis(
               [&] {
                   UndoRegistrationDisabler off(ctx.undoManager());
                   for (ManagedObject* t : all) {
                       // A transaction has only one envelope, so adding it here also takes it out
                       // of its old one.
                       big->addObjectToMany("transactions", t);
                   }
               },
               1),
           n);
    report("delete a tenth from the big envelope",
           millis(
               [&] {
                   UndoRegistrationDisabler off(ctx.undoManager());
                   // Each deleted pointer is visited once and not touched again. The report
                   // divides by n / 10 to match the number of deletions.
                   for (std::size_t i = 0; i < all.size(); i += 10) {
                       ctx.deleteObject(all[i]);
                   }
               },
               1),
           n / 10);
    report("delete the big envelope (cascade)",
           millis(
               [&] {
                   UndoRegistrationDisabler off(ctx.undoManager());
                   // The cascade reaches the transactions still in the envelope, 90,000 at the
                   // default count.
                   ctx.deleteObject(big);
               },
               1),
           n);
    return 0;
}
