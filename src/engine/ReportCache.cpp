/*
 * Keeps finished run results on disk and gives them back only when the record matches the question
 * asked. Storing turns the result into one keyed value map, archives it, appends a digest and
 * writes the file; looking up walks the same path backwards and gives up at the first check that
 * fails, leaving the rows for last. Both directions share the key names, the file naming and the
 * folder check, so a change to one side needs the same change on the other. The only state is the
 * folder path, so calls need no particular order.
 */
#include "engine/ReportCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/ValueArchive.h"

namespace vz {

namespace {

// Every key but this one is also written into the record, and lookup requires each of those to be
// present, so changing a spelling turns the records already on disk into misses.
const QString kUseCachedReports = QStringLiteral("useCachedReports");
const QString kPayoffOutOfOrder = QStringLiteral("payoffOutOfOrder");
const QString kMapEventDateToIncome = QStringLiteral("mapEventDateToIncome");
const QString kReportRows = QStringLiteral("reportRows");
const QString kEndDate = QStringLiteral("endDate");
const QString kOuttaDebtOnDate = QStringLiteral("outtaDebtOnDate");
const QString kTotalInterestPaid = QStringLiteral("totalInterestPaid");
const QString kAppVersion = QStringLiteral("appVersion");
const QString kDocumentIdentifier = QStringLiteral("documentIdentifier");
const QString kContentToken = QStringLiteral("contentToken");
// The identifier of a row's acting record; not a row key.
const QString kActor = QStringLiteral("_actor");

// A record file larger than this is no record of ours (a 50-year run is far smaller).
constexpr qint64 kMaxRecordBytes = qint64{1} << 30;
// The length of a SHA-256 digest; it must change together with the algorithm used in store and
// lookup.
constexpr qint64 kDigestBytes = 32;

// An absent option comes back as a null value, which lookup counts as 0 but store takes as the end
// of the record.
Value optionValue(const ValueMap& options, const QString& key) {
    const auto it = options.find(key);
    return it == options.end() ? Value() : it->second;
}

// An option's integer value; absent (or not a number) counts as 0.
std::int64_t integerOf(const Value& v) {
    // Booleans are mapped first so that both spellings of a switch agree: true equals 1, and false
    // equals both 0 and an absent option.
    if (const auto b = v.toBool(); b && v.type() == Value::Type::Bool) return *b ? 1 : 0;
    return v.toInteger().value_or(0);
}

// Null means the key is missing, which differs from a key present with a null value. The pointer
// goes into the map and lives no longer than the map does.
const Value* find(const ValueMap& map, const QString& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Uses lstat, which does not follow links, so a link fails the test even when its target is a
// regular file. The size is set only on success.
bool isRegularFile(const QString& path, qint64* size = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (size) *size = static_cast<qint64>(info.st_size);
    return true;
}

Value encodeRows(const ReportRows& rows) {
    ValueList list;
    list.reserve(rows.size());
    for (const ReportRow& row : rows) {
        ValueMap map;
        for (const QString& key : row.presentKeys())
            map.emplace(key, row.value(key));
        // A row without an actor gets no such key, and decodeRows then leaves the actor of a new
        // row untouched.
        if (!row.actor.isNull()) map.emplace(kActor, Value(static_cast<long long>(row.actor.value)));
        list.emplace_back(std::move(map));
    }
    return Value(std::move(list));
}

// All or nothing: one bad row or value rejects the whole list, so a caller never gets a shortened
// report. Row order is the list order.
std::optional<ReportRows> decodeRows(const Value& value) {
    if (value.type() != Value::Type::List) return std::nullopt;
    ReportRows rows;
    rows.reserve(value.toList().size());
    for (const Value& item : value.toList()) {
        if (item.type() != Value::Type::Map) return std::nullopt;
        ReportRow row;
        for (const auto& [key, v] : item.toMap()) {
            if (key == kActor) {
                // The actor key is taken out before setValue sees it, as setValue is only for row
                // keys. Having no actor is expressed by leaving the key out, so zero and negative
                // numbers are refused.
                if (v.type() != Value::Type::Integer || *v.toInteger() <= 0) return std::nullopt;
                row.actor = ObjectId{*v.toInteger()};
                continue;
            }
            // Unknown keys and values of the wrong type: not a record this code wrote.
            if (v.isNull() || !row.setValue(key, v)) return std::nullopt;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A day or null; false for anything else.
bool readOptionalDay(const Value& v, std::optional<Day>& out) {
    // Null is a valid answer, meaning no day was set, and so returns true; on false the output is
    // left as it was.
    if (v.isNull()) {
        out.reset();
        return true;
    }
    if (v.type() != Value::Type::Day) return false;
    out = v.toDay();
    return true;
}

} // namespace

// Touches no disk; the folder is first made by usableFolder.
ReportCache::ReportCache(QString folder) : folder_(std::move(folder)) {}

QString ReportCache::standardFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a cache location the temporary directory serves, with the user's number in the name:
    // user 1000 gets a directory ending in "-1000", apart from other users' folders.
    if (base.isEmpty())
        base = QDir(QDir::tempPath())
                   .filePath(QStringLiteral("vedazaz-%1").arg(static_cast<qulonglong>(::getuid())));
    return QDir(base).filePath(QStringLiteral("Reports"));
}

ReportCache ReportCache::standard() {
    return ReportCache(standardFolder());
}

QString ReportCache::usableFolder() const {
    if (folder_.isEmpty() || !QDir().mkpath(folder_)) return {};
    const QByteArray name = QFile::encodeName(folder_);
    struct stat info {};
    // Only a real directory of this user, closed to everyone else: another user could
    // otherwise plant or read results.
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    // An existing folder is tightened rather than refused: mode 0755 differs from 0700 and is
    // changed, while 0700 needs no call. This comes after the owner check, so only the user's own
    // directory is altered.
    if ((info.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0) return {};
    return folder_;
}

// Only builds the path; lookup and store call usableFolder first. The payoff order is kept in this
// name alone, not in the record, so the name is what separates the orders of one document.
QString ReportCache::filePath(const QString& documentIdentifier, int sortOrder) const {
    return QDir(folder_).filePath(QStringLiteral("%1.%2.rpt").arg(documentIdentifier).arg(sortOrder));
}

std::optional<CachedRunResult> ReportCache::lookup(const RunCacheIdentity& identity, int sortOrder,
                                                   const ValueMap& options, const std::optional<Day>& endDate,
                                                   const QString& appVersion) const {
    if (optionValue(options, kUseCachedReports) != Value(true) || identity.hasUnsavedChanges ||
        identity.documentIdentifier.isEmpty() || usableFolder().isEmpty())
        return std::nullopt;
    const QString path = filePath(identity.documentIdentifier, sortOrder);
    qint64 size = 0;
    if (!isRegularFile(path, &size) || size > kMaxRecordBytes) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The archive, then its SHA-256: a file damaged anywhere is a miss, not other numbers.
    const QByteArray bytes = file.readAll();
    // Fewer bytes than lstat reported means a short read or a changed file. The size must also
    // exceed the digest, so that some content remains: 1032 bytes split into 1000 of archive and
    // 32 of digest.
    if (bytes.size() != size || size <= kDigestBytes) return std::nullopt;
    const QByteArray content = bytes.left(size - kDigestBytes);
    // Checked before unarchiving, so damaged bytes never reach the decoder.
    if (QCryptographicHash::hash(content, QCryptographicHash::Sha256) != bytes.right(kDigestBytes))
        return std::nullopt;
    const std::optional<ValueArchiveContent> archive = unarchiveWithHeader(content);
    if (!archive || archive->formatVersion != kFormatVersion || archive->content.type() != Value::Type::Map)
        return std::nullopt;
    const ValueMap& record = archive->content.toMap();

    const Value* recordedEnd = find(record, kEndDate);
    std::optional<Day> recordedEndDate;
    // A recorded null matches a run without an end date, but a missing key is a miss. The empty or
    // cut-off records that store can write fail here, since the end date comes after both options.
    if (!recordedEnd || !readOptionalDay(*recordedEnd, recordedEndDate) || recordedEndDate != endDate)
        return std::nullopt;
    for (const QString& key : {kPayoffOutOfOrder, kMapEventDateToIncome}) {
        const Value* recorded = find(record, key);
        if (!recorded || integerOf(*recorded) != integerOf(optionValue(options, key))) return std::nullopt;
    }
    // Gives no value for a missing key or a non-string, and no value compares unequal to any
    // string, so such a record is a miss below.
    const auto text = [&record](const QString& key) {
        const Value* v = find(record, key);
        return v && v->type() == Value::Type::String ? v->toString() : std::nullopt;
    };
    if (text(kAppVersion) != appVersion || text(kDocumentIdentifier) != identity.documentIdentifier ||
        text(kContentToken) != identity.contentToken)
        return std::nullopt;

    CachedRunResult result;
    const Value* outtaDebt = find(record, kOuttaDebtOnDate);
    const Value* interest = find(record, kTotalInterestPaid);
    if (!outtaDebt || !readOptionalDay(*outtaDebt, result.outtaDebtOnDate) || !interest) return std::nullopt;
    // A null total is a hit without a total, while a missing key was already refused above.
    if (!interest->isNull()) {
        if (interest->type() != Value::Type::Decimal) return std::nullopt;
        result.totalInterestPaid = interest->toDecimal();
    }
    const Value* rows = find(record, kReportRows);
    if (!rows) return std::nullopt;
    std::optional<ReportRows> decoded = decodeRows(*rows);
    if (!decoded) return std::nullopt;
    result.reportRows = std::move(*decoded);
    return result;
}

bool ReportCache::store(const RunCacheIdentity& identity, int sortOrder, const ValueMap& options,
                        const std::optional<Day>& endDate, const CachedRunResult& result,
                        const QString& appVersion) const {
    // The option to use cached reports is not consulted, so a run that did not ask for the cache
    // still leaves its result for a later one that does.
    if (identity.hasUnsavedChanges || identity.documentIdentifier.isEmpty() || usableFolder().isEmpty())
        return false;
    // The record in its key order, ending at the first missing value.
    ValueMap record;
    // A lambda, so that return leaves the loop and skips the remaining keys at once. With
    // "payoffOutOfOrder" given and "mapEventDateToIncome" absent, the record holds one key; it is
    // still written and replaces the earlier file.
    [&] {
        for (const QString& key : {kPayoffOutOfOrder, kMapEventDateToIncome}) {
            const Value v = optionValue(options, key);
            if (v.isNull()) return;
            record.emplace(key, v);
        }
        record.emplace(kReportRows, encodeRows(result.reportRows));
        // This key and the next two are written even when the run has no such value, because
        // lookup treats a missing key as a miss.
        record.emplace(kEndDate, Value(endDate));
        record.emplace(kOuttaDebtOnDate, Value(result.outtaDebtOnDate));
        record.emplace(kTotalInterestPaid, Value(result.totalInterestPaid));
        record.emplace(kAppVersion, Value(appVersion));
        record.emplace(kDocumentIdentifier, Value(identity.documentIdentifier));
        record.emplace(kContentToken, Value(identity.contentToken));
    }();
    QByteArray bytes;
    try {
        bytes = archiveWithHeader(Value(std::move(record)), kFormatVersion);
    } catch (const std::invalid_argument&) {
        return false; // an option held a record: nothing to cache
    }
    // The digest covers the whole archive, header included, and is computed before the append.
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QSaveFile file(filePath(identity.documentIdentifier, sortOrder));
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set on the temporary file before any data goes in; the rename carries the mode to the final
    // name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The earlier record stays in place until this rename, and a failure here is reported as
    // nothing written.
    return file.commit();
}

// Does not call usableFolder, so removing never creates the folder; having nothing to remove
// counts as success.
bool ReportCache::removeResultsOfDocument(const QString& documentIdentifier) const {
    if (documentIdentifier.isEmpty() || folder_.isEmpty()) return true;
    const QDir dir(folder_);
    if (!dir.exists()) return true;
    // The identifier is escaped so that its characters match literally: for "a.b" the file
    // "a.b.2.rpt" matches and "axb.2.rpt" does not.
    const QRegularExpression pattern(
        QStringLiteral("^%1\\.[0-9]+\\.rpt$").arg(QRegularExpression::escape(documentIdentifier)));
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!pattern.match(name).hasMatch()) continue;
        const QString path = dir.filePath(name);
        // The listing can include links to files, which are skipped here and left in place.
        if (!isRegularFile(path)) continue;
        if (!QFile::remove(path)) return false;
    }
    return true;
}

} // namespace vz
