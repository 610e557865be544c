#pragma once
// Stand-in scheduled items for run fixtures, until the application has incomes and expenses of
// its own (the class registered under an entity's class name wins over these, registered
// under the entity's name, so the fixtures keep working once the real kinds exist):
// - an income deposits its "amount" into its "account" on each date of its rule;
// - an expense takes its "amount" from its "paymentSource": a withdrawal from a bank account,
//   or a charge to a debt (a credit line).
// Each reports one row, as the real kinds do. Register both once per program (StandInItems.cpp).
//
// For the run's failure handling an item can be made to fail when it acts: the name in
// `throwingName` throws a plain std::runtime_error, the name in `escrowName` an EscrowException.

#include <algorithm>
#include <stdexcept>

#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "model/ActionObject.h"
#include "platform/VedazazException.h"

namespace vz::test {

class StandInItem : public ActionObject {
    VZ_RECORD_CLASS(StandInItem, ActionObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    static inline QString throwingName = QStringLiteral("Throws when it acts");
    static inline QString escrowName = QStringLiteral("Escrow fails when it acts");

protected:
    virtual QString sourceKey() const = 0;
    ManagedObject* source() const { return toOne(sourceKey()); }

    // The row every event starts from; throws for the failing names.
    ReportRow seedRow(Day date, const ValueMap& options) const {
        const QString name = stringValue(QStringLiteral("name"));
        if (name == throwingName) throw std::runtime_error("stand-in item failed");
        if (name == escrowName) EscrowException::raise(QStringLiteral("stand-in escrow failure"));
        ReportRow row;
        row.actor = objectId();
        row.date = date;
        if (const auto it = options.find(QStringLiteral("unmappedEventDate")); it != options.end())
            row.unmappedEventDate = it->second.toDay();
        row.event = name;
        row.originalEvent = name;
        row.nameLookup = name;
        row.account = accountName();
        row.entity = entityName();
        row.amount = decimalValueOrZero(QStringLiteral("amount"));
        row.isVisible = !row.amount->isZero();
        return row;
    }

public:
    QString accountName() const override {
        const ManagedObject* s = source();
        return s ? s->stringValue(QStringLiteral("name")) : QString();
    }
};

class StandInIncome : public StandInItem {
    VZ_RECORD_CLASS(StandInIncome, StandInItem)

public:
    static void declareKeys(RecordKeyTable&) {}
    QString sourceKey() const override { return QStringLiteral("account"); }

    ReportRows performActionOnDate(Day date, int, const ValueMap& options) override {
        ReportRow row = seedRow(date, options);
        auto* account = dynamic_cast<ManagedAccountObject*>(source());
        if (account == nullptr) return {};
        const Decimal before = account->balance().value_or(Decimal());
        account->deposit(*row.amount, date);
        const Decimal after = account->balance().value_or(Decimal());
        row.startBalance = row.accountStartBalance = before;
        row.finalBalance = row.accountFinalBalance = after;
        row.isIncome = true;
        return {row};
    }
};

class StandInExpense : public StandInItem {
    VZ_RECORD_CLASS(StandInExpense, StandInItem)

public:
    static void declareKeys(RecordKeyTable&) {}
    QString sourceKey() const override { return QStringLiteral("paymentSource"); }

    ReportRows performActionOnDate(Day date, int, const ValueMap& options) override {
        ReportRow row = seedRow(date, options);
        row.isExpense = true;
        const Decimal amount = *row.amount;
        if (auto* debt = dynamic_cast<ManagedDebtObject*>(source())) {
            const Decimal before = debt->debtBalance();
            debt->chargeAmount(amount, date);
            const Decimal after = debt->debtBalance();
            row.paidFromDebt = true;
            row.accountStartBalance = before;
            row.accountFinalBalance = after;
            row.startBalance = before;
            row.finalBalance = after;
            // Owing starts above zero: a charge to a card in credit first uses the credit up.
            row.totalDebtsDelta = std::max(after, Decimal()) - std::max(before, Decimal());
            row.availableCredit = debt->availableCredit();
            row.totalAvailableCreditDelta = Decimal() - amount;
            return {row};
        }
        auto* account = dynamic_cast<ManagedAccountObject*>(source());
        if (account == nullptr) return {};
        const Decimal before = account->balance().value_or(Decimal());
        account->withdraw(amount, date);
        const Decimal after = account->balance().value_or(Decimal());
        row.startBalance = row.accountStartBalance = before;
        row.finalBalance = row.accountFinalBalance = after;
        return {row};
    }
};

} // namespace vz::test
