// Writing a whole document over a chosen path: the file there stays as it was until the new
// one is complete, then the new one takes its place in one rename; failures leave the old
// file and no temporary file behind.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include "StoreTestSupport.h"
#include "platform/store/SqliteStore.h"

using namespace vz;
using namespace vz::storetest;

namespace {

class SqliteStoreReplace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("doc.vzd"));
        SqliteStore::create(path_, kitchenModel())
            ->save({{record("Owner", 1, {{"name", "Ann"}}),
                     record("Item", 2, {{"i32", 7}}, {{"owner", ids({1})}})},
                    {},
                    {}});
        oldBytes_ = fileBytes(path_);
        oldContent_ = content(path_);
    }

    // Every file in the folder, hidden ones included, but the lock file of an open document.
    QStringList files() const {
        QStringList out = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        out.removeAll(QStringLiteral(".doc.vzd.lock"));
        return out;
    }
    bool locked() const { return QFile::exists(dir_.filePath(QStringLiteral(".doc.vzd.lock"))); }

    // What another program viewing the file sees.
    static std::string content(const QString& path) {
        return describe(loadAll(*SqliteStore::open(path, kitchenModel(), SqliteStore::OpenMode::ReadOnly)));
    }

    void expectOldFileAlone() const {
        EXPECT_EQ(files(), QStringList{QStringLiteral("doc.vzd")});
        EXPECT_EQ(fileBytes(path_), oldBytes_);
    }

    QTemporaryDir dir_;
    QString path_;
    QByteArray oldBytes_;
    std::string oldContent_;
};

const StoreChangeSet kNewContent{
    {record("Owner", 1, {{"name", "Zoe"}}), record("Item", 5, {{"str", "new"}}, {{"owner", ids({1})}})},
    {},
    {}};

// Runs `check` in a child process without super-user rights (for which permissions do not
// hold); returns its exit status, or -1 when it did not exit normally.
int runUnprivileged(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        int result = 99;
        try {
            result = check();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST_F(SqliteStoreReplace, ReplacesTheFileOnlyWhenTheNewOneIsComplete) {
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0640), 0);
    auto store = SqliteStore::createReplacing(path_, kitchenModel());
    EXPECT_EQ(store->path(), path_);
    EXPECT_TRUE(loadAll(*store).empty());
    // Until the first save the new document lives in a hidden file beside the old one.
    const QStringList before = files();
    ASSERT_EQ(before.size(), 2) << before.join(' ').toStdString();
    EXPECT_TRUE(before.contains("doc.vzd"));
    EXPECT_EQ(fileBytes(path_), oldBytes_);
    EXPECT_EQ(content(path_), oldContent_);

    store->save(kNewContent);
    EXPECT_EQ(files(), QStringList{QStringLiteral("doc.vzd")});
    EXPECT_EQ(content(path_), describe(loadAll(*store)));
    EXPECT_EQ(describe(loadAll(*store)), describe({record("Item", 5, {{"str", "new"}}, {{"owner", ids({1})}}),
                                                   record("Owner", 1, {{"name", "Zoe"}})}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U) << "the replaced file's permissions are kept";

    // Later saves go into the file under its new name, and leave no journal behind.
    store->save({{record("Item", 6)}, {}, ids({5})});
    EXPECT_EQ(files(), QStringList{QStringLiteral("doc.vzd")});
    EXPECT_TRUE(locked());
    store.reset();
    EXPECT_FALSE(locked());
    EXPECT_EQ(content(path_), describe({record("Item", 6), record("Owner", 1, {{"name", "Zoe"}})}));
    EXPECT_EQ(files(), QStringList{QStringLiteral("doc.vzd")});
}

TEST_F(SqliteStoreReplace, WritesANewFileEvenForAnEmptyDocument) {
    const QString other = dir_.filePath(QStringLiteral("other.vzd"));
    {
        auto store = SqliteStore::createReplacing(other, kitchenModel());
        store->save({});
        EXPECT_TRUE(QFile::exists(other));
    }
    EXPECT_TRUE(loadAll(*SqliteStore::open(other, kitchenModel())).empty());
    EXPECT_EQ(files(), (QStringList{QStringLiteral("doc.vzd"), QStringLiteral("other.vzd")}));
    EXPECT_EQ(fileBytes(path_), oldBytes_);
}

TEST_F(SqliteStoreReplace, FailuresBeforeTheFileIsCompleteLeaveTheOldFile) {
    // Given up before any save.
    (void)SqliteStore::createReplacing(path_, kitchenModel()).reset();
    expectOldFileAlone();

    // A refused save, then given up.
    {
        auto store = SqliteStore::createReplacing(path_, kitchenModel());
        EXPECT_THROW(store->save({{record("Item", 3, {{"colour", 1}})}, {}, {}}), StoreError);
        EXPECT_EQ(fileBytes(path_), oldBytes_);
    }
    expectOldFileAlone();

    // A full disk (the engine's page limit stands in for it): the error names the file the
    // user chose, which stays as it was; the store then holds what it held before and a later
    // save with room succeeds.
    auto store = SqliteStore::createReplacing(path_, kitchenModel());
    sqlite3* db = store->connectionForTesting();
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 8", nullptr, nullptr, nullptr), SQLITE_OK);
    StoreChangeSet big = kNewContent;
    for (int i = 0; i < 50; ++i)
        big.inserted.push_back(record("Item", 100 + i, {{"archive", QByteArray(4000, 'z')}}));
    try {
        store->save(big);
        ADD_FAILURE() << "saved beyond the page limit";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), StoreError::Code::DiskFull) << e.what();
        EXPECT_TRUE(e.message().contains(path_)) << e.what();
    }
    EXPECT_EQ(fileBytes(path_), oldBytes_);
    EXPECT_TRUE(loadAll(*store).empty());
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 100000", nullptr, nullptr, nullptr), SQLITE_OK);
    store->save(big);
    EXPECT_EQ(files(), QStringList{QStringLiteral("doc.vzd")});
    EXPECT_EQ(loadAll(*SqliteStore::open(path_, kitchenModel(), SqliteStore::OpenMode::ReadOnly)).size(),
              big.inserted.size());
}

TEST_F(SqliteStoreReplace, RefusesPathsItCannotWrite) {
    struct Case {
        const char* label;
        QString path;
        StoreError::Code code;
    };
    const std::vector<Case> cases = {
        {"missing folder", dir_.filePath(QStringLiteral("nowhere/doc.vzd")), StoreError::Code::NotFound},
        {"a folder", dir_.path(), StoreError::Code::IoError},
    };
    for (const Case& c : cases) {
        try {
            (void)SqliteStore::createReplacing(c.path, kitchenModel());
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.code(), c.code) << c.label << ": " << e.what();
            EXPECT_TRUE(e.message().contains(c.path)) << e.what();
        }
    }
    expectOldFileAlone();

    // A read-only file in a folder anyone may write (the rename alone would replace it), and
    // a writable file in a read-only folder.
    const QByteArray file = QFile::encodeName(path_);
    const QByteArray folder = QFile::encodeName(dir_.path());
    const auto refusal = [&]() {
        try {
            (void)SqliteStore::createReplacing(path_, kitchenModel())->save(kNewContent);
            return 1;
        } catch (const StoreError& e) {
            if (e.code() != StoreError::Code::ReadOnly) return 2;
            return e.message().contains(path_) ? 0 : 3;
        }
    };
    ASSERT_EQ(::chmod(file.constData(), 0444), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    EXPECT_EQ(runUnprivileged(refusal), 0)
        << "read-only file; 1 replaced, 2 other code, 3 path not named, 90 no drop";
    ASSERT_EQ(::chmod(file.constData(), 0666), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    EXPECT_EQ(runUnprivileged(refusal), 0)
        << "read-only folder; 1 replaced, 2 other code, 3 path not named, 90 no drop";
    ::chmod(folder.constData(), 0755);
    ::chmod(file.constData(), 0644);
    expectOldFileAlone();
}
