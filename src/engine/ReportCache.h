#pragma once
// The cache of finished plan runs: one file per document and payoff order, so that running
// the same plan again on an unchanged document answers at once.
//
// What it holds: the run's rows (every key, with the acting record's identifier), its
// debt-free date and total interest, the two plan options, the end date, the application
// version, and the document's identity when the run's copy was taken: its identifier
// (metadata "documentIdentifier") and content token (metadata "contentToken", renewed by every
// save that changes a record). A file is named "<identifier>.<order>.rpt".
//
// When it answers (lookup): the caller asked for the cache, a readable record of the expected
// shape is there, the end dates and both plan options agree, the application version is the
// same, the document has no unsaved changes now, and identifier and token are the document's
// current ones. Any file that is not such a record (planted, cut short, another format or
// version, a link) is a miss, never an error. A document copied, restored from a backup or
// changed and saved since has another token, so it never gets another state's rows.
//
// Writing (store): a run that was neither cancelled nor failed stores its record, replacing
// the earlier one, unless its copy had unsaved changes (the rows belong to no saved state).
// The record ends at the first missing plan option: a run without "payoffOutOfOrder" writes an
// empty record, which never answers. Write failures are ignored (the result stands).
//
// The file is the record's archive followed by its SHA-256, so a file damaged anywhere is a
// miss rather than other numbers.
//
// Where: a private per-user folder (the user's cache location plus "Reports", mode 0700); a
// folder that is not a directory owned by this user is not used. Files are written whole
// (temporary file renamed into place), so a reader on another thread sees the old record or
// the new one. Cost: one file read and decode per lookup; the rows are decoded only after the
// cheap checks passed.

#include <optional>

#include <QString>

#include "model/ReportRow.h"
#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"

namespace vz {

// The document's identity when a run's copy of it was taken (read on the main thread).
struct RunCacheIdentity {
    QString documentIdentifier;
    QString contentToken;
    // The main context had unsaved changes.
    bool hasUnsavedChanges = true;
};

// What a hit gives back.
struct CachedRunResult {
    ReportRows reportRows;
    std::optional<Day> outtaDebtOnDate;
    std::optional<Decimal> totalInterestPaid;
};

class ReportCache {
public:
    // Version of the record format.
    static constexpr int kFormatVersion = 1;

    // A cache in `folder` (made with mode 0700 when missing).
    explicit ReportCache(QString folder);
    // The per-user cache: the user's cache location plus "Reports".
    static ReportCache standard();
    static QString standardFolder();

    const QString& folder() const noexcept { return folder_; }
    // The folder, made (mode 0700) when missing; empty when it cannot be made or is not a
    // private directory of this user.
    QString usableFolder() const;
    // "<identifier>.<order>.rpt" in the folder.
    QString filePath(const QString& documentIdentifier, int sortOrder) const;

    // The cached result of the run of `sortOrder` with these options ("useCachedReports",
    // "payoffOutOfOrder", "mapEventDateToIncome") and end date; none for a miss.
    std::optional<CachedRunResult> lookup(const RunCacheIdentity& identity, int sortOrder,
                                          const ValueMap& options, const std::optional<Day>& endDate,
                                          const QString& appVersion) const;
    // Stores a finished run's result; false when nothing was written (a copy with unsaved
    // changes, no identifier, a write failure).
    bool store(const RunCacheIdentity& identity, int sortOrder, const ValueMap& options,
               const std::optional<Day>& endDate, const CachedRunResult& result,
               const QString& appVersion) const;
    // Removes the document's cached results (regular files named "<identifier>.<order>.rpt"),
    // stopping at the first removal that fails; true when none failed.
    bool removeResultsOfDocument(const QString& documentIdentifier) const;

private:
    QString folder_;
};

} // namespace vz
