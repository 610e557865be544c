#include "platform/store/StoreError.h"

namespace vz {

namespace {

QString describe(StoreError::Code code, const QString& path) {
    const QString file = path.isEmpty() ? QStringLiteral("The in-memory store")
                                        : QStringLiteral("The file \u201C%1\u201D").arg(path);
    switch (code) {
    case StoreError::Code::NotFound:
        return QStringLiteral("The file \u201C%1\u201D does not exist.").arg(path);
    case StoreError::Code::AlreadyExists:
        return QStringLiteral(
                   "The file \u201C%1\u201D already exists; a new document is never written over it.")
            .arg(path);
    case StoreError::Code::NotADatabase:
        return file + QStringLiteral(" is not a document.");
    case StoreError::Code::Damaged:
        return file + QStringLiteral(" is damaged.");
    case StoreError::Code::WrongApplication:
        return file + QStringLiteral(" is not a document of this application.");
    case StoreError::Code::NewerVersion:
        return file +
               QStringLiteral(" was written by a newer version of this application and cannot be opened.");
    case StoreError::Code::NeedsMigration:
        return file +
               QStringLiteral(" was written by an older version of this application and must be upgraded.");
    case StoreError::Code::ReadOnly:
        return file + QStringLiteral(" cannot be written (it or its folder is read-only).");
    case StoreError::Code::Locked:
        return file + QStringLiteral(" is in use by another program.");
    case StoreError::Code::DiskFull:
        return file + QStringLiteral(" could not be saved: the disk is full.");
    case StoreError::Code::InvalidChange:
        return file + QStringLiteral(" was not changed: the changes do not fit it.");
    case StoreError::Code::IoError:
        return file + QStringLiteral(" could not be read or written.");
    }
    return file + QStringLiteral(" could not be used.");
}

QString composeMessage(StoreError::Code code, const QString& path, const QString& detail) {
    QString text = describe(code, path);
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QLatin1Char(')');
    return text;
}

} // namespace

StoreError::StoreError(Code code, const QString& path, const QString& detail, int engineCode)
    : PlatformException(QStringLiteral("StoreError"), composeMessage(code, path, detail)), code_(code),
      path_(path), detail_(detail), engineCode_(engineCode) {}

StoreError::~StoreError() = default;

QString StoreError::codeName(Code code) {
    switch (code) {
    case Code::NotFound:
        return QStringLiteral("not found");
    case Code::AlreadyExists:
        return QStringLiteral("already exists");
    case Code::NotADatabase:
        return QStringLiteral("not a database");
    case Code::Damaged:
        return QStringLiteral("damaged");
    case Code::WrongApplication:
        return QStringLiteral("wrong application");
    case Code::NewerVersion:
        return QStringLiteral("newer version");
    case Code::NeedsMigration:
        return QStringLiteral("needs migration");
    case Code::ReadOnly:
        return QStringLiteral("read-only");
    case Code::Locked:
        return QStringLiteral("locked");
    case Code::DiskFull:
        return QStringLiteral("disk full");
    case Code::InvalidChange:
        return QStringLiteral("invalid change");
    case Code::IoError:
        return QStringLiteral("input/output error");
    }
    return QStringLiteral("unknown");
}

} // namespace vz
