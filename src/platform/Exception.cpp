#include "platform/Exception.h"

namespace vz {

PlatformException::PlatformException(QString name, QString reason, ValueMap userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)),
      what_((name_ + QStringLiteral(": ") + reason_).toStdString()) {}

PlatformException::~PlatformException() = default;

} // namespace vz
