#include "platform/store/SqliteStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace vz {

namespace {

// Waits this long for another process's lock before giving up with "locked".
constexpr int kBusyTimeoutMs = 250;

QByteArray quoted(const QString& identifier) {
    QByteArray utf8 = identifier.toUtf8();
    utf8.replace('"', "\"\"");
    return '"' + utf8 + '"';
}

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

// A failed file system call, named by what it was doing.
[[noreturn]] void failSystemCall(const QString& path, int error, const char* what) {
    StoreError::Code code = StoreError::Code::IoError;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        code = StoreError::Code::DiskFull;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        code = StoreError::Code::ReadOnly;
        break;
    default:
        break;
    }
    throw StoreError(
        code, path,
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error))));
}

// Flushes a file (or a folder's entries) to disk; returns the error, 0 on success.
int syncToDisk(const QByteArray& file, int flags) {
    const int fd = ::open(file.constData(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QString engineText(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// A connection that closes itself; used while a file is being checked.
struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }
    void close() {
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }
    sqlite3* release() { return std::exchange(db, nullptr); }
};

// Opens without creating; raises IoError when the engine cannot even start.
void openConnection(Connection& c, const QString& path, int flags) {
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &c.db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = engineText(c.db, rc);
        c.close();
        throw StoreError(codeForEngineResult(rc) == StoreError::Code::ReadOnly ? StoreError::Code::IoError
                                                                               : codeForEngineResult(rc),
                         path, text, rc);
    }
    sqlite3_extended_result_codes(c.db, 1);
    sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
    // Documents come from anywhere: their schema may not run functions with side effects,
    // and the schema tables cannot be written directly.
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// Runs a statement that yields one integer; returns the engine's result code.
int queryInteger(sqlite3* db, const char* sql, std::int64_t& value) {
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
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    QString complaint;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (!text || std::strcmp(text, "ok") != 0)
                complaint = QString::fromUtf8(text ? text : "no answer").simplified();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return complaint;
}

struct FileInfo {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
};

[[noreturn]] void failCheck(const Connection& c, const QString& path, int rc) {
    const StoreError::Code code = codeForEngineResult(rc);
    throw StoreError(code == StoreError::Code::ReadOnly ? StoreError::Code::IoError : code, path,
                     engineText(c.db, rc), rc);
}

// A journal left by a crash must be rolled back before the file can be read; that needs a
// connection that may write. The rollback restores the last saved state and nothing more.
void rollBackLeftJournal(const QString& path) {
    Connection c;
    openConnection(c, path, SQLITE_OPEN_READWRITE);
    std::int64_t ignored = 0;
    const int rc = queryInteger(c.db, "PRAGMA schema_version", ignored);
    if (rc != SQLITE_OK) {
        const StoreError::Code code = codeForEngineResult(rc);
        throw StoreError(code, path, engineText(c.db, rc), rc);
    }
}

// Reads the header on a read-only connection; with `fullCheck` also runs the integrity
// check. Refuses files of other applications. Never writes (but see rollBackLeftJournal).
FileInfo checkFile(const QString& path, bool fullCheck) {
    const QFileInfo file(path);
    if (!file.exists()) throw StoreError(StoreError::Code::NotFound, path);
    // The engine takes an empty file for an empty database; it is no document.
    if (file.isFile() && file.size() == 0) throw StoreError(StoreError::Code::NotADatabase, path);
    for (int attempt = 0;; ++attempt) {
        Connection c;
        openConnection(c, path, SQLITE_OPEN_READONLY);
        FileInfo info;
        int rc = queryInteger(c.db, "PRAGMA application_id", info.applicationId);
        if (rc == SQLITE_READONLY_ROLLBACK && attempt == 0) {
            c.close();
            rollBackLeftJournal(path);
            continue;
        }
        if (rc == SQLITE_READONLY_ROLLBACK)
            throw StoreError(StoreError::Code::ReadOnly, path, engineText(c.db, rc), rc);
        if (rc != SQLITE_OK) failCheck(c, path, rc);
        if (static_cast<std::uint32_t>(info.applicationId) != PersistentStore::kApplicationId)
            throw StoreError(StoreError::Code::WrongApplication, path);
        if (fullCheck) {
            const QString complaint = quickCheck(c.db, rc);
            if (rc != SQLITE_OK) {
                if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
                    throw StoreError(StoreError::Code::Damaged, path, engineText(c.db, rc), rc);
                failCheck(c, path, rc);
            }
            if (!complaint.isEmpty()) throw StoreError(StoreError::Code::Damaged, path, complaint);
        }
        rc = queryInteger(c.db, "PRAGMA user_version", info.version);
        if (rc != SQLITE_OK) failCheck(c, path, rc);
        return info;
    }
}

void writeDecimal(const Decimal& d, unsigned char out[16]) {
    const std::uint64_t words[2] = {d.rawLow(), d.rawHigh()};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 8; ++b)
            out[w * 8 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
}

std::uint64_t readWord(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b)
        v = (v << 8) | p[b];
    return v;
}

} // namespace

// ---- plans ----

struct SqliteStore::Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

struct SqliteStore::Table {
    const EntityDescription* root = nullptr;
    QByteArray name; // quoted
    std::vector<QString> columns;
    QHash<QString, int> columnIndex;
    std::vector<const EntityPlan*> plans; // concrete entities stored here
    std::unique_ptr<Statement> remove;
};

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
    std::vector<Attribute> attributes;       // sorted by name (loaded maps are filled in order)
    std::vector<Relationship> relationships; // to-one only, sorted by name
    QByteArray insertSql;
    QByteArray updateSql;
    std::unique_ptr<Statement> insert;
    std::unique_ptr<Statement> update;
};

SqliteStore::SqliteStore(const QString& path, const ManagedObjectModel& model, sqlite3* db)
    : PersistentStore(model), path_(path), db_(db) {
    buildPlans();
}

SqliteStore::~SqliteStore() {
    finalizeStatements();
    if (db_) sqlite3_close_v2(db_);
    if (!stagingPath_.isEmpty()) discardStagingFile();
}

void SqliteStore::finalizeStatements() {
    setLastId_.reset();
    for (auto& t : tables_)
        t->remove.reset();
    for (auto& p : plans_) {
        if (!p) continue;
        p->insert.reset();
        p->update.reset();
    }
}

void SqliteStore::buildPlans() {
    const auto checkName = [](const QString& name) {
        if (name.isEmpty() || name.startsWith(QLatin1Char('_')) || name.contains(QChar(0)))
            throw std::logic_error(("SQLite store: unusable name " + name).toStdString());
    };
    plans_.resize(model().entities().size());
    for (const EntityDescription* root : model().rootEntities()) {
        auto table = std::make_unique<Table>();
        table->root = root;
        checkName(root->name());
        table->name = quoted(root->name());
        for (const EntityDescription* e : root->selfAndDescendants()) {
            checkName(e->name());
            const auto addColumn = [&](const QString& key) {
                checkName(key);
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
            for (const AttributeDescription* a : e->attributes())
                if (!a->isTransient())
                    plan->attributes.push_back({a, 2 + table->columnIndex.value(a->name())});
            for (const RelationshipDescription* r : e->relationships())
                if (!r->isToMany() && !r->isTransient())
                    plan->relationships.push_back({r, 2 + table->columnIndex.value(r->name())});
            std::sort(plan->attributes.begin(), plan->attributes.end(),
                      [](const auto& x, const auto& y) { return x.attribute->name() < y.attribute->name(); });
            std::sort(
                plan->relationships.begin(), plan->relationships.end(),
                [](const auto& x, const auto& y) { return x.relationship->name() < y.relationship->name(); });
            // Parameters: ?1 identifier, ?2 entity, then the columns in plan order.
            QByteArray columns = "\"_id\", \"_entity\"";
            QByteArray values = "?1, ?2";
            QByteArray assignments = "\"_entity\" = ?2";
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
            plan->insertSql = "INSERT INTO " + table->name + " (" + columns + ") VALUES (" + values + ")";
            plan->updateSql =
                "UPDATE " + table->name + " SET " + assignments + " WHERE \"_id\" = ?1 AND \"_entity\" = ?2";
            table->plans.push_back(plan.get());
            plans_[static_cast<std::size_t>(e->index())] = std::move(plan);
        }
        tables_.push_back(std::move(table));
    }
}

// ---- opening and creating ----

int SqliteStore::storedModelVersion(const QString& path) {
    return static_cast<int>(checkFile(path, false).version);
}

std::unique_ptr<SqliteStore> SqliteStore::open(const QString& path, const ManagedObjectModel& model) {
    const FileInfo info = checkFile(path, true);
    if (info.version > model.version())
        throw StoreError(StoreError::Code::NewerVersion, path,
                         QStringLiteral("model version %1, this application reads %2")
                             .arg(info.version)
                             .arg(model.version()));
    if (info.version < model.version())
        throw StoreError(
            StoreError::Code::NeedsMigration, path,
            QStringLiteral("model version %1, current %2").arg(info.version).arg(model.version()));

    Connection c;
    openConnection(c, path, SQLITE_OPEN_READWRITE);
    if (sqlite3_db_readonly(c.db, "main") == 1) throw StoreError(StoreError::Code::ReadOnly, path);
    std::unique_ptr<SqliteStore> store(new SqliteStore(path, model, c.release()));
    store->exec("PRAGMA journal_mode = DELETE");
    store->exec("PRAGMA synchronous = FULL");
    store->loadStoreInfo();
    store->removeStaleJournal();
    return store;
}

void SqliteStore::removeStaleJournal() {
    // A kill before a save had changed the file leaves a journal that the engine ignores (a
    // journal that had begun changing the file was rolled back when it was first read). The
    // engine deletes a journal only at the end of a write transaction that wrote a page (a
    // write of an unchanged value is skipped): write one whose net change is nothing, so the
    // document is a single file again. Another writer's journal (it holds
    // the write lock) is left alone.
    if (!QFileInfo::exists(path_ + QStringLiteral("-journal"))) return;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const int rc = sqlite3_exec(db_,
                                "INSERT INTO \"_store\" VALUES ('journalCleanup', 0);"
                                "DELETE FROM \"_store\" WHERE \"key\" = 'journalCleanup';"
                                "COMMIT;",
                                nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::unique_ptr<SqliteStore> SqliteStore::create(const QString& path, const ManagedObjectModel& model) {
    if (QFileInfo::exists(path)) throw StoreError(StoreError::Code::AlreadyExists, path);
    return createAt(path, path, model);
}

// A new store in `file`, known to its user as `path` (which its errors name); `file` is
// removed again when it cannot be made.
std::unique_ptr<SqliteStore> SqliteStore::createAt(const QString& path, const QString& file,
                                                   const ManagedObjectModel& model) {
    Connection c;
    try {
        openConnection(c, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } catch (const StoreError& e) {
        // The engine cannot create the file: the folder is not writable.
        if ((e.engineCode() & 0xff) == SQLITE_CANTOPEN)
            throw StoreError(StoreError::Code::ReadOnly, path, e.detail(), e.engineCode());
        throw StoreError(e.code(), path, e.detail(), e.engineCode());
    }
    std::unique_ptr<SqliteStore> store;
    try {
        store.reset(new SqliteStore(path, model, c.release()));
        store->exec("PRAGMA journal_mode = DELETE");
        store->exec("PRAGMA synchronous = FULL");
        store->createSchema();
        store->loadStoreInfo();
    } catch (...) {
        store.reset();
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-journal"));
        throw;
    }
    return store;
}

std::unique_ptr<SqliteStore> SqliteStore::createReplacing(const QString& path,
                                                          const ManagedObjectModel& model) {
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw StoreError(StoreError::Code::NotFound, path, QStringLiteral("its folder does not exist"));
    int permissions = -1;
    if (target.exists()) {
        if (target.isDir())
            throw StoreError(StoreError::Code::IoError, path, QStringLiteral("it is a folder"));
        const QByteArray name = QFile::encodeName(path);
        if (::access(name.constData(), W_OK) != 0) failSystemCall(path, errno, "replacing the file");
        struct stat info {};
        if (::stat(name.constData(), &info) == 0) permissions = static_cast<int>(info.st_mode & 07777);
    }
    // A hidden name beside the target, so that the rename never crosses file systems.
    QString staging;
    do {
        staging =
            folder.filePath(QStringLiteral(".%1.%2.saving")
                                .arg(target.fileName())
                                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    } while (QFileInfo::exists(staging));
    std::unique_ptr<SqliteStore> store = createAt(path, staging, model);
    store->stagingPath_ = staging;
    store->replacedPermissions_ = permissions;
    return store;
}

void SqliteStore::moveIntoPlace() {
    // The engine names a file's journal after the name it opened the file under: close the
    // connection before the rename and open the file again under its new name.
    finalizeStatements();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    const QByteArray from = QFile::encodeName(stagingPath_);
    const QByteArray to = QFile::encodeName(path_);
    const auto failed = [&](int error, const char* what) {
        discardStagingFile();
        failSystemCall(path_, error, what);
    };
    if (replacedPermissions_ >= 0 &&
        ::chmod(from.constData(), static_cast<mode_t>(replacedPermissions_)) != 0)
        failed(errno, "keeping the permissions of the file replaced");
    // The commit synced the records; the file must be complete on disk before it takes the
    // target's name.
    if (const int error = syncToDisk(from, O_RDONLY)) failed(error, "writing the file to disk");
    if (::rename(from.constData(), to.constData()) != 0) failed(errno, "moving the new file into place");
    stagingPath_.clear();
    // Makes the new name durable; some file systems cannot sync a folder, which loses nothing
    // but the rename's durability across a power cut.
    (void)syncToDisk(QFile::encodeName(QFileInfo(path_).absolutePath()), O_RDONLY | O_DIRECTORY);
    Connection c;
    openConnection(c, path_, SQLITE_OPEN_READWRITE);
    db_ = c.release();
    exec("PRAGMA journal_mode = DELETE");
    exec("PRAGMA synchronous = FULL");
}

void SqliteStore::discardStagingFile() {
    QFile::remove(stagingPath_);
    QFile::remove(stagingPath_ + QStringLiteral("-journal"));
    stagingPath_.clear();
}

void SqliteStore::checkUsable() const {
    if (!db_)
        throw StoreError(
            StoreError::Code::IoError, path_,
            QStringLiteral("the new file could not be moved into place; the store is no longer usable"));
}

void SqliteStore::createSchema() {
    QByteArray sql = "BEGIN IMMEDIATE;\n"
                     "CREATE TABLE \"_store\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\");\n"
                     "INSERT INTO \"_store\" VALUES ('lastObjectId', 0);\n";
    for (const auto& t : tables_) {
        sql += "CREATE TABLE " + t->name + " (\"_id\" INTEGER PRIMARY KEY, \"_entity\" TEXT NOT NULL";
        for (const QString& column : t->columns)
            sql += ", " + quoted(column);
        sql += ");\n";
    }
    sql += "PRAGMA application_id = " + QByteArray::number(static_cast<qint32>(kApplicationId)) + ";\n";
    sql += "PRAGMA user_version = " + QByteArray::number(model().version()) + ";\n";
    sql += "COMMIT;";
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc, QStringLiteral("creating the tables"));
    }
}

void SqliteStore::loadStoreInfo() {
    std::int64_t last = 0;
    const int rc = queryInteger(db_, "SELECT \"value\" FROM \"_store\" WHERE \"key\" = 'lastObjectId'", last);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        throw StoreError(StoreError::Code::Damaged, path_, engineText(db_, rc), rc);
    }
    lastId_ = last;
    // Every table must have the columns of this model version.
    for (const auto& t : tables_) {
        QByteArray sql = "SELECT \"_id\", \"_entity\"";
        for (const QString& column : t->columns)
            sql += ", " + quoted(column);
        sql += " FROM " + t->name + " LIMIT 0";
        sqlite3_stmt* stmt = nullptr;
        const int prc =
            sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr);
        sqlite3_finalize(stmt);
        if (prc != SQLITE_OK)
            throw StoreError(StoreError::Code::Damaged, path_,
                             QStringLiteral("its tables do not fit its version: ") + engineText(db_, prc),
                             prc);
    }
}

// ---- helpers ----

void SqliteStore::fail(int rc, const QString& context) const {
    QString detail = engineText(db_, rc);
    if (!context.isEmpty()) detail = context + QStringLiteral(": ") + detail;
    throw StoreError(codeForEngineResult(rc), path_, detail, rc);
}

void SqliteStore::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

SqliteStore::Statement& SqliteStore::statement(std::unique_ptr<Statement>& slot, const QByteArray& sql) {
    if (!slot) {
        auto s = std::make_unique<Statement>();
        const int rc = sqlite3_prepare_v3(db_, sql.constData(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &s->stmt, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        slot = std::move(s);
    }
    return *slot;
}

// ---- loading ----

const SqliteStore::EntityPlan* SqliteStore::planForRow(const Table& table, const unsigned char* name,
                                                       int size) const {
    for (const EntityPlan* p : table.plans) {
        if (p->name.size() == size &&
            std::memcmp(p->name.constData(), name, static_cast<std::size_t>(size)) == 0)
            return p;
    }
    return nullptr;
}

void SqliteStore::readRow(sqlite3_stmt* stmt, const EntityPlan& plan, std::int64_t id, Value* values,
                          ObjectId* targets) const {
    const auto damaged = [&](const QString& key) {
        throw StoreError(
            StoreError::Code::Damaged, path_,
            QStringLiteral("%1 %2: the value of %3 is unreadable").arg(plan.entity->name()).arg(id).arg(key));
    };
    for (const EntityPlan::Attribute& a : plan.attributes) {
        Value& v = *values++;
        const int type = sqlite3_column_type(stmt, a.column);
        if (type == SQLITE_NULL) {
            v = Value();
            continue;
        }
        switch (a.attribute->type()) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            if (type != SQLITE_INTEGER) damaged(a.attribute->name());
            v = Value(static_cast<long long>(sqlite3_column_int64(stmt, a.column)));
            break;
        case AttributeType::Boolean:
            if (type != SQLITE_INTEGER) damaged(a.attribute->name());
            v = Value(sqlite3_column_int64(stmt, a.column) != 0);
            break;
        case AttributeType::Double:
        case AttributeType::Float:
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) damaged(a.attribute->name());
            v = Value(sqlite3_column_double(stmt, a.column));
            break;
        case AttributeType::Decimal: {
            if (type != SQLITE_BLOB || sqlite3_column_bytes(stmt, a.column) != 16)
                damaged(a.attribute->name());
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, a.column));
            try {
                v = Value(Decimal::fromRaw(readWord(p), readWord(p + 8)));
            } catch (const PlatformException&) {
                damaged(a.attribute->name());
            }
            break;
        }
        case AttributeType::String: {
            if (type != SQLITE_TEXT) damaged(a.attribute->name());
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, a.column));
            v = Value(QString::fromUtf8(p, sqlite3_column_bytes(stmt, a.column)));
            break;
        }
        case AttributeType::Date:
            if (type != SQLITE_INTEGER) damaged(a.attribute->name());
            v = Value(Instant::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, a.column)));
            break;
        case AttributeType::Day: {
            if (type != SQLITE_INTEGER) damaged(a.attribute->name());
            const std::int64_t days = sqlite3_column_int64(stmt, a.column);
            if (days < INT32_MIN || days > INT32_MAX) damaged(a.attribute->name());
            v = Value(Day::fromDayCount(static_cast<std::int32_t>(days)));
            break;
        }
        case AttributeType::Binary:
        case AttributeType::Transformable: {
            if (type != SQLITE_BLOB) damaged(a.attribute->name());
            const int size = sqlite3_column_bytes(stmt, a.column);
            v = Value(size == 0
                          ? QByteArray("")
                          : QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, a.column)), size));
            break;
        }
        }
    }
    for (const EntityPlan::Relationship& r : plan.relationships) {
        ObjectId& target = *targets++;
        const int type = sqlite3_column_type(stmt, r.column);
        if (type != SQLITE_NULL && type != SQLITE_INTEGER) damaged(r.relationship->name());
        target = ObjectId{type == SQLITE_NULL ? 0 : sqlite3_column_int64(stmt, r.column)};
    }
}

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
            if (const int rc = queryInteger(db_, countSql.constData(), count); rc != SQLITE_OK) fail(rc);
            total += static_cast<std::size_t>(count);
            QByteArray sql = "SELECT \"_id\", \"_entity\"";
            for (const QString& column : t->columns)
                sql += ", " + quoted(column);
            sql += " FROM " + t->name + " ORDER BY \"_id\"";
            auto c = std::make_unique<Cursor>();
            c->table = t.get();
            if (const int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()),
                                                  &c->select.stmt, nullptr);
                rc != SQLITE_OK)
                fail(rc);
            step(*c);
            if (c->atRow) cursors.push_back(std::move(c));
        }
        if (begin) begin(total);
        std::vector<Value> values;
        std::vector<ObjectId> targets;
        while (!cursors.empty()) {
            Cursor* next = cursors.front().get();
            for (const auto& c : cursors)
                if (c->id < next->id) next = c.get();
            sqlite3_stmt* stmt = next->select.stmt;
            const auto* name = sqlite3_column_text(stmt, 1);
            const int size = sqlite3_column_bytes(stmt, 1);
            const EntityPlan* plan = next->last;
            if (!plan || plan->name.size() != size ||
                std::memcmp(plan->name.constData(), name, static_cast<std::size_t>(size)) != 0) {
                plan = next->last = planForRow(*next->table, name, size);
                if (!plan)
                    throw StoreError(StoreError::Code::Damaged, path_,
                                     QStringLiteral("a record of the unknown entity %1")
                                         .arg(QString::fromUtf8(reinterpret_cast<const char*>(name), size)));
            }
            values.resize(plan->attributes.size());
            targets.resize(plan->relationships.size());
            readRow(stmt, *plan, next->id, values.data(), targets.data());
            row(*plan, next->id, values, targets);
            lastId_ = std::max(lastId_, next->id);
            step(*next);
            if (!next->atRow)
                cursors.erase(std::find_if(cursors.begin(), cursors.end(),
                                           [&](const auto& c) { return c.get() == next; }));
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<StoredRecord> SqliteStore::loadAll() {
    std::vector<StoredRecord> records;
    readRows([&](std::size_t total) { records.reserve(total); },
             [&](const EntityPlan& plan, std::int64_t id, std::vector<Value>& values,
                 std::vector<ObjectId>& targets) {
                 StoredRecord& record = records.emplace_back();
                 record.entity = plan.entity->name();
                 record.id = ObjectId{id};
                 for (std::size_t i = 0; i < values.size(); ++i)
                     if (!values[i].isNull())
                         record.attributes.emplace_hint(record.attributes.end(),
                                                        plan.attributes[i].attribute->name(),
                                                        std::move(values[i]));
                 for (std::size_t i = 0; i < targets.size(); ++i)
                     if (!targets[i].isNull())
                         record.relationships.emplace_hint(record.relationships.end(),
                                                           plan.relationships[i].relationship->name(),
                                                           std::vector<ObjectId>{targets[i]});
             });
    linkInverses(records);
    return records;
}

void SqliteStore::loadRecords(const std::function<void(LoadedRecord&)>& visit) {
    LoadedRecord record;
    readRows({}, [&](const EntityPlan& plan, std::int64_t id, std::vector<Value>& values,
                     std::vector<ObjectId>& targets) {
        record.entity = plan.entity;
        record.id = ObjectId{id};
        record.attributes.assign(plan.entity->attributes().size(), Value());
        record.targets.assign(plan.entity->relationships().size(), ObjectId{});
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
    sqlite3_stmt* stmt = s.stmt;
    int rc = sqlite3_bind_int64(stmt, 1, record.id.value);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(stmt, 2, plan.name.constData(), static_cast<int>(plan.name.size()),
                               SQLITE_STATIC);
    int index = firstIndex;
    for (const EntityPlan::Attribute& a : plan.attributes) {
        if (rc != SQLITE_OK) break;
        const auto it = record.attributes.find(a.attribute->name());
        const Value v = it == record.attributes.end() ? Value() : storedValue(*a.attribute, it->second);
        const int i = index++;
        if (v.isNull()) {
            rc = sqlite3_bind_null(stmt, i);
            continue;
        }
        switch (a.attribute->type()) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            rc = sqlite3_bind_int64(stmt, i, *v.toInteger());
            break;
        case AttributeType::Boolean:
            rc = sqlite3_bind_int(stmt, i, *v.toBool() ? 1 : 0);
            break;
        case AttributeType::Double:
        case AttributeType::Float:
            rc = sqlite3_bind_double(stmt, i, *v.toDouble());
            break;
        case AttributeType::Decimal: {
            unsigned char raw[16];
            writeDecimal(*v.toDecimal(), raw);
            rc = sqlite3_bind_blob(stmt, i, raw, 16, SQLITE_TRANSIENT);
            break;
        }
        case AttributeType::String: {
            const QByteArray utf8 = v.toString()->toUtf8();
            rc =
                sqlite3_bind_text(stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case AttributeType::Date:
            rc = sqlite3_bind_int64(stmt, i, v.toInstant()->msecsSinceEpoch());
            break;
        case AttributeType::Day:
            rc = sqlite3_bind_int64(stmt, i, v.toDay()->dayCount());
            break;
        case AttributeType::Binary:
        case AttributeType::Transformable: {
            const QByteArray bytes = *v.toBytes();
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
        rc = target.isNull() ? sqlite3_bind_null(stmt, i) : sqlite3_bind_int64(stmt, i, target.value);
    }
    if (rc != SQLITE_OK) fail(rc);
}

void SqliteStore::save(const StoreChangeSet& changes) {
    checkUsable();
    checkDistinctIds(changes);
    if (!changes.isEmpty()) writeChanges(changes);
    if (!stagingPath_.isEmpty()) moveIntoPlace();
}

void SqliteStore::writeChanges(const StoreChangeSet& changes) {
    // IMMEDIATE takes the write lock now, so another writer is noticed before any work.
    exec("BEGIN IMMEDIATE");
    std::int64_t highest = lastId_;
    try {
        // Runs a statement; the failure names what it was doing (made only then).
        const auto run = [this](Statement& s, const auto& what) {
            const int rc = sqlite3_step(s.stmt);
            sqlite3_reset(s.stmt);
            if (rc != SQLITE_DONE) fail(rc, what());
            return sqlite3_changes(db_);
        };
        for (ObjectId id : changes.deleted) {
            bool found = false;
            for (const auto& t : tables_) {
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
        for (const StoredRecord& r : changes.inserted) {
            const EntityDescription& e = entityToSave(r);
            checkKeys(r, e);
            EntityPlan& plan = *plans_[static_cast<std::size_t>(e.index())];
            Statement& s = statement(plan.insert, plan.insertSql);
            bindRecord(s, plan, r, 3);
            run(s, [&] { return QStringLiteral("inserting record %1 (%2)").arg(r.id.value).arg(r.entity); });
            highest = std::max(highest, r.id.value);
        }
        for (const StoredRecord& r : changes.updated) {
            const EntityDescription& e = entityToSave(r);
            checkKeys(r, e);
            EntityPlan& plan = *plans_[static_cast<std::size_t>(e.index())];
            Statement& s = statement(plan.update, plan.updateSql);
            bindRecord(s, plan, r, 3);
            if (run(s, [&] {
                    return QStringLiteral("updating record %1 (%2)").arg(r.id.value).arg(r.entity);
                }) != 1)
                invalidChange(
                    QStringLiteral("record %1 (%2) is updated but not stored").arg(r.id.value).arg(r.entity));
        }
        if (highest > lastId_) {
            Statement& s =
                statement(setLastId_, "UPDATE \"_store\" SET \"value\" = ?1 WHERE \"key\" = 'lastObjectId'");
            sqlite3_bind_int64(s.stmt, 1, highest);
            run(s, [] { return QStringLiteral("noting the last identifier"); });
        }
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(rc, QStringLiteral("committing"));
    } catch (...) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    lastId_ = highest;
}

} // namespace vz
