#pragma once
// A document: one file of records (a SQLite store), its main context, its metadata
// dictionary, the plain flags model code sets, its edited state and its alert requests.
// The GUI's document window builds on it; everything here works headless.
//
// - open / create / makeUntitled make a document and register it with the application
//   delegate (documentForManagedObjectContext finds it by its main context); closing (or
//   destruction) unregisters it.
// - The edited state follows the undo stack: a new undo step marks the document edited, an
//   undo takes one step back, a redo one forward; saving makes the current step the clean
//   one. Writes made with undo registration off never mark it edited.
// - Metadata: one dictionary of per-document settings and run results, read from the
//   "MetaData" record (the one with the lowest identifier) when the document opens and
//   written back into it at every save, never as an undoable step. Changing only the
//   dictionary does not mark the document edited.
// - Identity: metadata "documentIdentifier" (a UUID made with a new document, or at the first
//   opening of a file without one) names its cached run results and backup folder; metadata
//   "contentToken" (a new UUID at every save that changes a record other than "MetaData")
//   tells a cached result of this very content from one of another copy or an older state.
// - Lifecycle without windows: makeNewDocument (File > New), initializeDocument (the steps of
//   the opening that need no window: backup by frequency, search texts dropped, cached results
//   dropped after an application upgrade), save (backup before writing when the frequency
//   asks, stale cached results dropped, metadata written back), close (close handlers stop
//   the document's workers first; calls bound to lifetime() do nothing afterwards).
// - Main thread only, except displaySheetWith, which may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPoint>
#include <QString>
#include <QStringList>

#include "app/Backups.h"
#include "engine/ReportCache.h"
#include "model/DocumentServices.h"
#include "platform/CatchBoundary.h"
#include "platform/Error.h"
#include "platform/ListenerList.h"
#include "platform/ScopeGuard.h"
#include "platform/Value.h"
#include "platform/store/Context.h"
#include "platform/store/Predicate.h"

namespace vz {

class ManagedObjectModel;
class PersistentStore;
class ReportObjectContext;

class Document final : public DocumentServices {
public:
    // Metadata "version" of new documents.
    static constexpr int kMetadataVersion = 13;
    // Version of the metadata archive format in "data".
    static constexpr int kMetadataFormatVersion = 1;

    enum class OpenMode {
        ReadWrite, // the document is locked against other programs while open
        ReadOnly,  // for viewing a file another program holds or that cannot be written
    };

    // Opens the document file at `path` with every record loaded and its metadata read.
    // Raises StoreError when the file cannot be opened (nothing is left half open); a Locked
    // or ReadOnly error allows opening it read-only (StoreError::allowsReadOnlyOpening).
    // Settings that cannot be read are replaced by default ones, with a warning naming the
    // file (openingWarnings), and the file is copied aside before the first save over it.
    [[nodiscard]] static std::unique_ptr<Document> open(const QString& path, const ManagedObjectModel& model,
                                                        OpenMode mode = OpenMode::ReadWrite);
    [[nodiscard]] static std::unique_ptr<Document> open(const QString& path,
                                                        OpenMode mode = OpenMode::ReadWrite);
    // A new document file at `path` (no file may exist there), with a new metadata
    // dictionary; raises StoreError.
    [[nodiscard]] static std::unique_ptr<Document> create(const QString& path,
                                                          const ManagedObjectModel& model);
    [[nodiscard]] static std::unique_ptr<Document> create(const QString& path);
    // A new untitled document held in memory until saveTo gives it a file.
    [[nodiscard]] static std::unique_ptr<Document> makeUntitled(const ManagedObjectModel& model);
    [[nodiscard]] static std::unique_ptr<Document> makeUntitled();
    // A new untitled document as the user gets it: one account "Default Bank Account" with
    // order 0 and its primary budget, a new metadata dictionary ("version" 13), nothing to undo
    // and not edited. The model must declare "Account".
    [[nodiscard]] static std::unique_ptr<Document> makeNewDocument(const ManagedObjectModel& model);
    [[nodiscard]] static std::unique_ptr<Document> makeNewDocument();
    // The name of the new document's account.
    static QString defaultBankAccountName() { return QStringLiteral("Default Bank Account"); }
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Context* managedObjectContext() const noexcept { return context_.get(); }
    PersistentStore* persistentStore() const noexcept { return store_.get(); }
    UndoManager* undoManager() const noexcept { return context_->undoManager(); }
    // The document file; empty while untitled.
    QString filePath() const;
    bool isUntitled() const noexcept { return untitled_; }
    // True when opened read-only: save refuses, saveTo works (and makes it writable).
    bool isReadOnly() const noexcept { return readOnly_; }
    // What opening found worth telling the user (settings that could not be read), for the
    // window to show once it is up.
    const std::vector<AlertRequest>& openingWarnings() const noexcept { return openingWarnings_; }

    // ---- opening
    // The steps of the opening that need no window, run once its window is up: the backup
    // the frequency asks for; the search texts of the last session removed ("searchFilter"
    // of the "transactionFilter" date filter, "paymentPlanSearchFilter",
    // "searchTransactionFilter"); after an application upgrade (the setting "appVersion"
    // differs from applicationVersion, or is missing) the new version stored and all of this
    // document's cached run results deleted.
    void initializeDocument();

    // ---- saving
    // Writes the metadata back, then saves the main context. An untitled or read-only
    // document cannot be saved this way (an error that says to save it under another name).
    // With unsaved changes and "backupFrequency" 1 the file is first backed up (a failed
    // backup is reported once per opening and the save goes on); a change of a record other
    // than "MetaData" renews the content token and deletes this document's cached results.
    // On failure nothing is saved and the error is returned.
    [[nodiscard]] std::optional<Error> save();
    // Writes the whole document into a new file at `path`, which becomes its file. A file
    // already at `path` (the user chose to replace it) is replaced only by the complete new
    // document; on failure it stays as it was.
    [[nodiscard]] std::optional<Error> saveTo(const QString& path);

    // ---- identity
    QString documentIdentifier();
    QString contentToken();
    // The identity a run's cached result is checked against: read on the main thread when the
    // run's copy of the document is taken.
    RunCacheIdentity runCacheIdentity();
    // Whether a record other than "MetaData" was inserted, updated or deleted since the last
    // save: what makes cached results stale.
    bool hasChangesBesidesMetadata() const;

    // ---- backups (see Backups)
    // Backs the document file up now; a document without a file makes none (a failed result).
    Backups::Result backupFile();
    // The names of the entries of the document's backup folder; none without a file.
    QStringList backUps();
    // The backup made on opening: with frequency 2, 3 or 4 when the newest backup is older
    // than one, seven or thirty days before today's midnight. True when one was made.
    bool backupAccordingToFrequency();

    // ---- cached run results
    // The cache (the per-user "Reports" folder).
    ReportCache reportCache() const;
    QString cachedReportsFolder() const;
    // Deletes this document's cached run results when forced or when a record other than
    // "MetaData" changed; a document without a file deletes nothing. True when no removal
    // failed.
    bool deleteCachedReportsNoMatterWhat(bool force);
    bool deleteCachedReports() { return deleteCachedReportsNoMatterWhat(false); }

    // ---- closing
    // Runs the close handlers (each stops a worker of the document and waits for it) in the
    // order they were added, then ends the document's lifetime(): queued alerts and timed
    // calls bound to it do nothing from then on, and it is no longer registered with the
    // application delegate. The document is destroyed next; a second close does nothing.
    void close();
    bool isClosed() const noexcept { return closed_; }
    std::uint64_t addCloseHandler(std::function<void()> handler);
    void removeCloseHandler(std::uint64_t token);
    // Expires when the document closes: what a timed call holds to know it still may run.
    std::weak_ptr<const void> lifetime() const { return alive_; }
    // Runs `work` on the main thread after `delayMs`, unless the document has closed by then
    // (the audit after opening, the wizard after a new document).
    void performAfterDelay(int delayMs, std::function<void()> work);

    // ---- edited state
    bool isDocumentEdited() const noexcept { return changeCount_ != 0; }
    // Moves on every undo step made, undone or redone: a run's rows belong to the generation
    // its copy of the records was taken in, and stop matching the document once it moves.
    // Writes made with undo registration off (computed values, analyses) leave it.
    std::uint64_t dataGeneration() const noexcept { return dataGeneration_; }
    // A change the undo stack does not hold (a choice of the report's row filter): one more
    // step away from the saved state, so the document reads as edited until it is saved.
    void noteChangeDone() { setChangeCount(changeCount_ + 1); }
    // Called with the new state whenever it flips.
    std::uint64_t addEditedListener(std::function<void(bool edited)> listener);
    void removeEditedListener(std::uint64_t token);

    // ---- metadata dictionary
    // The cached dictionary (read on opening); changed in place by its users.
    ValueMap& metadataDictionary();
    // The dictionary without making one; null while the document has none.
    const ValueMap* existingMetadataDictionary() const noexcept { return metadata_ ? &*metadata_ : nullptr; }
    // The value under a key; null when absent.
    Value metadataValueForKey(const QString& key) override;
    // Stores a value under a key; null removes the key. Record references are refused
    // (std::invalid_argument): the dictionary travels with the file.
    void setMetadataValue(const Value& value, const QString& key);
    // Nested dictionaries by key path ({"dateFilterDictionary", "transactionFilter",
    // "rangeFilter"}): reading gives null when a step is missing or not a dictionary; writing
    // makes the missing dictionaries on the way (null removes the last key).
    Value metadataValueForKeyPath(const QStringList& path);
    void setMetadataValueForKeyPath(const QStringList& path, const Value& value);
    // Fills a new document's dictionary: "version" 13, "includedReportRows" with an empty
    // dictionary per report entity, an empty "rowLevelFiltration".
    ValueMap& initializeMetadataDictionary();

    // ---- flags that model code sets and the ledger observes
    bool paymentPlanMayBeDirty() const noexcept { return paymentPlanMayBeDirty_; }
    void setPaymentPlanMayBeDirty(bool dirty) override;
    bool chartsMayNeedRefresh() const noexcept { return chartsMayNeedRefresh_; }
    void setChartsMayNeedRefresh(bool refresh) override;
    // true while the payment plan is being deleted, written or regenerated.
    bool refreshingPaymentPlan() const noexcept override { return refreshingPaymentPlan_; }
    void setRefreshingPaymentPlan(bool refreshing);
    // Called with the key ("paymentPlanMayBeDirty", "chartsMayNeedRefresh",
    // "refreshingPaymentPlan") and the new value after every set.
    std::uint64_t addFlagListener(std::function<void(const QString& key, bool value)> listener);
    void removeFlagListener(std::uint64_t token);
    // A pane resize animation is under way: window moves and sizes are not recorded
    // (flag key "autosizing").
    bool autosizing() const noexcept { return autosizing_; }
    void setAutosizing(bool autosizing);
    // Plan transactions are being written or deleted: window moves are not recorded (flag
    // key "lockedMetadata"). MetadataLock brackets it.
    bool lockedMetadata() const noexcept { return lockedMetadata_; }
    void lockMetadata();
    void unlockMetadata();
    class MetadataLock : public Bracket<Document, &Document::lockMetadata, &Document::unlockMetadata> {
    public:
        using Bracket::Bracket;
    };
    // The filter of the ledger's payment-plan list; 99 in a new document object.
    int paymentPlanFilter() const noexcept { return paymentPlanFilter_; }
    void setPaymentPlanFilter(int filter) { paymentPlanFilter_ = filter; }

    // ---- window position, as metadata "upperLeftPoint" ("{x, y}", the window's top-left in
    // global coordinates)
    // Records a moved window's top-left corner, unless autosizing or lockedMetadata is set.
    void recordWindowTopLeft(const QPoint& topLeft);
    // The recorded corner; none when absent or unreadable.
    std::optional<QPoint> windowTopLeft();

    // ---- option lists offered to the interface
    static const QStringList& compounding();
    static const QStringList& compositions();
    static const QStringList& ordering();

    // ---- alert requests
    // Shows an alert (title, message) on the document's window: hands it to the alert sink,
    // directly on the main thread, queued to the main thread from any other (never waiting).
    void displaySheetWith(const AlertRequest& request) override;
    // Where alerts go (the window's sheet queue); without one, the application's default sink.
    void setAlertSink(AlertSink sink);

    // ---- the ledger's filter
    // The filter of the ledger's transaction list, which filtered balances follow; the
    // ledger sets it, none shows every transaction.
    std::optional<Predicate> currentLedgerFilter() const override { return ledgerFilter_; }
    void setCurrentLedgerFilter(std::optional<Predicate> filter) { ledgerFilter_ = std::move(filter); }

    // ---- report object contexts
    // A scratch copy of the main context with its unsaved changes (see ReportObjectContext);
    // options: "prepForROC" (true when absent). Main thread.
    [[nodiscard]] std::unique_ptr<ReportObjectContext>
    newReportObjectContext(const ValueMap& options = {}) const;

private:
    Document(const ManagedObjectModel& model, std::unique_ptr<PersistentStore> store, bool untitled);
    void readMetadata();
    void writeMetadataBack();
    std::optional<Error> keepUnreadableSettings();
    void undoChanged(UndoManager::Change change);
    void setChangeCount(long count);
    void notifyFlag(const QString& key, bool value);
    void ensureIdentity();
    void reportBackupFailure(const Backups::Result& result);

    const ManagedObjectModel* model_;
    std::unique_ptr<PersistentStore> store_;
    std::unique_ptr<Context> context_;
    bool untitled_;
    bool readOnly_ = false;
    // Set when the settings could not be read: the file is copied aside before the first
    // save over it, so that what they held is not lost.
    bool keepCopyBeforeSave_ = false;
    std::vector<AlertRequest> openingWarnings_;
    long changeCount_ = 0;
    std::uint64_t dataGeneration_ = 0;
    ListenerList<bool> editedListeners_;
    ListenerList<const QString&, bool> flagListeners_;

    std::optional<ValueMap> metadata_;
    RecordRef metadataObject_;
    bool paymentPlanMayBeDirty_ = false;
    bool chartsMayNeedRefresh_ = false;
    bool refreshingPaymentPlan_ = false;
    bool autosizing_ = false;
    bool lockedMetadata_ = false;
    int paymentPlanFilter_ = 99;
    bool backupFailureShown_ = false;
    bool closed_ = false;
    ListenerList<> closeHandlers_;
    AlertSink alertSink_;
    std::optional<Predicate> ledgerFilter_;
    std::shared_ptr<int> alive_;
};

} // namespace vz
