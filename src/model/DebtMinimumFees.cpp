/*
 * Adds up the yearly minimum fees of a context's debts through an interface, so this code needs no
 * knowledge of the debt class itself.
 */
#include "model/DebtMinimumFees.h"

#include "model/ManagedVedazazObject.h"

namespace vz {

Decimal totalYearlyMinimumFeesInContext(Context* context) {
    Decimal total;
    // A model that declares no Debt entity yields the initial total, without a fetch for an
    // unknown name.
    if (context == nullptr || context->model().entityNamed(QStringLiteral("Debt")) == nullptr) return total;
    for (const ManagedObject* record :
         ManagedVedazazObject::retrieveEntitiesNamed(QStringLiteral("Debt"), context)) {
        if (const auto* debt = dynamic_cast<const DebtMinimumFees*>(record))
            total = total + debt->yearlyMinimumFees();
    }
    return total;
}

} // namespace vz
