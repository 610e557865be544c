/*
 * Stores one finished run on disk and looks it up again, checking when the cache gives it back and
 * when it must miss. The fixture holds the request (identity, options, end date, version) and the
 * result; store() and lookup() both read these fields, so a case alters a field between the two
 * calls to make the request differ from the record. Later cases work on the folder itself: they
 * overwrite, replace or link files, then ask again or remove a document's results. Each case gets
 * its own temporary folder, so a record must be stored before a miss means anything.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engine/ReportCache.h"
#include "support/TestValues.h"

using namespace vz;
using vz::test::dec;
using vz::test::ymd;

namespace {

// Three rows that differ in which fields are set, so both present and absent values go through the
// file. Row 0 fills the debt side, and its Visa balance is 5000 less the payment: 5000 - 125.50 =
// 4874.50. Row 2 has no event or actor of its own.
ReportRows sampleRows() {
    ReportRows rows(3);
    rows[0].actor = ObjectId{42};
    rows[0].date = ymd(2027, 1, 1);
    rows[0].event = QStringLiteral("Visa payment");
    rows[0].amount = dec("-125.50");
    rows[0].isDebt = true;
    rows[0].editDetails().debt_order = 3;
    rows[0].amountColor = QColor(255, 0, 0);
    rows[0].editDetails().interestDictionary =
        ReportRowDetails::InterestDictionary{{QStringLiteral("Purchases"), dec("12.34")}};
    rows[0].editDetails().associatedAccounts = QStringList{QStringLiteral("Checking")};
    rows[0].debtSnapshot = DebtSnapshot::make(
        DebtSnapshot{dec("5000"), {{QStringLiteral("Visa"), dec("4874.50"), QColor(0, 0, 255)}}});
    rows[1].actor = ObjectId{7};
    rows[1].date = ymd(2027, 1, 15);
    rows[1].event = QStringLiteral("Salary");
    rows[1].amount = dec("2000.00");
    rows[1].isIncome = true;
    // Two rows carry an equal snapshot, and reading back has to give it to both.
    rows[1].debtSnapshot = rows[0].debtSnapshot;
    rows[2].date = ymd(2027, 2, 1);
    // A signed zero with two decimals; the hit case compares it as text, so a change in how it
    // prints would show.
    rows[2].editDetails().totalInterestToDate = dec("-0.00");
    return rows;
}

class ReportCacheTest : public ::testing::Test {
public: // the cases of AnswersOnlyWhenEverythingAgrees change the run's parameters
    // Must stay declared before cache, whose initialiser asks it for a path.
    QTemporaryDir dir;
    ReportCache cache{dir.filePath(QStringLiteral("Reports"))};
    RunCacheIdentity identity{QStringLiteral("0f1e2d3c-aaaa-bbbb-cccc-000000000001"),
                              QStringLiteral("token-1"), false};
    // lookup() needs useCachedReports to be true; the other two are compared with what the record
    // was stored under.
    ValueMap options{{QStringLiteral("useCachedReports"), Value(true)},
                     {QStringLiteral("payoffOutOfOrder"), Value(false)},
                     {QStringLiteral("mapEventDateToIncome"), Value(true)}};
    std::optional<Day> endDate;
    QString version = QStringLiteral("1.4");
    // In order: the rows, the payoff date and the total interest; the last two may be empty.
    CachedRunResult result{sampleRows(), ymd(2031, 6, 1), dec("1234.56")};

    bool store(int order = 3) { return cache.store(identity, order, options, endDate, result, version); }
    std::optional<CachedRunResult> lookup(int order = 3) {
        return cache.lookup(identity, order, options, endDate, version);
    }
    QString file(int order = 3) const { return cache.filePath(identity.documentIdentifier, order); }
    // The file is closed, and so flushed, when f goes out of scope, so a lookup right after sees
    // all the bytes. A failed assertion here returns from this helper only; the calling case runs
    // on.
    void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

} // namespace

TEST_F(ReportCacheTest, HitGivesBackTheStoredRunWithItsTypes) {
    ASSERT_TRUE(store());
    EXPECT_EQ(QFileInfo(file()).fileName(), identity.documentIdentifier + QStringLiteral(".3.rpt"));
    const std::optional<CachedRunResult> hit = lookup();
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->reportRows.size(), result.reportRows.size());
    for (std::size_t i = 0; i < result.reportRows.size(); ++i) {
        EXPECT_EQ(hit->reportRows[i], result.reportRows[i]) << i;
        // Types are compared apart from row equality, so that a value that came back equal but as
        // another type is caught too.
        for (const QString& key : result.reportRows[i].presentKeys())
            EXPECT_EQ(hit->reportRows[i].value(key).type(), result.reportRows[i].value(key).type())
                << key.toStdString();
    }
    EXPECT_EQ(hit->reportRows[0].actor, ObjectId{42});
    EXPECT_EQ(hit->reportRows[2].details().totalInterestToDate->toString(), dec("-0.00").toString());
    EXPECT_EQ(hit->outtaDebtOnDate, result.outtaDebtOnDate);
    EXPECT_EQ(hit->totalInterestPaid, result.totalInterestPaid);

    // A run that never paid off and an end date: both stored as none / the date.
    result.outtaDebtOnDate.reset();
    result.totalInterestPaid.reset();
    endDate = ymd(2030, 1, 1);
    // Same document and order, so the same path: this replaces the first record.
    ASSERT_TRUE(store());
    const std::optional<CachedRunResult> again = lookup();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->outtaDebtOnDate);
    EXPECT_FALSE(again->totalInterestPaid);
}

TEST_F(ReportCacheTest, AnswersOnlyWhenEverythingAgrees) {
    ASSERT_TRUE(store());
    // Each entry changes one thing about the request and leaves the stored record alone.
    const std::vector<std::pair<const char*, std::function<void(ReportCacheTest&)>>> changes = {
        {"cache not asked for",
         [](ReportCacheTest& t) { t.options.erase(QStringLiteral("useCachedReports")); }},
        {"cache refused",
         [](ReportCacheTest& t) { t.options[QStringLiteral("useCachedReports")] = Value(false); }},
        {"unsaved changes", [](ReportCacheTest& t) { t.identity.hasUnsavedChanges = true; }},
        {"other end date", [](ReportCacheTest& t) { t.endDate = ymd(2030, 1, 1); }},
        {"payoffOutOfOrder",
         [](ReportCacheTest& t) { t.options[QStringLiteral("payoffOutOfOrder")] = Value(1); }},
        {"mapEventDateToIncome absent",
         [](ReportCacheTest& t) { t.options.erase(QStringLiteral("mapEventDateToIncome")); }},
        {"new application version", [](ReportCacheTest& t) { t.version = QStringLiteral("1.5"); }},
        {"content saved since",
         [](ReportCacheTest& t) { t.identity.contentToken = QStringLiteral("token-2"); }},
        {"same-named document",
         [](ReportCacheTest& t) {
             // Another identifier gives another file name, so no record is found under it.
             t.identity.documentIdentifier = QStringLiteral("0f1e2d3c-aaaa-bbbb-cccc-2");
         }},
    };
    // The fields are put back after each change, so that every miss has a single cause.
    for (const auto& [what, change] : changes) {
        const auto savedOptions = options;
        const auto savedIdentity = identity;
        const auto savedEnd = endDate;
        const auto savedVersion = version;
        change(*this);
        EXPECT_FALSE(lookup()) << what;
        options = savedOptions;
        identity = savedIdentity;
        endDate = savedEnd;
        version = savedVersion;
    }
    // The unchanged request still hits, which shows that the misses came from the changes and that
    // none of them spoiled the record.
    EXPECT_TRUE(lookup());
    EXPECT_FALSE(lookup(4)) << "another payoff order";
    // Absent options count as 0 on either side: false and absent agree.
    options.erase(QStringLiteral("payoffOutOfOrder"));
    // The record was stored with false; the integer 0 agrees with it, while the integer 1 in the
    // table above did not.
    options[QStringLiteral("payoffOutOfOrder")] = Value(0);
    EXPECT_TRUE(lookup());
}

TEST_F(ReportCacheTest, RunsThatCannotBeCachedWriteNoUsableRecord) {
    ASSERT_TRUE(store());
    // A copy taken with unsaved changes: its rows belong to no saved state; the file stays.
    identity.hasUnsavedChanges = true;
    EXPECT_FALSE(store());
    identity.hasUnsavedChanges = false;
    EXPECT_TRUE(lookup());
    // A run without the plan options (the graph pane's) writes an empty record over it.
    options.erase(QStringLiteral("payoffOutOfOrder"));
    ASSERT_TRUE(store());
    // Put back so that the request equals the one that hit above; the miss then comes from the
    // record just written.
    options[QStringLiteral("payoffOutOfOrder")] = Value(false);
    EXPECT_FALSE(lookup());
}

TEST_F(ReportCacheTest, DamagedOrPlantedFilesAreMisses) {
    ASSERT_TRUE(store());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    // Cut short anywhere, or any single byte changed: a miss, never a crash.
    for (qsizetype n = 0; n < good.size(); n += 1 + n / 64) {
        writeFile(file(), good.left(n));
        EXPECT_FALSE(lookup()) << "cut at " << n;
        QByteArray flipped = good;
        // Flipping one bit changes the byte whatever its value, so the copy always differs from
        // the good one.
        flipped[n] = static_cast<char>(flipped[n] ^ 0x10);
        writeFile(file(), flipped);
        EXPECT_FALSE(lookup()) << "byte " << n;
    }
    writeFile(file(), QByteArray(4096, 'x'));
    EXPECT_FALSE(lookup());
    // A link to a good record, and a folder under the name.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.rpt"));
    // The target holds a complete record, so the miss below is due to the link and not to the
    // content.
    writeFile(elsewhere, good);
    // The name must be free first, as QFile::link does not overwrite.
    QFile::remove(file());
    ASSERT_TRUE(QFile::link(elsewhere, file()));
    EXPECT_FALSE(lookup());
    QFile::remove(file());
    ASSERT_TRUE(QDir().mkpath(file()));
    EXPECT_FALSE(lookup());
    EXPECT_FALSE(store()) << "cannot replace a folder";
}

TEST_F(ReportCacheTest, FolderIsPrivateAndOnlyOwnFilesAreRemoved) {
    ASSERT_TRUE(store(1));
    // A second order, with two digits, so the removal has to match more than one file of the
    // document.
    ASSERT_TRUE(store(12));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(cache.folder()).constData(), &info), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QDir folder(cache.folder());
    const QString id = identity.documentIdentifier;
    // Near misses of the pattern identifier, order, .rpt: a longer ending, a prefix, an identifier
    // with one more digit, and another document.
    const QStringList kept = {id + QStringLiteral(".1.rpt.bak"),
                              QStringLiteral("x") + id + QStringLiteral(".1.rpt"),
                              id + QStringLiteral("0.1.rpt"), QStringLiteral("other.1.rpt")};
    for (const QString& name : kept)
        writeFile(folder.filePath(name), "keep");
    const QString outside = dir.filePath(QStringLiteral("outside"));
    writeFile(outside, "outside");
    // This link has a matching name, so removal may take the link, but the file it points to must
    // survive.
    ASSERT_TRUE(QFile::link(outside, folder.filePath(id + QStringLiteral(".5.rpt"))));

    EXPECT_TRUE(cache.removeResultsOfDocument(id));
    EXPECT_FALSE(QFileInfo::exists(file(1)));
    EXPECT_FALSE(QFileInfo::exists(file(12)));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside));

    // A link in place of the folder is not used.
    QTemporaryDir other;
    const QString linked = dir.filePath(QStringLiteral("Linked"));
    // The target is a real folder, so only the link can be the reason for the refusal.
    ASSERT_TRUE(QFile::link(other.path(), linked));
    const ReportCache viaLink(linked);
    EXPECT_TRUE(viaLink.usableFolder().isEmpty());
    EXPECT_FALSE(viaLink.store(identity, 1, options, endDate, result, version));
}
