/*
 * Decides which report rows are visible and edits the choices behind that decision.
 * isReportRowShown tests one row against two metadata dictionaries, and the visibleReportRows
 * overloads apply it to a whole report. The menu and most toggles load a Choices working copy,
 * change it in memory and write both dictionaries back with one store(). Scheduled items and
 * funding sources are tied together by account names, so switching one side recomputes the other.
 */
#include "app/ReportRowFilter.h"

#include <map>
#include <set>

#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "app/PaymentPlan.h"
#include "model/ActionObject.h"

namespace vz {

namespace {

const QString kIncluded = QStringLiteral("includedReportRows");
const QString kFiltration = QStringLiteral("rowLevelFiltration");
const QString kDna = QStringLiteral("dna");
const QString kOverpaymentsOnly = QStringLiteral("overpaymentsOnly");
const QString kColorCoded = QStringLiteral("colorCodedRows");
const QString kDebt = QStringLiteral("Debt");

// Null and anything that does not read as a boolean count as off. Where an absent entry should
// count as included, the caller tests isNull() first.
bool isOn(const Value& value) {
    return value.toBool().value_or(false);
}

// The map under a key; null when absent or not a map.
const ValueMap* mapAt(const ValueMap& map, const QString& key) {
    // The result points into the map passed in and is valid only as long as that map is.
    const auto it = map.find(key);
    return it != map.end() && it->second.type() == Value::Type::Map ? &it->second.toMap() : nullptr;
}

// Accepts a null map and answers null, so it can be applied directly to the result of mapAt.
Value valueAt(const ValueMap* map, const QString& key) {
    if (map == nullptr) return {};
    const auto it = map->find(key);
    return it == map->end() ? Value() : it->second;
}

// Applies no filter of its own; menu() skips archived items and those without a visibility choice
// itself.
std::vector<ActionObject*> allScheduledItems(Document& document) {
    return ManagedVedazazObject::recordsOfClass<ActionObject>(ManagedVedazazObject::retrieveEntitiesNamed(
        QString::fromLatin1(ActionObject::kEntityName), document.managedObjectContext()));
}

QString nameOf(const ManagedObject& record) {
    return record.stringValue(QStringLiteral("name"));
}

// The choices' working copy of the two dictionaries: the inner dictionaries of
// "includedReportRows" as mutable maps, written back as a whole by store().
class Choices {
public:
    explicit Choices(Document& document)
        : document_(document), filtration_(metadata::dictionary(document, kFiltration)) {
        for (const auto& [key, value] : metadata::dictionary(document, kIncluded)) {
            if (value.type() == Value::Type::Map) {
                groups_[key] = value.toMap();
            } else {
                // Entries that are not dictionaries are set aside so that store() can write them
                // back unchanged.
                others_[key] = value;
            }
        }
        // Recorded before any group() call, because group() creates the dictionary it is asked
        // for.
        dnaAtStart_ = groups_.count(kDna) != 0;
    }

    Value entry(const QString& entity, const QString& name) const {
        const auto it = groups_.find(entity);
        return it == groups_.end() ? Value() : valueAt(&it->second, name);
    }
    // Writing under an entity without a dictionary does nothing.
    void setEntry(const QString& entity, const QString& name, bool included) {
        const auto it = groups_.find(entity);
        if (it != groups_.end()) it->second[name] = Value(included);
    }
    void setEntry(const ActionObject& item, bool included) {
        setEntry(item.entityName(), item.eventName(), included);
    }
    // An absent entry reads as off here, while isReportRowShown lets a row without an entry
    // through. menu() narrows the gap by storing true for the listed items that have no entry.
    bool entryIsOn(const ActionObject& item) const {
        return isOn(entry(item.entityName(), item.eventName()));
    }
    bool isVisible(const ActionObject& item) const {
        return item.canSetReportVisibility() && entryIsOn(item);
    }
    // The funding sources' dictionary as it stood when the choice began: without one there,
    // its writes do nothing.
    void setFunding(const QString& name, bool included) {
        if (dnaAtStart_) groups_[kDna][name] = Value(included);
    }
    bool fundingIsOn(const QString& name) const { return isOn(entry(kDna, name)); }
    // Creates an empty dictionary when there is none, unlike entry() and setEntry(), and store()
    // then writes it.
    ValueMap& group(const QString& key) { return groups_[key]; }
    bool hasGroup(const QString& key) const { return groups_.count(key) != 0; }
    ValueMap& filtration() { return filtration_; }

    // `markEdited` is false only for menu(), where filling in defaults is not a choice the user
    // made.
    void store(bool markEdited) {
        ValueMap included = others_;
        for (const auto& [key, map] : groups_)
            included[key] = Value(map);
        document_.setMetadataValue(Value(std::move(included)), kIncluded);
        document_.setMetadataValue(Value(filtration_), kFiltration);
        if (markEdited) document_.noteChangeDone();
    }

private:
    Document& document_;
    std::map<QString, ValueMap> groups_;
    ValueMap others_;
    ValueMap filtration_;
    bool dnaAtStart_ = false;
};

// Gives every unarchived debt and account the funding entry `included(name)`.
template <class F> void setEveryFundingSource(Document& document, Choices& choices, F included) {
    // Called with its default arguments, so only liquid accounts and revolving debts are visited;
    // the entries of other sources keep their values.
    for (ManagedObject* source : paymentplan::debtsAndAccounts(document)) {
        const QString name = nameOf(*source);
        choices.setFunding(name, included(name));
    }
}

using NameSet = std::set<QString>;

void addAccounts(NameSet& names, const ActionObject& item) {
    for (const QString& name : item.associatedAccounts())
        names.insert(name);
}

// Zero is tested first, so an empty group is Off, not On. Two of three gives Mixed, three of three
// On.
ReportRowChoices::State stateOf(int included, int total) {
    if (included == 0) return ReportRowChoices::State::Off;
    return included == total ? ReportRowChoices::State::On : ReportRowChoices::State::Mixed;
}

} // namespace

// ---- the filter

bool isReportRowShown(const ReportRow& row, const ValueMap& includedReportRows,
                      const ValueMap& rowLevelFiltration) {
    // Comes before every other test, so no choice can hide the row that reports running out of
    // money.
    if (row.outOfMoney.value_or(false)) return true;
    if (row.entity && row.originalEvent) {
        const Value entry = valueAt(mapAt(includedReportRows, *row.entity), *row.originalEvent);
        // Only an entry that is present and off hides the row; an event without an entry passes on
        // to the account test.
        if (!entry.isNull() && !isOn(entry)) return false;
    }
    QStringList accounts;
    const ReportRowDetails& details = row.details();
    // The list takes the place of the single account even when it is empty. A row that ends up
    // with no account at all finds nothing included below and is hidden.
    if (details.associatedAccounts) {
        accounts = *details.associatedAccounts;
    } else if (row.account) {
        accounts = QStringList{*row.account};
    }
    const ValueMap* funding = mapAt(includedReportRows, kDna);
    bool anyIncluded = false;
    for (const QString& account : accounts) {
        const Value entry = valueAt(funding, account);
        // One included account is enough, and an account without an entry counts as included. For
        // accounts A and B with only A stored as off, B keeps the row visible; with both off it is
        // hidden.
        if (entry.isNull() || isOn(entry)) {
            anyIncluded = true;
            break;
        }
    }
    if (!anyIncluded) return false;
    // This filter only narrows what passed so far, and an absent overpayment is treated like zero.
    if (isOn(valueAt(&rowLevelFiltration, kOverpaymentsOnly)) &&
        (!details.overpayment || details.overpayment->isZero())) {
        return false;
    }
    return true;
}

ReportRows visibleReportRows(const ReportRows& rows, const ValueMap& includedReportRows,
                             const ValueMap& rowLevelFiltration) {
    ReportRows shown;
    for (const ReportRow& row : rows) {
        if (isReportRowShown(row, includedReportRows, rowLevelFiltration)) shown.push_back(row);
    }
    return shown;
}

ReportRowFilterChoices ReportRowFilterChoices::of(const Document& document) {
    return {metadata::dictionary(document, kIncluded), metadata::dictionary(document, kFiltration)};
}

ReportRows visibleReportRows(const ReportRows& rows, const ReportRowFilterChoices& choices) {
    return visibleReportRows(rows, choices.includedReportRows, choices.rowLevelFiltration);
}

ReportRows visibleReportRows(const ReportRows& rows, const Document& document) {
    return visibleReportRows(rows, ReportRowFilterChoices::of(document));
}

// ---- the menu

const QStringList& ReportRowChoices::groupKeys() {
    // The order here is the order of the groups in the menu.
    static const QStringList keys{kDebt,
                                  QStringLiteral("Expense"),
                                  QStringLiteral("Income"),
                                  QStringLiteral("Account"),
                                  QStringLiteral("Transfer"),
                                  kDna};
    return keys;
}

QString ReportRowChoices::groupTitle(const QString& key) {
    // "Expense" becomes "expenses", "Account" becomes "account interest" without a plural, and the
    // funding key becomes "funding sources".
    QString label = key;
    if (key == QLatin1String("Account")) label = QStringLiteral("Account Interest");
    if (key == kDna) label = QStringLiteral("Funding Source");
    QString title = label.toLower();
    if (title != QLatin1String("account interest") && title != QLatin1String("income"))
        title += QLatin1Char('s');
    return title;
}

ReportRowChoices::Menu ReportRowChoices::menu() {
    Menu menu;
    // Returns before the working copy exists, so opening the menu on a document without the
    // dictionary stores nothing.
    if (document_.existingMetadataDictionary() == nullptr) return menu;
    menu.available = true;
    Choices choices(document_);
    std::map<QString, Group> groups;
    std::map<QString, int> includedCount;
    const auto add = [&](const QString& key, const QString& name, ManagedObject* record) {
        Group& group = groups[key];
        group.key = key;
        ValueMap& entries = choices.group(key);
        // Adds true only when the name has no entry, so new items start out included and a stored
        // choice is kept.
        const auto [it, created] = entries.try_emplace(name, Value(true));
        const bool included = isOn(it->second);
        group.items.push_back(Item{name, included, record});
        if (included) ++includedCount[key];
    };
    for (ActionObject* item : allScheduledItems(document_)) {
        if (!item->canSetReportVisibility() || item->isArchivedObject()) continue;
        add(item->entityName(), item->eventName(), item);
    }
    for (ManagedObject* source : paymentplan::debtsAndAccounts(document_))
        add(kDna, nameOf(*source), source);
    // Groups without items are left out, and items whose entity is not among these keys do not
    // appear.
    for (const QString& key : groupKeys()) {
        const auto it = groups.find(key);
        if (it == groups.end()) continue;
        Group& group = it->second;
        group.title = groupTitle(key);
        group.state = stateOf(includedCount[key], static_cast<int>(group.items.size()));
        menu.groups.push_back(std::move(group));
    }
    choices.store(false);
    // The subscript adds a null entry when the key is absent. As store() has already run, that
    // entry stays in the working copy.
    menu.overpaymentsOnly = isOn(choices.filtration()[kOverpaymentsOnly]);
    menu.colorCodedRows = metadata::colorCodedRows(document_);
    return menu;
}

bool ReportRowChoices::isVisible(const ActionObject& item) const {
    // Reads both dictionaries afresh on each call, so it reflects what is stored at that moment.
    return Choices(document_).isVisible(item);
}

// ---- the choices

void ReportRowChoices::includeAll() {
    Choices choices(document_);
    // The funding names come from the items, so a source that no item uses keeps its entry.
    NameSet accounts;
    for (ActionObject* item : allScheduledItems(document_)) {
        choices.setEntry(*item, true);
        addAccounts(accounts, *item);
    }
    for (const QString& name : accounts)
        choices.setFunding(name, true);
    choices.store(true);
}

void ReportRowChoices::includeNone() {
    Choices choices(document_);
    NameSet accounts;
    for (ActionObject* item : allScheduledItems(document_)) {
        choices.setEntry(*item, false);
        addAccounts(accounts, *item);
    }
    for (const QString& name : accounts)
        choices.setFunding(name, false);
    choices.store(true);
}

void ReportRowChoices::includeOnlyDebts() {
    Choices choices(document_);
    NameSet debtAccounts;
    for (ActionObject* item : allScheduledItems(document_)) {
        const bool debt = item->entityName() == kDebt;
        choices.setEntry(*item, debt);
        if (debt) addAccounts(debtAccounts, *item);
    }
    // Covers accounts of debts that the source list below does not return. That second pass then
    // settles the listed sources: with a debt on A and sources A and B, A is on and B off.
    for (const QString& name : debtAccounts)
        choices.setFunding(name, true);
    setEveryFundingSource(document_, choices,
                          [&](const QString& name) { return debtAccounts.count(name) != 0; });
    choices.store(true);
}

void ReportRowChoices::toggleOverpaymentsOnly() {
    Choices choices(document_);
    Value& only = choices.filtration()[kOverpaymentsOnly];
    // An absent entry reads as off, so the first toggle switches the filter on.
    only = Value(!isOn(only));
    choices.store(true);
}

void ReportRowChoices::toggleItem(const ActionObject& item) {
    Choices choices(document_);
    // Must precede the loop, which reads visibility from the working copy. A funding source then
    // stays on exactly when a visible item uses it, so hiding the only item on B also switches B
    // off.
    choices.setEntry(item, !choices.entryIsOn(item));
    NameSet used;
    for (ActionObject* other : allScheduledItems(document_)) {
        if (choices.isVisible(*other)) addAccounts(used, *other);
    }
    setEveryFundingSource(document_, choices, [&](const QString& name) { return used.count(name) != 0; });
    choices.store(true);
}

void ReportRowChoices::toggleFundingSource(const ManagedObject& source) {
    Choices choices(document_);
    const QString name = nameOf(source);
    const bool on = !choices.fundingIsOn(name);
    // Writes through group(), so it works even without a funding dictionary. The setFunding calls
    // below still do nothing in that case, leaving this one entry.
    choices.group(kDna)[name] = Value(on);
    NameSet used;
    // Entered up front so that the source just switched on stays on even if no item uses it.
    if (on) used.insert(name);
    for (ActionObject* item : allScheduledItems(document_)) {
        // Items on this source follow it, and the other visible ones keep their accounts on.
        // Switching A off hides an item on A and B, and B goes off as well unless another visible
        // item uses it.
        if (item->associatedAccounts().contains(name)) {
            choices.setEntry(*item, on);
        } else if (choices.isVisible(*item)) {
            addAccounts(used, *item);
        }
    }
    setEveryFundingSource(document_, choices, [&](const QString& n) { return used.count(n) != 0; });
    choices.store(true);
}

void ReportRowChoices::toggleGroup(const QString& key) {
    Choices choices(document_);
    const std::vector<ActionObject*> items = allScheduledItems(document_);
    if (key == kDna || key == QLatin1String("accounts")) {
        bool on = false;
        // One source that is off is enough to switch all on; only when all are on do they go off.
        // The scheduled items then all take the same value.
        for (ManagedObject* source : paymentplan::debtsAndAccounts(document_))
            on = on || !choices.fundingIsOn(nameOf(*source));
        setEveryFundingSource(document_, choices, [&](const QString&) { return on; });
        for (ActionObject* item : items)
            choices.setEntry(*item, on);
        choices.store(true);
        return;
    }
    bool on = false;
    for (ActionObject* item : items) {
        // The same rule within one entity: on, on, off switches all three on.
        if (item->entityName() == key) on = on || !choices.entryIsOn(*item);
    }
    NameSet switched;
    NameSet others;
    for (ActionObject* item : items) {
        if (item->entityName() == key) {
            choices.setEntry(*item, on);
            addAccounts(switched, *item);
        }
    }
    for (ActionObject* item : items) {
        if (item->entityName() != key && choices.isVisible(*item)) addAccounts(others, *item);
    }
    // Accounts of visible items in other groups win over the switch. If expenses go off, an
    // account shared with a visible income stays on, one used only by expenses goes off, and one
    // used by neither keeps its entry.
    for (ManagedObject* source : paymentplan::debtsAndAccounts(document_)) {
        const QString name = nameOf(*source);
        if (others.count(name) != 0) {
            choices.setFunding(name, true);
        } else if (switched.count(name) != 0) {
            choices.setFunding(name, on);
        }
    }
    choices.store(true);
}

void ReportRowChoices::toggleColorCode() {
    // Stored as 1 or 0, which fits the rule that a flag is true only for exactly 1. This bypasses
    // Choices and does not call noteChangeDone().
    document_.setMetadataValue(Value(metadata::colorCodedRows(document_) ? 0 : 1), kColorCoded);
}

} // namespace vz
