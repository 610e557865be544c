#pragma once
// Failures of a persistent store: opening, creating or saving a document file. Each carries
// a code for callers that react to it (an older store is migrated, a newer one refused),
// the file's path and a readable message that names the file. A file held by another
// program also says who holds it, so that the caller can offer to open it read-only.

#include <optional>

#include <QString>

#include "platform/Exception.h"

namespace vz {

class StoreError : public PlatformException {
public:
    enum class Code {
        NotFound,         // no file at the path
        AlreadyExists,    // creating a store where a file exists
        NotADatabase,     // the file is not a store at all
        Damaged,          // a store whose content fails the integrity check or does not fit its version
        WrongApplication, // a database of another application
        NewerVersion,     // written by a newer version of the application
        NeedsMigration,   // written by an older version; must be migrated before opening
        ReadOnly,         // the file (or its folder) cannot be written
        Locked,           // another program (or another window of this one) holds the file
        Changed,          // another program changed or replaced the file since it was read
        DiskFull,         // no space left for the save
        InvalidChange,    // a save that does not fit the store's content or model
        IoError,          // any other failure of the file system or of the database engine
    };

    // Who holds a locked document: what its lock file says.
    struct LockHolder {
        qint64 processId = 0;
        QString hostName;
        QString application;
        QString userName;
    };

    // `detail` adds the engine's own text, if any, to the message.
    StoreError(Code code, const QString& path, const QString& detail = {}, int engineCode = 0);
    // A document held by another program (Locked), naming it.
    StoreError(const QString& path, const LockHolder& holder);
    ~StoreError() override;

    Code code() const noexcept { return code_; }
    const QString& path() const noexcept { return path_; }
    const QString& detail() const noexcept { return detail_; }
    // The database engine's (extended) result code, 0 when the failure did not come from it.
    int engineCode() const noexcept { return engineCode_; }
    // The readable message (also the exception's reason).
    const QString& message() const noexcept { return reason(); }
    // The program holding a Locked document, when its lock file says.
    const std::optional<LockHolder>& lockHolder() const noexcept { return holder_; }
    // True when the document may still be opened read-only, for viewing: it is locked by
    // another program, or it (or its folder) cannot be written.
    bool allowsReadOnlyOpening() const noexcept { return code_ == Code::Locked || code_ == Code::ReadOnly; }

    // Name of a code for diagnostics ("needs migration").
    static QString codeName(Code code);

private:
    Code code_;
    QString path_;
    QString detail_;
    int engineCode_;
    std::optional<LockHolder> holder_;
};

} // namespace vz
