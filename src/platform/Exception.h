#pragma once
// Exceptions of the system: a platform exception carries a name, a reason and a user-info
// dictionary, like the platform's own. Model exceptions (the VedazazException family) derive
// from it; decimal arithmetic raises it with the platform's decimal exception names.

#include <exception>
#include <string>

#include <QString>

#include "platform/Value.h"

namespace vz {

class PlatformException : public std::exception {
public:
    PlatformException(QString name, QString reason, ValueMap userInfo = {});
    ~PlatformException() override;

    const QString& name() const noexcept { return name_; }
    const QString& reason() const noexcept { return reason_; }
    const ValueMap& userInfo() const noexcept { return userInfo_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString name_;
    QString reason_;
    ValueMap userInfo_;
    std::string what_;
};

// Names of the platform's decimal arithmetic exceptions.
inline const QString kDecimalDivideByZeroException = QStringLiteral("NSDecimalNumberDivideByZeroException");
inline const QString kDecimalOverflowException = QStringLiteral("NSDecimalNumberOverflowException");
inline const QString kDecimalInvalidException = QStringLiteral("NSDecimalNumberExactnessException");

} // namespace vz
