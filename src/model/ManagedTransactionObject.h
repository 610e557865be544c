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
#include "platform/Error.h"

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

    // ---- editing: validators and setters reached by key
    // Each validator refuses with a validation error naming the transaction and leaves the
    // record as it was; where an envelope accepts a change with a warning, the warning goes to
    // the document (none in a report object context) and the validation passes. Each setter
    // is one undo group; the context records the stored changes for undo, and the envelopes'
    // balance infos follow every change, its undo and its redo, through the change hook.
    // Re-applying to the envelopes (applyTransaction) is skipped while undoing or redoing.
    bool validateType(Value& value, std::optional<Error>& error);
    // A changed type takes the transaction out of its destination's recipients (unless the
    // old type was Invalid) and clears a creator that the new type does not offer.
    void setType(const Value& value);
    void setName(const Value& value);
    // Refuses null, a value that is not a number, a negative amount (but for Invalid), more
    // than two fraction digits, a split transaction's amount other than its splits' sum, a
    // payment below its escrow and fee parts, and a change an envelope cannot take.
    bool validateAmount(Value& value, std::optional<Error>& error);
    void setAmount(const Value& value);
    // Null becomes 0; a part below 0, or one that with the other part exceeds the amount, is
    // refused.
    bool validateEscrowAmount(Value& value, std::optional<Error>& error);
    bool validateAnnualFeeAmount(Value& value, std::optional<Error>& error);
    void setEscrowAmount(const Value& value);
    void setAnnualFeeAmount(const Value& value);
    // A payment to a debt with an escrow amount / an annual fee.
    bool canSetEscrowAmount() const;
    bool canSetAnnualFeeAmount() const;
    // Of a plan payment (a Payment with a minimum amount): amount minus minimum; none otherwise.
    std::optional<Decimal> overpayment() const;
    void setOverpayment(const Value& value);
    bool canSetOverpayment() const;
    bool validateOverpayment(Value& value, std::optional<Error>& error);
    // Both envelopes are asked (losing and gaining the transaction, with the type the move
    // will give it); an envelope of another context is refused.
    bool validateEnvelope(Value& value, std::optional<Error>& error);
    // Moving into an envelope that refuses the type first gives it the envelope's default type
    // (clearing a creator that type does not offer).
    void setEnvelope(const Value& value);
    bool validateDestinationEnvelope(Value& value, std::optional<Error>& error);
    // Raises the platform exception "VedazazException" for a destination on a transaction
    // that is neither transfer nor payment (except while undoing or redoing).
    void setDestinationEnvelope(const Value& value);
    // A zero amount takes the new creator's transaction amount when that is valid.
    void setCreator(const Value& value);
    // Partly cleared (-1) stays only where a second side can clear on its own; elsewhere 1.
    bool validateCleared(Value& value, std::optional<Error>& error);
    std::int64_t clearedByInterface() const { return cleared(); }
    void setClearedByInterface(const Value& value);
    // Refuses a value that is not a day, and the never and distant-past sentinels.
    bool validateDate(Value& value, std::optional<Error>& error);
    // A changed date; a planned transaction takes its related transactions along.
    void setDate(const Value& value);
    void setDate(const Day& date, bool changeRelatedTransactions);

    // Saving refuses a transfer or payment without a destination (a type changed to one
    // leaves it without a target until one is chosen).
    bool validateForInsert(std::optional<Error>& error) override;
    bool validateForUpdate(std::optional<Error>& error) override;

    // ---- creating, applying and relating
    // The outcome of the apply check.
    struct ApplyCheck {
        bool returnCode = true;
        std::optional<Decimal> correction; // what an overfunded destination can still take
        std::optional<QByteArray> memo;    // the memo with the correction note, with a correction
    };
    // Whether the envelopes can take the transaction; the envelopes' errors and warnings go to
    // `error`. A destination that names a correction does not refuse.
    ApplyCheck canApplyTransactionWithError(std::optional<Error>& error, ManagedEnvelopeObject* envelope,
                                            ManagedEnvelopeObject* destination);
    ApplyCheck canApplyTransactionWithError(std::optional<Error>& error) {
        return canApplyTransactionWithError(error, envelope(), destinationEnvelope());
    }
    // Creates a transaction from creation keys ("future", "fromPaymentPlan", "type",
    // "creator", "name", "amount", "originalAmount", "eventDate", "newlyApplied", "memo",
    // "cleared", "minimumAmount", "escrowAmount", "annualFeeAmount"), "date", "envelope" and
    // "destinationEnvelope", in one undo group. A value that its validator refuses, or an
    // entered transaction that an envelope refuses, creates nothing: null, with the error.
    // Warnings are left in `error` beside the new transaction.
    static ManagedTransactionObject*
    createTransactionWithDictionary(const ValueMap& values, std::optional<Error>& error, Context* context);
    static const QStringList& creationKeys();
    // Enters (false) or plans (true) the transaction: it joins or leaves the balances and its
    // creator's schedule moves past, or back to, the event's date.
    void setFuture(const Value& value);
    // Enters a planned transaction, reduced to an overfunded destination's correction; false
    // (nothing applied) when an envelope refuses it.
    bool applyToLedger();
    // The other transactions of the same creator, date and future flag.
    std::vector<ManagedTransactionObject*> relatedTransactions() const;
    std::vector<ManagedTransactionObject*> relatedTransactionsOnDate(const Day& date) const;
    // The same among the neighbours of the transaction in a date-sorted list holding it.
    std::vector<ManagedObject*> relatedTransactionsInArray(const std::vector<ManagedObject*>& sorted) const;
    // "envelope", "amount", "type" and "destinationEnvelope" with the proposed values over
    // them, null values left out.
    ValueMap valuesDictionaryWithChanges(const ValueMap& changes) const;

    // ---- splits
    bool isComplex() const;
    void addSplitsObject(ManagedObject* split);
    void removeSplitsObject(ManagedObject* split);
    // With splits: the amount becomes their sum (through setAmount).
    void learnFromChildren();
    // The sum of the top-level splits' amounts.
    Decimal sumOfSplits() const;

    // ---- envelopes that count this transaction
    // Kept by the envelopes' balance books: an envelope notes here that it counts the
    // transaction (true) or no longer does (false), so that every change reaches it.
    void setCountedBy(ManagedEnvelopeObject* envelope, bool counted);
    // The envelopes that count it and are still in its context.
    std::vector<ManagedEnvelopeObject*> countingEnvelopes() const;
    // Tells every envelope that counts it, that it names or that holds one of its shares of a
    // change that may move money.
    void refreshEnvelopes();

    void didChangeValue(const QString& key) override;
    void willLeaveContext() override;

private:
    static void declareEditingKeys(RecordKeyTable& keys);
    bool isUndoingOrRedoing() const;
    void showWarning(const std::optional<Error>& warning) const;
    void reapply();
    void recalculate();
    void processPendingChanges();
    // true (with the error) when the value names a record that is no envelope of this context.
    bool refuseForeignEnvelope(const Value& value, std::optional<Error>& error);
    void clearCreatorNotOffered();
    bool validateTarget(std::optional<Error>& error);
    bool validatePart(Value& value, std::optional<Error>& error, const QString& key, const QString& otherKey,
                      const char* message);
    void notifyEnvelopes(const std::vector<ManagedEnvelopeObject*>& envelopes, bool leaving);

    std::optional<Decimal> balance_;
    bool isApplied_ = true;
    // Back-links to the envelopes that count it: its envelope and destination in place (the
    // usual case, no allocation), line items sharing a payment after them.
    RecordRef countedBy_[2];
    std::vector<RecordRef> countedByMore_;
};

// A payment's share of one line item (entity "TransactionLineItem"), made when a payment
// pays its line item past zero. The share decides what the payment does to that line item,
// so a change of its amount or of either link (by an edit, by undo or by redo) tells the
// envelopes of its transaction, the share's line item among them.
class ManagedTransactionLineItemObject final : public ManagedVedazazObject {
    VZ_RECORD_CLASS(ManagedTransactionLineItemObject, ManagedVedazazObject)

public:
    static constexpr char kClassName[] = "ManagedTransactionLineItemObject";
    static constexpr char kEntityName[] = "TransactionLineItem";
    static void declareKeys(RecordKeyTable&) {}

    ManagedTransactionObject* transaction() const;
    ManagedEnvelopeObject* lineItem() const;
    Decimal amount() const { return decimalValueOrZero(QStringLiteral("amount")); }

    void didChangeValue(const QString& key) override;
};

} // namespace vz
