// The document file store: its file format, refusal of bad files (which stay untouched),
// engine failures during saves (locked, disk full, read-only) and the real data model.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include "StoreTestSupport.h"
#include "model/DataModel.h"
#include "platform/store/SqliteStore.h"

using namespace vz;
using namespace vz::storetest;

namespace {

class SqliteStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString file(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // A closed document of the kitchen model holding one owner and one item.
    QString makeDocument(const char* name) {
        const QString path = file(name);
        auto store = SqliteStore::create(path, kitchenModel());
        store->save(
            {{record("Owner", 1, {{"name", "Ann"}}), record("Item", 2, {{"i32", 7}}, {{"owner", ids({1})}})},
             {},
             {}});
        return path;
    }

    QStringList sideFiles() const {
        QStringList out;
        for (const QString& f : QDir(dir_.path()).entryList(QDir::Files))
            if (f.endsWith("-journal") || f.endsWith("-wal") || f.endsWith("-shm")) out.append(f);
        return out;
    }

    QTemporaryDir dir_;
};

StoreError::Code openError(const QString& path, QString* message = nullptr,
                           SqliteStore::OpenMode mode = SqliteStore::OpenMode::ReadWrite) {
    try {
        (void)SqliteStore::open(path, kitchenModel(), mode);
    } catch (const StoreError& e) {
        if (message) *message = e.message();
        return e.code();
    }
    ADD_FAILURE() << "opened " << path.toStdString();
    return StoreError::Code::IoError;
}

} // namespace

TEST_F(SqliteStoreTest, FileCarriesApplicationAndVersionAndLeavesNoSideFiles) {
    const QString path = makeDocument("doc.vzd");
    EXPECT_EQ(static_cast<std::uint32_t>(rawInteger(path, "PRAGMA application_id")),
              PersistentStore::kApplicationId);
    EXPECT_EQ(rawInteger(path, "PRAGMA user_version"), 4);
    EXPECT_EQ(SqliteStore::storedModelVersion(path), 4);
    EXPECT_EQ(sideFiles(), QStringList());
    {
        auto store = SqliteStore::open(path, kitchenModel());
        EXPECT_EQ(loadAll(*store).size(), 2U);
        store->save({{record("Item", 3)}, {}, {}});
        EXPECT_EQ(sideFiles(), QStringList()) << "no journal between saves";
    }
    EXPECT_EQ(sideFiles(), QStringList());
    // Each root entity is one table; a sub-entity's rows name their entity.
    EXPECT_EQ(rawInteger(path, "SELECT count(*) FROM \"Item\""), 2);
    EXPECT_EQ(
        rawInteger(path, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'SpecialItem'"),
        0);
}

// Records of all tables come back in one identifier order (what a context sorts them into),
// with the entities of each run of rows told apart.
TEST_F(SqliteStoreTest, LoadsEveryTableInOneIdentifierOrder) {
    const QString path = file("doc.vzd");
    {
        auto store = SqliteStore::create(path, kitchenModel());
        store->save({{record("Owner", 5), record("Item", 1), record("SpecialItem", 3), record("Owner", 2),
                      record("Item", 4), record("Owner", 7), record("SpecialItem", 6)},
                     {},
                     {}});
    }
    std::vector<std::pair<std::int64_t, QString>> loaded;
    for (const StoredRecord& r : loadAll(*SqliteStore::open(path, kitchenModel())))
        loaded.emplace_back(r.id.value, r.entity);
    const std::vector<std::pair<std::int64_t, QString>> expected = {
        {1, "Item"},  {2, "Owner"},       {3, "SpecialItem"}, {4, "Item"},
        {5, "Owner"}, {6, "SpecialItem"}, {7, "Owner"}};
    EXPECT_EQ(loaded, expected);
}

TEST_F(SqliteStoreTest, RefusesBadFilesAndLeavesThemUntouched) {
    const QString good = makeDocument("good.vzd");
    const QByteArray goodBytes = fileBytes(good);
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        StoreError::Code code;
    };
    const auto copyWith = [&](std::function<void(QByteArray&)> change) {
        return [=](const QString& path) {
            QByteArray bytes = goodBytes;
            change(bytes);
            writeFile(path, bytes);
        };
    };
    const auto otherDatabase = [](const char* setup) {
        return [=](const QString& path) { rawExec(path, setup); };
    };
    const std::vector<Case> cases = {
        {"text.vzd", [](const QString& p) { writeFile(p, "Just some text, not a document.\n"); },
         StoreError::Code::NotADatabase},
        {"empty.vzd", [](const QString& p) { writeFile(p, ""); }, StoreError::Code::NotADatabase},
        {"damaged.vzd", copyWith([](QByteArray& b) {
             for (qsizetype i = 4096 + 8; i < 4096 + 200; ++i)
                 b[i] = static_cast<char>(0xA5); // second page
         }),
         StoreError::Code::Damaged},
        {"truncated.vzd", copyWith([](QByteArray& b) { b.truncate(b.size() - 4096); }),
         StoreError::Code::Damaged},
        {"foreign.vzd", otherDatabase("CREATE TABLE t (x); INSERT INTO t VALUES (1);"),
         StoreError::Code::WrongApplication},
        {"newer.vzd",
         [&](const QString& p) {
             writeFile(p, goodBytes);
             rawExec(p, "PRAGMA user_version = 5");
         },
         StoreError::Code::NewerVersion},
        {"older.vzd",
         [&](const QString& p) {
             writeFile(p, goodBytes);
             rawExec(p, "PRAGMA user_version = 3");
         },
         StoreError::Code::NeedsMigration},
        {"missing-table.vzd",
         [&](const QString& p) {
             writeFile(p, goodBytes);
             rawExec(p, "DROP TABLE \"Owner\"");
         },
         StoreError::Code::Damaged},
    };
    for (const Case& c : cases) {
        const QString path = file(c.name);
        c.make(path);
        const QByteArray before = fileBytes(path);
        QString message;
        EXPECT_EQ(openError(path, &message), c.code) << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
        EXPECT_EQ(fileBytes(path), before) << c.name << " was modified";
    }
    EXPECT_EQ(openError(file("nothing.vzd")), StoreError::Code::NotFound);
    EXPECT_FALSE(QFile::exists(file("nothing.vzd")));
    EXPECT_EQ(sideFiles(), QStringList());

    // A new store never replaces an existing file.
    try {
        (void)SqliteStore::create(good, kitchenModel());
        ADD_FAILURE() << "created over an existing file";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), StoreError::Code::AlreadyExists);
    }
    EXPECT_EQ(fileBytes(good), goodBytes);
}

TEST_F(SqliteStoreTest, LockedByAnotherProgram) {
    const QString path = makeDocument("doc.vzd");
    auto store = SqliteStore::open(path, kitchenModel());
    const std::string before = describe(loadAll(*store));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    // A writer in the middle of its transaction: our save must wait, then give up.
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; INSERT INTO \"Owner\" (\"_id\", \"_entity\", \"_check\") VALUES "
                           "(50, 'Owner', 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    try {
        store->save({{record("Item", 3)}, {}, {}});
        ADD_FAILURE() << "saved while locked";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), StoreError::Code::Locked) << e.what();
        EXPECT_TRUE(e.message().contains(path));
    }
    // A program holding the file exclusively: even opening to view it gives up.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(openError(path, nullptr, SqliteStore::OpenMode::ReadOnly), StoreError::Code::Locked);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(describe(loadAll(*store)), before);
    store->save({{record("Item", 3)}, {}, {}}); // and works again once the lock is gone
    EXPECT_EQ(loadAll(*store).size(), 3U);
}

TEST_F(SqliteStoreTest, DiskFullLeavesThePreviousSave) {
    const QString path = makeDocument("doc.vzd");
    const QByteArray bytes = fileBytes(path);
    auto store = SqliteStore::open(path, kitchenModel());
    const std::string before = describe(loadAll(*store));
    // The engine's page limit stands in for a full disk: writes beyond it fail as SQLITE_FULL.
    const std::int64_t pages = rawInteger(path, "PRAGMA page_count");
    const QByteArray limit = "PRAGMA max_page_count = " + QByteArray::number(pages);
    ASSERT_EQ(sqlite3_exec(store->connectionForTesting(), limit.constData(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    StoreChangeSet big;
    big.updated = {record("Item", 2, {{"i32", 8}}, {{"owner", ids({1})}})};
    for (int i = 0; i < 200; ++i)
        big.inserted.push_back(record("Item", 100 + i, {{"archive", QByteArray(4000, 'z')}}));
    try {
        store->save(big);
        ADD_FAILURE() << "saved beyond the page limit";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), StoreError::Code::DiskFull) << e.what();
        EXPECT_TRUE(e.message().contains(path)) << e.what();
    }
    EXPECT_EQ(describe(loadAll(*store)), before);
    store.reset();
    EXPECT_EQ(fileBytes(path), bytes) << "the file is not as it was";
    EXPECT_EQ(describe(loadAll(*SqliteStore::open(path, kitchenModel()))), before);
    EXPECT_EQ(sideFiles(), QStringList());
}

TEST_F(SqliteStoreTest, ReadOnlyFileOrFolderIsRefused) {
    const QString path = makeDocument("doc.vzd");
    const QByteArray before = fileBytes(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
    // Checked in a child that gives up any super-user rights, for which permissions do not hold.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        int result = 0;
        try {
            (void)SqliteStore::open(path, kitchenModel());
            result = 91;
        } catch (const StoreError& e) {
            result = e.code() == StoreError::Code::ReadOnly ? 0 : 92;
        }
        try {
            (void)SqliteStore::create(QDir(dir_.path()).filePath("new.vzd"), kitchenModel());
            result = result ? result : 93;
        } catch (const StoreError& e) {
            result = result ? result : (e.code() == StoreError::Code::ReadOnly ? 0 : 94);
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90 no drop, 91 opened, 92 other code, 93 created, 94 other code";
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(QFile::exists(file("new.vzd")));
}

TEST_F(SqliteStoreTest, EveryEntityOfTheDocumentModelRoundTrips) {
    const ManagedObjectModel& model = DataModel::shared();
    const QString path = file("real.vzd");
    StoreChangeSet changes;
    std::int64_t id = 1;
    // One record of each concrete entity with a value in each stored attribute.
    for (const EntityDescription* e : model.entities()) {
        if (e->isAbstract()) continue;
        StoredRecord r;
        r.entity = e->name();
        r.id = ObjectId{id++};
        for (const AttributeDescription* a : e->attributes()) {
            if (a->isTransient()) continue;
            switch (a->type()) {
            case AttributeType::Integer16:
            case AttributeType::Integer32:
            case AttributeType::Integer64:
                r.attributes[a->name()] = Value(static_cast<int>(id * 10 + a->index()));
                break;
            case AttributeType::Decimal:
                r.attributes[a->name()] = Decimal::fromMantissaExponent(id * 1000 + a->index(), -2);
                break;
            case AttributeType::Double:
            case AttributeType::Float:
                r.attributes[a->name()] = 0.25;
                break;
            case AttributeType::String:
                r.attributes[a->name()] = e->name() + a->name();
                break;
            case AttributeType::Boolean:
                r.attributes[a->name()] = (id + a->index()) % 2 == 0;
                break;
            case AttributeType::Date:
                r.attributes[a->name()] = Instant::fromMSecsSinceEpoch(id);
                break;
            case AttributeType::Day:
                r.attributes[a->name()] = Day::fromDayCount(static_cast<std::int32_t>(14000 + id));
                break;
            case AttributeType::Binary:
            case AttributeType::Transformable:
                r.attributes[a->name()] = a->name().toUtf8();
                break;
            }
        }
        changes.inserted.push_back(r);
    }
    {
        auto store = SqliteStore::create(path, model);
        store->save(changes);
    }
    auto store = SqliteStore::open(path, model);
    EXPECT_EQ(describe(loadAll(*store)), describe(changes.inserted));
    EXPECT_EQ(store->modelVersion(), DataModel::kCurrentVersion);
}
