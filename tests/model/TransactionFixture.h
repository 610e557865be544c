#pragma once
// A document with two bank accounts and a debt for the transaction tests: Checking (primary
// "Debts and Expenses", Food, Car), Savings (primary "Rainy day"), a Visa debt with the line
// items Purchases (primary) and Cash advance; edits made as user actions; the alerts the
// document showed; and the straightforward check of every envelope and payment source against
// a fresh computation over the relationships as they stand.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedTransactionObject.h"
#include "platform/store/UndoManager.h"
#include "support/BalanceRecomputation.h"
#include "support/DocumentBuilder.h"
#include "support/TestValues.h"

namespace vz::test {

class TransactionFixture : public ::testing::Test {
public:
    void SetUp() override {
        b.document().setAlertSink([this](const QString& title, const QString& message) {
            alerts.push_back(AlertRequest{title, message});
        });
        checking = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Checking"}, {"liquid", true}});
        savings = b.addAs<ManagedPaymentSourceObject>("Account", {{"name", "Savings"}, {"liquid", true}});
        visa = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", "Visa"}});
        primary = envelope<ManagedBudgetObject>("Budget", "Debts and Expenses", checking, 0, true);
        food = envelope<ManagedBudgetObject>("Budget", "Food", checking, 1);
        car = envelope<ManagedBudgetObject>("Budget", "Car", checking, 2);
        rainy = envelope<ManagedBudgetObject>("Budget", "Rainy day", savings, 0, true);
        purchases = envelope<ManagedEnvelopeObject>("LineItem", "Purchases", visa, 0);
        advance = envelope<ManagedEnvelopeObject>("LineItem", "Cash advance", visa, 1);
    }

    template <class T>
    T* envelope(const char* entity, const char* name, ManagedPaymentSourceObject* source, int order,
                bool isPrimary = false) {
        auto* e = b.addAs<T>(QString::fromLatin1(entity), {{"name", name}, {"order", order}});
        b.set(e, {{source->isBankAccount() ? "account" : "debt", ref(source)}});
        if (isPrimary) b.set(e, {{"primaryEnvelope", true}});
        return e;
    }
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, Day date = ymd(2012, 5, 1)) {
        auto* t = b.addAs<ManagedTransactionObject>(
            "Transaction",
            {{"type", Value(code(type))}, {"amount", dec(amount)}, {"date", date}, {"loaded", true}});
        if (from) b.set(t, {{"envelope", ref(from)}});
        if (to) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }

    UndoManager& undo() { return *b.context().undoManager(); }
    // One user edit as one undo step; the refusal text, or empty when the edit went ahead.
    QString edit(ManagedObject* record, const char* key, Value value) {
        return userEdit(undo(), record, key, std::move(value));
    }

    std::vector<ManagedEnvelopeObject*> envelopes() const {
        return {primary, food, car, rainy, purchases, advance};
    }
    std::vector<ManagedPaymentSourceObject*> sources() const { return {checking, savings, visa}; }

    // The transactions that count in an envelope (shares included).
    std::vector<ManagedObject*> expectedMembers(const ManagedEnvelopeObject* e) {
        return countedTransactions(b.context(), e);
    }
    // Every envelope's associated set and balance info, and every payment source's sum, equal
    // to the fresh computation.
    void expectExact(const std::string& when) { expectBalancesExact(b.context(), when); }
    Decimal balanceOf(ManagedEnvelopeObject* e) { return e->auditedBalance().value_or(dec("-999999")); }
    QStringList alertTitles() const {
        QStringList titles;
        for (const AlertRequest& a : alerts)
            titles << a.title;
        return titles;
    }

    DocumentBuilder b;
    std::vector<AlertRequest> alerts;
    ManagedPaymentSourceObject *checking = nullptr, *savings = nullptr, *visa = nullptr;
    ManagedBudgetObject *primary = nullptr, *food = nullptr, *car = nullptr, *rainy = nullptr;
    ManagedEnvelopeObject *purchases = nullptr, *advance = nullptr;
};

} // namespace vz::test
