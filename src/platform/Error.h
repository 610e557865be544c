#pragma once
// Errors of the model: a domain, a code and a user-info dictionary. An edit that is refused or
// that deserves a warning yields a validation error (Cocoa error domain, code 1024, the message
// as localized description and, where given, the offending record). Several of them chain into
// one error "Multiple chained errors occurred" that lists the single errors, newest first.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/Value.h"

namespace vz {

inline const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline constexpr int kValidationErrorCode = 1024;
inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString kValidationErrorObjectKey = QStringLiteral("NSValidationErrorObject");
// Names the list of single errors of a chained error (see Error::detailedErrors).
inline const QString kDetailedErrorsKey = QStringLiteral("NSDetailedErrors");
inline const QString kMultipleChainedErrorsDescription = QStringLiteral("Multiple chained errors occurred");

class Error {
public:
    Error(QString domain, int code, ValueMap userInfo = {});

    // A validation error with this user info.
    static Error validationError(ValueMap userInfo);
    // A validation error with a message and, when given, the offending record.
    static Error validationError(const QString& message, ManagedObject* object = nullptr);

    // Chains a message onto the error held in `error` (which may hold none) and stores the
    // result there: errorByAppendingDictionary with the message as localized description.
    static const Error& errorByAppendingMessage(const QString& message, std::optional<Error>& error);
    // With no error yet, the result is a validation error with this user info. Otherwise it is a
    // chained error listing a new validation error with this user info first, then the single
    // errors of the existing one (or the existing error itself when it is single): always flat.
    static const Error& errorByAppendingDictionary(ValueMap userInfo, std::optional<Error>& error);

    const QString& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const ValueMap& userInfo() const noexcept { return userInfo_; }
    // The message under the localized-description key; empty when none.
    QString localizedDescription() const;
    // The record under "NSValidationErrorObject"; null when none.
    ManagedObject* validationObject() const;

    // The single errors of a chained error, newest first: the list its user info holds under
    // "NSDetailedErrors". Empty for a single error.
    const std::vector<Error>& detailedErrors() const noexcept { return detailedErrors_; }
    bool isChained() const noexcept { return !detailedErrors_.empty(); }
    // What a display shows: one message per single error, newest first.
    QStringList messages() const;

private:
    QString domain_;
    int code_;
    ValueMap userInfo_;
    std::vector<Error> detailedErrors_;
};

} // namespace vz
