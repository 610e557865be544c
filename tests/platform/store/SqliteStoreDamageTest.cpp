// Document files damaged by accident or made by hand: each is refused at opening with a
// message that names the file and says what is wrong, and is left exactly as it was. A stored
// value changed on disk is found at loading and names its record; values outside what their
// attribute holds are damage too. A journal of another file is never rolled into a document.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <limits>

#include "StoreTestSupport.h"
#include "platform/store/SqliteStore.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::storetest;
using vz::test::dec;
using vz::test::ymd;

namespace {

class SqliteStoreDamage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        good_ = file("good.vzd");
        auto store = SqliteStore::create(good_, kitchenModel());
        store->save({{record("Owner", 1, {{"name", "Annabel"}}), record("Item", 2,
                                                                        {{"i16", 5},
                                                                         {"str", "Hello there"},
                                                                         {"dec", dec("12345.67")},
                                                                         {"day", ymd(2009, 3, 5)},
                                                                         {"flag", true}},
                                                                        {{"owner", ids({1})}})},
                     {},
                     {}});
        goodBytes_ = fileBytes(good_);
    }

    QString file(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // A copy of the good document under `name`, changed by `change`.
    QString copyWith(const char* name, const std::function<void(const QString&)>& change) const {
        const QString path = file(name);
        writeFile(path, goodBytes_);
        change(path);
        return path;
    }

    // The error opening and loading `path` raises; fails the test when it opens.
    static StoreError openError(const QString& path) {
        try {
            auto store = SqliteStore::open(path, kitchenModel());
            (void)loadAll(*store);
        } catch (const StoreError& e) {
            return e;
        }
        ADD_FAILURE() << "opened " << path.toStdString();
        return StoreError(StoreError::Code::IoError, path);
    }

    // Refused with `code` and a message that names the file and holds `text`; untouched.
    static void expectRefused(const QString& path, StoreError::Code code, const QString& text) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = fileBytes(path);
        const StoreError e = openError(path);
        EXPECT_EQ(e.code(), code) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(text))
            << e.message().toStdString() << "\nwants: " << text.toStdString();
        EXPECT_EQ(fileBytes(path), before) << "the file was modified";
    }

    QTemporaryDir dir_;
    QString good_;
    QByteArray goodBytes_;
};

// Replaces the one occurrence of `from` in the file by `to` (same length).
void patchBytes(const QString& path, const QByteArray& from, const QByteArray& to) {
    QByteArray bytes = fileBytes(path);
    const qsizetype at = bytes.indexOf(from);
    ASSERT_GE(at, 0) << from.toStdString();
    ASSERT_EQ(bytes.indexOf(from, at + 1), -1) << from.toStdString();
    bytes.replace(at, from.size(), to);
    writeFile(path, bytes);
}

QByteArray rawDecimal(const Decimal& d) {
    QByteArray out;
    for (const std::uint64_t word : {d.rawLow(), d.rawHigh()})
        for (int b = 0; b < 8; ++b)
            out.append(static_cast<char>(word >> (8 * b)));
    return out;
}

} // namespace

TEST_F(SqliteStoreDamage, RefusesFilesThatDoNotHoldWhatTheModelNeeds) {
    using C = StoreError::Code;
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        C code;
        const char* text;
    };
    const auto sql = [](const char* statement) { return [=](const QString& p) { rawExec(p, statement); }; };
    const auto truncated = [](qsizetype bytes) {
        return [=](const QString& p) {
            QByteArray b = fileBytes(p);
            b.chop(bytes);
            writeFile(p, b);
        };
    };
    const std::vector<Case> cases = {
        // A name in double quotes that matches no column must not read as its own text.
        {"dropped-column.vzd", sql("ALTER TABLE \"Item\" DROP COLUMN \"str\""), C::Damaged,
         "the table Item has no column \u201Cstr\u201D"},
        {"renamed-column.vzd", sql("ALTER TABLE \"Owner\" RENAME COLUMN \"name\" TO \"title\""), C::Damaged,
         "the table Owner has no column \u201Cname\u201D"},
        {"no-check.vzd", sql("ALTER TABLE \"Owner\" DROP COLUMN \"_check\""), C::Damaged,
         "no column \u201C_check\u201D"},
        {"lost-1.vzd", truncated(1), C::Damaged, "too short: 1 bytes of its last page are missing"},
        {"lost-7.vzd", truncated(7), C::Damaged, "too short: 7 bytes"},
        {"lost-32.vzd", truncated(32), C::Damaged, "too short: 32 bytes"},
        {"trigger.vzd", sql("CREATE TRIGGER \"t\" AFTER UPDATE ON \"Item\" BEGIN DELETE FROM \"Owner\"; END"),
         C::Damaged, "trigger \u201Ct\u201D"},
        {"view.vzd", sql("CREATE VIEW \"v\" AS SELECT * FROM \"Item\""), C::Damaged, "view \u201Cv\u201D"},
        {"negative-version.vzd", sql("PRAGMA user_version = -1"), C::Damaged, "version number -1"},
        {"old-format.vzd", sql("DELETE FROM \"_store\" WHERE \"key\" = 'storeFormat'"), C::NeedsMigration,
         "without check values"},
        {"no-seed.vzd", sql("DELETE FROM \"_store\" WHERE \"key\" = 'checkSeed'"), C::Damaged, "check seed"},
        {"short.vzd", [](const QString& p) { writeFile(p, QByteArray("\x13\x07random", 8)); },
         C::NotADatabase, "too short to be one (8 bytes)"},
        {"random.vzd", [](const QString& p) { writeFile(p, QByteArray(5000, '\x5a')); }, C::NotADatabase,
         "damaged, or a file of another kind"},
    };
    for (const Case& c : cases)
        expectRefused(copyWith(c.name, c.change), c.code, QString::fromUtf8(c.text));

    // A database of another program with our table names and marks opens as nothing.
    const QString foreign = file("foreign.vzd");
    rawExec(foreign, "CREATE TABLE \"_store\" (\"key\", \"value\"); CREATE TABLE \"Item\" (\"x\");"
                     "CREATE TABLE \"Owner\" (\"y\"); INSERT INTO \"Owner\" VALUES (1);"
                     "PRAGMA application_id = 1448756291; PRAGMA user_version = 4;");
    expectRefused(foreign, C::Damaged, "has no column");
}

TEST_F(SqliteStoreDamage, AChangedStoredValueNamesItsRecord) {
    struct Case {
        const char* name;
        QByteArray from, to;
        const char* record;
    };
    const std::vector<Case> cases = {
        {"text.vzd", "Hello there", "Hello thera", "Item 2"},
        {"name.vzd", "Annabel", "Annabem", "Owner 1"},
        {"amount.vzd", rawDecimal(dec("12345.67")), rawDecimal(dec("12345.68")), "Item 2"},
    };
    for (const Case& c : cases) {
        const QString path = copyWith(c.name, [&](const QString& p) { patchBytes(p, c.from, c.to); });
        expectRefused(
            path, StoreError::Code::Damaged,
            QStringLiteral("%1: its stored values were changed outside this application; restore the "
                           "document from its latest backup")
                .arg(QLatin1String(c.record)));
    }
    // Every single byte of the records' cells changed in turn: none loads as a different value.
    const QByteArray bytes = goodBytes_;
    const qsizetype start = bytes.indexOf("Hello there") - 24;
    int refused = 0, same = 0;
    for (qsizetype i = std::max<qsizetype>(start, 0); i < start + 48 && i < bytes.size(); ++i) {
        QByteArray changed = bytes;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        const QString path = file("flipped.vzd");
        writeFile(path, changed);
        try {
            auto store = SqliteStore::open(path, kitchenModel());
            EXPECT_EQ(
                describe(loadAll(*store)),
                describe(loadAll(*SqliteStore::open(good_, kitchenModel(), SqliteStore::OpenMode::ReadOnly))))
                << "byte " << i << " changed a value unnoticed";
            ++same;
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.code() == StoreError::Code::Damaged || e.code() == StoreError::Code::NotADatabase)
                << e.message().toStdString();
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST_F(SqliteStoreDamage, ValuesOutsideTheirAttributeAreReportedAtOpening) {
    struct Case {
        const char* name;
        const char* sql;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"wide.vzd", "UPDATE \"Item\" SET \"i16\" = 70000",
         "Item 2: the value 70000 of i16 is outside what it holds"},
        {"day.vzd", "UPDATE \"Item\" SET \"day\" = 5000000",
         "Item 2: the value 5000000 (a day count outside the years 1 to 4000) of day"},
        {"flag.vzd", "UPDATE \"Item\" SET \"flag\" = 2", "Item 2: the value 2 of flag"},
        {"type.vzd", "UPDATE \"Item\" SET \"dec\" = 'x'", "Item 2: the value of dec is not a decimal"},
        {"zero-id.vzd", "UPDATE \"Item\" SET \"_id\" = 0", "a record of Item has the identifier 0"},
        {"negative-id.vzd", "UPDATE \"Owner\" SET \"_id\" = -4", "a record of Owner has the identifier -4"},
        {"shared-id.vzd", "UPDATE \"Owner\" SET \"_id\" = 2",
         "records of Item and Owner share the identifier 2"},
        {"target.vzd", "UPDATE \"Item\" SET \"owner\" = -1", "Item 2: the target -1 of owner"},
    };
    for (const Case& c : cases)
        expectRefused(copyWith(c.name, [&](const QString& p) { rawExec(p, c.sql); }),
                      StoreError::Code::Damaged, QString::fromUtf8(c.text));
}

TEST(ObjectIdAllocatorTest, RefusesToPassItsMaximum) {
    ObjectIdAllocator ids(std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_EQ(ids.next().value, std::numeric_limits<std::int64_t>::max());
    EXPECT_THROW(ids.next(), std::overflow_error);
    EXPECT_EQ(ids.lastUsed(), std::numeric_limits<std::int64_t>::max());
}

// What is not a regular file is refused at once (a pipe would block for ever), and so is a folder.
TEST_F(SqliteStoreDamage, OpensOnlyRegularFiles) {
    const QString pipe = file("pipe.vzd");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const StoreError e = openError(pipe);
    EXPECT_EQ(e.code(), StoreError::Code::IoError);
    EXPECT_TRUE(e.message().contains(pipe) && e.message().contains("not a regular file")) << e.what();
    EXPECT_THROW((void)SqliteStore::createReplacing(pipe, kitchenModel()), StoreError);

    const QString folder = file("folder.vzd");
    ASSERT_TRUE(QDir().mkdir(folder));
    const StoreError f = openError(folder);
    EXPECT_EQ(f.code(), StoreError::Code::IoError);
    EXPECT_TRUE(f.message().contains(folder) && f.message().contains("it is a folder")) << f.what();
}

// Temporary files of interrupted saves under this document's name are removed by the next
// opening or save there; those of other documents stay.
TEST_F(SqliteStoreDamage, LeftoversOfInterruptedSavesAreRemoved) {
    const QStringList mine = {".good.vzd.0123456789abcdef.saving",
                              ".good.vzd.0123456789abcdef.saving-journal",
                              ".good.vzd.fedcba9876543210.saving"};
    const QStringList others = {".other.vzd.0123456789abcdef.saving", ".good.vzd.backup", "good.vzd.saving"};
    const auto plant = [&] {
        for (const QString& name : mine + others)
            writeFile(dir_.filePath(name), "left over");
    };
    const auto remaining = [&] {
        QStringList out;
        for (const QString& name : mine + others)
            if (QFile::exists(dir_.filePath(name))) out.append(name);
        return out;
    };
    plant();
    (void)SqliteStore::open(good_, kitchenModel());
    EXPECT_EQ(remaining(), others);
    plant();
    SqliteStore::createReplacing(good_, kitchenModel())->save({});
    EXPECT_EQ(remaining(), others);
}

// A journal beside a document that another file's interrupted save left: rolling it back
// would write that file's pages into the document. Opening is refused, and the document and
// the journal stay exactly as they were.
TEST_F(SqliteStoreDamage, AJournalOfAnotherFileIsNotRolledIntoTheDocument) {
    // Another document, interrupted in the middle of a big save: its journal is hot.
    const QString other = file("other.vzd");
    {
        auto store = SqliteStore::create(other, kitchenModel());
        StoreChangeSet many;
        for (int i = 1; i <= 300; ++i)
            many.inserted.push_back(record("Item", i, {{"str", QString(60, QLatin1Char('o'))}}));
        store->save(many);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(other).constData(), &db) != SQLITE_OK) ::_exit(2);
        // A small cache spills changed pages into the file before the commit.
        if (sqlite3_exec(db,
                         "PRAGMA cache_size = 2; PRAGMA synchronous = FULL; BEGIN;"
                         "UPDATE \"Item\" SET \"str\" = 'changed';",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(3);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    const QString journal = good_ + QStringLiteral("-journal");
    ASSERT_TRUE(QFile::copy(other + QStringLiteral("-journal"), journal));
    const QByteArray journalBytes = fileBytes(journal);

    const StoreError e = openError(good_);
    EXPECT_EQ(e.code(), StoreError::Code::Damaged) << e.what();
    EXPECT_TRUE(e.message().contains(good_) &&
                e.message().contains("the journal beside it does not fit it") &&
                e.message().contains("left as they were"))
        << e.what();
    EXPECT_EQ(fileBytes(good_), goodBytes_);
    EXPECT_EQ(fileBytes(journal), journalBytes);
    EXPECT_EQ(QDir(dir_.path()).entryList({"*.rollback*"}, QDir::Files | QDir::Hidden), QStringList());

    // With the stray journal moved away the document opens as it was; the other document's
    // own journal rolls back into it as ever.
    ASSERT_TRUE(QFile::remove(journal));
    EXPECT_EQ(loadAll(*SqliteStore::open(good_, kitchenModel())).size(), 2U);
    const auto items = loadAll(*SqliteStore::open(other, kitchenModel()));
    ASSERT_EQ(items.size(), 300U);
    EXPECT_EQ(items.front().attributes.at("str"), Value(QString(60, QLatin1Char('o'))));
}

// A save beyond the size limit set for the program says so, not only "disk full".
TEST_F(SqliteStoreDamage, AFileSizeLimitIsNamed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(goodBytes_.size() + 4096), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
        try {
            auto store = SqliteStore::open(good_, kitchenModel());
            StoreChangeSet big;
            for (int i = 0; i < 100; ++i)
                big.inserted.push_back(record("Item", 100 + i, {{"archive", QByteArray(2000, 'z')}}));
            store->save(big);
            ::_exit(91);
        } catch (const StoreError& e) {
            const bool named =
                e.code() == StoreError::Code::DiskFull && e.message().contains(good_) &&
                e.message().contains(QStringLiteral("size limit of %1 bytes").arg(limit.rlim_cur));
            ::_exit(named ? 0 : 92);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "91 saved, 92 other error";
    EXPECT_EQ(fileBytes(good_), goodBytes_);
}

// A journal left by an interrupted save in a folder this user cannot write: the file can be
// neither repaired nor read, and the message says why instead of "disk I/O error".
TEST_F(SqliteStoreDamage, AJournalInAReadOnlyFolderIsExplained) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(good_).constData(), &db) != SQLITE_OK) ::_exit(2);
        if (sqlite3_exec(db,
                         "PRAGMA cache_size = 1; BEGIN; UPDATE \"Owner\" SET \"name\" = 'x';"
                         "INSERT INTO \"Owner\" (\"_id\", \"_entity\", \"_check\") "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "SELECT i + 100, 'Owner', 0 FROM n;",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(3);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    ASSERT_TRUE(QFile::exists(good_ + QStringLiteral("-journal")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        int result = 0;
        try {
            (void)SqliteStore::open(good_, kitchenModel());
            result = 91;
        } catch (const StoreError& e) {
            if (e.code() != StoreError::Code::ReadOnly || !e.message().contains("cannot be written"))
                result = 92;
        }
        try {
            (void)SqliteStore::open(good_, kitchenModel(), SqliteStore::OpenMode::ReadOnly);
            result = result ? result : 93;
        } catch (const StoreError& e) {
            if (!result && (e.code() != StoreError::Code::ReadOnly || !e.message().contains(good_) ||
                            !e.message().contains("journal")))
                result = 94;
        }
        ::_exit(result);
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90 no drop, 91 opened, 92 writing: other error, 93 opened to view, "
                                         "94 viewing: other error";
    // Where it may be written, the journal is rolled back and the last save opens.
    EXPECT_EQ(describe(loadAll(*SqliteStore::open(good_, kitchenModel()))),
              describe({record("Owner", 1, {{"name", "Annabel"}}), record("Item", 2,
                                                                          {{"i16", 5},
                                                                           {"str", "Hello there"},
                                                                           {"dec", dec("12345.67")},
                                                                           {"day", ymd(2009, 3, 5)},
                                                                           {"flag", true}},
                                                                          {{"owner", ids({1})}})}));
}

// Single bits flipped across the whole file: the document opens with exactly its content, or
// not at all.
TEST_F(SqliteStoreDamage, NoFlippedBitOpensAsOtherContent) {
    const std::string expected =
        describe(loadAll(*SqliteStore::open(good_, kitchenModel(), SqliteStore::OpenMode::ReadOnly)));
    const int stride = qEnvironmentVariableIntValue("STORE_FLIP_STRIDE") > 0
                           ? qEnvironmentVariableIntValue("STORE_FLIP_STRIDE")
                           : 37;
    const QString path = file("flipped.vzd");
    int refused = 0, opened = 0;
    for (qsizetype i = 0; i < goodBytes_.size(); i += stride) {
        QByteArray changed = goodBytes_;
        changed[i] = static_cast<char>(changed[i] ^ (1 << (i % 8)));
        writeFile(path, changed);
        try {
            auto store = SqliteStore::open(path, kitchenModel());
            EXPECT_EQ(describe(loadAll(*store)), expected) << "bit " << i % 8 << " of byte " << i;
            ++opened;
        } catch (const StoreError&) {
            ++refused;
        }
        QFile::remove(path + QStringLiteral("-journal"));
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0) << "flips in unused space change nothing";
}
