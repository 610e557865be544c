#pragma once
// The application delegate's services for model code: the open documents, the document of a
// context, and the registry of live report object contexts.
//
// Threads: the document list is kept and read on the main thread only; asked from another
// thread, or for a report object context, documentForManagedObjectContext answers null
// without touching the list. isReportObjectContext answers from the context's own flag. The
// registry of report object contexts (by context identifier) takes a lock: contexts are
// registered on the main thread and released on whichever thread ends their run.

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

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
    // Sets the context's flag and records it as live.
    void registerReportObjectContext(Context* context);
    // Clears the flag and forgets it; unregistering twice is harmless.
    void unregisterReportObjectContext(Context* context);
    // Whether the context is a report object context; NO for null and for a document's own.
    bool isReportObjectContext(const Context* context) const noexcept;
    std::size_t reportObjectContextCount() const;

private:
    ApplicationDelegate() = default;
    std::vector<Document*> documents_;
    mutable std::mutex registryMutex_;
    std::unordered_set<std::uint64_t> reportContexts_;
};

} // namespace vz
