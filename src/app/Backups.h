#pragma once
// Dated copies of document files in a backup folder per document.
//
// - The backup root is the setting "backupDirectory" (registered by the application: its
//   support folder plus "backups"). A document's folder in it is "<name> <id8>": the file
//   name without its extension and the first 8 characters of the document's identifier, so
//   two documents of one name in different folders keep apart; a name that is empty or all
//   dots gets a "_" in front (never the root or its parent), and names are cut at a UTF-8
//   boundary to fit 255 bytes.
// - A backup is "<name>-<yyyy-MM-dd HH-mm-ss +0000>.<extension>" (UTC; no ":", which the file
//   systems users pick for backups refuse); a second backup in the same second adds " 2", " 3"
//   before the extension.
// - Copies are made with the store's online backup (SqliteStore::backUp): a complete
//   document as of one committed save, never a file caught mid-write, renamed into place.
// - The age test for backups on opening counts only files that match the backup names of the
//   document; deleting backups removes only such files, and only folders it emptied.
// Main thread (opening and saving), or the document controller before a document opens.

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/Day.h"

namespace vz {

class Backups {
public:
    // The setting "backupFrequency": 1 before every save with changes, 2 daily, 3 weekly,
    // 4 every 30 days, anything else never.
    enum Frequency { BeforeEverySave = 1, Daily = 2, Weekly = 3, Every30Days = 4 };

    struct Result {
        QString file;   // the backup made; empty on failure
        QString folder; // the folder it went (or was to go) into
        QString error;  // why it failed; empty on success
        bool succeeded() const { return error.isEmpty(); }
    };

    // The backup root ("backupDirectory").
    static QString backupRoot();
    // "<name> <id8>" for the document file at `documentPath`.
    static QString folderName(const QString& documentPath, const QString& documentIdentifier);
    // The document's backup folder in the root (not made).
    static QString backupFolder(const QString& documentPath, const QString& documentIdentifier);
    // The backup folder, made with the root and missing parents when needed; empty (and
    // `error` set) when it cannot be made.
    static QString backupDirectoryForName(const QString& documentPath, const QString& documentIdentifier,
                                          QString* error = nullptr);
    // The backup file name of `documentPath` at `when` (UTC); `copy` 1 is the first of a
    // second, 2 and up the later ones.
    static QString backupFileName(const QString& documentPath, const QDateTime& when, int copy = 1);
    // Whether `fileName` is a backup name of `documentPath`.
    static bool isBackupName(const QString& fileName, const QString& documentPath);

    // Copies the document file into its backup folder under the backup name of now.
    static Result backupFromPath(const QString& documentPath, const QString& documentIdentifier);
    // The names of the entries of the document's backup folder (none when it has none).
    static QStringList backUps(const QString& documentPath, const QString& documentIdentifier);
    // The latest modification time among the document's backups; none when it has none.
    static std::optional<QDateTime> newestBackup(const QString& documentPath,
                                                 const QString& documentIdentifier);
    // Whether an opening with `frequency` backs up: frequencies 2, 3 and 4 when the newest
    // backup is more than 1, 7 or 30 days older than `todayMidnight` (none counts as the
    // distant past); never for the others.
    static bool isBackupDue(int frequency, const std::optional<QDateTime>& newest,
                            const QDateTime& todayMidnight);
    // The start of today in the user's time zone.
    static QDateTime todayMidnight();

    // Deletes every backup in the root: the files with backup names in the documents'
    // folders (and directly in the root), then each folder it emptied. Failures are skipped;
    // answers how many files were removed.
    static int deleteAllBackups(const QString& root);
};

} // namespace vz
