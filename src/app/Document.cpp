/*
 * Owns one open document: its store, the context holding its records, and a dictionary of settings
 * kept beside them. The factories build the document, read the settings and then make sure it has
 * an identity. Edits reach the edited state through the undo manager's listener; settings stay in
 * metadata_ until a save writes them into the "MetaData" record, so both saves call
 * writeMetadataBack before the context saves. close() runs the close handlers, ends the lifetime
 * token that delayed work tests, and takes the document off the application's list.
 */
#include "app/Document.h"

#include <algorithm>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "app/ApplicationDelegate.h"
#include "debts/ManagedAccountObject.h"
#include "engine/ReportObjectContext.h"
#include "model/DataModel.h"
#include "platform/Exception.h"
#include "platform/Settings.h"
#include "platform/ValueArchive.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/StoreValidation.h"

namespace vz {

namespace {

const QString kMetaDataEntity = QStringLiteral("MetaData");
const QString kDataKey = QStringLiteral("data");
const QString kPaymentPlanMayBeDirty = QStringLiteral("paymentPlanMayBeDirty");
const QString kChartsMayNeedRefresh = QStringLiteral("chartsMayNeedRefresh");
const QString kRefreshingPaymentPlan = QStringLiteral("refreshingPaymentPlan");
const QString kAutosizing = QStringLiteral("autosizing");
const QString kLockedMetadata = QStringLiteral("lockedMetadata");
const QString kDocumentIdentifier = QStringLiteral("documentIdentifier");
const QString kContentToken = QStringLiteral("contentToken");
const QString kUpperLeftPoint = QStringLiteral("upperLeftPoint");

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no other thread to hand work to, so the caller's
    // thread counts as the main one.
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Searches lists, sets and maps at any depth. Both metadata setters use it, because the dictionary
// is archived to bytes.
bool holdsRecords(const Value& v) {
    switch (v.type()) {
    case Value::Type::Record:
    case Value::Type::Records:
        return true;
    case Value::Type::List:
    case Value::Type::Set:
        return std::any_of(v.toList().begin(), v.toList().end(), holdsRecords);
    case Value::Type::Map:
        return std::any_of(v.toMap().begin(), v.toMap().end(),
                           [](const auto& e) { return holdsRecords(e.second); });
    default:
        return false;
    }
}

Error saveError(const QString& message) {
    return Error(kCocoaErrorDomain, kPersistentStoreSaveError, {{kLocalizedDescriptionKey, Value(message)}});
}

} // namespace

// ---- making documents

Document::Document(const ManagedObjectModel& model, std::unique_ptr<PersistentStore> store, bool untitled)
    : model_(&model), store_(std::move(store)), context_(std::make_unique<Context>(model)),
      untitled_(untitled), alive_(std::make_shared<int>(0)) {
    // The context gets a bare pointer while store_ keeps ownership, so the store must stay alive
    // as long as the context uses it.
    context_->setPersistentStore(store_.get());
    context_->setOwner(this);
    // The listener captures this; the document owns the context whose undo manager calls it.
    context_->undoManager()->addChangeListener([this](UndoManager::Change change) { undoChanged(change); });
    ApplicationDelegate::shared().addDocument(this);
}

Document::~Document() {
    // Does nothing when the document was closed before.
    close();
    // The context is destroyed after this body, and must not lead back to a document that is half
    // gone.
    context_->setOwner(nullptr);
}

std::unique_ptr<Document> Document::open(const QString& path, const ManagedObjectModel& model,
                                         OpenMode mode) {
    // The constructor already puts the document on the application's list. If a later step throws,
    // doc is destroyed and its destructor takes it off again.
    std::unique_ptr<Document> doc(
        new Document(model,
                     SqliteStore::open(path, model,
                                       mode == OpenMode::ReadOnly ? SqliteStore::OpenMode::ReadOnly
                                                                  : SqliteStore::OpenMode::ReadWrite),
                     false));
    doc->readOnly_ = mode == OpenMode::ReadOnly;
    // The records must be loaded before readMetadata fetches the "MetaData" record, and the
    // dictionary must be read before ensureIdentity, which would otherwise replace an identifier
    // the file already has.
    doc->context_->loadFromStore();
    doc->readMetadata();
    doc->ensureIdentity();
    return doc;
}

std::unique_ptr<Document> Document::open(const QString& path, OpenMode mode) {
    return open(path, DataModel::shared(), mode);
}

std::unique_ptr<Document> Document::create(const QString& path, const ManagedObjectModel& model) {
    std::unique_ptr<Document> doc(new Document(model, SqliteStore::create(path, model), false));
    // Comes first because it resets the dictionary; the defaults and the identity are then put
    // into the fresh one.
    doc->readMetadata();
    doc->initializeMetadataDictionary();
    doc->ensureIdentity();
    return doc;
}

std::unique_ptr<Document> Document::create(const QString& path) {
    return create(path, DataModel::shared());
}

std::unique_ptr<Document> Document::makeUntitled(const ManagedObjectModel& model) {
    // The records live in memory only. save() refuses until saveTo has given the document a file.
    std::unique_ptr<Document> doc(new Document(model, std::make_unique<MemoryStore>(model), true));
    doc->readMetadata();
    doc->initializeMetadataDictionary();
    doc->ensureIdentity();
    return doc;
}

std::unique_ptr<Document> Document::makeUntitled() {
    return makeUntitled(DataModel::shared());
}

std::unique_ptr<Document> Document::makeNewDocument(const ManagedObjectModel& model) {
    std::unique_ptr<Document> doc = makeUntitled(model);
    {
        // The first account is part of the starting state: it must not be undoable, nor count as
        // an edit.
        UndoRegistrationDisabler off(doc->undoManager());
        auto* account = doc->context_->insertNewObjectAs<ManagedVedazazObject>(
            QString::fromLatin1(ManagedAccountObject::kEntityName));
        account->setValueForKey(QStringLiteral("name"), Value(defaultBankAccountName()));
        account->setValueForKey(QStringLiteral("order"), Value(0));
        account->setDefaultOrder();
        // Has to happen inside this block, so that the pending insertion is processed while undo
        // registration is still off.
        doc->context_->processPendingChanges();
    }
    return doc;
}

std::unique_ptr<Document> Document::makeNewDocument() {
    return makeNewDocument(DataModel::shared());
}

QString Document::filePath() const {
    return untitled_ ? QString() : store_->path();
}

// ---- saving

std::optional<Error> Document::save() {
    if (untitled_) {
        return saveError(QStringLiteral("The document has no file yet."));
    }
    if (readOnly_) {
        return saveError(
            QStringLiteral("The document \u201C%1\u201D was opened read-only and cannot be saved "
                           "over its file. Use Save As to keep the changes in another file.")
                .arg(store_->path()));
    }
    // Comes before the backup and any change to token or dictionary, so a failed copy ends the
    // save with nothing altered.
    if (std::optional<Error> error = keepUnreadableSettings()) {
        return error;
    }
    if (context_->hasChanges() &&
        Settings::shared().intValue(QStringLiteral("backupFrequency")) == Backups::BeforeEverySave) {
        // Runs before the context saves, so the copy holds the file as last saved. A failure is
        // reported but does not stop the save.
        reportBackupFailure(backupFile());
    }
    // Records changed: the cached results of the old content are of no more use, and a new
    // token keeps them (and those of any other copy of the old content) from answering.
    const bool changed = hasChangesBesidesMetadata();
    // Read before the new token is set, to be put back if the save fails.
    const QString previousToken = contentToken();
    if (changed) {
        deleteCachedReports();
        setMetadataValue(Value(newUuid()), kContentToken);
    }
    writeMetadataBack();
    if (std::optional<Error> error = context_->save()) {
        if (changed) {
            // The file still holds the old content, so the document must go on answering to the
            // old token.
            setMetadataValue(Value(previousToken), kContentToken);
        }
        return error;
    }
    // Only reached on success; a failed save leaves the document edited as it was.
    setChangeCount(0);
    return std::nullopt;
}

// Also serves untitled and read-only documents, since it writes to a new store and not over the
// document's own. Token and settings are handled as in save().
std::optional<Error> Document::saveTo(const QString& path) {
    const bool changed = hasChangesBesidesMetadata();
    const QString previousToken = contentToken();
    if (changed) {
        deleteCachedReports();
        setMetadataValue(Value(newUuid()), kContentToken);
    }
    // Used by both failures below, so that the document keeps its old token along with its old
    // store.
    const auto failed = [&](std::optional<Error> error) {
        if (changed) {
            setMetadataValue(Value(previousToken), kContentToken);
        }
        return error;
    };
    writeMetadataBack();
    // The records go into a temporary file that replaces `path` only once complete: a failed
    // or interrupted save leaves whatever was at `path` as it was.
    std::unique_ptr<PersistentStore> target;
    try {
        target = SqliteStore::createReplacing(path, *model_);
    } catch (const StoreError& e) {
        return failed(saveError(e.message()));
    }
    if (std::optional<Error> error = context_->saveAs(target.get())) {
        return failed(std::move(error));
    }
    // Releases the old store. This has to wait until saveAs has succeeded, because until then the
    // document still depends on it.
    store_ = std::move(target);
    // From here on the document has a writable file, and save() accepts it.
    untitled_ = false;
    readOnly_ = false;
    keepCopyBeforeSave_ = false; // the old file, with its settings, stays where it was
    setChangeCount(0);
    return std::nullopt;
}

// ---- edited state

void Document::undoChanged(UndoManager::Change change) {
    switch (change) {
    case UndoManager::Change::GroupClosed:
    case UndoManager::Change::Redone:
        // Rises on undo as well as on edit and redo, because the data differs after each; the
        // change count goes back down on undo.
        ++dataGeneration_;
        setChangeCount(changeCount_ + 1);
        break;
    case UndoManager::Change::Undone:
        ++dataGeneration_;
        // May go below zero: after a save sets 0, one undo gives -1.
        setChangeCount(changeCount_ - 1);
        break;
    case UndoManager::Change::Cleared:
        // Clearing the history changes no data, so neither number moves.
        break;
    }
}

void Document::setChangeCount(long count) {
    // Taken before the count changes, so listeners hear only a switch between edited and not
    // edited, not each further step.
    const bool was = isDocumentEdited();
    changeCount_ = count;
    if (was != isDocumentEdited()) {
        editedListeners_.notify(isDocumentEdited());
    }
}

std::uint64_t Document::addEditedListener(std::function<void(bool)> listener) {
    return editedListeners_.add(std::move(listener));
}

void Document::removeEditedListener(std::uint64_t token) {
    editedListeners_.remove(token);
}

// ---- metadata

void Document::readMetadata() {
    metadata_.reset();
    if (model_->entityNamed(kMetaDataEntity) == nullptr) {
        metadata_.emplace(); // a model without metadata records: kept in memory only
        return;
    }
    // A record inserted or filled in here belongs to opening and must not become an undo step.
    UndoRegistrationDisabler off(context_->undoManager());
    // Several "MetaData" records: the one with the lowest identifier counts (fetch order).
    const std::vector<ManagedObject*> found = context_->fetch(kMetaDataEntity);
    if (found.empty()) {
        // The record starts without data; writeMetadataBack fills it at the next save.
        metadataObject_ = RecordRef(context_->insertNewObject(kMetaDataEntity));
        metadata_.emplace();
        return;
    }
    ManagedObject* object = found.front();
    metadataObject_ = RecordRef(object);
    const QByteArray data = object->bytesValue(kDataKey);
    if (data.isEmpty()) {
        object->setValueForKey(kDataKey, archiveWithHeader(Value(ValueMap{}), kMetadataFormatVersion));
        metadata_.emplace();
        return;
    }
    const std::optional<ValueArchiveContent> archive = unarchiveWithHeader(data);
    // Versions from 1 to kMetadataFormatVersion are accepted, and the content must be a
    // dictionary.
    if (!archive || archive->formatVersion < 1 || archive->formatVersion > kMetadataFormatVersion ||
        archive->content.type() != Value::Type::Map) {
        // The records are intact: open with default settings, and keep the unreadable ones in a
        // copy of the file made before the first save over it.
        metadata_.emplace();
        // The defaults hold no identifier, so ensureIdentity makes a new one after this, and later
        // backups go into a folder with another identifier part.
        initializeMetadataDictionary();
        // An untitled document has no file that could be copied.
        keepCopyBeforeSave_ = !untitled_;
        // Only collected here, not shown.
        openingWarnings_.push_back(
            {QStringLiteral("Settings reset"),
             QStringLiteral(
                 "The settings of the document \u201C%1\u201D cannot be read; it opens with default "
                 "settings. A copy of the file is kept beside it before it is first saved.")
                 .arg(store_->path())});
        return;
    }
    metadata_ = archive->content.toMap();
}

std::optional<Error> Document::keepUnreadableSettings() {
    if (!keepCopyBeforeSave_) {
        return std::nullopt;
    }
    // "Budget.der3" keeps "Budget (unreadable settings).der3", or "... 2.der3" when that exists.
    const QFileInfo file(store_->path());
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    QString copy;
    // The empty name lets the first round run; after that the number rises until no file has the
    // name.
    for (int n = 1; copy.isEmpty() || QFileInfo::exists(copy); ++n) {
        copy = file.absoluteDir().filePath(
            QStringLiteral("%1 (unreadable settings)%2%3")
                .arg(file.completeBaseName(), n == 1 ? QString() : QStringLiteral(" %1").arg(n), suffix));
    }
    // QFile::copy does not overwrite an existing file. On failure the save is refused, since it
    // would replace the only copy of the unreadable settings.
    if (!QFile::copy(file.absoluteFilePath(), copy)) {
        return saveError(
            QStringLiteral("The document \u201C%1\u201D was not saved: the copy that keeps its unreadable "
                           "settings could not be made at \u201C%2\u201D.")
                .arg(file.absoluteFilePath(), copy));
    }
    // Cleared only once the copy exists, so a failed copy is tried again at the next save.
    keepCopyBeforeSave_ = false;
    return std::nullopt;
}

void Document::writeMetadataBack() {
    if (!metadata_ || model_->entityNamed(kMetaDataEntity) == nullptr) {
        return;
    }
    // Pending edits are processed while undo registration is still on; otherwise they would be
    // swallowed by the disabled stretch below.
    context_->processPendingChanges();
    UndoRegistrationDisabler off(context_->undoManager());
    ManagedObject* object = metadataObject_.get();
    // When the reference no longer gives a record, a new one takes its place, so the settings are
    // still saved.
    if (object == nullptr) {
        object = context_->insertNewObject(kMetaDataEntity);
        metadataObject_ = RecordRef(object);
    }
    object->setValueForKey(kDataKey, archiveWithHeader(Value(*metadata_), kMetadataFormatVersion));
    // Processes the settings change before undo registration comes back on at the end of the
    // method.
    context_->processPendingChanges();
}

ValueMap& Document::metadataDictionary() {
    if (!metadata_) {
        metadata_.emplace();
    }
    return *metadata_;
}

Value Document::metadataValueForKey(const QString& key) {
    const ValueMap& map = metadataDictionary();
    const auto it = map.find(key);
    // A missing key reads as a null value, the same value that removes a key in setMetadataValue.
    return it == map.end() ? Value() : it->second;
}

// Changes the dictionary only: the change count stays as it is, and the record gets the value at
// the next save.
void Document::setMetadataValue(const Value& value, const QString& key) {
    ValueMap& map = metadataDictionary();
    if (value.isNull()) {
        map.erase(key);
        return;
    }
    // Tested before the dictionary is touched, so a refused value leaves the old one in place.
    if (holdsRecords(value)) {
        throw std::invalid_argument("records cannot be stored in the metadata dictionary");
    }
    map.insert_or_assign(key, value);
}

Value Document::metadataValueForKeyPath(const QStringList& path) {
    if (path.isEmpty()) {
        return {};
    }
    Value current = metadataValueForKey(path.front());
    for (qsizetype i = 1; i < path.size(); ++i) {
        // A path that goes on below a plain value finds nothing; this is not an error.
        if (current.type() != Value::Type::Map) {
            return {};
        }
        const ValueMap& map = current.toMap();
        const auto it = map.find(path[i]);
        if (it == map.end()) {
            return {};
        }
        current = it->second;
    }
    return current;
}

namespace {
// `map` with `value` stored at `path` (from `index` on), intermediate dictionaries made.
ValueMap withValueAt(ValueMap map, const QStringList& path, qsizetype index, const Value& value) {
    const QString& key = path[index];
    // The last key takes the value. For path "a", "b" and value 1 on an empty map, the outer call
    // makes "a" and the inner call stores 1 under "b", giving {a: {b: 1}}.
    if (index + 1 == path.size()) {
        // Null removes only the last key. The dictionaries above it stay, and missing ones are
        // still made: erasing "a", "b" from an empty map leaves {a: {}}.
        if (value.isNull()) {
            map.erase(key);
        } else {
            map.insert_or_assign(key, value);
        }
        return map;
    }
    const auto it = map.find(key);
    ValueMap inner = it != map.end() ? it->second.toMap() : ValueMap{};
    map.insert_or_assign(key, Value(withValueAt(std::move(inner), path, index + 1, value)));
    return map;
}
} // namespace

void Document::setMetadataValueForKeyPath(const QStringList& path, const Value& value) {
    if (path.isEmpty()) {
        return;
    }
    if (holdsRecords(value)) {
        throw std::invalid_argument("records cannot be stored in the metadata dictionary");
    }
    // The dictionary is moved out and comes back as the result, which is why the value is checked
    // before this line.
    metadataDictionary() = withValueAt(std::move(metadataDictionary()), path, 0, value);
}

ValueMap& Document::initializeMetadataDictionary() {
    // Works on the dictionary that is there: the three keys below are overwritten, others are
    // kept.
    ValueMap& map = metadataDictionary();
    map.insert_or_assign(QStringLiteral("version"), Value(kMetadataVersion));
    ValueMap rows;
    for (const char* entity : {"Account", "Debt", "Expense", "Budget", "Income", "Transfer", "dna"}) {
        rows.emplace(QString::fromLatin1(entity), Value(ValueMap{}));
    }
    map.insert_or_assign(QStringLiteral("includedReportRows"), Value(std::move(rows)));
    map.insert_or_assign(QStringLiteral("rowLevelFiltration"), Value(ValueMap{}));
    return map;
}

void Document::ensureIdentity() {
    // Made once per document and saved with it; a file without them gets them at this opening.
    for (const QString& key : {kDocumentIdentifier, kContentToken}) {
        const Value v = metadataValueForKey(key);
        // A value of another type or an empty text counts as missing. The type test comes first,
        // because toString() is dereferenced without a further check.
        if (v.type() != Value::Type::String || v.toString()->isEmpty()) {
            // Held in the dictionary until a save; a file closed unsaved gets different values at
            // its next opening.
            setMetadataValue(Value(newUuid()), key);
        }
    }
}

QString Document::documentIdentifier() {
    return metadataValueForKey(kDocumentIdentifier).toString().value_or(QString());
}

QString Document::contentToken() {
    return metadataValueForKey(kContentToken).toString().value_or(QString());
}

RunCacheIdentity Document::runCacheIdentity() {
    // The third part tells whether the context has unsaved changes, in which case the token alone
    // does not describe the content.
    return {documentIdentifier(), contentToken(), context_->hasChanges()};
}

bool Document::hasChangesBesidesMetadata() const {
    const auto anyRecord = [](const std::vector<ManagedObject*>& records) {
        // Saving writes the "MetaData" record itself, and opening may insert one. Counting it
        // would give a new token and drop cached results without any change to the user's records.
        return std::any_of(records.begin(), records.end(),
                           [](const ManagedObject* o) { return o->entityName() != kMetaDataEntity; });
    };
    return anyRecord(context_->insertedObjects()) || anyRecord(context_->updatedObjects()) ||
           anyRecord(context_->deletedObjects());
}

// ---- opening

void Document::initializeDocument() {
    // Backs up before the settings below are changed.
    backupAccordingToFrequency();
    // Search texts do not survive reopening.
    const QStringList searchFilter = {QStringLiteral("dateFilterDictionary"),
                                      QStringLiteral("transactionFilter"), QStringLiteral("searchFilter")};
    // Erasing along a path makes missing dictionaries on the way, so it is done only when there is
    // a text to remove.
    if (!metadataValueForKeyPath(searchFilter).isNull()) {
        setMetadataValueForKeyPath(searchFilter, Value());
    }
    setMetadataValue(Value(), QStringLiteral("paymentPlanSearchFilter"));
    setMetadataValue(Value(), QStringLiteral("searchTransactionFilter"));
    // Cached results of another application version are dropped (the cache's own version
    // check already keeps them from answering).
    const QString appVersionKey = QStringLiteral("appVersion");
    const QVariant stored = Settings::shared().value(appVersionKey);
    const QString version = ApplicationDelegate::applicationVersion();
    if (!stored.isValid() || stored.isNull() || stored.toString() != version) {
        Settings::shared().setValue(appVersionKey, version);
        // Forced, because an unforced call would keep the results of a document that has no
        // changed records.
        deleteCachedReportsNoMatterWhat(true);
    }
}

// ---- backups

Backups::Result Document::backupFile() {
    if (untitled_) {
        Backups::Result none;
        none.error = QStringLiteral("The document has no file yet.");
        return none;
    }
    // Copies the file on disk; edits not yet saved are not in the backup.
    return Backups::backupFromPath(store_->path(), documentIdentifier());
}

QStringList Document::backUps() {
    return untitled_ ? QStringList() : Backups::backUps(store_->path(), documentIdentifier());
}

bool Document::backupAccordingToFrequency() {
    if (untitled_) {
        return false;
    }
    const int frequency = Settings::shared().intValue(QStringLiteral("backupFrequency"));
    // Frequency 1 is not due here; save() makes those backups.
    if (!Backups::isBackupDue(frequency, Backups::newestBackup(store_->path(), documentIdentifier()),
                              Backups::todayMidnight())) {
        return false;
    }
    const Backups::Result result = backupFile();
    reportBackupFailure(result);
    return result.succeeded();
}

void Document::reportBackupFailure(const Backups::Result& result) {
    // One message per document is enough: with a backup before every save, a missing folder would
    // otherwise raise an alert each time.
    if (result.succeeded() || backupFailureShown_) {
        return;
    }
    backupFailureShown_ = true;
    displaySheetWith({QStringLiteral("Backup failed"),
                      QStringLiteral("The document could not be backed up into \u201C%1\u201D: %2")
                          .arg(QDir::toNativeSeparators(result.folder), result.error)});
}

// ---- cached run results

ReportCache Document::reportCache() const {
    return ReportCache::standard();
}

QString Document::cachedReportsFolder() const {
    return reportCache().usableFolder();
}

bool Document::deleteCachedReportsNoMatterWhat(bool force) {
    // Without changed records the cached results still fit the content, so they are kept and the
    // call counts as successful.
    if (!force && !hasChangesBesidesMetadata()) {
        return true;
    }
    if (untitled_) {
        return true;
    }
    return reportCache().removeResultsOfDocument(documentIdentifier());
}

// ---- closing

void Document::close() {
    if (closed_) {
        return;
    }
    // Handlers run first, while the lifetime token is still valid and the document is still on the
    // application's list.
    closeHandlers_.notify();
    closeHandlers_.clear();
    closed_ = true;
    // From here on work waiting in performAfterDelay and alerts queued from other threads find the
    // token expired and are dropped.
    alive_.reset();
    ApplicationDelegate::shared().removeDocument(this);
}

void Document::performAfterDelay(int delayMs, std::function<void()> work) {
    // The timer belongs to the application object, not the document, so it may fire after the
    // document is gone; the token is tested before the work runs.
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [alive = lifetime(), work = std::move(work)] {
        if (alive.lock()) {
            work();
        }
    });
}

std::uint64_t Document::addCloseHandler(std::function<void()> handler) {
    return closeHandlers_.add(std::move(handler));
}

void Document::removeCloseHandler(std::uint64_t token) {
    closeHandlers_.remove(token);
}

// ---- flags

void Document::notifyFlag(const QString& key, bool value) {
    flagListeners_.notify(key, value);
}

void Document::setPaymentPlanMayBeDirty(bool dirty) {
    // Stored before listeners are told, so one that asks the document sees the new value. They are
    // told even when the value did not change; the other flag setters work the same way.
    paymentPlanMayBeDirty_ = dirty;
    notifyFlag(kPaymentPlanMayBeDirty, dirty);
}

void Document::setChartsMayNeedRefresh(bool refresh) {
    chartsMayNeedRefresh_ = refresh;
    notifyFlag(kChartsMayNeedRefresh, refresh);
}

void Document::setRefreshingPaymentPlan(bool refreshing) {
    refreshingPaymentPlan_ = refreshing;
    notifyFlag(kRefreshingPaymentPlan, refreshing);
}

void Document::setAutosizing(bool autosizing) {
    autosizing_ = autosizing;
    notifyFlag(kAutosizing, autosizing);
}

void Document::lockMetadata() {
    lockedMetadata_ = true;
    notifyFlag(kLockedMetadata, true);
}

void Document::unlockMetadata() {
    lockedMetadata_ = false;
    notifyFlag(kLockedMetadata, false);
}

void Document::recordWindowTopLeft(const QPoint& topLeft) {
    // Window moves during autosizing or while the metadata is locked do not replace the recorded
    // position.
    if (autosizing_ || lockedMetadata_) {
        return;
    }
    setMetadataValue(Value(QStringLiteral("{%1, %2}").arg(topLeft.x()).arg(topLeft.y())), kUpperLeftPoint);
}

std::optional<QPoint> Document::windowTopLeft() {
    const std::optional<QString> text = metadataValueForKey(kUpperLeftPoint).toString();
    if (!text) {
        return std::nullopt;
    }
    // Reads the form "{12, 34}" and also decimals, whose fraction is dropped: "{12.7, -3.9}" gives
    // 12 and -3.
    static const QRegularExpression point(
        QStringLiteral("^\\{\\s*(-?[0-9]+)(?:\\.[0-9]*)?\\s*,\\s*(-?[0-9]+)(?:\\.[0-9]*)?\\s*\\}$"));
    const QRegularExpressionMatch m = point.match(*text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    bool xOk = false;
    bool yOk = false;
    const int x = m.captured(1).toInt(&xOk);
    const int y = m.captured(2).toInt(&yOk);
    // The pattern sets no limit on digits, so a number too large for int fails here and counts as
    // no position.
    if (!xOk || !yOk) {
        return std::nullopt;
    }
    return QPoint(x, y);
}

const QStringList& Document::compounding() {
    // Built at the first call and kept, so the returned reference stays valid; the two lists below
    // work the same way.
    static const QStringList list = {QStringLiteral("monthly"), QStringLiteral("annually"),
                                     QStringLiteral("daily"), QStringLiteral("continuously")};
    return list;
}

const QStringList& Document::compositions() {
    static const QStringList list = {QStringLiteral("sum of"), QStringLiteral("lesser of"),
                                     QStringLiteral("greater of")};
    return list;
}

const QStringList& Document::ordering() {
    static const QStringList list = {
        QStringLiteral("lowest interest rate first"), QStringLiteral("greatest interest rate first"),
        QStringLiteral("lowest balance first"), QStringLiteral("greatest balance first"),
        QStringLiteral("user defined")};
    return list;
}

std::uint64_t Document::addFlagListener(std::function<void(const QString&, bool)> listener) {
    return flagListeners_.add(std::move(listener));
}

void Document::removeFlagListener(std::uint64_t token) {
    flagListeners_.remove(token);
}

// ---- alerts

void Document::setAlertSink(AlertSink sink) {
    alertSink_ = std::move(sink);
}

void Document::displaySheetWith(const AlertRequest& request) {
    // On the main thread the sink gets the alert when one is set; otherwise it is posted.
    if (onMainThread()) {
        if (alertSink_) {
            alertSink_(request.title, request.message);
        } else {
            postAlert(request);
        }
        return;
    }
    // A weak reference lets the queued call find out whether the document was closed in the
    // meantime; holding a strong one would keep the token valid past close().
    std::weak_ptr<int> alive = alive_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, request] {
            if (alive.lock()) {
                // Now on the main thread, so this second call takes the direct branch above.
                displaySheetWith(request);
            }
        },
        Qt::QueuedConnection);
}

// ---- report object contexts

std::unique_ptr<ReportObjectContext> Document::newReportObjectContext(const ValueMap& options) const {
    // The caller owns the new context, which is made from the document's main context.
    return ReportObjectContext::make(*context_, options);
}

} // namespace vz
