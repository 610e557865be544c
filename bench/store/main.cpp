// Times the document file on a document of 100,000 transactions over 1,000 other records
// (accounts and budgets): saving it whole, reopening it, cloning its main context into a
// scratch context and saving one edited record. Each time is printed beside the time of
// reading the same rows with plain SQLite queries, as a ratio, with the goals beside them.
// The document has the data model's entities, attributes and relationships (so its file has
// the real schema). Its records are of the plain stored-record class, which times the store
// and its contexts alone; reopening is timed with the application's record classes too. The
// first save also prints the peak resident memory, per transaction.
// Build in Release and run: bench_store [transactions]
// (BENCH_STORE_KEEP=1 keeps the document files; BENCH_STORE_VERBOSE=1 prints every
// one-record save.)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Document.h"
#include "model/DataModel.h"
#include "platform/store/Context.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/UndoManager.h"

using namespace vz;

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory from /proc/self/status: "VmRSS" (now) or "VmHWM" (the peak), in bytes.
long long residentBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// Starts a new peak of resident memory (Linux: clear_refs 5 resets VmHWM to VmRSS).
void resetResidentPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of `runs` timings of `work`; `prepare` runs before each, untimed.
double bestOf(int runs, const std::function<void()>& work, const std::function<void()>& prepare = {}) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        if (prepare) prepare();
        const auto start = Clock::now();
        work();
        best = std::min(best, millisSince(start));
    }
    return best;
}

// The document's data model with every entity's record class replaced by one nobody
// registers, so that records are plain stored records.
std::unique_ptr<const ManagedObjectModel> plainCopy(const ManagedObjectModel& model) {
    ModelBuilder b(model.version());
    for (const EntityDescription* e : model.entities()) {
        EntityBuilder entity = b.entity(e->name(), QStringLiteral("BenchPlain") + e->name(),
                                        e->superentity() ? e->superentity()->name() : QString());
        entity.setAbstract(e->isAbstract());
        const auto options = [](const PropertyDescription& p) {
            return EntityBuilder::Options{p.isOptional(), p.isTransient()};
        };
        for (const AttributeDescription* a : e->ownAttributes())
            entity.attribute(a->name(), a->type(), a->defaultValue(), options(*a));
        for (const RelationshipDescription* r : e->ownRelationships()) {
            const QString inverse = r->inverseRelationship() ? r->inverseRelationship()->name() : QString();
            if (r->isToMany())
                entity.toMany(r->name(), r->destinationEntity().name(), inverse, r->deleteRule(),
                              options(*r));
            else
                entity.toOne(r->name(), r->destinationEntity().name(), inverse, r->deleteRule(), options(*r));
        }
    }
    return b.build();
}

const ManagedObjectModel& benchModel() {
    static const std::unique_ptr<const ManagedObjectModel> model = plainCopy(DataModel::shared());
    return *model;
}

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "bench_store: %s\n", qPrintable(what));
    std::exit(1);
}

void save(Document& document) {
    if (const std::optional<Error> error = document.save())
        fail(error->messages().join(QStringLiteral("; ")));
}

// A document file at `path` with `transactions` transactions spread over 980 budgets of 20
// accounts.
void buildDocument(const QString& path, long transactions, double* saveMs, long long* peakBytes = nullptr,
                   long long* beforeBytes = nullptr) {
    auto document = Document::create(path, benchModel());
    Context& context = *document->managedObjectContext();
    {
        UndoRegistrationDisabler off(context.undoManager());
        std::vector<ManagedObject*> accounts;
        for (int a = 0; a < 20; ++a) {
            ManagedObject* account = context.insertNewObject(QStringLiteral("Account"));
            account->setValueForKey(QStringLiteral("name"), QStringLiteral("Account %1").arg(a));
            account->setValueForKey(QStringLiteral("order"), a);
            accounts.push_back(account);
        }
        std::vector<ManagedObject*> budgets;
        for (int b = 0; b < 980; ++b) {
            ManagedObject* budget = context.insertNewObject(QStringLiteral("Budget"));
            budget->setValueForKey(QStringLiteral("name"), QStringLiteral("Budget %1").arg(b));
            budget->setValueForKey(QStringLiteral("order"), b);
            budget->setValueForKey(QStringLiteral("balance"), Decimal::fromMantissaExponent(b * 1234, -2));
            budget->setValueForKey(QStringLiteral("account"), accounts[static_cast<std::size_t>(b % 20)]);
            budgets.push_back(budget);
        }
        const Day start = *Day::fromYmd(2009, 1, 1);
        for (long i = 0; i < transactions; ++i) {
            ManagedObject* t = context.insertNewObject(QStringLiteral("Transaction"));
            t->setValueForKey(QStringLiteral("name"), QStringLiteral("Payee %1").arg(i % 5000));
            t->setValueForKey(QStringLiteral("amount"),
                              Decimal::fromMantissaExponent(i % 250000 - 50000, -2));
            t->setValueForKey(QStringLiteral("date"), start.addingDays(static_cast<int>(i % 5000)));
            t->setValueForKey(QStringLiteral("type"), static_cast<int>(i % 4));
            t->setValueForKey(QStringLiteral("cleared"), static_cast<int>(i % 3 == 0));
            t->setValueForKey(QStringLiteral("order"), static_cast<int>(i));
            t->setValueForKey(QStringLiteral("envelope"), budgets[static_cast<std::size_t>(i % 980)]);
        }
    }
    resetResidentPeak();
    if (beforeBytes) *beforeBytes = residentBytes("VmRSS");
    const auto begin = Clock::now();
    save(*document);
    if (saveMs) *saveMs = millisSince(begin);
    if (peakBytes) *peakBytes = residentBytes("VmHWM");
}

// Reads every row of every table of the file with plain queries, each column by its type;
// returns a checksum so that nothing is skipped.
std::uint64_t plainRead(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot open %1").arg(path));
    std::vector<QByteArray> tables;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    std::uint64_t sum = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const QByteArray& table : tables) {
        const QByteArray sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
                    break;
                case SQLITE_FLOAT:
                    sum += static_cast<std::uint64_t>(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    sum += static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, c)) +
                           *sqlite3_column_text(stmt, c);
                    break;
                case SQLITE_BLOB: {
                    const int size = sqlite3_column_bytes(stmt, c);
                    if (size > 0)
                        sum += static_cast<std::uint64_t>(size) +
                               *static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
                    break;
                }
                default:
                    break;
                }
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return sum;
}

// Saves of one edited transaction: the median and the slowest of `runs`.
std::pair<double, double> oneEditSaves(Document& document, int runs) {
    Context& context = *document.managedObjectContext();
    const std::vector<ManagedObject*> transactions = context.fetch(QStringLiteral("Transaction"));
    if (transactions.empty()) fail(QStringLiteral("no transactions"));
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        ManagedObject* t = transactions[transactions.size() / 2 + static_cast<std::size_t>(r)];
        {
            UserActionGuard action(context.undoManager());
            t->setValueForKey(QStringLiteral("amount"), Decimal::fromMantissaExponent(1000 + r, -2));
        }
        const auto start = Clock::now();
        save(document);
        times.push_back(millisSince(start));
        if (qEnvironmentVariableIsSet("BENCH_STORE_VERBOSE"))
            std::printf("  one-edit save %d: %.1f ms\n", r, times.back());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void line(const char* what, double ms, double plainMs, const char* goal = "") {
    std::printf("%-44s %10.1f ms %8.2fx   %s\n", what, ms, ms / plainMs, goal);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 100000L;
    if (n < 100) fail(QStringLiteral("at least 100 transactions"));
    QTemporaryDir dir;
    if (!dir.isValid()) fail(QStringLiteral("no temporary folder"));
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_STORE_KEEP"));
    const QString path = dir.filePath(QStringLiteral("bench.vedazaz"));

    auto start = Clock::now();
    double firstSaveMs = 0;
    long long firstSavePeak = 0, beforeFirstSave = 0;
    buildDocument(path, n, &firstSaveMs, &firstSavePeak, &beforeFirstSave);
    const double buildMs = millisSince(start) - firstSaveMs;

    std::uint64_t checksum = 0;
    const double plainMs = bestOf(5, [&] { checksum = plainRead(path); });

    // Reopening, and its parts: the checked opening of the file, reading its rows, making
    // the records. (What a step makes is released outside the timing.)
    std::unique_ptr<SqliteStore> store;
    const double openStoreMs = bestOf(
        3, [&] { store = SqliteStore::open(path, benchModel()); }, [&] { store.reset(); });
    // The rows one at a time in their entities' layout, moved out as a context does.
    std::vector<std::vector<Value>> kept;
    const double loadRecordsMs = bestOf(
        3,
        [&] {
            store->loadRecords([&](LoadedRecord& record) { kept.push_back(std::move(record.attributes)); });
        },
        [&] { kept.clear(); });
    const std::size_t rowCount = kept.size();
    kept = {};
    store.reset();
    std::unique_ptr<Document> document;
    const double reopenMs = bestOf(
        3, [&] { document = Document::open(path, benchModel()); }, [&] { document.reset(); });
    Context& context = *document->managedObjectContext();
    // The same file with the application's own record classes (their awakening included).
    std::unique_ptr<Document> real;
    const double reopenRealMs = bestOf(
        3, [&] { real = Document::open(path, DataModel::shared(), Document::OpenMode::ReadOnly); },
        [&] { real.reset(); });
    real.reset();

    std::unique_ptr<Context> scratch;
    const double cloneMs = bestOf(
        3, [&] { scratch = context.clone(); }, [&] { scratch.reset(); });
    scratch.reset();

    const auto [editMs, editWorstMs] = oneEditSaves(*document, 15);
    document.reset();

    // The same edit on a document a tenth the size: the time must not grow with the size.
    const QString smallPath = dir.filePath(QStringLiteral("small.vedazaz"));
    buildDocument(smallPath, n / 10, nullptr);
    auto small = Document::open(smallPath, benchModel());
    const auto [smallEditMs, smallEditWorstMs] = oneEditSaves(*small, 15);
    small.reset();

    std::printf(
        "Document of %ld transactions over 1000 accounts and budgets: %zu rows, %.1f MB (checksum %llx)\n", n,
        rowCount, static_cast<double>(QFileInfo(path).size()) / 1e6,
        static_cast<unsigned long long>(checksum));
    std::printf("%-44s %10.1f ms\n", "building the records in a context", buildMs);
    std::printf("%-44s %10s    %9s   %s\n", "", "time", "vs plain", "goal");
    char goal[96];
    line("plain read of every row (sqlite3)", plainMs, plainMs);
    line("first save of the whole document", firstSaveMs, plainMs);
    const double peakPerTransaction = static_cast<double>(firstSavePeak) / static_cast<double>(n);
    std::snprintf(goal, sizeof goal, "< 1.5 kB: %s", peakPerTransaction < 1500 ? "met" : "MISSED");
    std::printf("%-44s %10.1f MB %6.2f kB/transaction   %s\n", "  peak resident during it",
                static_cast<double>(firstSavePeak) / 1e6, peakPerTransaction / 1000, goal);
    std::printf("%-44s %10.1f MB\n", "    of which the records before it",
                static_cast<double>(beforeFirstSave) / 1e6);
    line("reopen (Document::open)", reopenMs, plainMs,
         reopenMs <= 3 * plainMs ? "<= 3x plain read: met" : "<= 3x plain read: MISSED");
    line("  checked opening of the file", openStoreMs, plainMs);
    line("  reading every row (loadRecords)", loadRecordsMs, plainMs);
    line("  making the records (the rest)", reopenMs - openStoreMs - loadRecordsMs, plainMs);
    line("reopen with the application's record classes", reopenRealMs, plainMs,
         reopenRealMs <= 3 * plainMs ? "<= 3x plain read: met" : "<= 3x plain read: MISSED");
    line("clone into a scratch context", cloneMs, plainMs,
         cloneMs < reopenMs ? "< reopen: met" : "< reopen: MISSED");
    std::snprintf(goal, sizeof goal, "< 50 ms: %s (slowest of 15: %.1f ms)", editMs < 50 ? "met" : "MISSED",
                  editWorstMs);
    line("save of one edited record (median)", editMs, plainMs, goal);
    std::snprintf(goal, sizeof goal, "< 50 ms: %s (slowest of 15: %.1f ms)",
                  smallEditMs < 50 ? "met" : "MISSED", smallEditWorstMs);
    std::printf("%-44s %10.1f ms              %s\n", "  same on a tenth of the document (median)",
                smallEditMs, goal);
    return 0;
}
