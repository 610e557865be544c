/*
 * Keeps an exception's name, reason and user info, with the what() text made up front as UTF-8
 * bytes.
 */
#include "platform/Exception.h"

namespace vz {

// The text is joined from the members, as the parameters are already moved from, so what_ must
// stay declared after name_ and reason_.
PlatformException::PlatformException(QString name, QString reason, ValueMap userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)),
      what_((name_ + QStringLiteral(": ") + reason_).toUtf8()) {}

PlatformException::PlatformException(QString name, QString reason, ValueMap userInfo, QByteArray what)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)),
      what_(std::move(what)) {}

PlatformException::~PlatformException() = default;

void PlatformException::raise(QString name, QString reason, ValueMap userInfo) {
    throw PlatformException(std::move(name), std::move(reason), std::move(userInfo));
}

const Value& PlatformException::valueForKey(const QString& key) const noexcept {
    // Static, so the reference returned for a missing key outlives the call.
    static const Value null;
    const auto it = userInfo_.find(key);
    return it == userInfo_.end() ? null : it->second;
}

} // namespace vz
