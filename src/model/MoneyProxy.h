#pragma once
// The rows of the ledger's outline of money: one proxy per bank account or debt
// (PaymentSourceProxy) and per envelope inside it (EnvelopeProxy, a budget or a line item).
// A proxy gives the outline one set of keys for both kinds of row, answers fixed values
// where a kind has no such property, forwards edits to the right record (a typed-in balance
// becomes a manual adjustment, a typed-in maximum of a debt its credit limit), decides which
// children a payment-source row shows, and relays its record's changes.
//
// Ownership: the record owns its proxy (ManagedEnvelopeObject::moneyProxy,
// ManagedPaymentSourceObject::moneyProxy make it on first request, never inside a report
// object context); the proxy's reference to the record is not owning. The proxy observes
// the record's keys of observationKeys(); every notice of one of them is announced on the
// proxy as that key, then every filtered and every unfiltered balance key, so the outline
// re-reads the figures. Nothing is announced while the document refreshes its payment plan
// (the ledger re-reads the whole outline afterwards). Nothing is computed or cached here.
//
// Proxies are used on the main thread only, by the outline and its controllers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "model/BalanceInfo.h"
#include "platform/Error.h"
#include "platform/ListenerList.h"
#include "platform/Value.h"
#include "platform/store/ObservingAdditions.h"

namespace vz {

class EnvelopeOwner;
class ManagedEnvelopeObject;
class ManagedObject;
class ManagedTransactionObject;
class ManagedVedazazObject;
class MoneyProxy;

// Keeps an observation of a proxy alive; it ends when this is destroyed or reset, also
// after the proxy is gone.
class ProxyObservation {
public:
    using Listeners = ListenerList<MoneyProxy&, const QString&>;
    ProxyObservation() noexcept = default;
    ProxyObservation(std::weak_ptr<Listeners> listeners, std::uint64_t token) noexcept
        : listeners_(std::move(listeners)), token_(token) {}
    ~ProxyObservation() { reset(); }
    ProxyObservation(ProxyObservation&& other) noexcept;
    ProxyObservation& operator=(ProxyObservation&& other) noexcept;
    ProxyObservation(const ProxyObservation&) = delete;
    ProxyObservation& operator=(const ProxyObservation&) = delete;
    void reset() noexcept;

private:
    std::weak_ptr<Listeners> listeners_;
    std::uint64_t token_ = 0;
};

class MoneyProxy {
public:
    // The record key that envelopes and payment sources announce when a balance info entry
    // was refreshed.
    static inline const QString kCachedBalanceInfoKey = QStringLiteral("cachedBalanceInfo");

    MoneyProxy();
    virtual ~MoneyProxy();
    MoneyProxy(const MoneyProxy&) = delete;
    MoneyProxy& operator=(const MoneyProxy&) = delete;

    // ---- set-up and observation
    ManagedVedazazObject* proxiedObject() const noexcept { return record_; }
    // Ends the observation of the current record, if any, and observes the new one.
    void setProxiedObject(ManagedVedazazObject* record);
    void startObservingProxiedObject(ManagedVedazazObject& record);
    void stopObserving();
    // When true a payment-source row lists its envelopes even when it has only one. Setting
    // it announces "forceChildren" and "envelopesByProxy".
    bool forceChildren() const noexcept { return forceChildren_; }
    void setForceChildren(bool force);

    // "name", "adjustingBalance", "associatedTransactions", "cachedBalanceInfo", "canRemove".
    static const QStringList& observationKeys();
    // "unfilteredBalance", "clearedUnfilteredBalance", ... "unclearedUnfilteredDebits" and the
    // same nine for "filtered...": in the order of the balance info's keys.
    static const QStringList& unfilteredBalanceKeys();
    static const QStringList& filteredBalanceKeys();

    // Called with the proxy and the key after every announcement of one of its keys.
    using Observer = std::function<void(MoneyProxy& proxy, const QString& key)>;
    [[nodiscard]] ProxyObservation observe(Observer observer);
    // Announces keys on the proxy (in list order), so observers re-read them.
    void updateValueForKey(const QString& key);
    void updateValueForKeys(const QStringList& keys);

    // ---- the outline's keys
    // The keys below by name, the eighteen balance keys included; raises a PlatformException
    // named "NSUnknownKeyException" for any other key.
    Value valueForKey(const QString& key) const;
    // "name", "archived", "autoArchive", "order", "adjustingBalance", "maximum",
    // "reconciliationDate", "capType", "forceChildren"; other keys raise as valueForKey does.
    void setValueForKey(const QString& key, const Value& value);
    // "adjustingBalance" and "maximum" have validators; other keys are accepted.
    bool validateValue(const QString& key, Value& value, std::optional<Error>& error);

    // ---- forwarded to the record
    bool isArchivableObject() const;
    bool isArchivedObject() const;
    bool canBeArchivedWithReason(QString* reason) const;
    bool canBeUnarchivedWithReason(QString* reason) const;
    bool archived() const;
    void setArchived(bool archived);
    // false, and setting ignored, for a record whose entity has no "autoArchive".
    bool autoArchive() const;
    void setAutoArchive(bool autoArchive);
    std::int64_t order() const;
    void setOrder(std::int64_t order);
    QString name() const;
    // Null leaves the name unchanged.
    void setName(const Value& name);
    std::optional<Decimal> adjustingBalance() const;
    std::optional<std::vector<ManagedObject*>> associatedTransactions() const;
    std::optional<QColor> rowColorAtIndex(int row, bool inOutline) const;
    // isBankAccount of the proxy's payment source.
    bool ofBankAccount() const;
    // The record's balance infos (none when unknown).
    virtual std::optional<BalanceInfo> unfilteredBalanceInfo() const { return std::nullopt; }
    virtual std::optional<BalanceInfo> filteredBalanceInfo() const { return std::nullopt; }

    // ---- by kind (the base answers for a row that is neither)
    // The base raises AbstractMethodException.
    virtual EnvelopeOwner* paymentSource() const;
    // The base raises AbstractMethodException; an envelope row has none.
    virtual std::optional<std::vector<ManagedEnvelopeObject*>> envelopes() const;
    // The child rows: none here and for envelope rows.
    virtual std::optional<std::vector<MoneyProxy*>> envelopesByProxy() const { return std::nullopt; }
    virtual bool isType(const QString& type) const;
    virtual bool canRemove() const { return false; }
    virtual bool canAdd() const { return false; }
    virtual bool canHaveTransactions() const { return true; }
    virtual bool canSetMaximum() const { return false; }
    virtual bool canEditFunds() const { return false; }
    virtual bool canSetBalance() const { return false; }
    virtual Decimal classRank() const { return Decimal(); }
    virtual std::optional<Decimal> maximum() const { return std::nullopt; }
    virtual void setMaximum(const Value& maximum) { (void)maximum; }
    virtual bool validateMaximum(Value& value, std::optional<Error>& error);
    virtual std::optional<Day> reconciliationDate() const { return std::nullopt; }
    virtual void setReconciliationDate(const std::optional<Day>& date) { (void)date; }
    virtual Value capType() const { return {}; }
    virtual void setCapType(const Value& capType) { (void)capType; }
    // The base raises AbstractMethodException.
    virtual void addAssociatedTransactionsObject(ManagedTransactionObject* transaction);
    virtual void removeAssociatedTransactionsObject(ManagedTransactionObject* transaction);
    // Makes the record's balance the value (a manual adjustment); nothing when it is already.
    virtual void setAdjustingBalance(const Decimal& balance);
    // A null value becomes zero; always true.
    static bool validateAdjustingBalance(Value& value, std::optional<Error>& error);

    // Deletes the record in one undo step, after its clean-up; false (nothing deleted) when
    // the clean-up refuses (the primary envelope, a payment source while the plan is
    // refreshed). The proxy goes with its record: do not use it afterwards.
    bool deleteProxiedObject();

protected:
    // The record's own preparation for deletion; true here.
    virtual bool cleanupBeforeDelete() { return true; }

private:
    void relay(const QString& key);

    ManagedVedazazObject* record_ = nullptr;
    bool forceChildren_ = false;
    KeyObservations observations_;
    std::shared_ptr<ProxyObservation::Listeners> listeners_;
};

// The row of an envelope: a budget of a bank account or a line item of a debt.
class EnvelopeProxy final : public MoneyProxy {
public:
    ManagedEnvelopeObject* envelope() const;
    QString combinedName() const;

    std::optional<BalanceInfo> unfilteredBalanceInfo() const override;
    std::optional<BalanceInfo> filteredBalanceInfo() const override;
    EnvelopeOwner* paymentSource() const override;
    std::optional<std::vector<ManagedEnvelopeObject*>> envelopes() const override { return std::nullopt; }
    bool isType(const QString& type) const override;
    bool canRemove() const override;
    bool canAdd() const override;
    bool canHaveTransactions() const override;
    bool canSetMaximum() const override;
    bool canEditFunds() const override { return true; }
    bool canSetBalance() const override;
    std::optional<Decimal> maximum() const override;
    void setMaximum(const Value& maximum) override;
    std::optional<Day> reconciliationDate() const override;
    void setReconciliationDate(const std::optional<Day>& date) override;
    Value capType() const override;
    void setCapType(const Value& capType) override;
    void addAssociatedTransactionsObject(ManagedTransactionObject* transaction) override;
    // From the envelope's "transactions" when it is there, else from its
    // "recipientTransactions" when it is there, else nothing.
    void removeAssociatedTransactionsObject(ManagedTransactionObject* transaction) override;
    void setAdjustingBalance(const Decimal& balance) override;

protected:
    bool cleanupBeforeDelete() override;
};

// The row of a payment source: a bank account or a debt.
class PaymentSourceProxy final : public MoneyProxy {
public:
    std::optional<BalanceInfo> unfilteredBalanceInfo() const override;
    std::optional<BalanceInfo> filteredBalanceInfo() const override;
    EnvelopeOwner* paymentSource() const override;
    std::optional<std::vector<ManagedEnvelopeObject*>> envelopes() const override;
    // The proxies of the envelopes shown (archived ones only when the document shows
    // archived items), unordered; none when fewer than two are shown, unless forceChildren.
    std::optional<std::vector<MoneyProxy*>> envelopesByProxy() const override;
    bool isType(const QString& type) const override;
    bool canAdd() const override;
    bool canSetMaximum() const override;
    bool canSetBalance() const override;
    Decimal classRank() const override;
    std::optional<Decimal> maximum() const override;
    // The credit limit of a debt that can take one (a revolving debt); else nothing.
    void setMaximum(const Value& maximum) override;
    bool validateMaximum(Value& value, std::optional<Error>& error) override;
    std::optional<Day> reconciliationDate() const override;
    void setReconciliationDate(const std::optional<Day>& date) override;
    // Into the primary envelope's "transactions".
    void addAssociatedTransactionsObject(ManagedTransactionObject* transaction) override;
    // From the side that belongs to this payment source: its envelope's "transactions", else
    // its destination's "recipientTransactions"; else nothing.
    void removeAssociatedTransactionsObject(ManagedTransactionObject* transaction) override;

protected:
    bool cleanupBeforeDelete() override;
};

} // namespace vz
