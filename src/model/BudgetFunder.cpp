/*
 * Walks an account's incomes and reaches each through a runtime cast, so no concrete income type
 * is needed here.
 */
#include "model/BudgetFunder.h"

#include "platform/store/ModelDescription.h"

namespace vz {

void updateFundingSourcesOfIncomes(const ManagedObject& account, ManagedBudgetObject* budget, bool adding) {
    // A null budget or an entity without the property makes the call a no-op.
    if (budget == nullptr || !account.entity().hasProperty(QStringLiteral("incomes"))) return;
    // A copy: an income's change may touch the account's set.
    const RecordSet incomes = account.toMany(QStringLiteral("incomes"));
    for (ManagedObject* income : incomes) {
        // Cross-cast between unrelated bases; null means the record lacks the interface.
        auto* funder = dynamic_cast<BudgetFunder*>(income);
        if (funder == nullptr) continue;
        if (adding)
            funder->addFundingSourceForEnvelope(budget);
        else
            funder->removeFundingSourceForEnvelope(budget);
    }
}

} // namespace vz
