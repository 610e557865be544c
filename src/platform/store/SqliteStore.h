#pragma once
// A document file: one SQLite database (C API) whose schema follows the data model.
//
// Schema
// - One table per root entity, named like the entity. Columns: "_id" (INTEGER PRIMARY KEY,
//   the object identifier), "_entity" (the most derived entity's name) and one column per
//   stored property name found in the root or any of its sub-entities: every non-transient
//   attribute and every to-one relationship (the target's identifier). A row uses the
//   columns of its own entity; the others stay NULL. Sub-entities that declare the same key
//   share its column (a row belongs to one entity, so its meaning is never ambiguous).
//   Columns carry no declared type, so every value is kept exactly as written.
// - A to-many relationship has no column: it is the set of rows whose to-one inverse points
//   at the record.
//   Each row also holds "_check", a 64-bit check value over its identifier, entity and
//   stored values (as SQLite stores them), seeded with the document's own "checkSeed": a
//   value changed on disk, or a row that came from another document, fails it at loading.
// - "_store" (key, value): "lastObjectId", the highest identifier ever saved; "storeFormat"
//   (2: rows carry check values; a file without it is refused as needing migration);
//   "checkSeed", a random number chosen when the file was created.
// - The header carries the application identifier (PRAGMA application_id) and the model
//   version (PRAGMA user_version).
// - Values: integers and booleans as INTEGER; days as INTEGER day counts (never and the
//   distant past are their sentinel counts); instants as INTEGER milliseconds since the
//   epoch; doubles as REAL; strings as UTF-8 TEXT; binary data as BLOB; decimals as a 16-byte
//   BLOB holding the raw decimal128 bits (low word first, little-endian), which keeps the
//   value, its sign and its exponent exactly (-0.00 stays -0.00).
// Table and column names come only from the compiled-in model and are quoted; every value
// is bound as a parameter.
//
// Atomicity: rollback journal (journal_mode=DELETE, synchronous=FULL). A save is one
// transaction; a crash or kill at any moment leaves the journal, which the next opening
// rolls back, so the file holds the previous save or the new one, never a mix. Between saves
// and after closing the document is a single file (the journal exists only during a commit).
// WAL is not used: it would keep "-wal" and "-shm" files beside the document while it is
// open and after a crash, and a document is one file that users copy and mail.
//
// Opening checks the file on a read-only connection first (a regular file, whole pages, not
// a database, damaged, another application, triggers or views, a newer or older model
// version, tables and columns as the model has them) and only then opens it for writing, so
// a file that is refused is never modified. Loading checks every row: its check value, values
// within what their attribute holds, identifiers above 0 and unique across tables. The one
// change opening may make is rolling back a journal left by an interrupted save: the file
// and the journal are first copied aside, and when the rolled-back file fails the checks
// (a journal of another file) both are put back as they were and opening is refused.
//
// Every connection runs with double-quoted string literals, triggers and views turned off
// and an untrusted schema, so a hostile file cannot make a query mean something else.
//
// Two programs: a document opened for writing is locked with a lock file beside it
// (".<name>.lock", QLockFile; a lock left by a crashed program is taken over). A second
// opening for writing, by this or another program, is refused as Locked, naming the holder;
// it can still be opened read-only. Each save first checks that the file is still the one
// loaded (same file, not changed by another connection since) and otherwise refuses with
// Changed, writing nothing. A store opened read-only refuses every save with ReadOnly (the
// document can be saved under another name with createReplacing).
//
// Backups: backUp copies a document file with the engine's online backup on a read-only
// connection of its own, so the copy is one committed state of the file (with its check seed
// and check values), never a save of this or another program caught half way.
//
// A store is used by one thread at a time.

#include <functional>
#include <memory>
#include <vector>

#include "platform/store/PersistentStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vz {

class SqliteStore final : public PersistentStore {
public:
    enum class OpenMode {
        ReadWrite, // locks the document; saves write it
        ReadOnly,  // for viewing: takes no lock and refuses to save
    };

    // Opens an existing document file. Raises StoreError: NotFound, NotADatabase, Damaged,
    // WrongApplication, NewerVersion, NeedsMigration (an older model or store version),
    // ReadOnly (the file or its folder cannot be written: it may be opened read-only),
    // Locked (another program has it open, see StoreError::lockHolder) or IoError (a folder,
    // a pipe, any other failure). Opening also removes what interrupted saves under another
    // name left of this document in its folder.
    [[nodiscard]] static std::unique_ptr<SqliteStore>
    open(const QString& path, const ManagedObjectModel& model, OpenMode mode = OpenMode::ReadWrite);
    // Creates a new, empty document file; no file may exist at `path` (AlreadyExists).
    [[nodiscard]] static std::unique_ptr<SqliteStore> create(const QString& path,
                                                             const ManagedObjectModel& model);
    // A new, empty document that is to take the place of whatever file is at `path` (or of
    // nothing): for writing a whole document under a name the user chose. Until its first
    // save the store lives in a hidden temporary file in the same folder, and `path` is not
    // touched. The first save (even of no records) writes into the temporary file, flushes it
    // to disk and renames it over `path` as its very last step, so `path` holds its old
    // content or the complete new document, never a part of it; a file replaced keeps its
    // permissions. A failed first save leaves `path` as it was; destroying the store before a
    // successful first save removes the temporary file (only a killed process can leave it
    // behind, and never in place of `path`). Afterwards the store is an ordinary store of
    // `path`. The store locks `path` from the start (another window of this program that has
    // it open keeps it; its next save is refused as Changed) and removes the temporary files
    // earlier interrupted saves left for `path`. Raises StoreError naming `path`: ReadOnly
    // (the existing file or the folder cannot be written), NotFound (no such folder), IoError
    // (`path` is a folder or not a regular file), Locked (another program has it open),
    // DiskFull.
    [[nodiscard]] static std::unique_ptr<SqliteStore> createReplacing(const QString& path,
                                                                      const ManagedObjectModel& model);
    // The model version a document file was written with, read without opening it for
    // writing. Raises NotFound, NotADatabase, Damaged, WrongApplication, Locked or IoError.
    [[nodiscard]] static int storedModelVersion(const QString& path);
    // Writes a copy of the document file at `source` to `destination` (which must not exist)
    // with the engine's online backup API, on a read-only connection of its own: the copy is
    // the file as of one committed save, also while another connection is saving (the copy
    // waits for a commit in progress, up to `timeoutMs`). The copy is made in a hidden file
    // beside `destination`, flushed to disk and renamed into place, so `destination` holds a
    // complete document or nothing. Raises StoreError: NotFound, IoError, ReadOnly (the
    // destination's folder cannot be written), DiskFull, Locked (the source stayed locked
    // past the timeout), AlreadyExists.
    static void backUp(const QString& source, const QString& destination, int timeoutMs = 10000);

    ~SqliteStore() override;

    QString path() const override { return path_; }
    void loadRecords(const std::function<void(LoadedRecord&)>& visit) override;
    bool isReadOnly() const noexcept { return readOnly_; }
    // Raises StoreError (InvalidChange, Locked, Changed, DiskFull, ReadOnly, IoError); the
    // file then holds what it held before. (A store made by createReplacing whose file could not be
    // moved into place after its records were written is spent: it removes its temporary
    // file, holds nothing and refuses every later use with IoError.)
    void save(const StoreChangeSet& changes) override;
    std::int64_t lastObjectId() const override { return lastId_; }

    // The connection, for tests that provoke engine failures (page limits, locks).
    sqlite3* connectionForTesting() const noexcept { return db_; }

private:
    struct Statement;
    struct Table;
    struct EntityPlan;
    class DocumentLock;

    SqliteStore(const QString& path, const ManagedObjectModel& model, sqlite3* db);
    static std::unique_ptr<SqliteStore> createAt(const QString& path, const QString& file,
                                                 const ManagedObjectModel& model);
    void buildPlans();
    void finalizeStatements();
    void checkUsable() const;
    void writeChanges(const StoreChangeSet& changes);
    void moveIntoPlace();
    void discardStagingFile();
    void createSchema();
    void loadStoreInfo();
    void removeStaleJournal();
    void checkTables();
    void noteFileState();
    void checkFileUnchanged();
    Statement& statement(std::unique_ptr<Statement>& slot, const QByteArray& sql);
    void exec(const char* sql);
    [[noreturn]] void fail(int rc, const QString& context = {}) const;
    void bindRecord(Statement& s, const EntityPlan& plan, const StoredRecord& record, int firstIndex);
    // Reads every row of every table in one identifier order: `begin` learns the number of
    // rows, `row` gets each with its values in plan order (null for nil) and its to-one
    // targets in plan order (null id for none).
    using RowReader = std::function<void(const EntityPlan& plan, std::int64_t id, std::vector<Value>& values,
                                         std::vector<ObjectId>& targets)>;
    void readRows(const std::function<void(std::size_t)>& begin, const RowReader& row);
    void readRow(sqlite3_stmt* stmt, const EntityPlan& plan, std::int64_t id, Value* values,
                 ObjectId* targets) const;
    [[noreturn]] void damagedRecord(const EntityPlan& plan, std::int64_t id, const QString& what) const;
    const EntityPlan* planForRow(const Table& table, const unsigned char* name, int size) const;

    QString path_;
    // While a store made by createReplacing has not been saved: the temporary file it
    // lives in, and the permissions to give the file it replaces (-1: the default).
    QString stagingPath_;
    int replacedPermissions_ = -1;
    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    std::shared_ptr<DocumentLock> lock_;
    // Seeds every row's check value.
    std::uint64_t checkSeed_ = 0;
    // The file as last read or written: its device and inode, and the engine's data version
    // (which moves when another connection commits).
    std::uint64_t fileDevice_ = 0;
    std::uint64_t fileInode_ = 0;
    std::int64_t dataVersion_ = -1;
    std::int64_t lastId_ = 0;
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<std::unique_ptr<EntityPlan>> plans_; // by entity index (null for abstract entities)
    std::unique_ptr<Statement> setLastId_;
};

} // namespace vz
