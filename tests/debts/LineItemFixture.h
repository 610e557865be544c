#pragma once
// A document with debts and line items in a few lines: a monthly debt due on a day, line
// items made the way the application makes them (one rate and one minimum-payment rule
// each), entry terms set by key, and ledger transactions that give a line item its balance.

#include <gtest/gtest.h>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/ManagedPaymentSourceObject.h"
#include "debts/ManagedRateObject.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedTransactionObject.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

namespace vz::test {

class LineItemFixture : public ::testing::Test {
public:
    FixedClock clock{ymd(2011, 1, 3).midnight()};
    DocumentBuilder b;

    // A debt repeating monthly, next due on `due`.
    ManagedPaymentSourceObject* debt(const char* name, Day due = ymd(2011, 1, 10)) {
        auto* d = b.addAs<ManagedPaymentSourceObject>("Debt", {{"name", name}});
        b.set(d, {{"nextDate", due}, {"repeatRule", 2}});
        EXPECT_EQ(d->multiplierForCompounding(), Decimal(12));
        return d;
    }
    // A new line item of the debt, named after its order unless a name is given.
    ManagedLineItem* lineItem(ManagedPaymentSourceObject* owner, const char* name = nullptr) {
        auto* item = b.addAs<ManagedLineItem>("LineItem", {{"debt", ref(owner)}});
        if (name != nullptr) b.set(item, {{"name", name}});
        UndoRegistrationDisabler off(b.context().undoManager());
        item->setDefaultOrder();
        return item;
    }
    ManagedRateObject* rate(ManagedLineItem* item) {
        return static_cast<ManagedRateObject*>(item->firstRate());
    }
    ManagedRateObject* rule(ManagedLineItem* item) {
        return static_cast<ManagedRateObject*>(item->firstMinimumFee());
    }
    // A further entry of the schedule ("Rate" or "MinimumPayment") starting on a day.
    ManagedRateObject* entry(ManagedLineItem* item, const char* entity, Day start, KeyValues terms = {}) {
        auto* e = b.addAs<ManagedRateObject>(entity, {{"startDate", start}});
        b.set(e, terms);
        UndoRegistrationDisabler off(b.context().undoManager());
        if (QLatin1String(entity) == QLatin1String("Rate"))
            item->addRatesObject(e);
        else
            item->addMinimumFeesObject(e);
        return e;
    }
    ManagedTransactionObject* txn(TransactionType type, const char* amount, ManagedEnvelopeObject* from,
                                  ManagedEnvelopeObject* to = nullptr, Day date = ymd(2011, 1, 1)) {
        auto* t = b.addAs<ManagedTransactionObject>("Transaction",
                                                    {{"type", Value(static_cast<long long>(code(type)))},
                                                     {"amount", dec(amount)},
                                                     {"date", date},
                                                     {"loaded", true}});
        if (from != nullptr) b.set(t, {{"envelope", ref(from)}});
        if (to != nullptr) b.set(t, {{"destinationEnvelope", ref(to)}});
        return t;
    }
    // A charge that gives the line item its balance.
    void charge(ManagedLineItem* item, const char* amount) { txn(TransactionType::Charge, amount, item); }

    // The refusal text of a validation, empty when the value is accepted.
    static QString refusal(ManagedObject* record, const char* key, Value value) {
        std::optional<Error> error;
        if (record->validateValue(QString::fromLatin1(key), value, error)) return {};
        return error ? error->localizedDescription() : QStringLiteral("(no error)");
    }
};

} // namespace vz::test
