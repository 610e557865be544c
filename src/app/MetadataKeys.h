#pragma once
// The keys of a document's metadata dictionary, each with its value type and what a reader
// gets while the key is absent, and typed readers over Document's dictionary. A value of the
// wrong type reads as absent (its default), and a stored payoff order outside 0 to 21 counts
// as absent, so a damaged or foreign dictionary never steers the application off its range.
// Main thread only, like the dictionary itself: a run's "lastReportRun" arrives by a queued
// call (recordLastReportRun).

#include <optional>
#include <span>

#include <QString>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"

namespace vz {

class Document;

namespace metadata {

enum class KeyType { Integer, Boolean, String, Date, Decimal, Dictionary, Set, Any };

struct KeyInfo {
    const char* key;
    KeyType type;
    // What a reader gets while the key is absent; none: nothing (the reader's own rule).
    std::optional<long long> absentNumber;
};

// Every key the application stores in the dictionary, in the order of the key list.
std::span<const KeyInfo> allKeys();
// The entry of a key; null for a key that is not stored in the dictionary.
const KeyInfo* keyInfo(const QString& key);

// Flags are boolean numbers: true only for exactly 1 (or true).
bool flag(Document& document, const QString& key);
// An integer; none when absent or not an integer.
std::optional<long long> integer(Document& document, const QString& key);
// The dictionary under a key; empty when absent or not a dictionary. Reading never makes the
// document's dictionary.
ValueMap dictionary(const Document& document, const QString& key);

// "version": the dictionary's version; none in documents made before it existed.
std::optional<long long> version(Document& document);
// "lastReported": the payoff order last run in the report pane; 1 when absent or out of range.
int lastReported(Document& document);
// "paymentPlan": the saved plan's payoff order; none when absent or out of range.
std::optional<int> paymentPlan(Document& document);
// "lastGraphed": the graph type 0 to 3; 0 when absent or out of range.
int lastGraphed(Document& document);
// "archivedItemsFilter": 0 unarchived items only, 1 every item; 0 otherwise.
int archivedItemsFilter(Document& document);
// "selectedAmortizationTable": 0 or 1; 0 otherwise.
int selectedAmortizationTable(Document& document);
// "selectedChart": the ledger chart; 0 when absent.
int selectedChart(Document& document);
bool colorCodedRows(Document& document);
bool auditedBalances(Document& document);
bool debtLastSelectedView(Document& document);
bool alwaysUseComplexDebtView(Document& document);

// "lastReportRun": {"sortOrder", "reportOptions", "endDate"}; none when absent or malformed.
std::optional<ValueMap> lastReportRun(Document& document);
// Stores a run's parameters under "lastReportRun".
void recordLastReportRun(Document& document, const ValueMap& parameters);

// The saved plan's figures.
std::optional<Day> paymentPlanPayOffDate(Document& document);
std::optional<Decimal> paymentPlanTotalInterestPaid(Document& document);

} // namespace metadata
} // namespace vz
