#pragma once
// The check that the validators of money amounts and rates share: a proposed value must be
// null (the model default takes its place) or a finite number; some keys also refuse values
// below zero. The refusal is a validation error naming the record.

#include <optional>

#include <QString>

#include "platform/Error.h"
#include "platform/Value.h"

namespace vz {

class ManagedObject;

// true when `value` is null or a number (and, with `negativeMessage`, not below zero);
// otherwise false with the matching message as a validation error of `record`.
inline bool validateNumberValue(const Value& value, std::optional<Error>& error, ManagedObject* record,
                                const QString& notANumberMessage,
                                const std::optional<QString>& negativeMessage = std::nullopt) {
    if (value.isNull()) return true;
    const std::optional<Decimal> number = value.toDecimal();
    if (!number || value.type() == Value::Type::Bool) {
        error = Error::validationError(notANumberMessage, record);
        return false;
    }
    if (negativeMessage && number->isNegative()) {
        error = Error::validationError(*negativeMessage, record);
        return false;
    }
    return true;
}

} // namespace vz
