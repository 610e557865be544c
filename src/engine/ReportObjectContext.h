#pragma once
// A report object context: a scratch copy of a document's records for one payment-plan run
// (or the amortization table, the graphs, the plan regeneration), so a simulation sees
// exactly what the user sees and its changes never reach the document.
//
// - Made on the main thread from the document's main context: a clone of every record with
//   the unsaved changes (deletes, inserts, edits, links removed), the same identifiers.
//   Then its flag is set (Context::isReportObjectContext answers true for its whole life),
//   it counts as live (liveCount), its undo registration is switched off, and, unless the
//   option "prepForROC" is false, every unarchived "Account" and "LineItem" gets prepForROC.
// - Afterwards it belongs to one thread, the run's; nothing in it touches the main context.
// - A record is found in the other context by its identifier (objectWithId, counterpart).
// - Ending it (destruction) rolls nothing into the document; it stops counting as live and
//   releases the context.

#include <memory>
#include <vector>

#include "platform/Value.h"
#include "platform/store/Context.h"

namespace vz {

class ReportObjectContext {
public:
    // Options: "prepForROC" (boolean, true when absent).
    [[nodiscard]] static std::unique_ptr<ReportObjectContext> make(const Context& mainContext,
                                                                   const ValueMap& options = {});
    ~ReportObjectContext();
    ReportObjectContext(const ReportObjectContext&) = delete;
    ReportObjectContext& operator=(const ReportObjectContext&) = delete;

    Context& context() noexcept { return *context_; }
    Context* operator->() noexcept { return context_.get(); }

    ManagedObject* objectWithId(ObjectId id) const { return context_->objectWithId(id); }
    // The record of this context that stands for `record` of another context of the same
    // document (or the reverse, given that context); null when none.
    ManagedObject* counterpart(const ManagedObject* record) const;
    template <class T> T* counterpartAs(const T* record) const {
        return dynamic_cast<T*>(counterpart(record));
    }
    static ManagedObject* counterpartIn(const Context& context, const ManagedObject* record);

    // Identifiers of the records that were inserted and not yet saved in the main context
    // when this copy was made (each is also the identifier of its copy here).
    const std::vector<ObjectId>& insertedObjectIds() const noexcept { return insertedIds_; }
    bool wasInsertedInSource(ObjectId id) const;

    // How many report object contexts exist now, on every thread.
    static std::size_t liveCount() noexcept;

private:
    ReportObjectContext();
    std::unique_ptr<Context> context_;
    std::vector<ObjectId> insertedIds_;
};

} // namespace vz
