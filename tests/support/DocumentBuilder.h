#pragma once
// Test fixtures in a few lines: a document file in a temporary folder holding records made
// from a compact description.
//
//   vz::test::DocumentBuilder b;                       // the application's data model
//   ManagedObject* account = b.add("Account", {{"name", "Checking"}, {"order", 0}});
//   ManagedObject* food = b.add("Budget", {{"name", "Food"}, {"account", account}});
//   b.save();                                          // the file now holds both
//   Document& reopened = b.reopen();                   // closed and opened again
//
// Values are set by key in the order given, through the records' own setters; a to-one
// relationship takes a record, a to-many a RecordSet. Building registers no undo step and
// leaves the document unedited.

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include <QString>
#include <QTemporaryDir>

#include "app/Document.h"
#include "platform/Value.h"
#include "platform/store/ManagedObject.h"

namespace vz {
class ManagedObjectModel;
}

namespace vz::test {

using KeyValues = std::initializer_list<std::pair<QString, Value>>;

class DocumentBuilder {
public:
    DocumentBuilder();
    explicit DocumentBuilder(const ManagedObjectModel& model);
    ~DocumentBuilder();
    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    Document& document() { return *document_; }
    Context& context() { return *document_->managedObjectContext(); }
    const QString& path() const { return path_; }
    // A path in the builder's temporary folder.
    QString pathFor(const QString& fileName) const;

    // Inserts a record of the entity and sets the values.
    ManagedObject* add(const QString& entity, KeyValues values = {});
    template <class T> T* addAs(const QString& entity, KeyValues values = {}) {
        return dynamic_cast<T*>(add(entity, values));
    }
    // Sets more values on a record the same way.
    void set(ManagedObject* record, KeyValues values);

    // Saves the document; raises std::runtime_error with the error's messages on failure.
    void save();
    // Closes the document without saving and opens its file again; `whileClosed` runs in
    // between, with the file's path (to change the file as another program would).
    Document& reopen();
    Document& reopen(const std::function<void(const QString& path)>& whileClosed);
    const ManagedObjectModel& model() const { return *model_; }

private:
    const ManagedObjectModel* model_;
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<Document> document_;
};

} // namespace vz::test
