#pragma once
// Which rows of a run the report table shows, and the choices of the include menu that steer
// it, over three keys of the document's metadata:
// - "includedReportRows": per entity name ("Income", "Expense", "Transfer", "Debt",
//   "Account") a dictionary from a scheduled item's event name to a boolean, and under "dna"
//   a dictionary from the name of a bank account or debt used as a funding source to a boolean;
// - "rowLevelFiltration": "overpaymentsOnly", a boolean;
// - "colorCodedRows": the row colour coding, 1 or 0.
//
// The filter shows a row, first rule that matches: an out-of-money row always; a row whose
// item has an entry that is not true, never; a row none of whose accounts ("associatedAccounts",
// else its "account") is included (no "dna" entry, or true), never (no accounts include
// nothing); with "overpaymentsOnly", a row without a non-zero "overpayment", never; else always.
//
// Entries are made lazily, as true, when the menu is first built after an item exists, so an
// item never listed is shown. Entries are keyed by name: a renamed item's old entry stays and
// the new name is shown. Every choice writes both dictionaries back, marks the document edited
// (so the choices are saved with it) and leaves the recomputation of the rows to the caller.
// Main thread only, like the metadata.

#include <vector>

#include <QString>

#include "model/ReportRow.h"
#include "platform/Value.h"

namespace vz {

class ActionObject;
class Document;
class ManagedObject;

// The document's row filter choices as plain values, so that a worker can filter with them.
struct ReportRowFilterChoices {
    ValueMap includedReportRows;
    ValueMap rowLevelFiltration;
    static ReportRowFilterChoices of(const Document& document);
    bool operator==(const ReportRowFilterChoices&) const = default;
};

// The rows of `rows`, in order, that pass the document's choices.
ReportRows visibleReportRows(const ReportRows& rows, const Document& document);
ReportRows visibleReportRows(const ReportRows& rows, const ReportRowFilterChoices& choices);
// The same over the two dictionaries themselves (either may be empty).
ReportRows visibleReportRows(const ReportRows& rows, const ValueMap& includedReportRows,
                             const ValueMap& rowLevelFiltration);
bool isReportRowShown(const ReportRow& row, const ValueMap& includedReportRows,
                      const ValueMap& rowLevelFiltration);

// The include menu's content and its choices for one document.
class ReportRowChoices {
public:
    enum class State { Off, On, Mixed };
    // One switch of the menu: a scheduled item or a funding source.
    struct Item {
        QString title;
        bool included = false;
        ManagedObject* record = nullptr;
    };
    // A group of switches: an entity name, or "dna" for the funding sources.
    struct Group {
        QString key;
        QString title; // "debts", "expenses", "income", "account interest", "transfers", "funding sources"
        State state = State::Off;
        std::vector<Item> items;
    };
    struct Menu {
        bool available = false; // false: the document has no settings yet (save it first)
        std::vector<Group> groups;
        bool overpaymentsOnly = false;
        bool colorCodedRows = false;
    };

    explicit ReportRowChoices(Document& document) : document_(document) {}

    // The menu as it stands; gives every listed item and funding source without an entry an
    // entry of true and stores them.
    Menu menu();

    void includeAll();
    void includeOnlyDebts();
    void toggleOverpaymentsOnly();
    void includeNone();
    // Flips one item, then includes exactly the accounts some visible item uses.
    void toggleItem(const ActionObject& item);
    // Flips one funding source and every item that uses it.
    void toggleFundingSource(const ManagedObject& source);
    // Switches a whole group on (when any of its entries is off) or off; "accounts" means "dna".
    void toggleGroup(const QString& key);
    // Flips "colorCodedRows" (1 when it was not on, else 0); not a filter choice, so the
    // document is not marked edited.
    void toggleColorCode();

    // False for an item whose rows cannot be switched; else its entry (none counts as false).
    bool isVisible(const ActionObject& item) const;
    // The title of a group key.
    static QString groupTitle(const QString& key);
    // The order in which groups appear.
    static const QStringList& groupKeys();

private:
    Document& document_;
};

} // namespace vz
