/*
 * Gives typed read access to a document's metadata dictionary, where a value may be absent or of
 * an unexpected type. The named accessors go through a few shared readers that test the stored
 * type and, for some keys, the range, then return a fallback or no value instead of raising an
 * error. A separate table lists known keys with their types, but the readers do not consult it.
 * Nothing is cached here, so each call sees the dictionary as it stands.
 */
#include "app/MetadataKeys.h"

#include <array>

#include "app/Document.h"

namespace vz::metadata {

namespace {

using T = KeyType;

// The numbers in the last column repeat the fallbacks coded in the accessors below, such as 1 for
// "lastReported", so the two must change together. The array size must equal the number of
// entries: a larger one would leave blank entries at the end for keyInfo to scan.
constexpr std::array<KeyInfo, 32> kKeys = {{
    {"version", T::Integer, std::nullopt},
    {"includedReportRows", T::Dictionary, std::nullopt},
    {"rowLevelFiltration", T::Dictionary, std::nullopt},
    {"lastTab", T::String, std::nullopt},
    {"upperLeftPoint", T::String, std::nullopt},
    {"dateFilterDictionary", T::Dictionary, std::nullopt},
    {"paymentPlanSearchFilter", T::String, std::nullopt},
    {"searchTransactionFilter", T::String, std::nullopt},
    {"archivedItemsFilter", T::Integer, 0},
    {"auditedBalances", T::Boolean, 0},
    {"viewSizes", T::Dictionary, std::nullopt},
    {"selectedAmortizationTable", T::Integer, 0},
    {"debtLastSelectedView", T::Boolean, 0},
    {"alwaysUseComplexDebtView", T::Boolean, 0},
    {"lastReportRun", T::Dictionary, std::nullopt},
    {"lastReported", T::Integer, 1},
    {"colorCodedRows", T::Boolean, 0},
    {"visibleReportColumns", T::Any, std::nullopt},
    {"reportColumnWidths", T::Any, std::nullopt},
    {"reportColumnOrder", T::Any, std::nullopt},
    {"lastGraphed", T::Integer, 0},
    {"includedGraphs", T::Dictionary, std::nullopt},
    {"paymentPlan", T::Integer, std::nullopt},
    {"paymentPlanParameters", T::Dictionary, std::nullopt},
    {"paymentPlanDate", T::Date, std::nullopt},
    {"paymentPlanPayOffDate", T::Date, std::nullopt},
    {"paymentPlanTotalInterestPaid", T::Decimal, std::nullopt},
    {"applicationUpgradedPaymentPlanWarning", T::Boolean, 0},
    {"selectedChart", T::Integer, 0},
    {"ledgerExpandedBudgets", T::Set, std::nullopt},
    {"ledgerSelectedBudget", T::String, std::nullopt},
    {"lastSelectedLedgerTab", T::Any, std::nullopt},
}};

Value read(Document& document, const char* key) {
    return document.metadataValueForKey(QString::fromLatin1(key));
}

// Both bounds are inclusive, and they are tested on the wide value before the cast to int. With 0
// to 21 and fallback 1, a stored 21 is returned, while 22, -1, a string or a missing key all give
// 1.
int inRangeOr(Document& document, const char* key, long long low, long long high, int fallback) {
    const std::optional<long long> value = integer(document, QString::fromLatin1(key));
    return value && *value >= low && *value <= high ? static_cast<int>(*value) : fallback;
}

} // namespace

std::span<const KeyInfo> allKeys() {
    return kKeys;
}

// The match is exact and case-sensitive. The returned pointer refers to the static table, so it
// stays valid and must not be freed; an unknown key gives null.
const KeyInfo* keyInfo(const QString& key) {
    for (const KeyInfo& info : allKeys())
        if (key == QLatin1String(info.key)) return &info;
    return nullptr;
}

// Accepts a flag stored either as a boolean or as an integer, where exactly 1 counts as true. A
// stored 2, another type or a missing key reads as false.
bool flag(Document& document, const QString& key) {
    const Value value = document.metadataValueForKey(key);
    if (value.type() == Value::Type::Bool) return value.toBool().value_or(false);
    return value.type() == Value::Type::Integer && value.toInteger() == 1;
}

// Looks through the existing dictionary, so a document that has none does not get one from being
// read. The result is a copy: changes to it reach the document only when stored again.
ValueMap dictionary(const Document& document, const QString& key) {
    const ValueMap* all = document.existingMetadataDictionary();
    if (all == nullptr) return {};
    const auto it = all->find(key);
    return it != all->end() && it->second.type() == Value::Type::Map ? it->second.toMap() : ValueMap();
}

std::optional<long long> integer(Document& document, const QString& key) {
    const Value value = document.metadataValueForKey(key);
    // A boolean is not converted, so a stored true gives no value here although flag accepts it.
    if (value.type() != Value::Type::Integer) return std::nullopt;
    return value.toInteger();
}

std::optional<long long> version(Document& document) {
    return integer(document, QStringLiteral("version"));
}
int lastReported(Document& document) {
    return inRangeOr(document, "lastReported", 0, 21, 1);
}
std::optional<int> paymentPlan(Document& document) {
    // -1 lies outside the accepted range and so marks "no plan", which keeps a stored 0 distinct
    // as a valid choice.
    const int order = inRangeOr(document, "paymentPlan", 0, 21, -1);
    return order < 0 ? std::nullopt : std::optional<int>(order);
}
int lastGraphed(Document& document) {
    return inRangeOr(document, "lastGraphed", 0, 3, 0);
}
int archivedItemsFilter(Document& document) {
    return inRangeOr(document, "archivedItemsFilter", 0, 1, 0);
}
int selectedAmortizationTable(Document& document) {
    return inRangeOr(document, "selectedAmortizationTable", 0, 1, 0);
}
int selectedChart(Document& document) {
    return static_cast<int>(integer(document, QStringLiteral("selectedChart")).value_or(0));
}
bool colorCodedRows(Document& document) {
    return flag(document, QStringLiteral("colorCodedRows"));
}
bool auditedBalances(Document& document) {
    return flag(document, QStringLiteral("auditedBalances"));
}
bool debtLastSelectedView(Document& document) {
    return flag(document, QStringLiteral("debtLastSelectedView"));
}
bool alwaysUseComplexDebtView(Document& document) {
    return flag(document, QStringLiteral("alwaysUseComplexDebtView"));
}

std::optional<ValueMap> lastReportRun(Document& document) {
    const Value value = read(document, "lastReportRun");
    if (value.type() != Value::Type::Map) return std::nullopt;
    const ValueMap& map = value.toMap();
    const auto order = map.find(QStringLiteral("sortOrder"));
    // A run counts as recorded only with an integer "sortOrder"; a dictionary lacking it is
    // treated like no run at all.
    if (order == map.end() || order->second.type() != Value::Type::Integer) return std::nullopt;
    return map;
}

// Replaces the previous run entirely, without merging. Parameters without an integer "sortOrder"
// are stored, yet lastReportRun will not return them.
void recordLastReportRun(Document& document, const ValueMap& parameters) {
    document.setMetadataValue(Value(parameters), QStringLiteral("lastReportRun"));
}

std::optional<Day> paymentPlanPayOffDate(Document& document) {
    return read(document, "paymentPlanPayOffDate").toDay();
}

std::optional<Decimal> paymentPlanTotalInterestPaid(Document& document) {
    return read(document, "paymentPlanTotalInterestPaid").toDecimal();
}

} // namespace vz::metadata
