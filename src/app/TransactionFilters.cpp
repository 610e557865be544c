/*
 * Turns the filter choices in the document's metadata into predicates for current transactions,
 * the payment plan and archived items. The getters of the three stored predicates build them on
 * first use through the matching update or set method, which reads the metadata, stores the result
 * and then notifies the listeners by key. setDateFilterDictionaryForKey only writes the metadata,
 * so a new choice reaches the stored predicate at the next updateTransactionFilter. Both
 * transaction filters pass their search text to searchPredicateForSearch, which joins the possible
 * readings of the text with OR and then limits them to a date range.
 */
#include "app/TransactionFilters.h"

#include <QDate>

#include "app/Document.h"
#include "platform/DateFormatters.h"
#include "platform/NumberFormatters.h"
#include "platform/UserLocale.h"
#include "platform/store/ManagedObject.h"

namespace vz {

namespace {

const QString kDateFilterDictionary = QStringLiteral("dateFilterDictionary");
const QString kTransactionFilter = QStringLiteral("transactionFilter");
// Returned when a search text names no month or date. A date's text form holds no letters, so
// dateTextContains finds this text in no record and the term drops out of the OR.
const QString kNoMatch = QStringLiteral("NUFFIN");

// The default text form of a stored day: "2009-03-05 00:00:00 +0000".
QString dateTextForm(const Day& day) {
    return day.toQDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00 +0000");
}

// "date" read as text contains `needle`, ignoring case; an empty needle matches nothing.
Predicate dateTextContains(const QString& needle) {
    const QString quoted =
        QStringLiteral("dateText CONTAINS[c] %1").arg(predicateConstantText(Value(needle)));
    // The lambda keeps its own copy of the needle, because the predicate outlives the call that
    // built it.
    return Predicate::custom(quoted, [needle](const ManagedObject* record) {
        // QString::contains is true for an empty needle, so without this test an empty text would
        // match every record that has a date.
        if (needle.isEmpty()) return false;
        const std::optional<Day> day = record->dayValue(QStringLiteral("date"));
        return day && dateTextForm(*day).contains(needle, Qt::CaseInsensitive);
    });
}

// Also true for an empty text, which searchAmountForText therefore handles on its own. A sign or a
// space makes it false, so "-5" is never read as an amount.
bool onlyDigitsAndMarks(const QString& text) {
    for (QChar c : text) {
        if (!(c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.'))) return false;
    }
    return true;
}

} // namespace

TransactionFilters::TransactionFilters(Document& document) : document_(&document) {}

// ---- date-filter dictionaries

ValueMap TransactionFilters::dateFilterDictionaryForKey(Document& document, const QString& filterKey) {
    return document.metadataValueForKeyPath({kDateFilterDictionary, filterKey}).toMap();
}

void TransactionFilters::setDateFilterDictionaryForKey(Document& document, const QString& filterKey,
                                                       const ValueMap& dictionary) {
    document.setMetadataValueForKeyPath({kDateFilterDictionary, filterKey}, Value(dictionary));
}

std::optional<Day> TransactionFilters::dayInDictionary(const ValueMap& dictionary, const QString& key) {
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || it->second.isNull()) return std::nullopt;
    // A stored day is taken as it is; an instant is cut down to the calendar date its QDateTime
    // shows. A value that is neither counts as absent, like a null.
    if (const std::optional<Day> day = it->second.toDay()) return day;
    if (const std::optional<Instant> instant = it->second.toInstant()) {
        return Day::fromQDate(instant->toQDateTime().date());
    }
    return std::nullopt;
}

// ---- current transactions

const Predicate& TransactionFilters::currentTransactionsPredicate() {
    // The reference points into current_, which the next update overwrites, so a caller that needs
    // the old predicate has to copy it.
    if (!current_) updateTransactionFilter();
    return *current_;
}

void TransactionFilters::updateTransactionFilter() {
    const ValueMap filter = dateFilterDictionaryForKey(*document_, kTransactionFilter);
    const std::optional<Day> start = dayInDictionary(filter, QStringLiteral("startDate"));
    const std::optional<Day> end = dayInDictionary(filter, QStringLiteral("endDate"));
    const auto search = filter.find(QStringLiteral("searchFilter"));
    const bool hasSearch = search != filter.end() && !search->second.isNull();
    // A search text or either end of a date range switches "rangeFilter" off completely; it is
    // only read in the other branch.
    if (hasSearch || start || end) {
        std::optional<QString> text;
        // Without a stored search the text stays none instead of empty, which makes
        // searchPredicateForSearch filter by the dates alone.
        if (hasSearch) text = search->second.toString().value_or(QString());
        current_ = searchPredicateForSearch(text, start, end, false);
    } else {
        const auto range = filter.find(QStringLiteral("rangeFilter"));
        const std::int64_t days = range == filter.end() ? 0 : range->second.toInteger().value_or(0);
        // The default of distantPast lets all cleared dates through. With 30 stored and today
        // 2009-03-31 the first day becomes 2009-03-01; with -1 it becomes Day::never(), which
        // leaves out the cleared ones.
        Day filterDate = Day::distantPast();
        if (days == -1) {
            filterDate = Day::never();
        } else if (days != 0) {
            filterDate = todayAtMidnight().addingDays(-days);
        }
        const Predicate cleared = Predicate::compare(QStringLiteral("cleared"), Predicate::Equal, 1);
        current_ =
            Predicate::compare(QStringLiteral("future"), Predicate::Equal, 0) &&
            (Predicate::compare(QStringLiteral("cleared"), Predicate::NotEqual, 1) ||
             (cleared && Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual, filterDate)));
    }
    // Listeners come last because they read the predicate back through the getter. If current_
    // were still empty at this point, the getter would start another update and notify again
    // without end.
    listeners_.notify(QStringLiteral("currentTransactionsPredicate"));
}

// ---- future transactions

void TransactionFilters::setPaymentPlanFilter(int filter) {
    // There is no test for an unchanged value: setting the same filter again rebuilds the
    // predicate and notifies.
    paymentPlanFilter_ = filter;
    updatePaymentPlanFilter();
}

const Predicate& TransactionFilters::futureTransactionsPredicate() {
    if (!future_) updatePaymentPlanFilter();
    return *future_;
}

void TransactionFilters::updatePaymentPlanFilter() {
    std::vector<Predicate> parts{Predicate::compare(QStringLiteral("future"), Predicate::Equal, 1)};
    switch (paymentPlanFilter_) {
    case kPayableNow:
        parts.push_back(Predicate::compare(QStringLiteral("hasFundsToApply"), Predicate::Equal, 1));
        break;
    case kShort:
        parts.push_back(Predicate::compare(QStringLiteral("hasFundsToApply"), Predicate::Equal, -1));
        break;
    case kPastDue:
        // Today's date becomes a constant of the predicate, so it stays the day of the build until
        // the next update.
        parts.push_back(Predicate::compare(QStringLiteral("date"), Predicate::Less, todayAtMidnight()));
        break;
    // kEntirePlan and unknown values add no condition, which leaves the whole plan.
    default:
        break;
    }
    const Value search = document_->metadataValueForKey(QStringLiteral("paymentPlanSearchFilter"));
    if (!search.isNull()) {
        parts.push_back(searchPredicateForSearch(search.toString().value_or(QString()), std::nullopt,
                                                 std::nullopt, true));
    }
    future_ = Predicate::andPredicate(std::move(parts));
    listeners_.notify(QStringLiteral("futureTransactionsPredicate"));
}

// ---- archived items

void TransactionFilters::setArchivedItemsPredicateToValue(int value) {
    const Value stored = document_->metadataValueForKey(QStringLiteral("archivedItemsFilter"));
    // The stored value alone is not enough to return early: on first use it can already equal the
    // argument while archived_ has not been built.
    if (archived_ && stored.toInteger() == std::optional<std::int64_t>(value)) return;
    document_->setMetadataValue(Value(value), QStringLiteral("archivedItemsFilter"));
    const Predicate unarchived = unarchivedItemsPredicate();
    archived_ = value == 1
                    ? unarchived || Predicate::compare(QStringLiteral("archived"), Predicate::Equal, true)
                    : unarchived;
    listeners_.notify(QStringLiteral("archivedItemsPredicate"));
    listeners_.notify(QStringLiteral("unarchivedItemsPredicate"));
}

const Predicate& TransactionFilters::archivedItemsPredicate() {
    if (!archived_) {
        const Value stored = document_->metadataValueForKey(QStringLiteral("archivedItemsFilter"));
        // The first read goes through the setter, so it also writes the value back to the metadata
        // (0 when none was stored) and notifies the listeners.
        setArchivedItemsPredicateToValue(static_cast<int>(stored.toInteger().value_or(0)));
    }
    return *archived_;
}

const Predicate& TransactionFilters::unarchivedItemsPredicate() {
    thread_local const Predicate predicate =
        Predicate::compare(QStringLiteral("archived"), Predicate::Equal, false);
    return predicate;
}

// ---- search

std::optional<Decimal> TransactionFilters::searchAmountForText(const QString& text, const QLocale& locale) {
    if (!onlyDigitsAndMarks(text)) return std::nullopt;
    if (text.isEmpty()) return Decimal::zero();
    detail::NumberTextFault fault{};
    // The locale's reading wins. Where "." groups digits and "," is the decimal mark, "1.234"
    // gives 1234, while "1.5" fails here and is read as 1.5 below.
    if (const std::optional<Decimal> value = detail::LocaleNumberText(locale).parse(text, {}, -1, fault)) {
        return value;
    }
    // After a failed locale reading a comma has no clear meaning, so "12,5" gives no amount where
    // "," is the group mark.
    if (text.contains(QLatin1Char(','))) return std::nullopt;
    return Decimal::fromString(text);
}

Predicate TransactionFilters::searchPredicateForSearch(const std::optional<QString>& text,
                                                       std::optional<Day> startDate,
                                                       std::optional<Day> endDate, bool inFuture) {
    const QString name = text.value_or(QString());
    std::vector<Predicate> anyOf;
    if (!name.isEmpty()) {
        for (const char* path : {"name", "envelope.name", "destinationEnvelope.name", "creator.name"}) {
            anyOf.push_back(Predicate::compare(QString::fromLatin1(path), Predicate::Contains, name,
                                               Predicate::CaseInsensitive));
        }
        anyOf.push_back(dateTextContains(name));
    }
    // Added even for an empty name, so a month or date name is tried beside the literal text:
    // "March" finds 2009-03-05 through "-03-".
    anyOf.push_back(dateTextContains(searchMonthForSearchFilter(name)));
    if (const std::optional<Decimal> amount = searchAmountForText(name, userLocale())) {
        anyOf.push_back(Predicate::compare(QStringLiteral("amount"), Predicate::Equal, *amount));
    }
    // No text at all makes the OR true for all records, so only the date range, "future" and
    // "newlyAdded" still decide.
    if (!text) anyOf.push_back(Predicate::truePredicate());

    const Predicate inRange =
        Predicate::compare(QStringLiteral("date"), Predicate::GreaterOrEqual,
                           startDate.value_or(Day::distantPast())) &&
        Predicate::compare(QStringLiteral("date"), Predicate::LessOrEqual, endDate.value_or(Day::never()));
    Predicate matches = Predicate::orPredicate(std::move(anyOf)) && inRange;
    // A newly added transaction passes whatever the text and dates are, but it must still meet the
    // "future" test below. The payment plan gets no such exception.
    if (!inFuture) {
        matches = matches || Predicate::compare(QStringLiteral("newlyAdded"), Predicate::Equal, true);
    }
    return Predicate::compare(QStringLiteral("future"), Predicate::Equal, inFuture) && matches;
}

QString TransactionFilters::searchMonthForSearchFilter(const QString& text) {
    const QString lower = text.toLower();
    const QLocale locale = userLocale();
    for (int month = 1; month <= 12; ++month) {
        if (locale.monthName(month, QLocale::ShortFormat).toLower() == lower ||
            locale.monthName(month, QLocale::LongFormat).toLower() == lower) {
            // The hyphens tie the number to the month: "-03-" occurs in "2009-03-05" but not in
            // "2009-05-03", where the bare "03" would match the day.
            return QStringLiteral("-%1-").arg(month, 2, 10, QLatin1Char('0'));
        }
    }
    std::optional<Day> day = dateFormatter().dateFromString(text.trimmed());
    // The ISO form is a second try, for texts that dateFormatter() does not accept.
    if (!day) {
        const QDate iso = QDate::fromString(text.trimmed(), Qt::ISODate);
        if (iso.isValid()) day = Day::fromQDate(iso);
    }
    if (!day) return kNoMatch;
    return day->toQDate().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace vz
