#pragma once
// Envelope and payment-source kinds for the balance tests: budgets with the budget rules of
// change (deposits in, withdrawals and payments out, transfers out of the envelope and into
// the destination, Invalid skipped, every other type counted as zero; withdrawals offered
// only in a liquid account), line items with the line-item rules (charges and interest raise
// the debt, payments and bonuses lower it, transfers out raise it, a transaction not yet
// loaded makes the info unknown), bank accounts and debts whose primary envelope is the one
// flagged or the first.
//
// They stand for an entity only while the application has no class of its own for it (the
// class registered under the entity's class name wins over the one registered under the
// entity's name), so the tests run unchanged against the real kinds once those exist.

#include "debts/ManagedPaymentSourceObject.h"
#include "model/ManagedEnvelopeObject.h"
#include "model/ManagedTransactionObject.h"
#include "model/RunAccount.h"

namespace vz::test {

// "owner name/envelope name".
inline QString ownerSlashName(const ManagedObject& envelope, const QString& ownerKey) {
    const ManagedObject* owner = envelope.toOne(ownerKey);
    return QStringLiteral("%1/%2").arg(owner ? owner->stringValue(QStringLiteral("name")) : QString(),
                                       envelope.stringValue(QStringLiteral("name")));
}

class TestBudget : public ManagedEnvelopeObject {
    VZ_RECORD_CLASS(TestBudget, ManagedEnvelopeObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    QString paymentSourceKey() const override { return QStringLiteral("account"); }
    QString longName() const override { return combinedName(); }
    QString combinedName() const override { return ownerSlashName(*this, paymentSourceKey()); }
    TransactionType defaultTransactionType() const override { return TransactionType::Withdrawal; }
    bool validTransactionType(TransactionType) const override { return true; }
    bool canRemove() const override { return true; }
    bool ofBankAccount() const override { return true; }
    bool shouldAllowWithdrawal() const override {
        const ManagedObject* account = toOne(QStringLiteral("account"));
        return account != nullptr && account->boolValue(QStringLiteral("liquid"));
    }
    TransactionEffect effectOfTransaction(const ManagedTransactionObject&,
                                          const TransactionFields& f) const override {
        const Decimal& a = f.amount;
        switch (f.type) {
        case TransactionType::Deposit:
            return TransactionEffect::counted(a);
        case TransactionType::Withdrawal:
        case TransactionType::Payment:
            return TransactionEffect::counted(-a);
        case TransactionType::Transfer:
            if (f.envelope == this) return TransactionEffect::counted(-a);
            if (f.destinationEnvelope == this) return TransactionEffect::counted(a);
            return TransactionEffect::counted(Decimal());
        case TransactionType::Invalid:
            return TransactionEffect::skipped();
        default:
            return TransactionEffect::counted(Decimal());
        }
    }
};

class TestLineItem : public ManagedEnvelopeObject {
    VZ_RECORD_CLASS(TestLineItem, ManagedEnvelopeObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    QString paymentSourceKey() const override { return QStringLiteral("debt"); }
    QString longName() const override { return combinedName(); }
    QString combinedName() const override { return ownerSlashName(*this, paymentSourceKey()); }
    TransactionType defaultTransactionType() const override { return TransactionType::Charge; }
    bool validTransactionType(TransactionType) const override { return true; }
    bool canRemove() const override { return true; }
    TransactionEffect effectOfTransaction(const ManagedTransactionObject& t,
                                          const TransactionFields& f) const override {
        if (!t.boolValue(QStringLiteral("loaded"))) return TransactionEffect::unknown();
        if (!t.isApplied()) return TransactionEffect::skipped();
        const Decimal& a = f.amount;
        const bool source = f.envelope == this;
        const bool destination = f.destinationEnvelope == this;
        switch (f.type) {
        case TransactionType::Transfer:
            return TransactionEffect::counted(source ? a : destination ? -a : Decimal());
        case TransactionType::Payment:
            if (destination)
                return TransactionEffect::counted(-a + t.decimalValueOrZero(QStringLiteral("escrowAmount")) +
                                                  t.decimalValueOrZero(QStringLiteral("annualFeeAmount")));
            return TransactionEffect::counted(source ? a : Decimal());
        case TransactionType::Charge:
        case TransactionType::Interest:
            return TransactionEffect::counted(a);
        case TransactionType::CashBackBonus:
            return TransactionEffect::counted(-a);
        case TransactionType::Invalid:
            return TransactionEffect::skipped();
        default:
            return TransactionEffect::counted(Decimal());
        }
    }
};

// The envelope flagged "primaryEnvelope", else the first by order.
inline ManagedEnvelopeObject* flaggedOrFirstEnvelope(const ManagedPaymentSourceObject& source) {
    ManagedEnvelopeObject* first = nullptr;
    for (ManagedEnvelopeObject* e : source.envelopes()) {
        if (e->respondsToKey(QStringLiteral("primaryEnvelope")) &&
            e->boolValue(QStringLiteral("primaryEnvelope")))
            return e;
        if (first == nullptr ||
            e->intValue(QStringLiteral("order")) < first->intValue(QStringLiteral("order")))
            first = e;
    }
    return first;
}

class TestAccount : public ManagedPaymentSourceObject {
    VZ_RECORD_CLASS(TestAccount, ManagedPaymentSourceObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    bool isBankAccount() const override { return true; }
    ManagedEnvelopeObject* primaryEnvelope() const override { return flaggedOrFirstEnvelope(*this); }
    ManagedEnvelopeObject* paymentEnvelope() const override { return primaryEnvelope(); }
};

// In a run a charge raises the debt's balance; a revolving debt's credit is its limit minus it
// (the run interface a debt gives expenses charged to it; ManagedDebtObject implements it itself).
class TestDebt : public ManagedPaymentSourceObject, public RunPaymentSource {
    VZ_RECORD_CLASS(TestDebt, ManagedPaymentSourceObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    bool isBankAccount() const override { return false; }
    ManagedEnvelopeObject* primaryEnvelope() const override { return flaggedOrFirstEnvelope(*this); }
    ManagedEnvelopeObject* paymentEnvelope() const override { return primaryEnvelope(); }
    void processPayment(const Decimal& amount, const Day&) override {
        setBalance(balance().value_or(Decimal()) + amount);
    }
    std::optional<Decimal> availableCreditInRun() const override {
        const std::optional<Decimal> limit = decimalValue(QStringLiteral("creditLimit"));
        if (!boolValue(QStringLiteral("isRevolving")) || !limit) return std::nullopt;
        return *limit - balance().value_or(Decimal());
    }
};

} // namespace vz::test

VZ_REGISTER_RECORD_CLASS("Budget", vz::test::TestBudget)
VZ_REGISTER_RECORD_CLASS("LineItem", vz::test::TestLineItem)
VZ_REGISTER_RECORD_CLASS("Account", vz::test::TestAccount)
VZ_REGISTER_RECORD_CLASS("Debt", vz::test::TestDebt)
