#pragma once
// A ledger transaction (entity "Transaction"): one movement of money into or out of one
// envelope, or from one envelope to another (a transfer between budgets, a payment from a
// budget to a debt). With "future" set it is a planned entry that counts in no balance.
//
// The signed change a transaction makes to an envelope comes from its type's direction on
// that side: a Transfer or Payment of 50 is -50 on its envelope and +50 on its destination.
//
// Every change of the transaction's stored values (amount, type, date, cleared state, the
// future flag, its envelopes, ...) reaches the envelopes that count it, through the record's
// change hook, so their cached balances follow each edit and its undo.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "model/ManagedVedazazObject.h"
#include "model/TransactionTypes.h"

namespace vz {

class ManagedEnvelopeObject;
class ManagedTransactionObject;

// The values that place a transaction in balances, read in one pass.
struct TransactionFields {
    TransactionType type = TransactionType::Deposit; // null reads 0
    Decimal amount;                                  // null reads 0
    std::optional<Day> date;
    std::int64_t cleared = 0;
    bool future = false;
    const ManagedObject* envelope = nullptr;            // the source side
    const ManagedObject* destinationEnvelope = nullptr; // the destination side
    bool isCleared() const { return transaction_types::countsAsCleared(cleared); }
};

// Reads the fields of one transaction after another, each key resolved once per entity
// (building an envelope's balance reads thousands in a row).
class TransactionFieldReader {
public:
    TransactionFields read(const ManagedTransactionObject& transaction);

private:
    const EntityLayout* layout_ = nullptr;
    std::array<const KeyAccessor*, 7> accessors_{};
};

class ManagedTransactionObject final : public ManagedVedazazObject {
    VZ_RECORD_CLASS(ManagedTransactionObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "ManagedTransactionObject";
    static constexpr char kEntityName[] = "Transaction";
    static void declareKeys(RecordKeyTable& keys);

    // ---- stored values (null reads as 0, false or none)
    TransactionType type() const; // null reads 0 (Deposit)
    Decimal amount() const;       // null reads 0
    std::optional<Day> date() const;
    std::int64_t cleared() const; // null reads 0
    bool future() const;
    ManagedEnvelopeObject* envelope() const;
    ManagedEnvelopeObject* destinationEnvelope() const;
    ManagedObject* creator() const { return toOne(QStringLiteral("creator")); }
    // Every cleared state but 0 counts as cleared (1 cleared, -1 partly cleared).
    bool isCleared() const { return transaction_types::countsAsCleared(cleared()); }
    TransactionFields fields() const;

    // ---- type arithmetic
    static TransactionDirection directionOfType(TransactionType type) {
        return transaction_types::directionOfType(type);
    }
    static TransactionType sourceTypeForType(TransactionType type) {
        return transaction_types::sourceTypeForType(type);
    }
    static TransactionType destinationTypeForType(TransactionType type) {
        return transaction_types::destinationTypeForType(type);
    }
    static Decimal directedAmount(const Decimal& amount, TransactionDirection direction) {
        return transaction_types::directedAmount(amount, direction);
    }
    // The change this transaction makes to its envelope / to its destination envelope.
    Decimal sourceDirectedAmount() const;
    Decimal destinationDirectedAmount() const;
    // The change it makes on one side.
    Decimal directedAmountForSide(TransactionSide side) const;

    // ---- type tests
    bool depositEvent() const { return type() == TransactionType::Deposit; }
    bool withdrawalEvent() const { return type() == TransactionType::Withdrawal; }
    bool transferEvent() const { return type() == TransactionType::Transfer; }
    bool paymentEvent() const { return type() == TransactionType::Payment; }
    bool chargeEvent() const { return type() == TransactionType::Charge; }
    bool interestEvent() const { return type() == TransactionType::Interest; }
    bool bonusEvent() const { return type() == TransactionType::CashBackBonus; }
    // Transfers and payments, the only types with a destination envelope.
    bool targettedEvent() const { return transaction_types::isTargettedType(type()); }
    bool outgoingEvent() const { return transaction_types::isOutgoingType(type()); }
    bool incomingEvent() const { return transaction_types::isIncomingType(type()); }
    // The displayed text of the type; none for codes without one.
    std::optional<QString> typeName() const { return transaction_types::displayedTypeName(type()); }
    // The default type of the transaction's envelope; none without an envelope.
    std::optional<TransactionType> defaultTransactionType() const;

    // ---- offered choices
    // The type codes offered for the transaction, by the kind of its envelope. In a bank
    // account: Deposit when the envelope allows deposits or the type is already Deposit;
    // then Withdrawal, Transfer and Payment when the envelope allows withdrawals or the
    // transaction is already outgoing. Otherwise (a debt's line item, or no envelope): a
    // revolving debt offers Charge, Interest, Cash back bonus, Payment, Transfer; any other
    // Interest and Cash back bonus.
    std::vector<TransactionType> transactionTypes() const;
    // The envelopes the transaction may move to: the unarchived budgets of unarchived
    // accounts when its envelope is in a bank account, else the unarchived line items of
    // unarchived debts; by "combinedName".
    std::vector<ManagedObject*> possibleEnvelopes() const;
    // The destinations offered: for a Transfer every unarchived budget of an unarchived
    // account but its own envelope; for a Payment each unarchived debt's unarchived payment
    // envelope, its own envelope's debt left out, the current destination standing for its
    // debt. The current destination is always listed; by "combinedName". None for the other
    // types.
    std::optional<std::vector<ManagedObject*>> possibleDestinationEnvelopes() const;

    // ---- creators
    // The scheduled items that may be this transaction's creator, by its type, sorted by
    // their "entity: name" text: Deposit incomes; Withdrawal and Charge expenses and debts;
    // Transfer incomes and scheduled transfers; Payment, Interest and Cash back bonus debts;
    // none for any other code.
    std::vector<ManagedObject*> creators() const;
    // The "%@: %@" text of entity name and item name that creators are sorted by.
    static QString entityPlusName(const ManagedObject& item);

    // ---- the ledger's default order
    // "date", "creator.classRank", "creator.name", "order", "name", all ascending; a missing
    // creator sorts first. Built once per thread.
    static const SortDescriptors& defaultSortDescriptors();
    // Sorts transactions in that order (stable).
    static void sortInLedgerOrder(std::vector<ManagedObject*>& transactions);

    // ---- values kept in memory only
    // The running balance written by the ledger's funds analysis.
    const std::optional<Decimal>& balance() const noexcept { return balance_; }
    void setBalance(const std::optional<Decimal>& balance);
    // false while a line item spreads this payment over its debt's line items.
    bool isApplied() const noexcept { return isApplied_; }
    void setIsApplied(bool applied);

    bool canRemoveTransaction() const { return true; }

    // ---- lifecycle
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    // The order among the envelope's transactions: 0 when it holds exactly one, else one more
    // than the last order (1 when it holds none).
    std::int64_t suggestOrder() override;

    // ---- the automatic clearing setting ("autoClearCharges", registered default false)
    static bool autoClearCharges();

    // ---- memo, line-item shares, simplification
    QString memoText() const; // the memo bytes as UTF-8 text
    // Appends a line to the memo (the text alone when the memo is empty).
    void addMemo(const QString& note);
    // Deletes the line-item shares; each share's line item, unless it is the destination,
    // stops counting the transaction. No undo group of its own.
    void dropAllTransactionLineItems();
    // Makes a transfer or payment one-sided for the envelope that remains: for its
    // destination a Deposit (a transfer) or Cash back bonus (a payment) there, for its
    // envelope a Withdrawal (bank account) or Charge (debt); a note naming the former other
    // side goes to the memo. Other types are left alone; an envelope that is neither side
    // raises the platform exception named "VedazazException".
    void simplifyTransactionFor(ManagedEnvelopeObject* remaining);

    // ---- envelopes that count this transaction
    // Kept by the envelopes' balance books: an envelope notes here that it counts the
    // transaction (true) or no longer does (false), so that every change reaches it.
    void setCountedBy(ManagedEnvelopeObject* envelope, bool counted);
    // The envelopes that count it and are still in its context.
    std::vector<ManagedEnvelopeObject*> countingEnvelopes() const;
    // Tells every envelope that counts it or that it names of a change that may move money.
    void refreshEnvelopes();

    void didChangeValue(const QString& key) override;
    void willLeaveContext() override;

private:
    void notifyEnvelopes(const std::vector<ManagedEnvelopeObject*>& envelopes, bool leaving);

    std::optional<Decimal> balance_;
    bool isApplied_ = true;
    // Back-links to the envelopes that count it: its envelope and destination in place (the
    // usual case, no allocation), line items sharing a payment after them.
    RecordRef countedBy_[2];
    std::vector<RecordRef> countedByMore_;
};

} // namespace vz
