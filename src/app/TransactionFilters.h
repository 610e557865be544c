#pragma once
// The document's filters over transactions and archived items, built from its metadata:
//
// - currentTransactionsPredicate: the ledger's real transactions. With a search text or an
//   explicit date range in the "transactionFilter" date-filter dictionary, the search; else
//   every uncleared transaction and the cleared ones dated on or after the range's first day
//   ("rangeFilter" days back from today; 0 or missing: all, -1: none).
// - futureTransactionsPredicate: the payment plan's transactions, narrowed by
//   paymentPlanFilter (99 all, 50 dated before today, 1 payable now, -1 short of funds) and by
//   the "paymentPlanSearchFilter" text.
// - archivedItemsPredicate: "archived == NO" or, while lists show archived items,
//   "archived == NO OR archived == YES"; the choice is kept as "archivedItemsFilter".
//
// The search matches a transaction's name, the text form of its date, a month name, its
// amount (the text read as a decimal in the user's locale) and the names of its budgets and
// creator, within a date range. Search texts only ever become constants of predicates; they
// are never read as predicate syntax. Predicates are built lazily and rebuilt by the update
// operations, which tell the listeners the key of the predicate that changed.
//
// Qt Core only; main thread (the document's metadata is touched there alone).

#include <cstdint>
#include <functional>
#include <optional>

#include <QLocale>
#include <QString>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/ListenerList.h"
#include "platform/Value.h"
#include "platform/store/Predicate.h"

namespace vz {

class Document;

class TransactionFilters {
public:
    // Values of paymentPlanFilter.
    static constexpr int kEntirePlan = 99;
    static constexpr int kPastDue = 50;
    static constexpr int kPayableNow = 1;
    static constexpr int kShort = -1;

    explicit TransactionFilters(Document& document);
    TransactionFilters(const TransactionFilters&) = delete;
    TransactionFilters& operator=(const TransactionFilters&) = delete;

    Document& document() const noexcept { return *document_; }

    // ---- date-filter dictionaries ("dateFilterDictionary" / key in the metadata)
    // The dictionary of a filter key; empty when missing.
    static ValueMap dateFilterDictionaryForKey(Document& document, const QString& filterKey);
    // Replaces it (an empty one is kept as an empty dictionary).
    static void setDateFilterDictionaryForKey(Document& document, const QString& filterKey,
                                              const ValueMap& dictionary);
    // A day stored under a key of a dictionary (a day or an instant); none when absent.
    static std::optional<Day> dayInDictionary(const ValueMap& dictionary, const QString& key);

    // ---- current transactions
    const Predicate& currentTransactionsPredicate();
    void updateTransactionFilter();

    // ---- future transactions
    int paymentPlanFilter() const noexcept { return paymentPlanFilter_; }
    void setPaymentPlanFilter(int filter);
    const Predicate& futureTransactionsPredicate();
    void updatePaymentPlanFilter();

    // ---- archived items
    void setArchivedItemsPredicateToValue(int value);
    const Predicate& archivedItemsPredicate();
    static const Predicate& unarchivedItemsPredicate();

    // ---- search
    // The search over transactions: `text` none means no text at all (only the dates apply).
    static Predicate searchPredicateForSearch(const std::optional<QString>& text,
                                              std::optional<Day> startDate, std::optional<Day> endDate,
                                              bool inFuture);
    // "-03-" for a month's name (short or long, any case, in the user's language), the
    // "yyyy-MM-dd" text of a date the text names, else "NUFFIN".
    static QString searchMonthForSearchFilter(const QString& text);
    // The amount a search text names: read in the locale's form (group marks only between
    // groups of three digits), failing that with "." as the decimal point and no grouping;
    // none for a text with anything but digits, "," and "."; an empty text reads as 0.
    static std::optional<Decimal> searchAmountForText(const QString& text, const QLocale& locale);

    // Called with "currentTransactionsPredicate", "futureTransactionsPredicate" or
    // "archivedItemsPredicate" (followed by "unarchivedItemsPredicate") after each rebuild.
    std::uint64_t addChangeListener(std::function<void(const QString& key)> listener) {
        return listeners_.add(std::move(listener));
    }
    void removeChangeListener(std::uint64_t token) { listeners_.remove(token); }

private:
    Document* document_;
    int paymentPlanFilter_ = kEntirePlan;
    std::optional<Predicate> current_;
    std::optional<Predicate> future_;
    std::optional<Predicate> archived_;
    ListenerList<QString> listeners_;
};

} // namespace vz
