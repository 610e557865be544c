#pragma once
// The straightforward answers the balance caches are checked against, computed afresh over
// the relationships as they stand, and one user edit made the way the ledger's bindings
// make it.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debts/ManagedPaymentSourceObject.h"
#include "model/BalanceInfo.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "platform/Error.h"
#include "platform/store/Context.h"
#include "platform/store/Predicate.h"
#include "platform/store/UndoManager.h"

namespace vz::test {

// The transactions that count in an envelope: entered ones on either side, and payments that
// give it a share; with a filter, only those it accepts.
inline std::vector<ManagedObject*> countedTransactions(Context& context, const ManagedEnvelopeObject* e,
                                                       const Predicate* filter = nullptr) {
    std::vector<ManagedObject*> out;
    for (ManagedObject* o : context.fetch(QStringLiteral("Transaction"))) {
        auto* t = static_cast<ManagedTransactionObject*>(o);
        if (t->future()) continue;
        bool counts = t->envelope() == e || t->destinationEnvelope() == e;
        for (const ManagedObject* share : t->toMany(QStringLiteral("transactionLineItems")))
            counts = counts || share->toOne(QStringLiteral("destinationEnvelope")) == e;
        if (counts && (filter == nullptr || filter->evaluate(t))) out.push_back(t);
    }
    return out;
}

// Every envelope of every payment source of the context: its associated set and unfiltered
// balance info equal the fresh computation; and every source's info equals the sum over its
// unarchived envelopes.
inline void expectBalancesExact(Context& context, const std::string& when) {
    SCOPED_TRACE(when);
    for (ManagedObject* source : context.fetch(QStringLiteral("PaymentSource"))) {
        auto* s = static_cast<ManagedPaymentSourceObject*>(source);
        SCOPED_TRACE(s->stringValue(QStringLiteral("name")).toStdString());
        std::vector<BalanceInfo> infos;
        for (ManagedEnvelopeObject* e : s->envelopes()) {
            SCOPED_TRACE(e->stringValue(QStringLiteral("name")).toStdString());
            const std::vector<ManagedObject*> wanted = countedTransactions(context, e);
            const auto& held = e->associatedTransactions();
            EXPECT_EQ(std::set<ManagedObject*>(held.begin(), held.end()),
                      std::set<ManagedObject*>(wanted.begin(), wanted.end()));
            const std::optional<BalanceInfo> fresh = e->auditedBalanceForTransactions(wanted);
            EXPECT_EQ(e->unfilteredCachedBalanceInfo(), fresh);
            if (!e->isArchivedObject() && fresh) infos.push_back(*fresh);
        }
        EXPECT_EQ(s->unfilteredCachedBalanceInfo(), BalanceInfo::sumOf(infos));
    }
}

// One user edit: validated, then set, as one undo step; the refusal text, or empty when the
// edit went ahead.
inline QString userEdit(UndoManager& undo, ManagedObject* record, const char* key, Value value) {
    std::optional<Error> error;
    UserActionGuard action(&undo);
    if (!record->validateValue(QString::fromLatin1(key), value, error))
        return error ? error->localizedDescription() : QStringLiteral("(no error)");
    record->setValueForKey(QString::fromLatin1(key), value);
    return {};
}

} // namespace vz::test
