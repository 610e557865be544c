#include "model/TransactionTypes.h"

namespace vz::transaction_types {

Decimal directedAmount(const Decimal& amount, int direction) {
    return direction == kDirectionIncoming ? amount : Decimal::zero() - amount;
}

Decimal sideDirectedAmount(const Decimal& amount, std::int64_t code, TransactionSide side) {
    return directedAmount(amount, directionOfType(sideTypeForType(code, side)));
}

std::optional<QString> displayedTypeName(std::int64_t code) {
    switch (code) {
    case kTransactionDeposit:
        return QStringLiteral("Deposit");
    case kTransactionWithdrawal:
        return QStringLiteral("Withdrawal");
    case kTransactionTransfer:
        return QStringLiteral("Transfer");
    case kTransactionPayment:
        return QStringLiteral("Payment");
    case kTransactionCharge:
        return QStringLiteral("Charge");
    case kTransactionInvalid:
        return QStringLiteral("Invalid");
    case kTransactionInterest:
        return QStringLiteral("Interest");
    case kTransactionCashBackBonus:
        return QStringLiteral("Cashback bonus");
    default:
        return std::nullopt;
    }
}

} // namespace vz::transaction_types
