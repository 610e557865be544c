/*
 * Gives an amount its sign from a type code and a side, and a type code its display text.
 */
#include "model/TransactionTypes.h"

namespace vz::transaction_types {

Decimal directedAmount(const Decimal& amount, TransactionDirection direction) {
    return direction == TransactionDirection::Incoming ? amount : Decimal::zero() - amount;
}

// A transfer of 20 is code 5, outgoing, on the source side and gives -20; on the destination side
// it is code 6 and gives 20.
Decimal sideDirectedAmount(const Decimal& amount, TransactionType type, TransactionSide side) {
    return directedAmount(amount, directionOfType(sideTypeForType(type, side)));
}

// transactionTypeForName dereferences the result for the eight codes named here, so none of them
// may lose its text.
std::optional<QString> displayedTypeName(TransactionType type) {
    switch (type) {
    case TransactionType::Deposit:
        return QStringLiteral("Deposit");
    case TransactionType::Withdrawal:
        return QStringLiteral("Withdrawal");
    case TransactionType::Transfer:
        return QStringLiteral("Transfer");
    case TransactionType::Payment:
        return QStringLiteral("Payment");
    case TransactionType::Charge:
        return QStringLiteral("Charge");
    case TransactionType::Invalid:
        return QStringLiteral("Invalid");
    case TransactionType::Interest:
        return QStringLiteral("Interest");
    case TransactionType::CashBackBonus:
        return QStringLiteral("Cashback bonus");
    default:
        return std::nullopt;
    }
}

} // namespace vz::transaction_types
