#pragma once
// Exceptions of the system: a platform exception carries a name, a reason and a user-info
// dictionary, like the platform's own. Model exceptions (the VedazazException family) derive
// from it; decimal arithmetic raises it with the platform's decimal exception names. Model code
// also raises plain platform exceptions named "VedazazException" (a reason, no user info), and
// failed fetches plain ones named "NSException".

#include <exception>

#include <QByteArray>
#include <QString>

#include "platform/Value.h"

namespace vz {

class PlatformException : public std::exception {
public:
    PlatformException(QString name, QString reason, ValueMap userInfo = {});
    ~PlatformException() override;
    // Moves as well as copies: a refusal handed back instead of thrown is moved on its way.
    PlatformException(const PlatformException&) = default;
    PlatformException(PlatformException&&) noexcept = default;
    PlatformException& operator=(const PlatformException&) = default;
    PlatformException& operator=(PlatformException&&) noexcept = default;

    [[noreturn]] static void raise(QString name, QString reason, ValueMap userInfo = {});

    const QString& name() const noexcept { return name_; }
    const QString& reason() const noexcept { return reason_; }
    const ValueMap& userInfo() const noexcept { return userInfo_; }
    // The user-info value under a key; null when none.
    const Value& valueForKey(const QString& key) const noexcept;
    const char* what() const noexcept override { return what_.constData(); }

protected:
    // With the text of what() ("name: reason", UTF-8) already made: an exception raised again
    // and again with the same name and reason shares one text instead of building its own.
    PlatformException(QString name, QString reason, ValueMap userInfo, QByteArray what);

private:
    QString name_;
    QString reason_;
    ValueMap userInfo_;
    QByteArray what_;
};

// Names of plain platform exceptions raised by model code and by failed fetches.
inline const QString kVedazazExceptionName = QStringLiteral("VedazazException");
inline const QString kGenericExceptionName = QStringLiteral("NSException");

// Names of the platform's decimal arithmetic exceptions.
inline const QString kDecimalDivideByZeroException = QStringLiteral("NSDecimalNumberDivideByZeroException");
inline const QString kDecimalOverflowException = QStringLiteral("NSDecimalNumberOverflowException");
inline const QString kDecimalInvalidException = QStringLiteral("NSDecimalNumberExactnessException");

} // namespace vz
