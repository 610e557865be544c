/*
 * Names, makes, finds, ages and deletes the dated copies of a document. Writing and recognising
 * share the same helpers: backupBase cuts the document's name, backupFileName adds the date to it,
 * and backupNamePattern matches the name after that same cut. backupFromPath makes the folder
 * first, then looks for a free name and copies. Nothing is kept between calls; the answers come
 * from the arguments, the settings, the clock and the folders on disk. A document's identifier has
 * to stay the same, because its first 8 characters are part of the folder's name.
 */
#include "app/Backups.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/ApplicationDelegate.h"
#include "platform/Settings.h"
#include "platform/store/SqliteStore.h"
#include "platform/store/StoreError.h"

namespace vz {

namespace {

constexpr int kMaxNameBytes = 255;
// "-yyyy-MM-dd HH-mm-ss +0000" and room for a copy number " 999999".
constexpr int kDateBytes = 26;
constexpr int kCopyBytes = 7;
// Longer extensions are left off backup names.
constexpr int kMaxExtensionBytes = 32;
// The last group takes the copy number. Other offsets are accepted too, though backupFileName
// writes only +0000.
const QString kDatePattern =
    QStringLiteral("-[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2} [+-][0-9]{4}( [0-9]+)?");

// `text` cut to at most `bytes` bytes of UTF-8, never inside a character.
QString fitUtf8(QString text, int bytes) {
    while (!text.isEmpty() && text.toUtf8().size() > bytes) {
        text.chop(1);
        // Characters outside the basic plane take two UTF-16 units; once the low half is gone, the
        // high half left at the end has to go too.
        if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    }
    return text;
}

// The document's name without its extension; "_" in front of an empty or all-dots name.
QString safeBaseName(const QString& documentPath) {
    QString base = QFileInfo(documentPath).completeBaseName();
    // For ".der3" the base is empty and becomes "_"; a base of ".." becomes "_..".
    if (base.isEmpty() || base.count(QLatin1Char('.')) == base.size()) base.prepend(QLatin1Char('_'));
    return base;
}

QString extensionOf(const QString& documentPath) {
    const QString ext = QFileInfo(documentPath).suffix();
    // The limit counts UTF-8 bytes, as the name budget in backupBase does.
    return ext.toUtf8().size() > kMaxExtensionBytes ? QString() : ext;
}

QString dottedExtension(const QString& documentPath) {
    const QString ext = extensionOf(documentPath);
    return ext.isEmpty() ? QString() : QLatin1Char('.') + ext;
}

// The name part of the backups of a document, cut so that every backup name fits.
QString backupBase(const QString& documentPath) {
    // With ".der3" (5 bytes) the name may take 255 - 26 - 7 - 5 = 217 bytes.
    return fitUtf8(safeBaseName(documentPath),
                   kMaxNameBytes - kDateBytes - kCopyBytes -
                       static_cast<int>(dottedExtension(documentPath).toUtf8().size()));
}

QRegularExpression backupNamePattern(const QString& documentPath) {
    // The three texts are filled in by one arg call, so a "%2" inside a document's name is not
    // taken for a placeholder. Name and extension are escaped to match literally.
    return QRegularExpression(QStringLiteral("^%1%2%3$")
                                  .arg(QRegularExpression::escape(backupBase(documentPath)), kDatePattern,
                                       QRegularExpression::escape(dottedExtension(documentPath))));
}

bool isRegularFile(const QString& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link to a file does not count as a regular
    // file.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

QString Backups::backupRoot() {
    const QString root = Settings::shared().stringValue(QStringLiteral("backupDirectory"));
    return root.isEmpty() ? ApplicationDelegate::defaultBackupDirectory() : root;
}

QString Backups::folderName(const QString& documentPath, const QString& documentIdentifier) {
    const QString id = documentIdentifier.left(8);
    // One byte is for the space; with an 8-byte identifier part the name may take 246 bytes.
    return fitUtf8(safeBaseName(documentPath), kMaxNameBytes - 1 - static_cast<int>(id.toUtf8().size())) +
           QLatin1Char(' ') + id;
}

QString Backups::backupFolder(const QString& documentPath, const QString& documentIdentifier) {
    return QDir(backupRoot()).filePath(folderName(documentPath, documentIdentifier));
}

QString Backups::backupDirectoryForName(const QString& documentPath, const QString& documentIdentifier,
                                        QString* error) {
    const QString folder = backupFolder(documentPath, documentIdentifier);
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder)) return folder;
    if (error)
        *error = QStringLiteral("The backup folder \u201C%1\u201D cannot be made.")
                     .arg(QDir::toNativeSeparators(folder));
    return {};
}

QString Backups::backupFileName(const QString& documentPath, const QDateTime& when, int copy) {
    // 09:05:09 on 1 March 2024 at +01:00 gives "Budget-2024-03-01 08-05-09 +0000.der3"; copy 2
    // puts " 2" before ".der3".
    QString name = backupBase(documentPath) + QLatin1Char('-') +
                   when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QStringLiteral(" +0000");
    if (copy > 1) name += QStringLiteral(" %1").arg(copy);
    return name + dottedExtension(documentPath);
}

bool Backups::isBackupName(const QString& fileName, const QString& documentPath) {
    return backupNamePattern(documentPath).match(fileName).hasMatch();
}

Backups::Result Backups::backupFromPath(const QString& documentPath, const QString& documentIdentifier) {
    Result result;
    // Set before anything can fail, so that a failure message can name the folder.
    result.folder = backupFolder(documentPath, documentIdentifier);
    if (backupDirectoryForName(documentPath, documentIdentifier, &result.error).isEmpty()) return result;
    // Read once: the loop changes only the copy number, not the second in the name.
    const QDateTime now = Instant::now().toQDateTime();
    const QDir folder(result.folder);
    for (int copy = 1; copy < 1000; ++copy) {
        const QString file = folder.filePath(backupFileName(documentPath, now, copy));
        // exists() follows links and answers false for a dangling one, so links are tested
        // separately and their names count as taken.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) continue;
        try {
            SqliteStore::backUp(documentPath, file);
            result.file = file;
            return result;
        } catch (const StoreError& e) {
            // The name was taken after the test above; the next number is tried. Other store
            // errors end the attempt.
            if (e.code() == StoreError::Code::AlreadyExists) continue;
            result.error = e.message();
            return result;
        }
    }
    result.error = QStringLiteral("Too many backups were made in one second.");
    return result;
}

QStringList Backups::backUps(const QString& documentPath, const QString& documentIdentifier) {
    return QDir(backupFolder(documentPath, documentIdentifier))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<QDateTime> Backups::newestBackup(const QString& documentPath,
                                               const QString& documentIdentifier) {
    const QDir folder(backupFolder(documentPath, documentIdentifier));
    const QRegularExpression pattern = backupNamePattern(documentPath);
    std::optional<QDateTime> newest;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = folder.filePath(name);
        // Age is taken from regular files with this document's backup names; a foreign file in the
        // folder cannot put off the next backup.
        if (!pattern.match(name).hasMatch() || !isRegularFile(path)) continue;
        const QDateTime modified = QFileInfo(path).lastModified();
        if (!newest || modified > *newest) newest = modified;
    }
    return newest;
}

bool Backups::isBackupDue(int frequency, const std::optional<QDateTime>& newest,
                          const QDateTime& todayMidnight) {
    qint64 limit = 0;
    switch (frequency) {
    case Daily:
        limit = 86400;
        break;
    case Weekly:
        limit = 604800;
        break;
    case Every30Days:
        limit = 2592000;
        break;
    default:
        return false;
    }
    // The comparison is strict. For daily backups, one from yesterday 10:00 is 50400 seconds
    // before midnight and not due; one from the day before at 10:00 is 136800 and due. A backup
    // made today gives a negative number.
    return !newest || newest->secsTo(todayMidnight) > limit;
}

QDateTime Backups::todayMidnight() {
    return QDateTime(todayAtMidnight().toQDate(), QTime(0, 0), clock::localTimeZone());
}

int Backups::deleteAllBackups(const QString& root) {
    // The document is not known here, so any name in front of the date and any single extension
    // match.
    const QRegularExpression backupName(QStringLiteral("^.+%1(\\.[^.]+)?$").arg(kDatePattern));
    const QRegularExpression documentFolder(QStringLiteral("^.+ [0-9A-Za-z-]{1,8}$"));
    int removed = 0;
    const auto removeBackupsIn = [&](const QDir& folder) {
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString path = folder.filePath(name);
            if (backupName.match(name).hasMatch() && isRegularFile(path) && QFile::remove(path)) ++removed;
        }
    };
    const QDir top(root);
    // An empty path would mean the current directory to QDir, so it is refused before anything is
    // listed.
    if (root.isEmpty() || !top.exists()) return 0;
    removeBackupsIn(top);
    for (const QString& name :
         top.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!documentFolder.match(name).hasMatch()) continue;
        const QDir folder(top.filePath(name));
        const auto isEmpty = [&folder] {
            return folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        if (isEmpty()) continue; // not emptied here: not ours to remove
        removeBackupsIn(folder);
        // Files that are not backups, subfolders and links keep the folder in place.
        if (isEmpty()) top.rmdir(name);
    }
    return removed;
}

} // namespace vz
