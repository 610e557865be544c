#pragma once
// Transaction type codes and their arithmetic: directions, the side codes of transfers and
// payments, directed amounts and the cleared state. Pure functions over type codes; any
// code, stored or damaged, gets an answer and nothing raises.

#include <cstdint>
#include <optional>

#include <QString>

#include "platform/Decimal.h"

namespace vz {

// The "type" of a transaction, with the integers stored in documents. Codes 5 to 8 are side
// codes only: they name one side of a transfer or a payment and are never a transaction's
// own type. A stored code outside the list (damaged data) is held as it is and has no
// direction.
enum class TransactionType : std::int64_t {
    Deposit = 0,
    Withdrawal = 1,
    Transfer = 2,
    Payment = 3,
    Charge = 4,
    TransferFrom = 5,
    TransferTo = 6,
    PaymentFrom = 7,
    PaymentTo = 8,
    Invalid = 9,
    Interest = 10,
    CashBackBonus = 11,
};

// The stored integer of a type.
constexpr std::int64_t code(TransactionType type) noexcept {
    return static_cast<std::int64_t>(type);
}

// Direction of a type code, with its integers 1 incoming, 2 outgoing, 0 none.
enum class TransactionDirection : int { None = 0, Incoming = 1, Outgoing = 2 };

// Which side of a transaction an envelope is on: its "envelope" or its "destinationEnvelope".
enum class TransactionSide { Source, Destination };

namespace transaction_types {

// Incoming codes 0, 6, 8, 11 and outgoing codes 1, 2, 3, 4, 5, 7, 10, as bit masks.
inline constexpr std::uint32_t kIncomingMask = 0x941;
inline constexpr std::uint32_t kOutgoingMask = 0x4BE;

// Incoming or outgoing by the masks; none for Invalid (9) and for every code outside 0..11.
constexpr TransactionDirection directionOfType(TransactionType type) noexcept {
    const std::int64_t c = code(type);
    if (c < 0 || c > code(TransactionType::CashBackBonus)) return TransactionDirection::None;
    const std::uint32_t bit = 1U << static_cast<unsigned>(c);
    if ((kIncomingMask & bit) != 0) return TransactionDirection::Incoming;
    if ((kOutgoingMask & bit) != 0) return TransactionDirection::Outgoing;
    return TransactionDirection::None;
}

// Side code of one side: a transfer's sides are 5 and 6, a payment's 7 and 8; Deposit,
// Withdrawal, Charge, Interest and Cash back bonus keep their code; every other code gives 9.
constexpr TransactionType sideTypeForType(TransactionType type, TransactionSide side) noexcept {
    const bool source = side == TransactionSide::Source;
    switch (type) {
    case TransactionType::Deposit:
    case TransactionType::Withdrawal:
    case TransactionType::Charge:
    case TransactionType::Interest:
    case TransactionType::CashBackBonus:
        return type;
    case TransactionType::Transfer:
        return source ? TransactionType::TransferFrom : TransactionType::TransferTo;
    case TransactionType::Payment:
        return source ? TransactionType::PaymentFrom : TransactionType::PaymentTo;
    default:
        return TransactionType::Invalid;
    }
}
constexpr TransactionType sourceTypeForType(TransactionType type) noexcept {
    return sideTypeForType(type, TransactionSide::Source);
}
constexpr TransactionType destinationTypeForType(TransactionType type) noexcept {
    return sideTypeForType(type, TransactionSide::Destination);
}

// Only transfers and payments have a destination envelope.
constexpr bool isTargettedType(TransactionType type) noexcept {
    return type == TransactionType::Transfer || type == TransactionType::Payment;
}
constexpr bool isIncomingType(TransactionType type) noexcept {
    return directionOfType(type) == TransactionDirection::Incoming;
}
constexpr bool isOutgoingType(TransactionType type) noexcept {
    return directionOfType(type) == TransactionDirection::Outgoing;
}

// The amount itself for an incoming direction; its negation for any other, none included.
Decimal directedAmount(const Decimal& amount, TransactionDirection direction);
// The change a transaction of this type and amount makes on the envelope of the given side.
Decimal sideDirectedAmount(const Decimal& amount, TransactionType type, TransactionSide side);

// Displayed text of a transaction type: "Deposit", "Withdrawal", "Transfer", "Payment",
// "Charge", "Invalid", "Interest", "Cashback bonus"; none for the side codes and unknown codes.
std::optional<QString> displayedTypeName(TransactionType type);

// A cleared state counts as cleared unless it is 0 (1 cleared, -1 partly cleared).
constexpr bool countsAsCleared(std::int64_t cleared) noexcept {
    return cleared != 0;
}

} // namespace transaction_types
} // namespace vz
