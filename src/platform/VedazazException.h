#pragma once
// The program's own exception family. Each class names one kind of failure; its exception name
// is its class name, and it carries a reason and a user-info dictionary (or none). Handlers
// select by class: a run catches OutOfMoneyException, EscrowException and ChargeException and
// then any other; the advance sheet catches OutOfMoneyException, ChargeException and
// OverpaymentException. FundingException and TransactionException are declared and never raised.

#include <initializer_list>

#include <QString>

#include "platform/Exception.h"

namespace vz {

class VedazazException : public PlatformException {
public:
    static constexpr char kName[] = "VedazazException";
    explicit VedazazException(QString reason, ValueMap userInfo = {});
    [[noreturn]] static void raise(QString reason, ValueMap userInfo = {});

protected:
    VedazazException(QString name, QString reason, ValueMap userInfo);
    VedazazException(QString name, QString reason, ValueMap userInfo, QByteArray what);
};

// A member of the family named by Derived::kName.
template <class Derived> class VedazazExceptionOf : public VedazazException {
public:
    explicit VedazazExceptionOf(QString reason, ValueMap userInfo = {})
        : VedazazException(className(), std::move(reason), std::move(userInfo)) {}
    [[noreturn]] static void raise(QString reason, ValueMap userInfo = {}) {
        throw Derived(std::move(reason), std::move(userInfo));
    }

protected:
    VedazazExceptionOf(QString reason, ValueMap userInfo, QByteArray what)
        : VedazazException(className(), std::move(reason), std::move(userInfo), std::move(what)) {}
    // The class's name, made once.
    static const QString& className() {
        static const QString text = QString::fromLatin1(Derived::kName);
        return text;
    }
};

// An abstract operation of a base class was reached; the reason names the class and the
// operation (the texts in abstract_method below). No user info.
class AbstractMethodException final : public VedazazExceptionOf<AbstractMethodException> {
public:
    static constexpr char kName[] = "AbstractMethodException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

// A bank account would fall below its minimum balance.
class OutOfMoneyException final : public VedazazExceptionOf<OutOfMoneyException> {
public:
    static constexpr char kName[] = "OutOfMoneyException";
    using VedazazExceptionOf::VedazazExceptionOf;

    // User-info keys; "withdrawal" and "withdraw" hold the same amount.
    static inline const QString kAccountBalanceKey = QStringLiteral("accountBalance");
    static inline const QString kWithdrawalKey = QStringLiteral("withdrawal");
    static inline const QString kAmountKey = QStringLiteral("amount"); // shortfall below the minimum balance
    static inline const QString kWithdrawKey = QStringLiteral("withdraw");
    static inline const QString kDateKey = QStringLiteral("date");

    // "Your account is overdrawn" with the balance before the withdrawal, the withdrawal, the
    // shortfall below the minimum balance and the day.
    static OutOfMoneyException overdrawn(const Decimal& accountBalance, const Decimal& withdrawal,
                                         const Decimal& shortfall, const Day& date);
};

// A payment would take a debt or line item past zero.
class OverpaymentException final : public VedazazExceptionOf<OverpaymentException> {
public:
    static constexpr char kName[] = "OverpaymentException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

// A debt's payment does not cover its escrow amount.
class EscrowException final : public VedazazExceptionOf<EscrowException> {
public:
    static constexpr char kName[] = "EscrowException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

// A debt cannot take a charge.
class ChargeException final : public VedazazExceptionOf<ChargeException> {
public:
    static constexpr char kName[] = "ChargeException";
    using VedazazExceptionOf::VedazazExceptionOf;

    // User-info keys of the refusal for want of available credit.
    static inline const QString kAvailableCreditKey = QStringLiteral("availableCredit");
    static inline const QString kAmountKey = QStringLiteral("amount");
    static inline const QString kOverchargeKey = QStringLiteral("overcharge"); // amount - available credit
    static inline const QString kAccountKey = QStringLiteral("account");       // the debt's name

    // The refusal for want of credit: its reason (amounts already formatted for display) and user info.
    static ChargeException notEnoughCredit(const Decimal& amount, const QString& amountText,
                                           const QString& debtName, const Decimal& availableCredit,
                                           const QString& availableCreditText);
};

// A bank account has budgets but none is its primary budget (a damaged document).
class DebtBudgetException final : public VedazazExceptionOf<DebtBudgetException> {
public:
    static constexpr char kName[] = "DebtBudgetException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

class FundingException final : public VedazazExceptionOf<FundingException> {
public:
    static constexpr char kName[] = "FundingException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

class TransactionException final : public VedazazExceptionOf<TransactionException> {
public:
    static constexpr char kName[] = "TransactionException";
    using VedazazExceptionOf::VedazazExceptionOf;
};

// A reason text with each "%@" replaced by the next argument, in order ("%%" is "%"). Missing
// arguments leave their "%@" as it is.
QString formatReason(const char* format, std::initializer_list<QString> args);

// Reasons of the family's raise sites, verbatim.
namespace reasons {
inline constexpr char kSetBalanceOutsideReportContext[] =
    "Cannot setBalance outside of a ReportObjectContext.";
inline constexpr char kInvertDictionaryDuplicateValue[] =
    "Attempted to invert dictionary with mutiple values for single key";
inline constexpr char kAccountOverdrawn[] = "Your account is overdrawn";
// Debt name, 0, the unpaid remainder, the debt's balance (the last three currency formatted).
inline constexpr char kCannotOverpayDebt[] = "Cannot overpay %@ past %@. Attempting to pay %@ on %@";
// Zero, currency formatted.
inline constexpr char kCannotOverpayLineItem[] = "Cannot overpay a debt past %@";
// Debt name, the payment and the escrow amount.
inline constexpr char kEscrowNotCovered[] = "%@'s payment of %@ will not cover the escrow amount (%@)";
// Amount, debt name.
inline constexpr char kChargeNotRevolving[] = "Cannot charge %@ to %@ - not a revolving account";
// Amount, debt name, available credit.
inline constexpr char kChargeNotEnoughCredit[] =
    "Cannot charge %@ to %@ - not enough available credit. Currently has %@ available.";
// Amount, debt name.
inline constexpr char kChargeNoLineItem[] =
    "Cannot charge %@ to %@ - Please specify which line item to charge against.";
inline constexpr char kNoAccountBudget[] =
    "No defined account budget. Please contact Zuzuzovo Software for assistance.";
// Plain platform exceptions named "VedazazException".
inline constexpr char kCannotSimplifyTransaction[] = "Cannot simplify transaction for unknown envelope";
inline constexpr char kNonTargettedDestination[] =
    "Non-targetted transactions cannot have destination envelopes";
} // namespace reasons

// Reasons of AbstractMethodException, by class and operation, verbatim.
namespace abstract_method {
inline constexpr char kActionObjectPerformAction[] = "ActionObjects cannot perform actions. Please subclass";
inline constexpr char kActionObjectAdvancingCallback[] = "ActionObjects cannot call advancingCallback";
inline constexpr char kActionObjectExportColumns[] =
    "ActionObjects do not have exportColumns. Please subclass";
inline constexpr char kActionObjectExportHeaders[] =
    "ActionObjects do not have printHeaders. Please subclass";
inline constexpr char kActionObjectExportSectionHeader[] =
    "ActionObjects do not have print section headers. Please subclass";
inline constexpr char kMonthlyObjectGetBalance[] =
    "MonthlyObjects do not know how to getBalance. Please subclass";
inline constexpr char kMonthlyObjectPieWidgetString[] =
    "MonthlyObjects do not have PieWidget strings. Please subclass";
inline constexpr char kCalculatedObjectOthersLikeMe[] =
    "CalculatedObjects do not know how to find 'othersLikeMe'. Please subclass.";
inline constexpr char kCalculatedObjectOwnerStartDate[] =
    "CalculatedObjects do not know how to find 'ownerStartDate'. Please subclass.";
inline constexpr char kPaymentSourcePaymentEnvelope[] =
    "ManagedPaymentSourceObjects don't know how to find their paymentEnvelope. Please subclass";
inline constexpr char kPaymentSourcePrimaryEnvelope[] =
    "ManagedPaymentSourceObjects don't know how to find their primaryEnvelope. Please subclass";
inline constexpr char kPaymentSourceProcessPayment[] =
    "ManagedPaymentSourceObjects cannot process payments. Please subclass";
inline constexpr char kPaymentSourceIsBankAccount[] =
    "ManagedPaymentSourceObjects do not know if isBankAccount. Please subclass";
inline constexpr char kEnvelopeLongName[] =
    "ManagedEnvelopeObjecs don't know how to find their longName. Please subclass";
inline constexpr char kEnvelopeCombinedName[] =
    "ManagedEnvelopeObjecs don't know how to find their combinedName. Please subclass";
inline constexpr char kEnvelopeDefaultTransactionType[] =
    "ManagedEnvelopeObjecs don't know how to find their defaultTransactionType. Please subclass";
inline constexpr char kEnvelopeValidTransactionType[] =
    "ManagedEnvelopeObjecs don't know how to find their validTransactionTypes. Please subclass";
inline constexpr char kEnvelopeCanRemove[] =
    "ManagedEnvelopeObjects don't know how to canRemove. Please subclass";
inline constexpr char kEnvelopePaymentSourceKey[] =
    "ManagedEnvelopeObjects don't know how to find their paymentSource. Please subclass";
inline constexpr char kEnvelopeSetBalanceFromProxy[] =
    "ManagedEnvelopeObjects don't know how to setAdjustingBalance:onDate:withName:. Please subclass";
inline constexpr char kEnvelopeAuditedBalanceForTransactions[] =
    "ManagedEnvelopeObjects don't know how to get auditedBalanceForTransactions. Please subclass";
inline constexpr char kMoneyProxyRemoveAssociatedTransactions[] =
    "MoneyProxies do not know how to removeObjectFromAssociatedTransactionsAtIndex:. Please subclass";
inline constexpr char kMoneyProxyAddAssociatedTransactions[] =
    "MoneyProxies do not know how to insertObject:inAssociatedTransactionsAtIndex:. Please subclass";
inline constexpr char kMoneyProxyEnvelopes[] =
    "MoneyProxies do not know how to get envelopes. Please subclass";
inline constexpr char kMoneyProxyPaymentSource[] =
    "MoneyProxies do not know how to find their paymentSource. Please subclass";
} // namespace abstract_method

} // namespace vz
