/*
 * Keeps an object model in a single SQLite database file, one table per root entity. Opening
 * checks the file from outside inward (regular file, lock, page count, integrity, versions,
 * tables, store info) before a store is returned. Loading merges all tables into one identifier
 * order, and saving writes a change set in one transaction. bindRecord and readRow compute the
 * same check value over each row, starting from a seed kept in the file, so both must feed it the
 * same values in the same order. A store made to replace a file works in a hidden staging file
 * until its first save renames it into place. Before each write the store compares the file with
 * the state it last noted, so that another program's save is noticed.
 */
#include "platform/store/SqliteStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

namespace vz {

namespace {

// Waits this long for another process's lock before giving up with "locked".
constexpr int kBusyTimeoutMs = 250;

// Table and column names cannot be bound as parameters, so they go into the SQL text in double
// quotes with inner quotes doubled: the name a"b becomes "a""b".
QByteArray quoted(const QString& identifier) {
    QByteArray utf8 = identifier.toUtf8();
    utf8.replace('"', "\"\"");
    return '"' + utf8 + '"';
}

// With extended result codes on, the low byte holds the primary code and the higher bits the
// detail. SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR, which falls to the
// default. SQLITE_CANTOPEN counts as ReadOnly here; callers that were only reading turn that into
// IoError themselves.
StoreError::Code codeForEngineResult(int rc) {
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreError::Code::Locked;
    case SQLITE_FULL:
        return StoreError::Code::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return StoreError::Code::ReadOnly;
    case SQLITE_NOTADB:
        return StoreError::Code::NotADatabase;
    case SQLITE_CORRUPT:
        return StoreError::Code::Damaged;
    case SQLITE_CONSTRAINT:
        return StoreError::Code::InvalidChange;
    default:
        return StoreError::Code::IoError;
    }
}

// What a full disk may really be: the limit on file sizes set for this process (ulimit -f),
// which the engine reports as a full disk. Empty when there is no such limit.
QString fileSizeLimitText() {
    // The soft limit is the one the kernel enforces. When it cannot be asked for, the result is
    // empty, just as when no limit is set, and callers keep the text they already had.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    return QStringLiteral(
               "the disk is full, or the file reached the size limit of %1 bytes set for this program")
        .arg(static_cast<qulonglong>(limit.rlim_cur));
}

// A failed file system call, named by what it was doing.
[[noreturn]] void failSystemCall(const QString& path, int error, const char* what) {
    // Starts from IoError with the system's own text; the switch only replaces what a more precise
    // code or text is known for. The error number comes in as an argument, so later calls that
    // change errno do not matter.
    StoreError::Code code = StoreError::Code::IoError;
    QString detail = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        code = StoreError::Code::DiskFull;
        break;
    case EFBIG:
        code = StoreError::Code::DiskFull;
        // EFBIG means the write went past a file size limit, so the text names that limit when the
        // process has one.
        if (const QString limit = fileSizeLimitText(); !limit.isEmpty()) detail = limit;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        code = StoreError::Code::ReadOnly;
        break;
    default:
        break;
    }
    throw StoreError(code, path, QStringLiteral("%1: %2").arg(QLatin1String(what), detail));
}

// Flushes a file (or a folder's entries) to disk; returns the error, 0 on success.
int syncToDisk(const QByteArray& file, int flags) {
    // The caller's flags choose the target: O_RDONLY for a file, with O_DIRECTORY added for a
    // folder. Syncing a folder makes a rename inside it durable.
    const int fd = ::open(file.constData(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    // The error is taken before the close, which may overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The connection's message describes its most recent call, so this must run before the connection
// is closed or used again. Without a connection the general text for the code is used.
QString engineText(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// A connection that closes itself; used while a file is being checked.
struct Connection {
    // Owned by this struct until release() hands it on; null means closed or given away.
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }
    void close() {
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }
    // Passes the handle to a store and leaves null behind, so the destructor does not close a
    // connection that the store now owns.
    sqlite3* release() { return std::exchange(db, nullptr); }
};

// Opens without creating; raises IoError when the engine cannot even start.
void openConnection(Connection& c, const QString& path, int flags) {
    // Whether a missing file is created depends on the flags passed in. SQLITE_OPEN_NOMUTEX turns
    // off the engine's own locking of the connection, so two threads must not use one connection
    // at the same time.
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &c.db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which carries the message and must be
        // closed. The text is therefore read first and the handle closed after it.
        const QString text = engineText(c.db, rc);
        c.close();
        // SQLITE_CANTOPEN would come out as ReadOnly, which says too much when a file is merely
        // opened. It is reported as IoError with the engine code attached, and backUp and createAt
        // look at that code to turn it back into ReadOnly when they were creating a file.
        throw StoreError(codeForEngineResult(rc) == StoreError::Code::ReadOnly ? StoreError::Code::IoError
                                                                               : codeForEngineResult(rc),
                         path, text, rc);
    }
    // checkFile depends on this to see SQLITE_READONLY_ROLLBACK, and fail() to see
    // SQLITE_IOERR_WRITE. With primary codes only, neither could be told from its general kind.
    sqlite3_extended_result_codes(c.db, 1);
    sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
    // Documents come from anywhere: their schema may not run functions with side effects,
    // the schema tables cannot be written directly, a double-quoted name that matches no
    // column is an error (not a text literal), and no trigger or view of the file ever runs.
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

// Runs a statement that yields one integer; returns the engine's result code.
int queryInteger(sqlite3* db, const char* sql, std::int64_t& value) {
    // The value is written only when a row arrives. A statement without rows returns SQLITE_DONE,
    // which is not SQLITE_OK, so callers treat it as a failure rather than use an unset number.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            value = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

// The integrity check; empty when the file is sound, else the engine's first complaint.
QString quickCheck(sqlite3* db, int& rc) {
    // The argument 1 stops the check at the first problem. An empty result means a sound file only
    // when rc is SQLITE_OK, so callers must look at rc first.
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    QString complaint;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            // The engine answers a sound file with the single row "ok". The text belongs to the
            // statement and must be copied before the statement is finalized.
            if (!text || std::strcmp(text, "ok") != 0)
                complaint = QString::fromUtf8(text ? text : "no answer").simplified();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return complaint;
}

// What checkFile reads from the database header. The application number is a signed 32-bit value
// in the engine, so it is cast to unsigned before it is compared.
struct FileInfo {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
};

// The store format of this version: rows carry check values.
constexpr std::int64_t kStoreFormat = 2;

// Used while a file is only being read, where SQLITE_CANTOPEN must not appear as "read-only"; such
// codes become IoError.
[[noreturn]] void failCheck(const Connection& c, const QString& path, int rc) {
    const StoreError::Code code = codeForEngineResult(rc);
    throw StoreError(code == StoreError::Code::ReadOnly ? StoreError::Code::IoError : code, path,
                     engineText(c.db, rc), rc);
}

// Refuses what is no document file before the engine sees it: nothing there, a folder, a
// pipe or device (which would block or never end), an empty file.
void checkRegularFile(const QString& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted and a link to nothing
    // is NotFound. ENOTDIR means that a part of the path before the last name is no folder, which
    // also counts as not found.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw StoreError(StoreError::Code::NotFound, path);
        failSystemCall(path, errno, "reading the file");
    }
    if (S_ISDIR(info.st_mode))
        throw StoreError(StoreError::Code::IoError, path,
                         QStringLiteral("it is a folder, not a document file"));
    if (!S_ISREG(info.st_mode))
        throw StoreError(StoreError::Code::IoError, path,
                         QStringLiteral("it is not a regular file (a pipe, device or socket)"));
    // The engine takes an empty file for an empty database; it is no document.
    if (info.st_size == 0)
        throw StoreError(StoreError::Code::NotADatabase, path, QStringLiteral("it is empty"));
}

// Raises ReadOnly when the file or its folder (which holds the journal of every save and the
// lock file) cannot be written by this user.
void checkWritable(const QString& path) {
    // Through failSystemCall, missing permission and a read-only file system both come out as
    // ReadOnly, while a file that has vanished meanwhile stays an IoError.
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        failSystemCall(path, errno, "opening the file for writing");
    const QString folder = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw StoreError(StoreError::Code::ReadOnly, path,
                         QStringLiteral("its folder \u201C%1\u201D cannot be written").arg(folder));
}

// The hidden files that an interrupted save of `path` under its name leaves beside it.
QRegularExpression stagingPattern(const QString& path) {
    // For a.db this matches .a.db.0123456789abcdef.saving and the same name with -journal. The
    // file name is escaped, so its dot matches only a dot. The shape must stay in step with the
    // name createReplacing makes: 16 lower-case hex digits, padded with zeros.
    return QRegularExpression(QStringLiteral("^\\.%1\\.[0-9a-f]{16}\\.saving(-journal)?$")
                                  .arg(QRegularExpression::escape(QFileInfo(path).fileName())));
}

// Removes the files interrupted saves of `path` left; only called while holding its lock, so
// no other program is still writing one of them.
void removeStaleStagingFiles(const QString& path, const QString& keep = {}) {
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QRegularExpression pattern = stagingPattern(path);
    const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1Char('.');
    // The names start with a dot, so QDir::Hidden is needed to list them. The wildcard only
    // narrows the list; the stricter pattern below decides what is deleted, so .a.db.lock is
    // listed but kept.
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        if (!pattern.match(name).hasMatch()) continue;
        const QString file = folder.filePath(name);
        // The file given as `keep` is spared together with its journal.
        if (!keep.isEmpty() && (file == keep || file == keep + QStringLiteral("-journal"))) continue;
        QFile::remove(file);
    }
}

// Copies of a document and of its journal taken before the journal is rolled back, put back
// when the result fails the checks; removed once it passed them.
class RollbackCopy {
public:
    // Only remembers the path; nothing is copied until take(). The destructor removes copies still
    // held, so an error between take() and restore() leaves none behind.
    explicit RollbackCopy(const QString& path) : path_(path) {}
    RollbackCopy(const RollbackCopy&) = delete;
    RollbackCopy& operator=(const RollbackCopy&) = delete;
    ~RollbackCopy() { discard(); }

    bool isTaken() const noexcept { return !copy_.isEmpty(); }
    // Must run before any connection that may write opens the file, because that connection would
    // roll the journal back. The copies lie in the document's folder, so restore() can rename them
    // into place without crossing file systems.
    void take() {
        const QFileInfo target(path_);
        const QString base = target.absoluteDir().filePath(
            QStringLiteral(".%1.%2.rollback")
                .arg(target.fileName())
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        // Both copies are needed, since a file without its journal cannot be brought back to the
        // state found. If either fails, what was made is removed and the rollback does not take
        // place.
        if (!QFile::copy(path_, base) || !QFile::copy(journal(path_), journal(base))) {
            QFile::remove(base);
            QFile::remove(journal(base));
            throw StoreError(
                StoreError::Code::IoError, path_,
                QStringLiteral("an interrupted save left a journal beside it, and no copy of the "
                               "file could be made before rolling it back"));
        }
        // Set only once both copies exist, so isTaken() never reports a half-made pair.
        copy_ = base;
    }
    // Puts the file and its journal back as they were.
    bool restore() {
        // Each rename replaces its target in one step. If the first fails, the second is not
        // tried, so the old journal is not put beside a file it was not found with.
        if (copy_.isEmpty()) return false;
        const bool ok =
            ::rename(QFile::encodeName(copy_).constData(), QFile::encodeName(path_).constData()) == 0 &&
            ::rename(QFile::encodeName(journal(copy_)).constData(),
                     QFile::encodeName(journal(path_)).constData()) == 0;
        // Cleared on success and on failure alike, so the destructor deletes nothing after a
        // restore. Copies that could not be moved back stay on disk.
        copy_.clear();
        return ok;
    }
    // Can be called repeatedly: once the name is cleared, further calls do nothing.
    void discard() {
        if (copy_.isEmpty()) return;
        QFile::remove(copy_);
        QFile::remove(journal(copy_));
        copy_.clear();
    }

private:
    static QString journal(const QString& file) { return file + QStringLiteral("-journal"); }
    QString path_;
    QString copy_;
};

// A journal left by a crash must be rolled back before the file can be read; that needs a
// connection that may write. The rollback restores the last saved state and nothing more.
void rollBackLeftJournal(const QString& path) {
    Connection c;
    // Needs write access because the engine replays the journal into the document itself.
    openConnection(c, path, SQLITE_OPEN_READWRITE);
    std::int64_t ignored = 0;
    // The value does not matter. It is the first read through this connection that makes the
    // engine find the journal and roll it back, and a failure of that rollback arrives as this
    // query's result.
    const int rc = queryInteger(c.db, "PRAGMA schema_version", ignored);
    if (rc != SQLITE_OK) {
        const StoreError::Code code = codeForEngineResult(rc);
        throw StoreError(code == StoreError::Code::ReadOnly ? StoreError::Code::IoError : code, path,
                         engineText(c.db, rc), rc);
    }
}

// The first trigger or view of a file ("trigger t"); empty when it has none.
QString firstTriggerOrView(sqlite3* db, int& rc) {
    sqlite3_stmt* stmt = nullptr;
    // LIMIT 1 is enough, as a single trigger or view already refuses the file.
    rc = sqlite3_prepare_v2(db,
                            "SELECT type, name FROM sqlite_schema WHERE type IN ('trigger', 'view') LIMIT 1",
                            -1, &stmt, nullptr);
    QString found;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            found = QStringLiteral("%1 \u201C%2\u201D")
                        .arg(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
                             QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))));
        }
        // No row is the good case here: SQLITE_DONE becomes SQLITE_OK, with an empty result. Other
        // codes are left for the caller.
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return found;
}

// Both levels compare the file size with its pages and check the application number. Full adds the
// integrity check and the search for triggers and views, whose cost grows with the file.
enum class Check {
    Header, // what storedModelVersion needs
    Full,   // everything opening needs
};

// Reads the header on a read-only connection and checks the file: whole pages, the
// application, with a Full check also the integrity, no triggers or views. Never writes, but
// a journal left by an interrupted save is rolled back when `rollback` is given (after it has
// copied the file and the journal aside); without it that journal is refused.
FileInfo checkFile(const QString& path, Check check, RollbackCopy* rollback) {
    checkRegularFile(path);
    // Runs at most twice. Only attempt 0 may roll a journal back and go round again; if the engine
    // still asks for a rollback on attempt 1, the file is refused, so this cannot loop forever.
    for (int attempt = 0;; ++attempt) {
        Connection c;
        openConnection(c, path, SQLITE_OPEN_READONLY);
        FileInfo info;
        // The engine opens a file lazily, so this first query is where a file of another kind or a
        // leftover journal shows up.
        int rc = queryInteger(c.db, "PRAGMA application_id", info.applicationId);
        if (rc == SQLITE_READONLY_ROLLBACK && attempt == 0 && rollback) {
            // The read-only connection is closed first, so it holds nothing while the file is
            // copied and then rolled back by another connection. The order after that matters too:
            // copy, then roll back.
            c.close();
            rollback->take();
            rollBackLeftJournal(path);
            continue;
        }
        if (rc == SQLITE_READONLY_ROLLBACK)
            throw StoreError(
                StoreError::Code::ReadOnly, path,
                QStringLiteral("an interrupted save left a journal beside it that must be rolled "
                               "back before it can be read, which needs the file and its folder "
                               "to be writable"),
                rc);
        if ((rc & 0xff) == SQLITE_NOTADB) {
            // The smallest page of an SQLite database is 512 bytes, so a shorter file cannot hold
            // even one page and gets a message of its own.
            const qint64 size = QFileInfo(path).size();
            throw StoreError(StoreError::Code::NotADatabase, path,
                             size < 512 ? QStringLiteral("it is too short to be one (%1 bytes)").arg(size)
                                        : QStringLiteral("it is damaged, or a file of another kind"),
                             rc);
        }
        if (rc != SQLITE_OK) failCheck(c, path, rc);
        // A file shorter (or longer) than its pages: cut off, or grown by something else.
        std::int64_t pageSize = 0, pageCount = 0;
        if ((rc = queryInteger(c.db, "PRAGMA page_size", pageSize)) != SQLITE_OK ||
            (rc = queryInteger(c.db, "PRAGMA page_count", pageCount)) != SQLITE_OK)
            failCheck(c, path, rc);
        // With pages of 4096 bytes and a count of 3 the file must hold 12288 bytes. At 12000 bytes
        // it is reported as 288 bytes short; at 12300, as holding 12 bytes too many.
        const qint64 size = QFileInfo(path).size();
        if (size != pageSize * pageCount)
            throw StoreError(StoreError::Code::Damaged, path,
                             size < pageSize * pageCount
                                 ? QStringLiteral("it is too short: %1 bytes of its last page are missing")
                                       .arg(pageSize * pageCount - size)
                                 : QStringLiteral("it holds %1 bytes beyond its last page")
                                       .arg(size - pageSize * pageCount));
        if (check == Check::Full) {
            const QString complaint = quickCheck(c.db, rc);
            if (rc != SQLITE_OK) {
                // The header has already been accepted at this point, so even SQLITE_NOTADB now
                // means damage and not a file of another kind.
                if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
                    throw StoreError(StoreError::Code::Damaged, path, engineText(c.db, rc), rc);
                failCheck(c, path, rc);
            }
            if (!complaint.isEmpty()) throw StoreError(StoreError::Code::Damaged, path, complaint);
        }
        // Another application's database (checked once the file is known to be sound, so a
        // damaged header is reported as damage).
        if (static_cast<std::uint32_t>(info.applicationId) != PersistentStore::kApplicationId)
            throw StoreError(StoreError::Code::WrongApplication, path);
        if (check == Check::Full) {
            // Connections already refuse to run triggers and views; a file holding one is still
            // turned away, so no store ever works on it.
            const QString found = firstTriggerOrView(c.db, rc);
            if (rc != SQLITE_OK) failCheck(c, path, rc);
            if (!found.isEmpty())
                throw StoreError(StoreError::Code::Damaged, path,
                                 QStringLiteral("it holds the %1, which documents never have").arg(found));
        }
        // Read after the application check, because the number means nothing in another
        // application's database.
        rc = queryInteger(c.db, "PRAGMA user_version", info.version);
        if (rc != SQLITE_OK) failCheck(c, path, rc);
        // A new SQLite database has version 0 until one is set, so 0 and negative numbers cannot
        // come from a finished createSchema with a positive model version.
        if (info.version <= 0)
            throw StoreError(StoreError::Code::Damaged, path,
                             QStringLiteral("its version number %1 is none this application ever wrote")
                                 .arg(info.version));
        return info;
    }
}

// A 64-bit check value over a row's stored values. Every step is a bijection of the running
// value for a given input, so any single changed value always changes the result.
class RowCheck {
public:
    // The seed is the file's own checkSeed, so equal rows in two documents normally have different
    // check values.
    explicit RowCheck(std::uint64_t seed) noexcept : h_(seed) {}
    // Xor with a value, multiplication by an odd number modulo 2^64 and xor with the shifted self
    // can each be undone, which is what the promise above rests on. The running value carries over
    // from step to step, so the order of the calls matters. Changing a step would make every check
    // value already stored mismatch.
    void add(std::uint64_t v) noexcept {
        h_ ^= v;
        h_ *= 0xFF51AFD7ED558CCDULL;
        h_ ^= h_ >> 29;
    }
    void addBytes(const void* data, std::size_t size) noexcept {
        // The length goes in first, so data that differ only in trailing zero bytes give different
        // inputs. For 11 bytes the steps are: 11, one word of 8 bytes, then a word with the last 3
        // bytes and zeros.
        add(size);
        const auto* p = static_cast<const unsigned char*>(data);
        for (; size >= 8; size -= 8, p += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, 8);
            add(w);
        }
        std::uint64_t w = 0;
        // The guard keeps memcpy from being given a null pointer when the data are empty. The
        // closing word is added even when no bytes remain, so each call adds at least two values.
        if (size > 0) std::memcpy(&w, p, size);
        add(w ^ (std::uint64_t{0xA5} << 56));
    }
    // Each kind of value starts with the engine's type code. NULL, the integer 0 and an empty text
    // therefore feed different sequences into the check.
    void addNull() noexcept { add(SQLITE_NULL); }
    void addInteger(std::int64_t v) noexcept {
        add(SQLITE_INTEGER);
        add(static_cast<std::uint64_t>(v));
    }
    void addDouble(double v) noexcept {
        // The engine keeps a whole REAL as an integer on disk: a negative zero reads back as
        // zero.
        if (v == 0) v = 0;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        add(SQLITE_FLOAT);
        add(bits);
    }
    void addText(const void* data, std::size_t size) noexcept {
        add(SQLITE_TEXT);
        addBytes(data, size);
    }
    void addBlob(const void* data, std::size_t size) noexcept {
        add(SQLITE_BLOB);
        addBytes(data, size);
    }
    // The engine's integers are signed, so the 64 bits are reinterpreted as signed for storing and
    // comparing; no bit is lost.
    std::int64_t value() const noexcept { return static_cast<std::int64_t>(h_); }

private:
    std::uint64_t h_;
};

// The day counts a stored day may hold: years 1 to 4000 and the two sentinels.
bool isStorableDay(std::int64_t days) {
    // The limits are computed once, on first use. The sentinels are compared separately, so they
    // are accepted wherever their numbers lie.
    static const std::int64_t first = Day::fromYmd(1, 1, 1)->dayCount();
    static const std::int64_t last = Day::fromYmd(4000, 12, 31)->dayCount();
    return (days >= first && days <= last) || days == Day::kNever || days == Day::kDistantPast;
}

// Writes the low word first and each word from its lowest byte up: out[0] is the lowest byte of
// rawLow() and out[8] that of rawHigh(). Shifts make the stored bytes the same on every machine.
void writeDecimal(const Decimal& d, unsigned char out[16]) {
    const std::uint64_t words[2] = {d.rawLow(), d.rawHigh()};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 8; ++b)
            out[w * 8 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
}

// The reverse of writeDecimal for one word. It starts at the highest byte: for the bytes 2, 1 and
// six zeros the value becomes 1, then 1 * 256 + 2 = 258.
std::uint64_t readWord(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b)
        v = (v << 8) | p[b];
    return v;
}

} // namespace

// ---- the lock of a document being edited ----

// A lock file beside the document, held while a store has it open for writing. One per file
// and process: stores of this process that replace a file they have open share its lock.
class SqliteStore::DocumentLock {
public:
    // Takes the lock of `path`, or shares this process's when `shareOwn`; raises Locked
    // (naming the holder) or ReadOnly (the folder cannot hold a lock file).
    static std::shared_ptr<DocumentLock> acquire(const QString& path, bool shareOwn) {
        // Link, relative path and real path lead to one key, so opening a document under a second
        // name meets the same lock.
        const QString key = lockedPath(path);
        // The map is shared by the whole process, and the mutex covers the search and the new
        // entry together. Otherwise two threads could both find no entry and both try to make the
        // lock.
        static std::mutex mutex;
        // Weak pointers, so that the map does not keep a lock alive: the lock ends when the last
        // store sharing it lets go.
        static std::map<QString, std::weak_ptr<DocumentLock>> held;
        const std::lock_guard<std::mutex> guard(mutex);
        // Entries of locks that have ended are dropped first, so an entry found below stands for a
        // document this process still has open.
        for (auto it = held.begin(); it != held.end();)
            it = it->second.expired() ? held.erase(it) : std::next(it);
        if (const auto it = held.find(key); it != held.end()) {
            // Both stores then own the one lock, and closing either leaves the document locked for
            // the other.
            if (shareOwn) return it->second.lock();
            // Reported as Locked with this process as the holder, because the document is already
            // open here.
            throw StoreError(path, ownHolder());
        }
        auto lock = std::shared_ptr<DocumentLock>(new DocumentLock(lockFilePath(key)));
        lock->file_.setStaleLockTime(0); // a document stays open for hours: only a dead holder is stale
        // Does not wait: a held lock fails at once, so the user can be told who has the document.
        if (!lock->file_.tryLock(0)) {
            switch (lock->file_.error()) {
            case QLockFile::LockFailedError: {
                StoreError::LockHolder holder;
                lock->file_.getLockInfo(&holder.processId, &holder.hostName, &holder.application);
                // The lock file's details name process, host and application but no user, so the
                // user is taken from the owner of the lock file. If the file has vanished
                // meanwhile, the name stays unset.
                struct stat info {};
                if (::stat(QFile::encodeName(lockFilePath(key)).constData(), &info) == 0)
                    holder.userName = userName(info.st_uid);
                throw StoreError(path, holder);
            }
            case QLockFile::PermissionError:
                throw StoreError(
                    StoreError::Code::ReadOnly, path,
                    QStringLiteral("its folder cannot be written, so it cannot be locked for editing"));
            default:
                throw StoreError(
                    StoreError::Code::IoError, path,
                    QStringLiteral("its lock file \u201C%1\u201D cannot be made").arg(lockFilePath(key)));
            }
        }
        // Entered only after the lock was obtained. When an error is raised above, the new object
        // is destroyed and the map has no trace of it.
        held[key] = lock;
        return lock;
    }

    // For /d/a.db this is /d/.a.db.lock, a hidden name in the same folder. Programs exclude each
    // other only while they build this name alike.
    static QString lockFilePath(const QString& path) {
        const QFileInfo file(path);
        return file.absoluteDir().filePath(QStringLiteral(".%1.lock").arg(file.fileName()));
    }

private:
    // The file itself, whatever name it is opened by (a symbolic link, a relative path): its
    // lock must be the same for every program.
    static QString lockedPath(const QString& path) {
        // canonicalFilePath() is empty for a file that does not exist yet, as when a document is
        // created. Then the folder is resolved and the name appended: with /l linking to /d, the
        // new /l/a.db is locked as /d/a.db.
        const QFileInfo file(path);
        if (const QString real = file.canonicalFilePath(); !real.isEmpty()) return real;
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
    }

    explicit DocumentLock(const QString& file) : file_(file) {}

    static QString userName(uid_t uid) {
        // getpwuid returns storage shared by the process, so the name is copied at once; the calls
        // made here happen under the mutex in acquire. A user without an entry is shown by number.
        const passwd* entry = ::getpwuid(uid);
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
    }
    static StoreError::LockHolder ownHolder() {
        StoreError::LockHolder holder;
        holder.processId = QCoreApplication::applicationPid();
        holder.hostName = QSysInfo::machineHostName();
        holder.application = QCoreApplication::applicationName();
        holder.userName = userName(::getuid());
        return holder;
    }

    // QLockFile releases the lock and removes its file when destroyed, so the lock lasts exactly
    // as long as this object.
    QLockFile file_;
};

// ---- plans ----

struct SqliteStore::Statement {
    // Finalized with its owner. A null statement is allowed there, so one whose preparation failed
    // can be destroyed like the others.
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

// One SQL table, shared by a root entity and all its descendants; the "_entity" column tells their
// rows apart.
struct SqliteStore::Table {
    const EntityDescription* root = nullptr;
    QByteArray name; // quoted
    // Fixes the order of columns in CREATE TABLE and in every SELECT. Entry i is result column i +
    // 2, after "_id" and "_entity".
    std::vector<QString> columns;
    QHash<QString, int> columnIndex;
    // Borrowed pointers; the plans are owned by plans_ and point back to this table.
    std::vector<const EntityPlan*> plans; // concrete entities stored here
    std::unique_ptr<Statement> remove;
};

// All that is needed to read and write rows of one concrete entity, worked out once so that no
// names are looked up while rows are read. Statements are prepared on first use and can be dropped
// and prepared again from the SQL kept here.
struct SqliteStore::EntityPlan {
    struct Attribute {
        const AttributeDescription* attribute;
        int column; // result column in the table's SELECT
    };
    struct Relationship {
        const RelationshipDescription* relationship;
        int column;
    };
    const EntityDescription* entity = nullptr;
    Table* table = nullptr;
    QByteArray name;                         // UTF-8 entity name as stored in "_entity"
    // The order is also that of the SQL parameters and of the check value.
    std::vector<Attribute> attributes;       // sorted by name (loaded maps are filled in order)
    std::vector<Relationship> relationships; // to-one only, sorted by name
    int checkParameter = 0;                  // the parameter of "_check" in insertSql and updateSql
    QByteArray insertSql;
    QByteArray updateSql;
    std::unique_ptr<Statement> insert;
    std::unique_ptr<Statement> update;
};

// Takes over the connection, which the destructor closes.
SqliteStore::SqliteStore(const QString& path, const ManagedObjectModel& model, sqlite3* db)
    : PersistentStore(model), path_(path), db_(db) {
    buildPlans();
}

// The statements go before the connection, since the engine keeps a connection with live
// statements open in the background. A staging path still set means the new file never took the
// target's name, so it is removed; the file it was to replace has not been touched.
SqliteStore::~SqliteStore() {
    finalizeStatements();
    if (db_) sqlite3_close_v2(db_);
    if (!stagingPath_.isEmpty()) discardStagingFile();
}

// Drops the prepared statements but keeps their SQL, so statement() can prepare them again on
// another connection, as happens after moveIntoPlace.
void SqliteStore::finalizeStatements() {
    setLastId_.reset();
    for (auto& t : tables_)
        t->remove.reset();
    for (auto& p : plans_) {
        // Abstract entities have no plan, so their slots are null.
        if (!p) continue;
        p->insert.reset();
        p->update.reset();
    }
}

void SqliteStore::buildPlans() {
    // Names starting with an underscore are kept for "_id", "_entity", "_check" and "_store", and
    // a NUL would end the SQL text early. A name that fails is a mistake in the model and not in a
    // file, hence logic_error and not StoreError.
    const auto checkName = [](const QString& name) {
        if (name.isEmpty() || name.startsWith(QLatin1Char('_')) || name.contains(QChar(0)))
            throw std::logic_error(("SQLite store: unusable name " + name).toStdString());
    };
    // Indexed by the entity's index(), which lets writeChanges go from an entity to its plan
    // without a search.
    plans_.resize(model().entities().size());
    for (const EntityDescription* root : model().rootEntities()) {
        auto table = std::make_unique<Table>();
        table->root = root;
        checkName(root->name());
        table->name = quoted(root->name());
        // The columns of the whole hierarchy are collected before any plan is made, because the
        // plans below look up positions in the finished list.
        for (const EntityDescription* e : root->selfAndDescendants()) {
            checkName(e->name());
            const auto addColumn = [&](const QString& key) {
                checkName(key);
                // Entities of one hierarchy that declare the same name share one column; a row
                // only uses the columns of its own entity.
                if (!table->columnIndex.contains(key)) {
                    table->columnIndex.insert(key, static_cast<int>(table->columns.size()));
                    table->columns.push_back(key);
                }
            };
            for (const AttributeDescription* a : e->ownAttributes())
                if (!a->isTransient()) addColumn(a->name());
            for (const RelationshipDescription* r : e->ownRelationships())
                if (!r->isToMany() && !r->isTransient()) addColumn(r->name());
        }
        for (const EntityDescription* e : root->selfAndDescendants()) {
            if (e->isAbstract()) continue;
            auto plan = std::make_unique<EntityPlan>();
            plan->entity = e;
            plan->table = table.get();
            plan->name = e->name().toUtf8();
            // Uses all attributes the entity has, not only its own, and finds the inherited ones
            // in the same table. The 2 skips "_id" and "_entity", so the table's first column is
            // result column 2.
            for (const AttributeDescription* a : e->attributes())
                if (!a->isTransient())
                    plan->attributes.push_back({a, 2 + table->columnIndex.value(a->name())});
            // To-many relationships have no column, so nothing of them is stored in the row.
            for (const RelationshipDescription* r : e->relationships())
                if (!r->isToMany() && !r->isTransient())
                    plan->relationships.push_back({r, 2 + table->columnIndex.value(r->name())});
            // This order decides the parameter numbers and the order in which readRow and
            // bindRecord feed the check value. Another order would make the rows of existing
            // documents look changed.
            std::sort(plan->attributes.begin(), plan->attributes.end(),
                      [](const auto& x, const auto& y) { return x.attribute->name() < y.attribute->name(); });
            std::sort(
                plan->relationships.begin(), plan->relationships.end(),
                [](const auto& x, const auto& y) { return x.relationship->name() < y.relationship->name(); });
            // Parameters: ?1 identifier, ?2 entity, then the columns in plan order.
            QByteArray columns = "\"_id\", \"_entity\"";
            QByteArray values = "?1, ?2";
            QByteArray assignments = "\"_entity\" = ?2";
            // With attributes a and b and a relationship r, the parameters are ?3, ?4 and ?5, and
            // the check value is ?6. Both statements use the same numbers, so bindRecord serves
            // inserts and updates alike.
            int parameter = 3;
            const auto addParameter = [&](const QString& key) {
                const QByteArray col = quoted(key);
                const QByteArray p = '?' + QByteArray::number(parameter++);
                columns += ", " + col;
                values += ", " + p;
                assignments += ", " + col + " = " + p;
            };
            for (const auto& a : plan->attributes)
                addParameter(a.attribute->name());
            for (const auto& r : plan->relationships)
                addParameter(r.relationship->name());
            plan->checkParameter = parameter;
            columns += ", \"_check\"";
            values += ", ?" + QByteArray::number(parameter);
            assignments += ", \"_check\" = ?" + QByteArray::number(parameter);
            plan->insertSql = "INSERT INTO " + table->name + " (" + columns + ") VALUES (" + values + ")";
            // The entity is part of the condition, so updating a record under an entity it is not
            // stored as changes no row, which writeChanges notices.
            plan->updateSql =
                "UPDATE " + table->name + " SET " + assignments + " WHERE \"_id\" = ?1 AND \"_entity\" = ?2";
            table->plans.push_back(plan.get());
            // Moving the unique_ptr does not move the plan itself, so the raw pointer just given
            // to the table stays valid.
            plans_[static_cast<std::size_t>(e->index())] = std::move(plan);
        }
        tables_.push_back(std::move(table));
    }
}

// ---- opening and creating ----

int SqliteStore::storedModelVersion(const QString& path) {
    // No rollback copy is passed, so this never changes the file: a document with a journal
    // waiting to be rolled back is refused instead.
    return static_cast<int>(checkFile(path, Check::Header, nullptr).version);
}

// Copies the source page by page into a hidden file, syncs it and then renames it, so the
// destination name appears only with a complete copy. The copy is not checked for integrity here.
// `timeoutMs` limits the waiting for a writer of the source, not the time the copying takes.
void SqliteStore::backUp(const QString& source, const QString& destination, int timeoutMs) {
    checkRegularFile(source);
    const QFileInfo target(destination);
    // exists() follows links and is false for a link to nothing, so isSymLink() is asked as well.
    if (target.exists() || target.isSymLink()) throw StoreError(StoreError::Code::AlreadyExists, destination);
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw StoreError(StoreError::Code::NotFound, destination,
                         QStringLiteral("its folder does not exist"));
    // A short hidden name beside the destination: the rename never crosses file systems, and
    // a long destination name cannot make it too long.
    QString staging;
    do {
        staging =
            folder.filePath(QStringLiteral(".backup-%1.partial")
                                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    } while (QFileInfo::exists(staging));
    const QByteArray stagingName = QFile::encodeName(staging);
    // Removes the partial copy and the journal the engine may have left beside it. The connection
    // to it is closed before this is called.
    const auto discard = [&] {
        QFile::remove(staging);
        QFile::remove(staging + QStringLiteral("-journal"));
    };

    Connection from;
    openConnection(from, source, SQLITE_OPEN_READONLY);
    Connection to;
    try {
        openConnection(to, staging, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } catch (const StoreError& e) {
        discard();
        // Creating the staging file failed, which points to the destination's folder.
        // openConnection reported this as IoError, so the engine code is used to name it ReadOnly
        // again. The error is raised for the destination, as the user does not know the staging
        // name.
        if ((e.engineCode() & 0xff) == SQLITE_CANTOPEN)
            throw StoreError(StoreError::Code::ReadOnly, destination, e.detail(), e.engineCode());
        throw StoreError(e.code(), destination, e.detail(), e.engineCode());
    }
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) {
        // The engine records a failed start in the destination connection. Text and code must be
        // read before that connection is closed.
        const QString text = engineText(to.db, sqlite3_errcode(to.db));
        const int rc = sqlite3_errcode(to.db);
        to.close();
        discard();
        throw StoreError(codeForEngineResult(rc), destination, text, rc);
    }
    // All pages in one step: the source is read under one shared lock, so the copy is one
    // committed state. A writer that holds the file (mid-commit) makes the step busy: wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE) break;
        const int primary = rc & 0xff;
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
            std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        break;
    }
    // Ends the copy and releases its hold on both databases, and must come before the connections
    // are closed. The outcome is already known from rc.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const QString text = engineText(from.db, rc);
        to.close();
        discard();
        const StoreError::Code code = codeForEngineResult(rc);
        throw StoreError(code == StoreError::Code::ReadOnly ? StoreError::Code::IoError : code, destination,
                         QStringLiteral("copying \u201C%1\u201D: %2").arg(source, text), rc);
    }
    // Closed before the file is synced and renamed, so that the engine is done with it under its
    // staging name.
    to.close();
    from.close();
    const QByteArray to8 = QFile::encodeName(destination);
    // The error number is passed by value before discard() runs, so the removals cannot replace
    // it.
    const auto failed = [&](int error, const char* what) {
        discard();
        failSystemCall(destination, error, what);
    };
    // Gives the copy the source's read, write and execute bits, so a private document does not get
    // a more open backup. This is best effort: a failure does not spoil the backup.
    struct stat info {};
    if (::stat(QFile::encodeName(source).constData(), &info) == 0)
        (void)::chmod(stagingName.constData(), info.st_mode & 0777);
    // Content first, name second: if the rename reached the disk before the data, a power cut
    // could leave an incomplete file under the final name.
    if (const int error = syncToDisk(stagingName, O_RDONLY)) failed(error, "writing the backup to disk");
    // Looked at again because the copying may have taken long, and rename would silently replace a
    // file that has appeared meanwhile.
    if (QFileInfo::exists(destination)) {
        discard();
        throw StoreError(StoreError::Code::AlreadyExists, destination);
    }
    if (::rename(stagingName.constData(), to8.constData()) != 0)
        failed(errno, "moving the backup into place");
    (void)syncToDisk(QFile::encodeName(folder.absolutePath()), O_RDONLY | O_DIRECTORY);
}

std::unique_ptr<SqliteStore> SqliteStore::open(const QString& path, const ManagedObjectModel& model,
                                               OpenMode mode) {
    // A viewer takes no lock, removes no files and rolls nothing back, so it can open a document
    // that another program is editing.
    const bool readOnly = mode == OpenMode::ReadOnly;
    std::shared_ptr<DocumentLock> lock;
    checkRegularFile(path);
    if (!readOnly) {
        // Asked before the lock is taken, so that a folder or file without write permission is
        // reported as such.
        checkWritable(path);
        // Not shared: a second open for writing in this process is refused as Locked, like one
        // from another program.
        lock = DocumentLock::acquire(path, false);
        // Needs the lock just taken, which is what shows that the files found are leftovers.
        removeStaleStagingFiles(path);
    }
    // Declared outside the try block, so the handler can still put the file back after the
    // connection and the store made inside it are gone.
    RollbackCopy rollback(path);
    // A file whose journal was rolled back is checked row by row before it counts as opened;
    // when it fails, the journal did not belong to it: both go back as they were.
    const auto refuseRollback = [&](const QString& why) {
        const bool restored = rollback.restore();
        throw StoreError(
            StoreError::Code::Damaged, path,
            QStringLiteral("the journal beside it does not fit it (%1); %2")
                .arg(why,
                     restored
                         ? QStringLiteral("the file and the journal were left as they were; move "
                                          "the journal \u201C%1-journal\u201D away to open the file")
                               .arg(path)
                         : QStringLiteral("the copy made before rolling it back could not be put back")));
    };
    try {
        // Without a RollbackCopy, a leftover journal is refused instead of rolled back.
        const FileInfo info = checkFile(path, Check::Full, readOnly ? nullptr : &rollback);
        // The versions must be equal to go on. With a model of version 5, a file of version 6 is
        // NewerVersion and one of version 4 is NeedsMigration; neither is converted here.
        if (info.version > model.version())
            throw StoreError(StoreError::Code::NewerVersion, path,
                             QStringLiteral("model version %1, this application reads %2")
                                 .arg(info.version)
                                 .arg(model.version()));
        if (info.version < model.version())
            throw StoreError(
                StoreError::Code::NeedsMigration, path,
                QStringLiteral("model version %1, current %2").arg(info.version).arg(model.version()));

        // checkFile closed its own connections, so the store gets a new one with the access it
        // needs.
        Connection c;
        openConnection(c, path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
        // When a file cannot be written, the engine may quietly open it read-only. Asking here
        // brings that up now and not at the first save.
        if (!readOnly && sqlite3_db_readonly(c.db, "main") == 1)
            throw StoreError(StoreError::Code::ReadOnly, path);
        std::unique_ptr<SqliteStore> store(new SqliteStore(path, model, c.release()));
        store->readOnly_ = readOnly;
        // From here on the lock lives as long as the store.
        store->lock_ = std::move(lock);
        if (!readOnly) {
            // In DELETE mode the journal disappears with each commit, so a document at rest is one
            // file. FULL makes the engine sync at the points where a power cut could otherwise
            // damage it. Viewers skip both, as they never write.
            store->exec("PRAGMA journal_mode = DELETE");
            store->exec("PRAGMA synchronous = FULL");
        }
        // The order matters: loadStoreInfo needs the "_store" columns this confirms, and readRows
        // below needs both the columns and the check seed.
        store->checkTables();
        store->loadStoreInfo();
        // The row callback does nothing, since readRows compares each check value on the way. Rows
        // mixed from different states by a journal that does not fit are caught here.
        if (rollback.isTaken()) {
            store->readRows(
                {}, [](const EntityPlan&, std::int64_t, std::vector<Value>&, std::vector<ObjectId>&) {});
            // The result has passed, so the copies go. Errors after this point are raised as they
            // are, with no restore.
            rollback.discard();
        }
        if (!readOnly) store->removeStaleJournal();
        // Comes last, so the state noted is that of the file as checked and tidied.
        store->noteFileState();
        return store;
    } catch (const StoreError& e) {
        // A lock held by another program says nothing about the journal, so that error passes
        // through unchanged. Others, once a rollback took place, restore the files and are
        // reported as a journal that does not fit.
        if (rollback.isTaken() && e.code() != StoreError::Code::Locked) refuseRollback(e.detail());
        throw;
    }
}

void SqliteStore::removeStaleJournal() {
    // A kill before a save had changed the file leaves a journal that the engine ignores (a
    // journal that had begun changing the file was rolled back when it was first read). The
    // engine deletes a journal only at the end of a write transaction that wrote a page (a
    // write of an unchanged value is skipped): write one whose net change is nothing, so the
    // document is a single file again. Another writer's journal (it holds
    // the write lock) is left alone.
    if (!QFileInfo::exists(path_ + QStringLiteral("-journal"))) return;
    // Tidying is best effort: when the write lock cannot be had, the journal stays and the
    // document opens all the same.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const int rc = sqlite3_exec(db_,
                                "INSERT INTO \"_store\" VALUES ('journalCleanup', 0);"
                                "DELETE FROM \"_store\" WHERE \"key\" = 'journalCleanup';"
                                "COMMIT;",
                                nullptr, nullptr, nullptr);
    // A failure partway leaves the transaction open, which would hold the write lock and block the
    // next BEGIN. Autocommit being off is how the engine shows an open transaction.
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Makes a new document directly under its name and never replaces one; createReplacing does that.
std::unique_ptr<SqliteStore> SqliteStore::create(const QString& path, const ManagedObjectModel& model) {
    if (QFileInfo::exists(path)) throw StoreError(StoreError::Code::AlreadyExists, path);
    if (!QFileInfo(path).absoluteDir().exists())
        throw StoreError(StoreError::Code::NotFound, path, QStringLiteral("its folder does not exist"));
    // Taken before the file is made, so no other program can open the half-made document for
    // writing under this lock.
    std::shared_ptr<DocumentLock> lock = DocumentLock::acquire(path, false);
    std::unique_ptr<SqliteStore> store = createAt(path, path, model);
    // Moved in only when the store is complete. On an error above, the local pointer lets go of
    // the lock.
    store->lock_ = std::move(lock);
    return store;
}

// A new store in `file`, known to its user as `path` (which its errors name); `file` is
// removed again when it cannot be made.
std::unique_ptr<SqliteStore> SqliteStore::createAt(const QString& path, const QString& file,
                                                   const ManagedObjectModel& model) {
    Connection c;
    try {
        // Opens `file`, while the errors below name `path`, since the user may never have seen the
        // staging name.
        openConnection(c, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } catch (const StoreError& e) {
        // The engine cannot create the file: the folder is not writable.
        if ((e.engineCode() & 0xff) == SQLITE_CANTOPEN)
            throw StoreError(StoreError::Code::ReadOnly, path, e.detail(), e.engineCode());
        throw StoreError(e.code(), path, e.detail(), e.engineCode());
    }
    std::unique_ptr<SqliteStore> store;
    try {
        // The store owns the connection from here on, so the handler below only needs to reset the
        // store.
        store.reset(new SqliteStore(path, model, c.release()));
        store->exec("PRAGMA journal_mode = DELETE");
        store->exec("PRAGMA synchronous = FULL");
        store->createSchema();
        // Runs the same checks on the new tables that opening a file would, and loadStoreInfo then
        // reads back the seed just written.
        store->checkTables();
        store->loadStoreInfo();
        store->noteFileState();
    } catch (...) {
        // Closes the connection before the file and its journal are removed.
        store.reset();
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-journal"));
        throw;
    }
    return store;
}

// Returns an empty store in a hidden file beside `path`. What `path` holds stays untouched until
// the first save() moves the new file over it, and dropping the store unsaved removes the hidden
// file.
std::unique_ptr<SqliteStore> SqliteStore::createReplacing(const QString& path,
                                                          const ManagedObjectModel& model) {
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw StoreError(StoreError::Code::NotFound, path, QStringLiteral("its folder does not exist"));
    // -1 means that there is nothing to replace and so no permissions to carry over.
    int permissions = -1;
    if (target.exists()) {
        if (target.isDir())
            throw StoreError(StoreError::Code::IoError, path,
                             QStringLiteral("it is a folder, not a document file"));
        // A rename would replace a pipe or device by a plain file, so only regular files may be
        // replaced.
        if (!target.isFile())
            throw StoreError(StoreError::Code::IoError, path,
                             QStringLiteral("it is not a regular file (a pipe, device or socket)"));
        const QByteArray name = QFile::encodeName(path);
        // rename needs write access to the folder only, so without this test a write-protected
        // document would be replaced without a word.
        if (::access(name.constData(), W_OK) != 0) failSystemCall(path, errno, "replacing the file");
        struct stat info {};
        if (::stat(name.constData(), &info) == 0) permissions = static_cast<int>(info.st_mode & 07777);
    }
    // Shared, because this process may well have the very document open that it is about to
    // replace.
    std::shared_ptr<DocumentLock> lock = DocumentLock::acquire(path, true);
    removeStaleStagingFiles(path);
    // A hidden name beside the target, so that the rename never crosses file systems.
    QString staging;
    do {
        staging =
            folder.filePath(QStringLiteral(".%1.%2.saving")
                                .arg(target.fileName())
                                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    } while (QFileInfo::exists(staging));
    std::unique_ptr<SqliteStore> store = createAt(path, staging, model);
    // From now on the destructor removes the staging file, and noteFileState and
    // checkFileUnchanged look at it instead of at `path`.
    store->stagingPath_ = staging;
    store->replacedPermissions_ = permissions;
    store->lock_ = std::move(lock);
    // createAt noted the state before the staging path was set, so it looked at `path`. Noted
    // again, the device and inode are those of the staging file; otherwise the first save would be
    // refused as Changed.
    store->noteFileState();
    return store;
}

// Runs at the end of the first save of a store made by createReplacing, after the commit. The
// order is permissions, sync, rename, reopen.
void SqliteStore::moveIntoPlace() {
    // The engine names a file's journal after the name it opened the file under: close the
    // connection before the rename and open the file again under its new name.
    finalizeStatements();
    sqlite3_close_v2(db_);
    // Stays null if a step below fails. checkUsable() then refuses further work, as there is no
    // connection left to work with.
    db_ = nullptr;
    const QByteArray from = QFile::encodeName(stagingPath_);
    const QByteArray to = QFile::encodeName(path_);
    // The error number is copied into the parameter, so removing the files does not disturb it.
    const auto failed = [&](int error, const char* what) {
        discardStagingFile();
        failSystemCall(path_, error, what);
    };
    // Done before the rename, so the document never appears under its name with other permissions
    // than the file it replaces.
    if (replacedPermissions_ >= 0 &&
        ::chmod(from.constData(), static_cast<mode_t>(replacedPermissions_)) != 0)
        failed(errno, "keeping the permissions of the file replaced");
    // The commit synced the records; the file must be complete on disk before it takes the
    // target's name.
    if (const int error = syncToDisk(from, O_RDONLY)) failed(error, "writing the file to disk");
    // Replaces the old document in one step: a program opening the path gets either the whole old
    // file or the whole new one.
    if (::rename(from.constData(), to.constData()) != 0) failed(errno, "moving the new file into place");
    // The file is the document now. Cleared at once, so that neither an error below nor the
    // destructor deletes it.
    stagingPath_.clear();
    // Makes the new name durable; some file systems cannot sync a folder, which loses nothing
    // but the rename's durability across a power cut.
    (void)syncToDisk(QFile::encodeName(QFileInfo(path_).absolutePath()), O_RDONLY | O_DIRECTORY);
    Connection c;
    openConnection(c, path_, SQLITE_OPEN_READWRITE);
    db_ = c.release();
    exec("PRAGMA journal_mode = DELETE");
    exec("PRAGMA synchronous = FULL");
    // The rename kept the inode, but the engine's data_version is only comparable within one
    // connection, so the number of the new connection must be noted.
    noteFileState();
}

void SqliteStore::discardStagingFile() {
    QFile::remove(stagingPath_);
    QFile::remove(stagingPath_ + QStringLiteral("-journal"));
    stagingPath_.clear();
}

// The connection is null only after moveIntoPlace stopped partway. Loading and saving both ask
// first, so they raise an error instead of passing null to the engine.
void SqliteStore::checkUsable() const {
    if (!db_)
        throw StoreError(
            StoreError::Code::IoError, path_,
            QStringLiteral("the new file could not be moved into place; the store is no longer usable"));
}

void SqliteStore::createSchema() {
    // Everything is done in one transaction, header numbers included, so a half-made schema is
    // never committed. The check seed is a random 64-bit number written as signed, because the
    // engine's integers are signed; loadStoreInfo casts it back.
    QByteArray sql = "BEGIN IMMEDIATE;\n"
                     "CREATE TABLE \"_store\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\");\n"
                     "INSERT INTO \"_store\" VALUES ('lastObjectId', 0);\n"
                     "INSERT INTO \"_store\" VALUES ('storeFormat', " +
                     QByteArray::number(kStoreFormat) +
                     ");\n"
                     "INSERT INTO \"_store\" VALUES ('checkSeed', " +
                     QByteArray::number(static_cast<qint64>(QRandomGenerator::system()->generate64())) +
                     ");\n";
    // For a root E with columns a and b this gives "E" with "_id", "_entity", "a", "b" and
    // "_check". The model's columns have no declared type, so the engine stores each value in the
    // type it was bound with, which readRow relies on when it looks at types.
    for (const auto& t : tables_) {
        sql += "CREATE TABLE " + t->name + " (\"_id\" INTEGER PRIMARY KEY, \"_entity\" TEXT NOT NULL";
        for (const QString& column : t->columns)
            sql += ", " + quoted(column);
        sql += ", \"_check\" INTEGER NOT NULL);\n";
    }
    // The engine keeps this number as a signed 32-bit integer, hence the cast; checkFile casts it
    // back to unsigned before comparing.
    sql += "PRAGMA application_id = " + QByteArray::number(static_cast<qint32>(kApplicationId)) + ";\n";
    sql += "PRAGMA user_version = " + QByteArray::number(model().version()) + ";\n";
    sql += "COMMIT;";
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &error);
    // Only the separately allocated copy of the message is freed; fail() asks the connection for
    // the text.
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc, QStringLiteral("creating the tables"));
    }
}

void SqliteStore::checkTables() {
    // Every table must have the columns of this model version: asked of the schema, as a
    // query naming a missing column would not always fail.
    sqlite3_stmt* stmt = nullptr;
    // The table-valued form takes the table name as a parameter, so one statement serves all
    // tables and no name has to be quoted.
    int rc = sqlite3_prepare_v2(db_, "SELECT name, type, pk FROM pragma_table_info(?1)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    // A raised error would skip the finalize at the end, so the statement is released here first.
    const auto damaged = [&](const QString& detail) {
        sqlite3_finalize(stmt);
        throw StoreError(StoreError::Code::Damaged, path_, detail);
    };
    // `wanted` is a copy from which each column found is struck out; what is left is missing.
    // Additional columns in the file are accepted.
    const auto check = [&](const QString& table, std::vector<QString> wanted) {
        const QByteArray name = table.toUtf8();
        sqlite3_reset(stmt);
        // The engine is told to copy the name, as the local buffer ends with this call.
        sqlite3_bind_text(stmt, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        bool any = false;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            any = true;
            const QString column =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            // Only a column that is the primary key and declared INTEGER is the row's own key in
            // SQLite. That makes identifiers unique integers within a table and lets rows be read
            // in their order without sorting.
            if (column == QLatin1String("_id") &&
                (sqlite3_column_int(stmt, 2) != 1 ||
                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))).toUpper() !=
                     QLatin1String("INTEGER")))
                damaged(QStringLiteral("the table %1 is not keyed by its \u201C_id\u201D column").arg(table));
            wanted.erase(std::remove(wanted.begin(), wanted.end(), column), wanted.end());
        }
        if (rc != SQLITE_DONE) {
            sqlite3_finalize(stmt);
            fail(rc);
        }
        // For a table that does not exist the query yields no rows and no error, so the absence
        // has to be noticed here.
        if (!any) damaged(QStringLiteral("it has no table %1").arg(table));
        if (!wanted.empty())
            damaged(QStringLiteral("the table %1 has no column \u201C%2\u201D").arg(table, wanted.front()));
    };
    check(QStringLiteral("_store"), {QStringLiteral("key"), QStringLiteral("value")});
    for (const auto& t : tables_) {
        std::vector<QString> wanted = {QStringLiteral("_id"), QStringLiteral("_entity"),
                                       QStringLiteral("_check")};
        wanted.insert(wanted.end(), t->columns.begin(), t->columns.end());
        check(t->root->name(), std::move(wanted));
    }
    sqlite3_finalize(stmt);
}

void SqliteStore::loadStoreInfo() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT \"key\", \"value\" FROM \"_store\"", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    std::map<QString, std::optional<std::int64_t>> info;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::optional<std::int64_t> value;
        // A value of another type is kept as an empty optional, so "present but unreadable" can be
        // told from "missing".
        if (sqlite3_column_type(stmt, 1) == SQLITE_INTEGER) value = sqlite3_column_int64(stmt, 1);
        info[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))] = value;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(rc);
    // The outer optional is empty when the key is missing, the inner one when its value is no
    // integer. A missing "storeFormat" means the older format, while an unreadable one means
    // damage.
    const auto entry = [&](const char* key) -> std::optional<std::optional<std::int64_t>> {
        const auto it = info.find(QString::fromLatin1(key));
        if (it == info.end()) return std::nullopt;
        return it->second;
    };
    const auto format = entry("storeFormat");
    if (!format)
        throw StoreError(StoreError::Code::NeedsMigration, path_,
                         QStringLiteral("it was written without check values (store format 1, current %1)")
                             .arg(kStoreFormat));
    // Tests the inner optional first, since reading an empty one is not allowed.
    if (!*format || **format < 1)
        throw StoreError(StoreError::Code::Damaged, path_, QStringLiteral("its store format is unreadable"));
    if (**format > kStoreFormat)
        throw StoreError(
            StoreError::Code::NewerVersion, path_,
            QStringLiteral("store format %1, this application reads %2").arg(**format).arg(kStoreFormat));
    if (**format < kStoreFormat)
        throw StoreError(StoreError::Code::NeedsMigration, path_,
                         QStringLiteral("store format %1, current %2").arg(**format).arg(kStoreFormat));
    const auto last = entry("lastObjectId");
    const auto seed = entry("checkSeed");
    // Zero is valid: it is what a new store holds before its first record.
    if (!last || !*last || **last < 0)
        throw StoreError(StoreError::Code::Damaged, path_,
                         QStringLiteral("its last record identifier is unreadable"));
    if (!seed || !*seed)
        throw StoreError(StoreError::Code::Damaged, path_, QStringLiteral("its check seed is unreadable"));
    // Only a starting point: readRows raises it when it meets a higher identifier.
    lastId_ = **last;
    // Must be set before any row is read or written, as every check value starts from it.
    checkSeed_ = static_cast<std::uint64_t>(**seed);
}

// Remembers which file this is (device and inode) and which content it had, for checkFileUnchanged
// to compare at the next save.
void SqliteStore::noteFileState() {
    struct stat info {};
    if (::stat(QFile::encodeName(stagingPath_.isEmpty() ? path_ : stagingPath_).constData(), &info) == 0) {
        fileDevice_ = static_cast<std::uint64_t>(info.st_dev);
        fileInode_ = static_cast<std::uint64_t>(info.st_ino);
    }
    std::int64_t version = -1;
    // data_version changes when another connection commits to the file, but not through commits of
    // this one, so the store's own saves do not look like foreign ones.
    if (const int rc = queryInteger(db_, "PRAGMA data_version", version); rc != SQLITE_OK) fail(rc);
    dataVersion_ = version;
}

void SqliteStore::checkFileUnchanged() {
    // Called with the write lock held: nobody can change the file between this and the commit.
    struct stat info {};
    // A stat that fails, or another device or inode, means the path no longer leads to the file
    // this connection has open. Saving would then go into a file that nobody finds under that
    // name.
    if (::stat(QFile::encodeName(stagingPath_.isEmpty() ? path_ : stagingPath_).constData(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_dev) != fileDevice_ ||
        static_cast<std::uint64_t>(info.st_ino) != fileInode_)
        throw StoreError(StoreError::Code::Changed, path_,
                         QStringLiteral("the file was moved, removed or replaced"));
    std::int64_t version = -1;
    if (const int rc = queryInteger(db_, "PRAGMA data_version", version); rc != SQLITE_OK) fail(rc);
    // Another program has committed since the state was noted, so this store's records may be out
    // of date. The save is refused rather than laid over those changes.
    if (version != dataVersion_)
        throw StoreError(StoreError::Code::Changed, path_, QStringLiteral("another program saved into it"));
}

// ---- helpers ----

void SqliteStore::fail(int rc, const QString& context) const {
    // Read before anything else touches the connection, since the next call would replace its
    // message.
    QString detail = engineText(db_, rc);
    StoreError::Code code = codeForEngineResult(rc);
    // A write beyond the process's file size limit fails as an I/O error (or a full disk).
    if ((rc & 0xff) == SQLITE_FULL) {
        if (const QString limit = fileSizeLimitText(); !limit.isEmpty()) detail = limit;
    } else if (rc == SQLITE_IOERR_WRITE) {
        // Only with a size limit set is a failed write taken for a full disk; otherwise it remains
        // an IoError. The comparison uses the full extended code, as other I/O errors have nothing
        // to do with the limit.
        if (const QString limit = fileSizeLimitText(); !limit.isEmpty()) {
            code = StoreError::Code::DiskFull;
            detail = limit;
        }
    }
    // The context goes in front, so a failure reads like "inserting record 12 (E): " followed by
    // the reason.
    if (!context.isEmpty()) detail = context + QStringLiteral(": ") + detail;
    throw StoreError(code, path_, detail, rc);
}

void SqliteStore::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

// Prepares a statement on first use and keeps it in the slot for later calls. The SQL is ignored
// once the slot is filled, so one slot must always be used with the same text.
SqliteStore::Statement& SqliteStore::statement(std::unique_ptr<Statement>& slot, const QByteArray& sql) {
    if (!slot) {
        auto s = std::make_unique<Statement>();
        const int rc = sqlite3_prepare_v3(db_, sql.constData(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &s->stmt, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        // The slot is filled only after success, so a failed preparation is tried again next time.
        slot = std::move(s);
    }
    return *slot;
}

// ---- loading ----

const SqliteStore::EntityPlan* SqliteStore::planForRow(const Table& table, const unsigned char* name,
                                                       int size) const {
    // Compares lengths first, then the UTF-8 bytes as stored. Null means that the row names an
    // entity this table has no plan for, which includes abstract ones.
    for (const EntityPlan* p : table.plans) {
        if (p->name.size() == size &&
            std::memcmp(p->name.constData(), name, static_cast<std::size_t>(size)) == 0)
            return p;
    }
    return nullptr;
}

// Never returns. readRow counts on that: after reporting a bad value it would otherwise go on to
// use it.
void SqliteStore::damagedRecord(const EntityPlan& plan, std::int64_t id, const QString& what) const {
    throw StoreError(StoreError::Code::Damaged, path_,
                     QStringLiteral("%1 %2: %3; restore the document from its latest backup")
                         .arg(plan.entity->name())
                         .arg(id)
                         .arg(what));
}

// Writes one value per attribute and one target per to-one relationship, in plan order, into
// arrays the caller has sized. The check value is compared at the end, so the results may be used
// only after this returns normally.
void SqliteStore::readRow(sqlite3_stmt* stmt, const EntityPlan& plan, std::int64_t id, Value* values,
                          ObjectId* targets) const {
    const auto unreadable = [&](const AttributeDescription& a) {
        damagedRecord(
            plan, id,
            QStringLiteral("the value of %1 is not a %2").arg(a.name(), attributeTypeName(a.type())));
    };
    const auto outOfRange = [&](const AttributeDescription& a, const QString& text) {
        damagedRecord(plan, id,
                      QStringLiteral("the value %1 of %2 is outside what it holds (%3)")
                          .arg(text, a.name(), attributeTypeName(a.type())));
    };
    // Result columns are "_id", "_entity", the table's columns, then "_check". With 5 table
    // columns those are numbers 2 to 6, and the check value is number 7.
    const int checkColumn = static_cast<int>(plan.table->columns.size()) + 2;
    RowCheck check(checkSeed_);
    // Identifier, entity name, attributes, relationships: the same sequence as in bindRecord.
    // Including the first two means that a row moved to another identifier or entity no longer
    // matches.
    check.addInteger(id);
    check.addText(plan.name.constData(), static_cast<std::size_t>(plan.name.size()));
    for (const EntityPlan::Attribute& a : plan.attributes) {
        Value& v = *values++;
        const int type = sqlite3_column_type(stmt, a.column);
        // NULL is accepted for attributes of any type. Whether the model requires a value is not
        // decided here.
        if (type == SQLITE_NULL) {
            check.addNull();
            v = Value();
            continue;
        }
        switch (a.attribute->type()) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64: {
            if (type != SQLITE_INTEGER) unreadable(*a.attribute);
            const std::int64_t i = sqlite3_column_int64(stmt, a.column);
            check.addInteger(i);
            // The column could hold any 64-bit number, so the width of the attribute's type is
            // checked before the value is handed on.
            if (!fitsAttributeWidth(a.attribute->type(), i)) outOfRange(*a.attribute, QString::number(i));
            v = Value(static_cast<long long>(i));
            break;
        }
        case AttributeType::Boolean: {
            if (type != SQLITE_INTEGER) unreadable(*a.attribute);
            const std::int64_t i = sqlite3_column_int64(stmt, a.column);
            check.addInteger(i);
            if (i != 0 && i != 1) outOfRange(*a.attribute, QString::number(i));
            v = Value(i != 0);
            break;
        }
        case AttributeType::Double:
        case AttributeType::Float:
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) unreadable(*a.attribute);
            if (type == SQLITE_INTEGER)
                check.addInteger(sqlite3_column_int64(stmt, a.column));
            else
                check.addDouble(sqlite3_column_double(stmt, a.column));
            v = Value(sqlite3_column_double(stmt, a.column));
            break;
        case AttributeType::Decimal: {
            // Two words of 8 bytes, as writeDecimal makes them; the length is tested before the
            // bytes are read.
            if (type != SQLITE_BLOB || sqlite3_column_bytes(stmt, a.column) != 16) unreadable(*a.attribute);
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, a.column));
            check.addBlob(p, 16);
            // Not every pattern of 16 bytes has to be a valid Decimal. A refusal is reported as
            // damage to this record, with its name and identifier.
            try {
                v = Value(Decimal::fromRaw(readWord(p), readWord(p + 8)));
            } catch (const PlatformException&) {
                unreadable(*a.attribute);
            }
            break;
        }
        case AttributeType::String: {
            if (type != SQLITE_TEXT) unreadable(*a.attribute);
            // The text is asked for before its length, so the length is that of the UTF-8 form. It
            // is passed on explicitly, so a NUL inside the text does not cut it short.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, a.column));
            const int size = sqlite3_column_bytes(stmt, a.column);
            check.addText(p, static_cast<std::size_t>(size));
            v = Value(QString::fromUtf8(p, size));
            break;
        }
        case AttributeType::Date: {
            if (type != SQLITE_INTEGER) unreadable(*a.attribute);
            const std::int64_t ms = sqlite3_column_int64(stmt, a.column);
            check.addInteger(ms);
            v = Value(Instant::fromMSecsSinceEpoch(ms));
            break;
        }
        case AttributeType::Day: {
            if (type != SQLITE_INTEGER) unreadable(*a.attribute);
            const std::int64_t days = sqlite3_column_int64(stmt, a.column);
            check.addInteger(days);
            // Tested on the 64-bit number, before the cast to 32 bits below could turn an absurd
            // count into a plausible day.
            if (!isStorableDay(days))
                outOfRange(*a.attribute,
                           QStringLiteral("%1 (a day count outside the years 1 to 4000)").arg(days));
            v = Value(Day::fromDayCount(static_cast<std::int32_t>(days)));
            break;
        }
        case AttributeType::Binary:
        case AttributeType::Transformable: {
            if (type != SQLITE_BLOB) unreadable(*a.attribute);
            const int size = sqlite3_column_bytes(stmt, a.column);
            const void* p = sqlite3_column_blob(stmt, a.column);
            check.addBlob(p, static_cast<std::size_t>(size));
            // The engine returns a null pointer for an empty blob. QByteArray("") is empty but not
            // null, which keeps "no bytes" apart from a missing value.
            v = Value(size == 0 ? QByteArray("") : QByteArray(static_cast<const char*>(p), size));
            break;
        }
        }
    }
    for (const EntityPlan::Relationship& r : plan.relationships) {
        ObjectId& target = *targets++;
        const int type = sqlite3_column_type(stmt, r.column);
        if (type == SQLITE_NULL) {
            check.addNull();
            target = ObjectId{};
            continue;
        }
        if (type != SQLITE_INTEGER)
            damagedRecord(
                plan, id,
                QStringLiteral("the target of %1 is not a record identifier").arg(r.relationship->name()));
        target = ObjectId{sqlite3_column_int64(stmt, r.column)};
        check.addInteger(target.value);
        // Identifiers start at 1 and a missing target is stored as NULL, so 0 and below cannot
        // come from a save. Whether the target exists is not checked here.
        if (target.value <= 0)
            damagedRecord(plan, id,
                          QStringLiteral("the target %1 of %2 is no record identifier")
                              .arg(target.value)
                              .arg(r.relationship->name()));
    }
    // Covers only the columns of this row's entity. A change to one of them, to the identifier or
    // to the entity name shows up here even when the new value is valid in itself.
    if (sqlite3_column_type(stmt, checkColumn) != SQLITE_INTEGER ||
        sqlite3_column_int64(stmt, checkColumn) != check.value())
        damagedRecord(plan, id, QStringLiteral("its stored values were changed outside this application"));
}

// Calls `begin`, if given, once with the number of rows, then `row` for each record by rising
// identifier. The vectors passed to `row` are reused for the next one, so it must take what it
// wants to keep.
void SqliteStore::readRows(const std::function<void(std::size_t)>& begin, const RowReader& row) {
    checkUsable();
    // Every table is read in identifier order at once, and the rows are merged into one
    // identifier order: the order a context wants its records in.
    struct Cursor {
        const Table* table;
        Statement select;
        const EntityPlan* last = nullptr; // the entity of the previous row (rows come in runs)
        std::int64_t id = 0;              // the current row's identifier
        bool atRow = false;
    };
    // Stands outside the try block: if it fails, no transaction was opened and there is nothing to
    // roll back.
    exec("BEGIN"); // one consistent snapshot of every table
    try {
        std::vector<std::unique_ptr<Cursor>> cursors;
        std::size_t total = 0;
        const auto step = [this](Cursor& c) {
            const int rc = sqlite3_step(c.select.stmt);
            c.atRow = rc == SQLITE_ROW;
            if (c.atRow)
                c.id = sqlite3_column_int64(c.select.stmt, 0);
            else if (rc != SQLITE_DONE)
                fail(rc);
        };
        for (const auto& t : tables_) {
            std::int64_t count = 0;
            const QByteArray countSql = "SELECT count(*) FROM " + t->name;
            // Counted inside the same transaction, so the total agrees with the rows that follow.
            if (const int rc = queryInteger(db_, countSql.constData(), count); rc != SQLITE_OK) fail(rc);
            total += static_cast<std::size_t>(count);
            QByteArray sql = "SELECT \"_id\", \"_entity\"";
            for (const QString& column : t->columns)
                sql += ", " + quoted(column);
            // The merge below needs each table's rows in rising order, and the columns must follow
            // t->columns for the positions in the plans to be right.
            sql += ", \"_check\" FROM " + t->name + " ORDER BY \"_id\"";
            auto c = std::make_unique<Cursor>();
            c->table = t.get();
            if (const int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()),
                                                  &c->select.stmt, nullptr);
                rc != SQLITE_OK)
                fail(rc);
            step(*c);
            // Every cursor in the list stands on a row; empty tables drop out here.
            if (c->atRow) cursors.push_back(std::move(c));
        }
        if (begin) begin(total);
        std::vector<Value> values;
        std::vector<ObjectId> targets;
        // 0 cannot be mistaken for a real predecessor, as identifiers of 0 and below are refused
        // before the comparison.
        std::int64_t previous = 0;
        const Table* previousTable = nullptr;
        while (!cursors.empty()) {
            // Picks the cursor with the lowest identifier: tables holding 1, 4 and 2, 3 are read
            // as 1, 2, 3, 4. A plain search is enough, as there is one cursor per root entity.
            Cursor* next = cursors.front().get();
            for (const auto& c : cursors)
                if (c->id < next->id) next = c.get();
            sqlite3_stmt* stmt = next->select.stmt;
            // Identifiers are above 0 and unique across all tables (rows come in one order).
            if (next->id <= 0)
                throw StoreError(
                    StoreError::Code::Damaged, path_,
                    QStringLiteral("a record of %1 has the identifier %2, which no record can have")
                        .arg(next->table->root->name())
                        .arg(next->id));
            // Within a table identifiers are unique, so a repeat comes from another table. Since
            // the lowest is always taken next, equal ones follow each other directly, and
            // comparing with the previous row finds them.
            if (next->id == previous)
                throw StoreError(StoreError::Code::Damaged, path_,
                                 QStringLiteral("records of %1 and %2 share the identifier %3")
                                     .arg(previousTable->root->name(), next->table->root->name())
                                     .arg(next->id));
            previous = next->id;
            previousTable = next->table;
            const auto* name = sqlite3_column_text(stmt, 1);
            const int size = sqlite3_column_bytes(stmt, 1);
            const EntityPlan* plan = next->last;
            // Consecutive rows of a table are often of one entity, so the last plan is tried
            // before planForRow searches.
            if (!plan || plan->name.size() != size ||
                std::memcmp(plan->name.constData(), name, static_cast<std::size_t>(size)) != 0) {
                plan = next->last = planForRow(*next->table, name, size);
                if (!plan)
                    throw StoreError(StoreError::Code::Damaged, path_,
                                     QStringLiteral("a record of the unknown entity %1")
                                         .arg(QString::fromUtf8(reinterpret_cast<const char*>(name), size)));
            }
            // Sized anew for each row, as neighbouring rows may belong to entities with different
            // numbers of columns.
            values.resize(plan->attributes.size());
            targets.resize(plan->relationships.size());
            readRow(stmt, *plan, next->id, values.data(), targets.data());
            row(*plan, next->id, values, targets);
            // Keeps lastId_ at or above every identifier in the file, even if the number kept in
            // "_store" is lower.
            lastId_ = std::max(lastId_, next->id);
            // Only after `row` has returned, as stepping invalidates the text and blob pointers of
            // the current row.
            step(*next);
            if (!next->atRow)
                cursors.erase(std::find_if(cursors.begin(), cursors.end(),
                                           [&](const auto& c) { return c.get() == next; }));
        }
        exec("COMMIT");
    } catch (...) {
        // The cursors were destroyed on leaving the try block, so their statements are finalized
        // by now. The result is ignored in favour of the error being passed on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::loadRecords(const std::function<void(LoadedRecord&)>& visit) {
    // One record serves for all rows, so `visit` must copy or move out what it needs before it
    // returns.
    LoadedRecord record;
    readRows({}, [&](const EntityPlan& plan, std::int64_t id, std::vector<Value>& values,
                     std::vector<ObjectId>& targets) {
        record.entity = plan.entity;
        record.id = ObjectId{id};
        // Resets every slot for each row. Attributes without a column, the transient ones, stay
        // null, and to-many relationships stay without a target.
        record.attributes.assign(plan.entity->attributes().size(), Value());
        record.targets.assign(plan.entity->relationships().size(), ObjectId{});
        // Values come in plan order, sorted by name, but the record is indexed by the model's
        // index(). If the first name in the plan has index 2, values[0] goes to slot 2.
        for (std::size_t i = 0; i < values.size(); ++i)
            record.attributes[static_cast<std::size_t>(plan.attributes[i].attribute->index())] =
                std::move(values[i]);
        for (std::size_t i = 0; i < targets.size(); ++i)
            record.targets[static_cast<std::size_t>(plan.relationships[i].relationship->index())] =
                targets[i];
        visit(record);
    });
}

// ---- saving ----

void SqliteStore::bindRecord(Statement& s, const EntityPlan& plan, const StoredRecord& record,
                             int firstIndex) {
    // The counterpart of readRow: binds a record's values and feeds the same ones, in the same
    // order, to the check. What goes into the check must be what the engine will return later, or
    // the row is taken for damaged on the next load.
    sqlite3_stmt* stmt = s.stmt;
    RowCheck check(checkSeed_);
    check.addInteger(record.id.value);
    check.addText(plan.name.constData(), static_cast<std::size_t>(plan.name.size()));
    int rc = sqlite3_bind_int64(stmt, 1, record.id.value);
    // The first failure is kept in rc and ends the binding; it is raised once at the end.
    // SQLITE_STATIC avoids a copy, as the plan's name outlives the statement.
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(stmt, 2, plan.name.constData(), static_cast<int>(plan.name.size()),
                               SQLITE_STATIC);
    // Both kinds of statement pass 3, since ?1 and ?2 are the identifier and the entity. The
    // numbers rise in plan order, exactly as buildPlans gave them out.
    int index = firstIndex;
    for (const EntityPlan::Attribute& a : plan.attributes) {
        if (rc != SQLITE_OK) break;
        const auto it = record.attributes.find(a.attribute->name());
        // An attribute the record does not mention is written as NULL. An update therefore
        // replaces the whole row and does not leave unmentioned values as they were.
        const Value v = it == record.attributes.end() ? Value() : storedValue(*a.attribute, it->second);
        const int i = index++;
        if (v.isNull()) {
            check.addNull();
            rc = sqlite3_bind_null(stmt, i);
            continue;
        }
        switch (a.attribute->type()) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            // Reads the optional without a test, so it depends on storedValue having given a value
            // that fits the attribute's type. The same holds for the other cases.
            check.addInteger(*v.toInteger());
            rc = sqlite3_bind_int64(stmt, i, *v.toInteger());
            break;
        case AttributeType::Boolean:
            check.addInteger(*v.toBool() ? 1 : 0);
            rc = sqlite3_bind_int(stmt, i, *v.toBool() ? 1 : 0);
            break;
        case AttributeType::Double:
        case AttributeType::Float: {
            const double d = *v.toDouble();
            // The engine stores a NaN as NULL.
            if (std::isnan(d))
                check.addNull();
            else
                check.addDouble(d);
            rc = sqlite3_bind_double(stmt, i, d);
            break;
        }
        case AttributeType::Decimal: {
            unsigned char raw[16];
            writeDecimal(*v.toDecimal(), raw);
            check.addBlob(raw, 16);
            // `raw` ends with this block, before the statement runs, so the engine must make its
            // own copy.
            rc = sqlite3_bind_blob(stmt, i, raw, 16, SQLITE_TRANSIENT);
            break;
        }
        case AttributeType::String: {
            const QByteArray utf8 = v.toString()->toUtf8();
            // The check covers the UTF-8 bytes, the same form that readRow gets back, and not the
            // UTF-16 text in memory.
            check.addText(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            rc =
                sqlite3_bind_text(stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case AttributeType::Date:
            check.addInteger(v.toInstant()->msecsSinceEpoch());
            rc = sqlite3_bind_int64(stmt, i, v.toInstant()->msecsSinceEpoch());
            break;
        case AttributeType::Day:
            check.addInteger(v.toDay()->dayCount());
            rc = sqlite3_bind_int64(stmt, i, v.toDay()->dayCount());
            break;
        case AttributeType::Binary:
        case AttributeType::Transformable: {
            const QByteArray bytes = *v.toBytes();
            check.addBlob(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            // Binding a null pointer would store NULL. A zeroblob of length 0 stores an empty blob
            // whatever the pointer is, so empty bytes stay different from no value.
            rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, i, 0)
                                 : sqlite3_bind_blob(stmt, i, bytes.constData(),
                                                     static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    for (const EntityPlan::Relationship& r : plan.relationships) {
        if (rc != SQLITE_OK) break;
        const ObjectId target = toOneTarget(record, *r.relationship);
        const int i = index++;
        if (target.isNull())
            check.addNull();
        else
            check.addInteger(target.value);
        rc = target.isNull() ? sqlite3_bind_null(stmt, i) : sqlite3_bind_int64(stmt, i, target.value);
    }
    // Bound last, as the check is complete only once all values have gone into it.
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, plan.checkParameter, check.value());
    if (rc != SQLITE_OK) fail(rc);
}

// Tests that need no database come first, so a refused change set touches nothing. The move into
// place follows the commit, when the staging file holds all records.
void SqliteStore::save(const StoreChangeSet& changes) {
    checkUsable();
    if (readOnly_)
        throw StoreError(StoreError::Code::ReadOnly, path_,
                         QStringLiteral("it was opened read-only, for viewing; save it under another name to "
                                        "keep the changes"));
    checkDistinctIds(changes);
    if (!changes.isEmpty()) writeChanges(changes);
    // Runs even for an empty change set, so saving a new document without records still puts its
    // file in place.
    if (!stagingPath_.isEmpty()) moveIntoPlace();
}

// All changes take effect together or not at all. Deletions come first, then insertions, then
// updates, and the last identifier is written in the same transaction.
void SqliteStore::writeChanges(const StoreChangeSet& changes) {
    // IMMEDIATE takes the write lock now, so another writer is noticed before any work.
    exec("BEGIN IMMEDIATE");
    // Kept apart from lastId_ until the commit has succeeded, so a failed save leaves the store's
    // number unchanged.
    std::int64_t highest = lastId_;
    try {
        // Needs the write lock taken just before; checked earlier, another program could still
        // save between the check and the first write.
        checkFileUnchanged();
        // Runs a statement; the failure names what it was doing (made only then).
        const auto run = [this](Statement& s, const auto& what) {
            const int rc = sqlite3_step(s.stmt);
            // Reset after success and failure alike, so that the cached statement can be bound
            // again and does not keep the transaction busy. The result of the step is already in
            // rc.
            sqlite3_reset(s.stmt);
            if (rc != SQLITE_DONE) fail(rc, what());
            // The number of rows changed by this statement, from which the callers learn whether
            // the record was there.
            return sqlite3_changes(db_);
        };
        // An identifier does not tell its table, so the tables are tried in turn until one reports
        // a deleted row. Identifiers are unique across tables, so the search can stop there.
        for (ObjectId id : changes.deleted) {
            bool found = false;
            for (const auto& t : tables_) {
                // The SQL text is put together only while the slot is still empty, which spares
                // building it for each record.
                Statement& s = t->remove
                                   ? *t->remove
                                   : statement(t->remove, "DELETE FROM " + t->name + " WHERE \"_id\" = ?1");
                sqlite3_bind_int64(s.stmt, 1, id.value);
                if (run(s, [&] { return QStringLiteral("deleting record %1").arg(id.value); }) > 0) {
                    found = true;
                    break;
                }
            }
            if (!found) invalidChange(QStringLiteral("record %1 is deleted but not stored").arg(id.value));
        }
        const auto insert = [&](const StoredRecord& r) {
            const EntityDescription& e = entityToSave(r);
            checkKeys(r, e);
            // Abstract entities have no plan, so this depends on entityToSave giving a concrete
            // one.
            EntityPlan& plan = *plans_[static_cast<std::size_t>(e.index())];
            Statement& s = statement(plan.insert, plan.insertSql);
            bindRecord(s, plan, r, 3);
            run(s, [&] { return QStringLiteral("inserting record %1 (%2)").arg(r.id.value).arg(r.entity); });
            highest = std::max(highest, r.id.value);
        };
        for (const StoredRecord& r : changes.inserted)
            insert(r);
        if (changes.insertedOneByOne) {
            StoredRecord next;
            // Fetches records one at a time until the function returns false, so a large import
            // need not be in memory at once. The function runs inside the open transaction, and an
            // exception from it rolls everything back.
            while (changes.insertedOneByOne(next)) {
                if (next.id.isNull()) invalidChange(QStringLiteral("a record without identifier"));
                insert(next);
            }
        }
        for (const StoredRecord& r : changes.updated) {
            const EntityDescription& e = entityToSave(r);
            checkKeys(r, e);
            EntityPlan& plan = *plans_[static_cast<std::size_t>(e.index())];
            Statement& s = statement(plan.update, plan.updateSql);
            bindRecord(s, plan, r, 3);
            // The identifier is the key, so the count is 1 or 0. 0 means that the record is not
            // stored, or is stored as another entity.
            if (run(s, [&] {
                    return QStringLiteral("updating record %1 (%2)").arg(r.id.value).arg(r.entity);
                }) != 1)
                invalidChange(
                    QStringLiteral("record %1 (%2) is updated but not stored").arg(r.id.value).arg(r.entity));
        }
        // With lastId_ at 10 and records 12 and 11 inserted, 12 is written. The number only ever
        // rises: deleting the newest record does not lower it.
        if (highest > lastId_) {
            Statement& s =
                statement(setLastId_, "UPDATE \"_store\" SET \"value\" = ?1 WHERE \"key\" = 'lastObjectId'");
            sqlite3_bind_int64(s.stmt, 1, highest);
            run(s, [] { return QStringLiteral("noting the last identifier"); });
        }
        // Called directly and not through exec(), so that the error can say it happened while
        // committing. A commit that fails as busy leaves the transaction open, and the handler
        // below ends it.
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc, QStringLiteral("committing"));
    } catch (...) {
        // After some errors, such as a full disk, the engine has already rolled back by itself.
        // Autocommit is then on again and there is nothing left to undo.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Reached only after the commit, so the identifier and the state noted next describe what is
    // really in the file.
    lastId_ = highest;
    noteFileState();
}

} // namespace vz
