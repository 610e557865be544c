/*
 * Builds validation errors and folds later ones into an error the caller holds in an optional.
 * Both append calls end in errorByAppendingDictionary, which rewrites that optional in place.
 * messages() then reads the resulting list back, one text per error.
 */
#include "platform/Error.h"

#include <algorithm>

namespace vz {

Error::Error(QString domain, int code, ValueMap userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::validationError(ValueMap userInfo) {
    return Error(kCocoaErrorDomain, kValidationErrorCode, std::move(userInfo));
}

Error Error::validationError(const QString& message, ManagedObject* object) {
    ValueMap info{{kLocalizedDescriptionKey, Value(message)}};
    if (object != nullptr) info.emplace(kValidationErrorObjectKey, Value(object));
    return validationError(std::move(info));
}

const Error& Error::errorByAppendingMessage(const QString& message, std::optional<Error>& error) {
    return errorByAppendingDictionary(ValueMap{{kLocalizedDescriptionKey, Value(message)}}, error);
}

const Error& Error::errorByAppendingDictionary(ValueMap userInfo, std::optional<Error>& error) {
    if (!error) return error.emplace(validationError(std::move(userInfo)));
    std::vector<Error> list;
    // One slot for the new error, plus the existing children or the single existing error, whose
    // own list is empty.
    list.reserve(1 + std::max<std::size_t>(1, error->detailedErrors_.size()));
    list.push_back(validationError(std::move(userInfo)));
    // A chain hands over its children and drops its own summary entry, so appending C to [B, A]
    // gives [C, B, A].
    if (error->isChained()) {
        for (Error& e : error->detailedErrors_)
            list.push_back(std::move(e));
    } else {
        list.push_back(std::move(*error));
    }
    Error chained =
        validationError(ValueMap{{kLocalizedDescriptionKey, Value(kMultipleChainedErrorsDescription)}});
    chained.detailedErrors_ = std::move(list);
    *error = std::move(chained);
    // This refers into the caller's optional, so it dangles once that is reset or destroyed.
    return *error;
}

QString Error::localizedDescription() const {
    const auto it = userInfo_.find(kLocalizedDescriptionKey);
    return it == userInfo_.end() ? QString() : it->second.toString().value_or(QString());
}

ManagedObject* Error::validationObject() const {
    const auto it = userInfo_.find(kValidationErrorObjectKey);
    return it == userInfo_.end() ? nullptr : it->second.toRecord();
}

QStringList Error::messages() const {
    // A single error without a message still gives one entry, an empty string.
    if (!isChained()) return {localizedDescription()};
    QStringList out;
    out.reserve(static_cast<qsizetype>(detailedErrors_.size()));
    for (const Error& e : detailedErrors_)
        out << e.localizedDescription();
    return out;
}

} // namespace vz
