/*
 * Creates a document file in a temporary folder and fills it with records key by key, for tests
 * that need stored data. The document exists as soon as the constructor returns, so adding,
 * setting and saving can follow in any order. Reopening replaces the Document object, so a
 * reference to the earlier one must not be used afterwards.
 */
#include "support/DocumentBuilder.h"

#include <stdexcept>

#include "model/DataModel.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"

namespace vz::test {

DocumentBuilder::DocumentBuilder() : DocumentBuilder(DataModel::shared()) {}

DocumentBuilder::DocumentBuilder(const ManagedObjectModel& model) : model_(&model) {
    // An invalid QTemporaryDir yields empty paths, so this check has to come before pathFor.
    if (!dir_.isValid()) {
        throw std::runtime_error("cannot make a temporary folder for the test document");
    }
    path_ = pathFor(QStringLiteral("Test Document.vedazaz"));
    document_ = Document::create(path_, model);
}

DocumentBuilder::~DocumentBuilder() = default;

QString DocumentBuilder::pathFor(const QString& fileName) const {
    return dir_.filePath(fileName);
}

ManagedObject* DocumentBuilder::add(const QString& entity, KeyValues values) {
    UndoRegistrationDisabler off(context().undoManager());
    ManagedObject* record = context().insertNewObject(entity);
    for (const auto& [key, value] : values) {
        record->setValueForKey(key, value);
    }
    return record;
}

void DocumentBuilder::set(ManagedObject* record, KeyValues values) {
    UndoRegistrationDisabler off(context().undoManager());
    for (const auto& [key, value] : values) {
        record->setValueForKey(key, value);
    }
}

void DocumentBuilder::save() {
    if (const std::optional<Error> error = document_->save()) {
        throw std::runtime_error(
            ("saving the test document failed: " + error->messages().join(QStringLiteral("; ")))
                .toStdString());
    }
}

Document& DocumentBuilder::reopen() {
    return reopen({});
}

Document& DocumentBuilder::reopen(const std::function<void(const QString& path)>& whileClosed) {
    // The old document must be gone before the callback touches the file; if opening throws, the
    // builder holds no document.
    document_.reset();
    if (whileClosed) whileClosed(path_);
    document_ = Document::open(path_, *model_);
    return *document_;
}

} // namespace vz::test
