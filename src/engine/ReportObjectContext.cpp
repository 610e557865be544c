/*
 * Builds a private copy of a context and keeps beside it the sorted ids of the source's unsaved
 * inserts. Making one follows a fixed order: clone, flag, undo off, then the preparation of
 * records, which so runs on a context already marked and with undo registration disabled. The
 * constructor and destructor maintain one process-wide count, and records are matched across
 * contexts by id and entity name.
 */
#include "engine/ReportObjectContext.h"

#include <algorithm>
#include <atomic>

#include "model/ManagedVedazazObject.h"

namespace vz {

namespace {
// Report object contexts that exist now, on any thread.
std::atomic<std::size_t> liveReportObjectContexts{0};

void prepare(Context& context, const QString& entityName) {
    if (context.model().entityNamed(entityName) == nullptr) {
        return;
    }
    for (ManagedObject* r : context.fetch(entityName)) {
        if (auto* v = dynamic_cast<ManagedVedazazObject*>(r); v != nullptr && !v->isArchivedObject()) {
            v->prepForROC();
        }
    }
}
} // namespace

std::unique_ptr<ReportObjectContext> ReportObjectContext::make(const Context& mainContext,
                                                               const ValueMap& options) {
    auto roc = std::unique_ptr<ReportObjectContext>(new ReportObjectContext());
    roc->context_ = mainContext.clone(&roc->insertedIds_);
    // wasInsertedInSource uses a binary search, which is right only on sorted ids.
    std::sort(roc->insertedIds_.begin(), roc->insertedIds_.end());
    Context& c = *roc->context_;
    c.setReportObjectContext(true);
    c.undoManager()->disableUndoRegistration();
    const auto prep = options.find(QStringLiteral("prepForROC"));
    // A missing option, or one that gives no boolean, means the records are prepared.
    if (prep == options.end() || prep->second.toBool().value_or(true)) {
        prepare(c, QStringLiteral("Account"));
        prepare(c, QStringLiteral("LineItem"));
    }
    return roc;
}

// Counted from construction, so a copy that fails half-way made is counted out again.
ReportObjectContext::ReportObjectContext() {
    // Relaxed order is enough for a bare count: no other data is published through it.
    liveReportObjectContexts.fetch_add(1, std::memory_order_relaxed);
}

ReportObjectContext::~ReportObjectContext() {
    liveReportObjectContexts.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t ReportObjectContext::liveCount() noexcept {
    return liveReportObjectContexts.load(std::memory_order_relaxed);
}

ManagedObject* ReportObjectContext::counterpartIn(const Context& context, const ManagedObject* record) {
    if (record == nullptr) {
        return nullptr;
    }
    ManagedObject* found = context.objectWithId(record->objectId());
    // An id that belongs to another entity in that context counts as no match.
    return found != nullptr && found->entityName() == record->entityName() ? found : nullptr;
}

ManagedObject* ReportObjectContext::counterpart(const ManagedObject* record) const {
    return counterpartIn(*context_, record);
}

bool ReportObjectContext::wasInsertedInSource(ObjectId id) const {
    return std::binary_search(insertedIds_.begin(), insertedIds_.end(), id);
}

} // namespace vz
