#pragma once
// The application delegate: the open documents, the document of a context, what it tells
// about report object contexts, the application's places on disk and the settings it
// registers at launch.
//
// Threads: the document list is kept and read on the main thread only; asked from another
// thread, or for a report object context, documentForManagedObjectContext answers null
// without touching the list. isReportObjectContext answers from the context's own flag and
// reportObjectContextCount from the engine's own count; both may be asked on any thread.

#include <cstddef>
#include <vector>

#include <QString>

namespace vz {

class Context;
class Document;

class ApplicationDelegate {
public:
    static ApplicationDelegate& shared();

    // ---- documents (main thread)
    void addDocument(Document* document);
    void removeDocument(Document* document);
    const std::vector<Document*>& documents() const noexcept { return documents_; }
    // The open document, in list order, whose main context is `context`; null when none, for a
    // report object context and off the main thread.
    Document* documentForManagedObjectContext(const Context* context) const;

    // ---- report object contexts
    // Whether the context is a report object context; false for null and for a document's own.
    bool isReportObjectContext(const Context* context) const noexcept;
    // How many report object contexts exist now (ReportObjectContext::liveCount).
    std::size_t reportObjectContextCount() const noexcept;

    // ---- launch and places on disk (main thread)
    // Registers the default settings in one step: the standard ones and the folders that
    // depend on the support folder ("backupDirectory", "receiptsDirectory").
    void registerDefaults();
    // The user's data folder for this application ("Vedazaz" in the user's application data
    // location, or in the temporary folder when there is none), made when missing.
    static QString applicationSupportFolder();
    // The default backup root: the support folder plus "backups" (made by the backup code).
    static QString defaultBackupDirectory();
    // The receipts folder: the setting "receiptsDirectory" as it stands, else the support
    // folder plus "Receipts" (made when missing).
    static QString cachedReceiptsFolder();
    // The application's version (what a cached run result and "appVersion" are compared to).
    static QString applicationVersion();

private:
    ApplicationDelegate() = default;
    std::vector<Document*> documents_;
};

} // namespace vz
