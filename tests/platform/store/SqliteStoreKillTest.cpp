// A process killed in the middle of a save leaves the document as the previous save or the
// new one, never a mix, and the next opening repairs what the kill left behind. A process
// killed while writing a whole document over a file leaves that file as it was or complete.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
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
            record("Item", i,
                   {{"i64", static_cast<long long>(g)}, {"str", QString(40, QLatin1Char('a' + g % 26))}}));
    changes.deleted = ids({kFirstMarker + g - 1});
    changes.inserted = {record("Owner", kFirstMarker + g, {{"name", QString::number(g)}})};
    return changes;
}

// The whole document of generation `g`, for writing into an empty store.
StoreChangeSet wholeDocument(std::int64_t g) {
    StoreChangeSet changes = generation(g);
    changes.inserted.insert(changes.inserted.end(), changes.updated.begin(), changes.updated.end());
    changes.updated.clear();
    changes.deleted.clear();
    return changes;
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

// What the saving child tells the parent, one byte each: a save starts, its commit starts
// (the engine is about to sync the journal and write the file; told by the replacing
// child), the save returned.
constexpr char kSaveStarts = 'S';
constexpr char kCommitStarts = 'C';
constexpr char kSaveEnded = 'E';

int notifyFd = -1;

void tell(char what) {
    if (::write(notifyFd, &what, 1) != 1) ::_exit(3);
}

int commitStarts(void*) {
    tell(kCommitStarts);
    return 0;
}

// The generation of the marker record, 0 in a document without one.
std::int64_t storedGeneration(SqliteStore& store) {
    std::int64_t g = 0;
    for (const StoredRecord& r : loadAll(store))
        if (r.entity == QLatin1String("Owner")) g = r.attributes.at("name").toString()->toLongLong();
    return g;
}

// Saves generation after generation until killed. With `smallCache` the engine spills
// changed pages into the file before the commit, so a kill also finds the file half
// rewritten (the journal must then be rolled back).
[[noreturn]] void saveForever(const QString& path, bool smallCache) {
    try {
        auto store = SqliteStore::open(path, kitchenModel());
        sqlite3* db = store->connectionForTesting();
        if (smallCache && sqlite3_exec(db, "PRAGMA cache_size = 4", nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(4);
        std::int64_t g = storedGeneration(*store);
        for (;;) {
            const StoreChangeSet changes = generation(++g);
            tell(kSaveStarts);
            store->save(changes);
            tell(kSaveEnded);
        }
    } catch (...) {
        ::_exit(2);
    }
}

// Writes the whole document of generation after generation over the file until killed.
[[noreturn]] void replaceForever(const QString& path) {
    try {
        std::int64_t g = storedGeneration(*SqliteStore::open(path, kitchenModel()));
        for (;;) {
            const StoreChangeSet changes = wholeDocument(++g);
            tell(kSaveStarts);
            auto store = SqliteStore::createReplacing(path, kitchenModel());
            sqlite3_commit_hook(store->connectionForTesting(), commitStarts, nullptr);
            store->save(changes);
            tell(kSaveEnded);
        }
    } catch (...) {
        ::_exit(2);
    }
}

// The parent's side of the pipe: each byte with the time it was read.
class ChildReports {
public:
    explicit ChildReports(int fd) : fd_(fd) { clock_.start(); }
    // Reads up to and including the next `what`; false when the child is gone.
    bool waitFor(char what) { return readUntil(what, true); }
    // Reads what the child has told so far; true when it included `what` or the child is
    // gone.
    bool toldAlready(char what) { return readUntil(what, false); }
    int saves() const { return saves_; }
    qint64 saveUs() const { return saveUs_; }
    qint64 commitUs() const { return std::max<qint64>(commitUs_, 0); }

private:
    bool readUntil(char what, bool wait) {
        char byte = 0;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (!wait && ::poll(&ready, 1, 0) == 0) return false;
            if (::read(fd_, &byte, 1) != 1) return !wait;
            const qint64 now = clock_.nsecsElapsed() / 1000;
            if (byte == kSaveStarts) {
                ++saves_;
                saveStartUs_ = now;
            } else if (byte == kCommitStarts) {
                commitStartUs_ = now;
            } else if (byte == kSaveEnded && saveStartUs_ >= 0) {
                // The windows a kill aims at: the longest save seen (a kill may also land
                // between two saves) and the shortest commit (to land within the commit).
                saveUs_ = std::max(saveUs_, now - saveStartUs_);
                if (commitStartUs_ >= saveStartUs_)
                    commitUs_ =
                        commitUs_ < 0 ? now - commitStartUs_ : std::min(commitUs_, now - commitStartUs_);
            }
            if (byte == what) return true;
        }
    }

    int fd_;
    QElapsedTimer clock_;
    int saves_ = 0;
    qint64 saveStartUs_ = -1, commitStartUs_ = -1, saveUs_ = 0, commitUs_ = -1;
};

// The engine writes the journal's magic number once the journal is synced, just before it
// begins changing the file.
const QByteArray kJournalMagic = QByteArray::fromHex("d9d505f920a163d7");

bool journalIsSynced(const QString& journal) {
    QFile f(journal);
    return f.open(QIODevice::ReadOnly) && f.read(8) == kJournalMagic;
}

// When a round kills: at a random moment of a save (or between two), at a random moment of
// a save's commit, or as soon as the engine is changing the file (`journal` synced).
enum class Aim { Save, Commit, FileWrite };

// Runs `work` in a child, lets a few of its saves finish to time them, then kills it at the
// moment `aim` asks for. Returns the number of saves the child started (every one but the
// last had finished), or -1 when the child failed.
int killDuringASave(const std::function<void()>& work, Aim aim, std::mt19937& random,
                    const QString& journal = {}) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(pipeFds[0]);
        notifyFd = pipeFds[1];
        work();
        ::_exit(5);
    }
    ::close(pipeFds[1]);
    ChildReports reports(pipeFds[0]);
    const int savesBefore = 2 + static_cast<int>(random() % 2);
    bool running = true;
    for (int i = 0; i < savesBefore && running; ++i)
        running = reports.waitFor(kSaveEnded);
    switch (aim) {
    case Aim::Save:
    case Aim::Commit:
        running = running && reports.waitFor(aim == Aim::Commit ? kCommitStarts : kSaveStarts);
        if (running) {
            const qint64 windowUs = aim == Aim::Commit ? reports.commitUs() : reports.saveUs();
            ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<qint64>(0, windowUs)(random)));
        }
        break;
    case Aim::FileWrite:
        // Watches the journal through the next saves until one is caught writing the file (a
        // busy machine may let a few finish unseen), then kills a little later.
        for (int attempt = 0; attempt < 20 && running; ++attempt) {
            running = reports.waitFor(kSaveStarts);
            bool caught = false;
            while (running && !(caught = journalIsSynced(journal)) && !reports.toldAlready(kSaveEnded))
                ::usleep(50);
            if (caught) {
                ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 300)(random)));
                break;
            }
        }
        break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    while (reports.waitFor(kSaveStarts)) {
    }
    ::close(pipeFds[0]);
    if (!running || !reaped || !WIFSIGNALED(status)) {
        ADD_FAILURE() << "the child failed (exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                      << ")";
        return -1;
    }
    return reports.saves();
}

// Rounds of kills go on until enough of them hit what the test is about, so a loaded machine
// that delays the kills only makes the test take longer; but never past these bounds.
constexpr int kMinRounds = 8, kMaxRounds = 40;
constexpr qint64 kTimeLimitMs = 15000;

class Rounds {
public:
    Rounds() { elapsed_.start(); }
    // Whether to run another round, given whether the ones so far hit enough.
    bool more(bool enough) {
        if (::testing::Test::HasFailure()) return false;
        const bool again =
            count_ < kMinRounds || (!enough && count_ < kMaxRounds && elapsed_.elapsed() < kTimeLimitMs);
        if (again) ++count_;
        return again;
    }
    int count() const { return count_; }
    int index() const { return count_ - 1; }

private:
    QElapsedTimer elapsed_;
    int count_ = 0;
};

// A file of generation 0.
void makeDocument(const QString& path) {
    SqliteStore::create(path, kitchenModel())->save(wholeDocument(0));
}

} // namespace

// Kills a saving child again and again, each time at a random moment of a save or (half the
// rounds) while the engine is writing the file, and checks after every kill that the file
// holds the last finished save or the one in progress.
TEST(SqliteStoreKill, KilledSavesLeaveThePreviousOrTheNewState) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("doc.vzd"));
    makeDocument(path);
    constexpr int kWantedMidSave = kMinRounds / 2, kWantedWhileWriting = 3;
    std::mt19937 random(20240611);
    std::int64_t last = 0;
    int killedMidSave = 0, killedWhileWriting = 0;
    Rounds rounds;
    while (rounds.more(killedMidSave >= kWantedMidSave && killedWhileWriting >= kWantedWhileWriting)) {
        const int round = rounds.index();
        const bool smallCache = round % 2 == 1;
        const Aim aim = round % 4 >= 2 ? Aim::FileWrite : Aim::Save;
        const int started = killDuringASave([&] { saveForever(path, smallCache); }, aim, random,
                                            path + QStringLiteral("-journal"));
        ASSERT_GE(started, 0);
        if (QFile journal(path + QStringLiteral("-journal")); journal.open(QIODevice::ReadOnly)) {
            ++killedMidSave;
            if (journal.read(8) == kJournalMagic) ++killedWhileWriting;
        }

        auto store = SqliteStore::open(path, kitchenModel());
        const std::int64_t g = consistentGeneration(loadAll(*store));
        EXPECT_GE(g, last + started - 1) << "round " << round << ": a finished save was lost";
        EXPECT_LE(g, last + started) << "round " << round << ": more saves than were started";
        last = g;
        store.reset();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal"))) << "journal left after a clean close";
    }
    // The kills must have hit saves in progress, some while the file was being written, or
    // the test proves nothing.
    EXPECT_GE(killedMidSave, kWantedMidSave) << "in " << rounds.count() << " rounds";
    EXPECT_GE(killedWhileWriting, kWantedWhileWriting) << "in " << rounds.count() << " rounds";
    RecordProperty("Rounds", rounds.count());
    RecordProperty("KilledMidSave", killedMidSave);
    RecordProperty("KilledWhileWriting", killedWhileWriting);
}

// Kills a child that writes the whole document over the file again and again; after every
// kill the file is the last complete document or the one being written, and what a kill
// leaves behind is only the hidden file of the write in progress.
TEST(SqliteStoreKill, KilledReplacementsLeaveTheOldOrTheNewFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("doc.vzd"));
    makeDocument(path);
    constexpr int kWantedMidWrite = 3;
    std::mt19937 random(20240612);
    std::int64_t last = 0;
    int killedMidWrite = 0;
    Rounds rounds;
    while (rounds.more(killedMidWrite >= kWantedMidWrite)) {
        const int round = rounds.index();
        const int started =
            killDuringASave([&] { replaceForever(path); }, round % 2 == 1 ? Aim::Commit : Aim::Save, random);
        ASSERT_GE(started, 0);
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeOne(QStringLiteral("doc.vzd"));
        if (!left.isEmpty()) ++killedMidWrite;
        for (const QString& f : left) {
            EXPECT_TRUE(f.startsWith(QLatin1String(".doc.vzd."))) << f.toStdString();
            QFile::remove(dir.filePath(f));
        }
        auto store = SqliteStore::open(path, kitchenModel());
        const std::int64_t g = consistentGeneration(loadAll(*store));
        EXPECT_GE(g, last + started - 1) << "round " << round << ": a finished write was lost";
        EXPECT_LE(g, last + started) << "round " << round << ": more writes than were started";
        last = g;
    }
    EXPECT_GE(killedMidWrite, kWantedMidWrite) << "in " << rounds.count() << " rounds";
    RecordProperty("Rounds", rounds.count());
    RecordProperty("KilledMidWrite", killedMidWrite);
}
