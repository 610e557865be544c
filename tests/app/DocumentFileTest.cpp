// The document and its file: a second window or program opening it, viewing a file that
// cannot be written, and settings that cannot be read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Document.h"
#include "platform/store/ModelDescription.h"
#include "platform/store/SqliteStore.h"

using namespace vz;

namespace {

std::unique_ptr<const ManagedObjectModel> fileModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Budget", "ManagedVedazazObject").attribute("name", T::String);
    b.entity("MetaData", "ManagedVedazazObject").attribute("data", T::Binary);
    return b.build();
}

class DocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("Budget.der3"));
        auto doc = Document::create(path_, *model_);
        doc->managedObjectContext()->insertNewObject("Budget")->setValueForKey("name", "Food");
        doc->setMetadataValue("ledger", "lastTab");
        ASSERT_FALSE(doc->save());
    }

    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QString budgetName(Document& doc) {
        return doc.managedObjectContext()->fetch("Budget").front()->stringValue("name");
    }
    static QString message(const Error& e) { return e.localizedDescription(); }

    std::unique_ptr<const ManagedObjectModel> model_ = fileModel();
    QTemporaryDir dir_;
    QString path_;
};

} // namespace

// The first window's saved edit is never overwritten by a second one on the same file: the
// second opening is refused, may view it read-only, and keeps its changes with Save As.
TEST_F(DocumentFileTest, ASecondOpeningViewsTheFileReadOnly) {
    auto first = Document::open(path_, *model_);
    try {
        (void)Document::open(path_, *model_);
        ADD_FAILURE() << "opened twice for writing";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), StoreError::Code::Locked);
        EXPECT_TRUE(e.allowsReadOnlyOpening());
        EXPECT_TRUE(e.message().contains(path_));
    }
    auto second = Document::open(path_, *model_, Document::OpenMode::ReadOnly);
    EXPECT_TRUE(second->isReadOnly());
    EXPECT_EQ(budgetName(*second), "Food");

    first->managedObjectContext()->fetch("Budget").front()->setValueForKey("name", "Meals");
    ASSERT_FALSE(first->save());
    second->managedObjectContext()->fetch("Budget").front()->setValueForKey("name", "Rent");
    const std::optional<Error> refused = second->save();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(message(*refused).contains(path_) && message(*refused).contains("read-only") &&
                message(*refused).contains("Save As"))
        << message(*refused).toStdString();

    const QString copy = dir_.filePath(QStringLiteral("Budget copy.der3"));
    ASSERT_FALSE(second->saveTo(copy));
    EXPECT_FALSE(second->isReadOnly());
    second->managedObjectContext()->fetch("Budget").front()->setValueForKey("name", "Travel");
    ASSERT_FALSE(second->save());
    first.reset();
    second.reset();
    EXPECT_EQ(budgetName(*Document::open(path_, *model_)), "Meals");
    EXPECT_EQ(budgetName(*Document::open(copy, *model_)), "Travel");
}

// Settings that cannot be read (garbage, or a format version that only looks like 1 when
// cut to 32 bits) give way to default ones after a warning naming the file; the first save
// keeps a copy of the file as it was.
TEST_F(DocumentFileTest, UnreadableSettingsOpenWithDefaultsAndAreKeptInACopy) {
    for (const QByteArray& data :
         {QByteArray("not cbor"), QByteArray::fromHex("d9d9f7a267636f6e74656e74a06d666f726d617456657273696f6e"
                                                      "1b0000000100000001")}) {
        SCOPED_TRACE(data.toHex().toStdString());
        {
            auto store = SqliteStore::open(path_, *model_);
            StoreChangeSet changes;
            store->loadRecords([&](LoadedRecord& r) {
                if (r.entity->name() == QLatin1String("MetaData"))
                    changes.updated.push_back({r.entity->name(), r.id, {{"data", data}}, {}});
            });
            ASSERT_EQ(changes.updated.size(), 1U);
            store->save(changes);
        }
        const QByteArray before = bytes(path_);
        auto doc = Document::open(path_, *model_);
        ASSERT_EQ(doc->openingWarnings().size(), 1U);
        EXPECT_TRUE(doc->openingWarnings().front().message.contains(path_));
        EXPECT_EQ(doc->metadataValueForKey("lastTab"), Value());
        EXPECT_EQ(doc->metadataValueForKey("version"), Value(Document::kMetadataVersion));
        EXPECT_EQ(budgetName(*doc), "Food");
        EXPECT_EQ(bytes(path_), before) << "opening changed the file";

        const QString copy = dir_.filePath(QStringLiteral("Budget (unreadable settings).der3"));
        doc->setMetadataValue("graphs", "lastTab");
        ASSERT_FALSE(doc->save());
        EXPECT_EQ(bytes(copy), before);
        ASSERT_FALSE(doc->save());
        EXPECT_EQ(QDir(dir_.path()).entryList({"*unreadable*"}, QDir::Files).size(), 1U) << "one copy only";
        doc.reset();
        EXPECT_EQ(Document::open(path_, *model_)->metadataValueForKey("lastTab"), Value("graphs"));
        ASSERT_TRUE(QFile::remove(copy));
    }
}
