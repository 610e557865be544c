// A process killed in the middle of a save leaves the document as the previous save or the
// new one, never a mix, and the next opening repairs what the kill left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <random>

#include <sqlite3.h>

#include "StoreTestSupport.h"
#include "platform/store/SqliteStore.h"

using namespace vz;
using namespace vz::storetest;

namespace {

constexpr int kItems = 1000;
constexpr std::int64_t kFirstMarker = 100000;

// One save of generation `g`: every item gets `g`, the marker of g - 1 is replaced by one of g.
StoreChangeSet generation(std::int64_t g) {
    StoreChangeSet changes;
    changes.updated.reserve(kItems);
    for (int i = 1; i <= kItems; ++i)
        changes.updated.push_back(
            record("Item", i, {{"i64", static_cast<long long>(g)}, {"str", QString(40, QLatin1Char('a' + g % 26))}}));
    changes.deleted = ids({kFirstMarker + g - 1});
    changes.inserted = {record("Owner", kFirstMarker + g, {{"name", QString::number(g)}})};
    return changes;
}

// Saves generation after generation until killed; tells the parent before each save. With
// `smallCache` the engine spills changed pages into the file before the commit, so a kill
// also finds the file half rewritten (the journal must then be rolled back).
[[noreturn]] void saveForever(const QString& path, int notify, bool smallCache) {
    try {
        auto store = SqliteStore::open(path, kitchenModel());
        if (smallCache && sqlite3_exec(store->connectionForTesting(), "PRAGMA cache_size = 4", nullptr, nullptr,
                                       nullptr) != SQLITE_OK)
            ::_exit(4);
        std::int64_t g = 0;
        for (const StoredRecord& r : store->loadAll())
            if (r.entity == QLatin1String("Owner")) g = r.attributes.at("name").toString()->toLongLong();
        for (;;) {
            ++g;
            const StoreChangeSet changes = generation(g);
            const char byte = 1;
            if (::write(notify, &byte, 1) != 1) ::_exit(3);
            store->save(changes);
        }
    } catch (...) {
        ::_exit(2);
    }
}

// The generation every record agrees on; fails the test on a mix.
std::int64_t consistentGeneration(const std::vector<StoredRecord>& records) {
    std::int64_t items = -1, markers = 0, marker = -1;
    int itemCount = 0;
    for (const StoredRecord& r : records) {
        if (r.entity == QLatin1String("Owner")) {
            ++markers;
            marker = r.attributes.at("name").toString()->toLongLong();
            EXPECT_EQ(r.id.value, kFirstMarker + marker);
            continue;
        }
        ++itemCount;
        const std::int64_t g = *r.attributes.at("i64").toInteger();
        if (items == -1) items = g;
        EXPECT_EQ(g, items) << "item " << r.id.value << " is of another save";
        EXPECT_EQ(*r.attributes.at("str").toString(), QString(40, QLatin1Char('a' + g % 26)));
    }
    EXPECT_EQ(itemCount, kItems);
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(marker, items);
    return items;
}

} // namespace

TEST(SqliteStoreKill, KilledSavesLeaveThePreviousOrTheNewState) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("doc.vzd"));
    {
        auto store = SqliteStore::create(path, kitchenModel());
        StoreChangeSet initial = generation(0);
        initial.inserted.insert(initial.inserted.end(), initial.updated.begin(), initial.updated.end());
        initial.updated.clear();
        initial.deleted.clear();
        store->save(initial);
    }
    std::mt19937 random(20240611);
    std::int64_t last = 0;
    int killedMidSave = 0, killedWhileWriting = 0;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            saveForever(path, pipeFds[1], round % 2 == 1);
        }
        ::close(pipeFds[1]);
        // Let a few saves through, timing one save cycle, then kill during a later save at a
        // random moment within one cycle.
        const int savesBefore = 2 + static_cast<int>(random() % 2);
        char byte = 0;
        QElapsedTimer cycle;
        for (int i = 0; i < savesBefore; ++i) {
            ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1) << "child failed";
            if (i == savesBefore - 2) cycle.start();
        }
        const qint64 cycleUs = cycle.nsecsElapsed() / 1000;
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<qint64>(0, cycleUs)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Every save but the last one announced had finished before the next announcement.
        int started = savesBefore;
        while (::read(pipeFds[0], &byte, 1) == 1) ++started;
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        if (QFile journal(path + QStringLiteral("-journal")); journal.open(QIODevice::ReadOnly)) {
            ++killedMidSave;
            // A journal whose header is complete may have begun changing the file.
            if (journal.read(8) != QByteArray(8, '\0')) ++killedWhileWriting;
        }

        auto store = SqliteStore::open(path, kitchenModel());
        const std::int64_t g = consistentGeneration(store->loadAll());
        EXPECT_GE(g, last + started - 1) << "a finished save was lost";
        EXPECT_LE(g, last + started) << "more saves than were started";
        last = g;
        store.reset();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal"))) << "journal left after a clean close";
    }
    // The kill must have hit saves in progress, or the test proves nothing.
    EXPECT_GE(killedMidSave, kRounds / 2);
    EXPECT_GE(killedWhileWriting, 1);
    RecordProperty("KilledMidSave", killedMidSave);
    RecordProperty("KilledWhileWriting", killedWhileWriting);
}
