#pragma once
// Validation by the data model and value conversion to an attribute's type, shared by
// records and contexts.

#include <optional>

#include "platform/Error.h"
#include "platform/Value.h"

namespace vz {

class AttributeDescription;
class ManagedObject;
struct KeyAccessor;

// Codes of the object store's own validation and save errors (Cocoa error domain).
inline constexpr int kManagedObjectValidationError = 1550;
inline constexpr int kValidationMissingMandatoryPropertyError = 1570;
inline constexpr int kValidationRelationshipDeniedDeleteError = 1600;
inline constexpr int kPersistentStoreSaveError = 134030;
inline const QString kValidationKeyErrorKey = QStringLiteral("NSValidationErrorKey");
inline const QString kValidationValueErrorKey = QStringLiteral("NSValidationErrorValue");

// `value` in the attribute's own Value type where a number or a date converts (an integer
// for a decimal attribute becomes a Decimal, a Day for a date attribute its midnight, ...);
// anything else unchanged (validation reports a wrong type).
Value coerceAttributeValue(const AttributeDescription& attribute, const Value& value);

// The data model's objection to `value` for a stored property of `record`: a missing
// required value, a value of the wrong type, a record of the wrong entity. None when valid.
std::optional<Error> modelValidationError(const ManagedObject& record, const KeyAccessor& accessor,
                                          const Value& value);
// A delete refused by a "deny" relationship.
Error deniedDeleteError(ManagedObject& record, const QString& key);

// Adds `error` (single or chained) to the errors collected in `into`.
void appendError(const Error& error, std::optional<Error>& into);

} // namespace vz
