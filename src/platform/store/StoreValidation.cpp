/*
 * Checks a property's value against the model and reports the first violation as an error carrying
 * the record, the key and usually the value. Attribute values are first coerced to the type their
 * attribute stores, and the check then judges the coerced result; relationship targets are judged
 * by their entity. Nothing here changes a record: coercion returns a new value and validation
 * returns an error or nothing. Errors from several checks can be gathered into one with
 * appendError, which keeps their order.
 */
#include "platform/store/StoreValidation.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/ModelDescription.h"

namespace vz {

// Coercion does not promise a value of the attribute's type: whatever cannot be converted comes
// back unchanged, and the caller has to compare types afterwards, as modelValidationError does.
// Integer widths are not checked here either.
Value coerceAttributeValue(const AttributeDescription& attribute, const Value& value) {
    if (value.isNull()) {
        return value;
    }
    switch (attribute.type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        if (value.type() != Value::Type::Integer && value.isNumber()) {
            // A number for which toInteger has no result is returned as it came and later fails
            // the type comparison.
            if (const auto i = value.toInteger()) {
                return Value(static_cast<long long>(*i));
            }
        }
        return value;
    case AttributeType::Boolean:
        if (value.type() != Value::Type::Bool && value.isNumber()) {
            return Value(*value.toBool());
        }
        return value;
    case AttributeType::Decimal:
        if (value.type() != Value::Type::Decimal && value.isNumber()) {
            if (const auto d = value.toDecimal()) {
                return Value(*d);
            }
        }
        return value;
    case AttributeType::Double:
    case AttributeType::Float:
        if (value.type() != Value::Type::Floating && value.isNumber()) {
            return Value(*value.toDouble());
        }
        return value;
    case AttributeType::Date:
        // Dates and days convert into each other: a day becomes the instant of its midnight here,
        // and the next case turns an instant into a day.
        if (const auto d = value.toDay()) {
            return Value(d->midnight());
        }
        return value;
    case AttributeType::Day:
        if (const auto t = value.toInstant()) {
            return Value(t->dateAtMidnight());
        }
        return value;
    // Nothing is converted to these types, so a number offered to a String attribute stays a
    // number.
    case AttributeType::String:
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return value;
    }
    return value;
}

namespace {

Error propertyError(int code, const QString& message, const ManagedObject& record, const QString& key,
                    const Value& value) {
    ValueMap info{{kLocalizedDescriptionKey, Value(message)},
                  {kValidationErrorObjectKey, Value(const_cast<ManagedObject*>(&record))},
                  {kValidationKeyErrorKey, Value(key)}};
    // The value entry is left out for null, so readers of the user info must not expect it in
    // errors about missing values or to-many relationships.
    if (!value.isNull()) {
        info.emplace(kValidationValueErrorKey, value);
    }
    return Error(kCocoaErrorDomain, code, std::move(info));
}

} // namespace

// An empty result means the value is acceptable. Checking stops at the first violation, and the
// coerced value is not handed back, so a caller that wants to store it must coerce again.
std::optional<Error> modelValidationError(const ManagedObject& record, const KeyAccessor& accessor,
                                          const Value& value) {
    const QString& key = accessor.key;
    if (accessor.kind == KeyAccessor::Kind::Attribute) {
        const AttributeDescription& a = *accessor.attribute;
        if (value.isNull()) {
            if (!a.isOptional()) {
                return propertyError(kValidationMissingMandatoryPropertyError,
                                     QStringLiteral("%1 is a required value.").arg(key), record, key, value);
            }
            return std::nullopt;
        }
        const Value stored = coerceAttributeValue(a, value);
        const bool ok = stored.type() == valueTypeForAttributeType(a.type());
        // The type comparison alone does not settle integers: 40000 for an Integer16 is already an
        // Integer, so ok is true and only the width check can refuse it. The errors carry the
        // value as it was offered, while this message shows the coerced one.
        if (ok && stored.type() == Value::Type::Integer &&
            !fitsAttributeWidth(a.type(), *stored.toInteger())) {
            return propertyError(kManagedObjectValidationError,
                                 QStringLiteral("%1 cannot hold %2: it is outside the range of a %3.")
                                     .arg(key, stored.debugText(), attributeTypeName(a.type())),
                                 record, key, value);
        }
        if (!ok) {
            return propertyError(kManagedObjectValidationError,
                                 QStringLiteral("%1 has a value of the wrong type.").arg(key), record, key,
                                 value);
        }
        return std::nullopt;
    }
    if (accessor.kind == KeyAccessor::Kind::ToOne) {
        const RelationshipDescription& r = *accessor.relationship;
        ManagedObject* target = value.toRecord();
        // A null pointer can mean either nil or a value that is not a record, so isNull decides
        // which. Only nil reaches the optional check.
        if (target == nullptr) {
            if (!value.isNull()) {
                return propertyError(kManagedObjectValidationError,
                                     QStringLiteral("%1 has a value of the wrong type.").arg(key), record,
                                     key, value);
            }
            if (!r.isOptional()) {
                return propertyError(kValidationMissingMandatoryPropertyError,
                                     QStringLiteral("%1 is a required value.").arg(key), record, key, value);
            }
            return std::nullopt;
        }
        // A target of a sub-entity of the destination is accepted too.
        if (!target->entity().isKindOfEntity(r.destinationEntity())) {
            return propertyError(kManagedObjectValidationError,
                                 QStringLiteral("%1 must be a %2.").arg(key, r.destinationEntity().name()),
                                 record, key, value);
        }
        return std::nullopt;
    }
    if (accessor.kind == KeyAccessor::Kind::ToMany) {
        const RelationshipDescription& r = *accessor.relationship;
        for (const ManagedObject* m : value.toRecords()) {
            if (m == nullptr || !m->entity().isKindOfEntity(r.destinationEntity())) {
                return propertyError(
                    kManagedObjectValidationError,
                    QStringLiteral("%1 must hold only %2 records.").arg(key, r.destinationEntity().name()),
                    record, key, {});
            }
        }
        // A required to-many relationship counts as missing when it is empty.
        if (!r.isOptional() && value.toRecords().empty()) {
            return propertyError(kValidationMissingMandatoryPropertyError,
                                 QStringLiteral("%1 is a required value.").arg(key), record, key, {});
        }
    }
    // Accessors of any other kind also end here and are accepted unchecked.
    return std::nullopt;
}

// Only builds the error; whether the deletion is denied is the caller's decision.
Error deniedDeleteError(ManagedObject& record, const QString& key) {
    return propertyError(
        kValidationRelationshipDeniedDeleteError,
        QStringLiteral("%1 cannot be deleted while it has %2.").arg(record.entityName(), key), record, key,
        {});
}

// The first single error is stored as it is, and later ones are merged into it. A chained error is
// taken apart even when nothing has been gathered yet, so that its members join one flat chain: a
// list C, B, A is appended as A, B, C.
void appendError(const Error& error, std::optional<Error>& into) {
    if (!into && !error.isChained()) {
        into = error;
        return;
    }
    if (error.isChained()) {
        // Oldest first, so that the chain ends newest first as it was.
        const auto& list = error.detailedErrors();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            Error::errorByAppendingDictionary(it->userInfo(), into);
        }
        return;
    }
    Error::errorByAppendingDictionary(error.userInfo(), into);
}

} // namespace vz
