// One document and two programs: the first to open it for writing locks it; another opening
// says who holds it and may open it read-only; a lock left by a killed program is taken
// over; and a save never writes over a file that another program changed or replaced since
// it was loaded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "StoreTestSupport.h"
#include "platform/store/SqliteStore.h"

using namespace vz;
using namespace vz::storetest;

namespace {

class SqliteStoreSharing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("doc.vzd"));
        SqliteStore::create(path_, kitchenModel())->save({{record("Owner", 1, {{"name", "Ann"}})}, {}, {}});
    }

    StoreError openError(SqliteStore::OpenMode mode = SqliteStore::OpenMode::ReadWrite) const {
        try {
            (void)SqliteStore::open(path_, kitchenModel(), mode);
        } catch (const StoreError& e) {
            return e;
        }
        ADD_FAILURE() << "opened";
        return StoreError(StoreError::Code::IoError, path_);
    }
    QString lockFile() const { return dir_.filePath(QStringLiteral(".doc.vzd.lock")); }

    QTemporaryDir dir_;
    QString path_;
};

} // namespace

TEST_F(SqliteStoreSharing, ASecondOpeningForWritingIsRefusedAndMayViewTheFile) {
    auto first = SqliteStore::open(path_, kitchenModel());
    EXPECT_TRUE(QFile::exists(lockFile()));
    const StoreError e = openError();
    EXPECT_EQ(e.code(), StoreError::Code::Locked);
    EXPECT_TRUE(e.allowsReadOnlyOpening());
    ASSERT_TRUE(e.lockHolder());
    EXPECT_EQ(e.lockHolder()->processId, ::getpid());
    EXPECT_TRUE(e.message().contains(path_) && e.message().contains("can be opened read-only")) << e.what();

    // Viewing: the records are there, a save is refused and writes nothing.
    auto viewer = SqliteStore::open(path_, kitchenModel(), SqliteStore::OpenMode::ReadOnly);
    EXPECT_TRUE(viewer->isReadOnly());
    EXPECT_EQ(loadAll(*viewer).size(), 1U);
    const QByteArray before = fileBytes(path_);
    try {
        viewer->save({{record("Owner", 2)}, {}, {}});
        ADD_FAILURE() << "a read-only store saved";
    } catch (const StoreError& refused) {
        EXPECT_EQ(refused.code(), StoreError::Code::ReadOnly);
        EXPECT_TRUE(refused.message().contains(path_) && refused.message().contains("opened read-only"))
            << refused.what();
    }
    EXPECT_EQ(fileBytes(path_), before);

    // By any other name too.
    const QString link = dir_.filePath(QStringLiteral("link.vzd"));
    ASSERT_TRUE(QFile::link(path_, link));
    EXPECT_THROW((void)SqliteStore::open(link, kitchenModel()), StoreError);

    // The first keeps saving; once it is closed the file can be opened for writing again.
    first->save({{record("Owner", 3)}, {}, {}});
    first.reset();
    EXPECT_FALSE(QFile::exists(lockFile()));
    EXPECT_EQ(loadAll(*SqliteStore::open(path_, kitchenModel())).size(), 2U);
}

TEST_F(SqliteStoreSharing, AnotherProgramsLockNamesItAndALockOfAKilledProgramIsTakenOver) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            auto store = SqliteStore::open(path_, kitchenModel());
            if (::write(ready[1], "R", 1) != 1) ::_exit(2);
            ::pause(); // holds the document until killed
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    const StoreError e = openError();
    EXPECT_EQ(e.code(), StoreError::Code::Locked) << e.what();
    ASSERT_TRUE(e.lockHolder());
    EXPECT_EQ(e.lockHolder()->processId, child);
    EXPECT_FALSE(e.lockHolder()->userName.isEmpty());
    EXPECT_TRUE(e.message().contains(QString::number(child))) << e.what();
    EXPECT_EQ(loadAll(*SqliteStore::open(path_, kitchenModel(), SqliteStore::OpenMode::ReadOnly)).size(), 1U);
    // Nor may it be written over whole.
    EXPECT_THROW((void)SqliteStore::createReplacing(path_, kitchenModel()), StoreError);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(QFile::exists(lockFile())) << "the killed program left its lock";
    auto store = SqliteStore::open(path_, kitchenModel());
    store->save({{record("Owner", 2)}, {}, {}});
}

// Another program that ignores the lock (or a copy of the file put in its place) must not
// have its work overwritten: the save is refused and the file stays as that program left it.
TEST_F(SqliteStoreSharing, ASaveOverAFileChangedSinceItWasLoadedIsRefused) {
    const auto expectRefused = [&](SqliteStore& store) {
        const QByteArray before = fileBytes(path_);
        try {
            store.save({{record("Owner", 10, {{"name", "mine"}})}, {}, {}});
            ADD_FAILURE() << "saved over a changed file";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.code(), StoreError::Code::Changed) << e.what();
            EXPECT_TRUE(e.message().contains(path_) && e.message().contains("another name")) << e.what();
        }
        EXPECT_EQ(fileBytes(path_), before);
    };
    {
        auto store = SqliteStore::open(path_, kitchenModel());
        store->save({{record("Owner", 2)}, {}, {}}); // its own saves do not count
        rawExec(path_, "UPDATE \"Owner\" SET \"name\" = 'theirs' WHERE \"_id\" = 1");
        expectRefused(*store);
        expectRefused(*store); // and stays refused
    }
    // Replaced: another file renamed into its place (the row changed back, so that it opens).
    rawExec(path_, "UPDATE \"Owner\" SET \"name\" = 'Ann' WHERE \"_id\" = 1");
    const QString other = dir_.filePath(QStringLiteral("other.vzd"));
    auto store = SqliteStore::open(path_, kitchenModel());
    ASSERT_TRUE(QFile::copy(path_, other));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path_).constData()), 0);
    expectRefused(*store);
}
