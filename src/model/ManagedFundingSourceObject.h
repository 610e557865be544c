#pragma once
// One income's share for one budget of the income's account (entity "FundingSource"). The
// shares of an income add up to its amount: the primary budget's source (the income's default
// funding source) holds what the others leave, and changing another share moves money from or
// to the other shares (the primary source first) so that the sum stays. A share is never
// below zero nor above the income; a typed primary share is replaced by what the others leave.
// Every source has a globally unique "name" by which it is found in another context.

#include <QString>

#include "model/ManagedVedazazObject.h"

namespace vz {

class ManagedBudgetObject;
class ManagedIncomeObject;

class ManagedFundingSourceObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(ManagedFundingSourceObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "ManagedFundingSourceObject";
    static constexpr char kEntityName[] = "FundingSource";
    static void declareKeys(RecordKeyTable& keys);

    ManagedIncomeObject* income() const;
    ManagedBudgetObject* envelope() const;
    Decimal amount() const { return decimalValueOrZero(QStringLiteral("amount")); }
    // The budget's display order and primary flag.
    std::int64_t order() const;
    bool primaryEnvelope() const;
    // "income funding for budget".
    QString transactionEventName() const;

    // Sets the share and moves the difference from or to the income's other shares.
    void setAmount(const Value& amount);
    // With `automatically` false only this share changes (the income's own adjustments). A
    // primary source never moves other shares.
    void setAmount(const Decimal& amount, bool automatically);
    // Below zero becomes zero; a primary share becomes the income minus the other shares; above
    // the income's amount is refused.
    bool validateAmount(Value& value, std::optional<Error>& error);

    // Primary source first, then by the budgets' display order.
    static bool sortsBefore(const ManagedFundingSourceObject* a, const ManagedFundingSourceObject* b);

    void awakeFromInsert() override;
    // Another budget: the income's run figures of its sources are taken again.
    void didChangeValue(const QString& key) override;
};

} // namespace vz
