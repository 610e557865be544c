/*
 * Turns a failure code, a path and an optional detail into one readable sentence and passes it to
 * the base exception as its reason. The lock holder constructor words the holder as a detail and
 * delegates to the general one, so every message is composed in one place. Code, path and detail
 * are also kept beside the text, which lets a caller react to a failure without parsing its
 * message.
 */
#include "platform/store/StoreError.h"

namespace vz {

namespace {

// Most endings begin with a space because they are joined to a subject chosen by whether the path
// is empty. The switch has no default, so a compiler can warn when a new code has no sentence; the
// return after it serves a value outside the enumeration.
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
    case StoreError::Code::Changed:
        return file + QStringLiteral(" was not saved: another program changed or replaced it since it was "
                                     "opened. Save it under another name to keep these changes.");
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
    // The detail follows the sentence's full stop, so DiskFull with the detail "x" ends in "the
    // disk is full. (x)". An empty detail adds no brackets.
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QLatin1Char(')');
    return text;
}

} // namespace

// The base is initialised before the members, so the message is composed from the arguments and
// not from path_ or detail_.
StoreError::StoreError(Code code, const QString& path, const QString& detail, int engineCode)
    : PlatformException(QStringLiteral("StoreError"), composeMessage(code, path, detail)), code_(code),
      path_(path), detail_(detail), engineCode_(engineCode) {}

// Empty holder fields get neutral words in the text, such as "this computer" for the host. The
// engine code stays 0, since the lock is not an engine failure.
StoreError::StoreError(const QString& path, const LockHolder& holder)
    : StoreError(
          Code::Locked, path,
          QStringLiteral("it is open in %1, process %2 of user %3 on %4; it can be opened read-only")
              .arg(holder.application.isEmpty() ? QStringLiteral("another program") : holder.application)
              .arg(holder.processId)
              .arg(holder.userName.isEmpty() ? QStringLiteral("unknown") : holder.userName,
                   holder.hostName.isEmpty() ? QStringLiteral("this computer") : holder.hostName)) {
    // A delegating constructor cannot initialise members itself, hence the assignment. The holder
    // is stored as given, so a field the message filled in is still empty here.
    holder_ = holder;
}

StoreError::~StoreError() = default;

// These short names are separate from the sentences in describe, so a new code needs an entry in
// both.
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
    case Code::Changed:
        return QStringLiteral("changed by another program");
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
