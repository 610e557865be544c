#pragma once
// Transaction type codes and their arithmetic: directions, the side codes of transfers and
// payments, directed amounts and the cleared state. Pure functions over integer codes; any
// code, stored or damaged, gets an answer and nothing raises.

#include <cstdint>
#include <optional>

#include <QString>

#include "platform/Decimal.h"

namespace vz {

// The "type" of a transaction. Codes 5 to 8 are side codes only: they name one side of a
// transfer or a payment and are never a transaction's own type.
enum TransactionType : int {
    kTransactionDeposit = 0,
    kTransactionWithdrawal = 1,
    kTransactionTransfer = 2,
    kTransactionPayment = 3,
    kTransactionCharge = 4,
    kTransactionTransferFrom = 5,
    kTransactionTransferTo = 6,
    kTransactionPaymentFrom = 7,
    kTransactionPaymentTo = 8,
    kTransactionInvalid = 9,
    kTransactionInterest = 10,
    kTransactionCashBackBonus = 11,
};

// Direction of a type code: 1 incoming, 2 outgoing, 0 none.
enum TransactionDirection : int {
    kDirectionNone = 0,
    kDirectionIncoming = 1,
    kDirectionOutgoing = 2,
};

// Which side of a transaction an envelope is on: its "envelope" or its "destinationEnvelope".
enum class TransactionSide { Source, Destination };

namespace transaction_types {

// Incoming codes 0, 6, 8, 11 and outgoing codes 1, 2, 3, 4, 5, 7, 10, as bit masks.
inline constexpr std::uint32_t kIncomingMask = 0x941;
inline constexpr std::uint32_t kOutgoingMask = 0x4BE;

// 1 incoming, 2 outgoing, 0 for Invalid (9) and for every code outside 0..11.
constexpr int directionOfType(std::int64_t code) noexcept {
    if (code < 0 || code > kTransactionCashBackBonus) return kDirectionNone;
    const std::uint32_t bit = 1U << static_cast<unsigned>(code);
    if ((kIncomingMask & bit) != 0) return kDirectionIncoming;
    if ((kOutgoingMask & bit) != 0) return kDirectionOutgoing;
    return kDirectionNone;
}

// Side code of one side: a transfer's sides are 5 and 6, a payment's 7 and 8; Deposit,
// Withdrawal, Charge, Interest and Cash back bonus keep their code; every other code gives 9.
constexpr int sideTypeForType(std::int64_t code, TransactionSide side) noexcept {
    const bool source = side == TransactionSide::Source;
    switch (code) {
    case kTransactionDeposit:
    case kTransactionWithdrawal:
    case kTransactionCharge:
    case kTransactionInterest:
    case kTransactionCashBackBonus:
        return static_cast<int>(code);
    case kTransactionTransfer:
        return source ? kTransactionTransferFrom : kTransactionTransferTo;
    case kTransactionPayment:
        return source ? kTransactionPaymentFrom : kTransactionPaymentTo;
    default:
        return kTransactionInvalid;
    }
}
constexpr int sourceTypeForType(std::int64_t code) noexcept {
    return sideTypeForType(code, TransactionSide::Source);
}
constexpr int destinationTypeForType(std::int64_t code) noexcept {
    return sideTypeForType(code, TransactionSide::Destination);
}

// Only transfers and payments have a destination envelope.
constexpr bool isTargettedType(std::int64_t code) noexcept {
    return code == kTransactionTransfer || code == kTransactionPayment;
}
constexpr bool isIncomingType(std::int64_t code) noexcept {
    return directionOfType(code) == kDirectionIncoming;
}
constexpr bool isOutgoingType(std::int64_t code) noexcept {
    return directionOfType(code) == kDirectionOutgoing;
}

// The amount itself for an incoming direction; its negation for any other, none included.
Decimal directedAmount(const Decimal& amount, int direction);
// The change a transaction of this type and amount makes on the envelope of the given side.
Decimal sideDirectedAmount(const Decimal& amount, std::int64_t code, TransactionSide side);

// Displayed text of a transaction type: "Deposit", "Withdrawal", "Transfer", "Payment",
// "Charge", "Invalid", "Interest", "Cashback bonus"; none for the side codes and unknown codes.
std::optional<QString> displayedTypeName(std::int64_t code);

// A cleared state counts as cleared unless it is 0 (1 cleared, -1 partly cleared).
constexpr bool countsAsCleared(std::int64_t cleared) noexcept {
    return cleared != 0;
}

} // namespace transaction_types
} // namespace vz
