#pragma once
// A split record (entity "SplitRecord"): one named piece of a ledger transaction, or of
// another split. The records form a tree under the transaction; amounts flow upward.
//
// - A record has exactly one immediate parent: the transaction ("parent", a top-level split)
//   or another split ("splitParent", a subsplit).
// - After every amount change each ancestor carries the sum of its children again, up to the
//   transaction (whose amount is then the sum of its top-level splits).
// - A new record that is its parent's only child takes over the parent's amount one turn of
//   the event loop later (once its creator has attached it), so the sums stay as they were;
//   a record deleted or undone before then is left alone.
// - A top-level split's amount is refused when it would take the transaction below 0.

#include <cstdint>
#include <optional>

#include <QString>

#include "model/ManagedVedazazObject.h"

namespace vz {

class ManagedTransactionObject;

class ManagedSplitRecord final : public ManagedVedazazObject {
    VZ_RECORD_CLASS(ManagedSplitRecord, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "ManagedSplitRecord";
    static constexpr char kEntityName[] = "SplitRecord";
    static void declareKeys(RecordKeyTable& keys);

    ManagedTransactionObject* parentTransaction() const;
    ManagedSplitRecord* splitParent() const;
    // The transaction or the parent split; null while unattached.
    ManagedVedazazObject* immediateParent() const;
    Decimal amount() const;

    // "Split Record" for a split of a transaction, else "Subsplit Record".
    QString defaultName() const override;
    // 0 when it is its parent's only child, else one more than the highest sibling order.
    std::int64_t suggestOrder() override;
    void awakeFromInsert() override;
    // Takes over the parent's amount when it is the parent's only child.
    void learnFromParent();

    // Stores the amount and has the parent sum its children again.
    void setAmount(const Value& value);
    // A cleared value becomes 0; a top-level split may not take its transaction below 0.
    bool validateAmount(Value& value, std::optional<Error>& error);
    // The amount becomes the sum of the subsplits (0 without any).
    void learnFromChildren();
    // Each one undo step; removing re-sums.
    void addSplitsObject(ManagedSplitRecord* child);
    void removeSplitsObject(ManagedSplitRecord* child);

    // "S<name>\n$<amount>\n", the amount in plain text.
    QString qifString() const override;
};

} // namespace vz
