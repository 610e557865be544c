/*
 * Turns a press on a button into a popup menu and a chosen item into a stored setting. The base
 * button asks its subclass for a menu, shows it and lets it delete itself on closing. Each date
 * filter handler re-reads the dictionary stored under the button's key, edits its copy and writes
 * it back, then refreshes the status line and finally calls the owner, so the owner sees the new
 * state. The date range path detours through a pop-up editor whose accept callback feeds the same
 * sequence.
 */
#include "widgets/kit/OptionButtons.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "app/Document.h"
#include "app/TransactionFilters.h"
#include "platform/CatchBoundary.h"
#include "platform/DateFormatters.h"
#include "widgets/kit/DateEditors.h"

namespace vz {

namespace {

const QString kMenuTitle = QStringLiteral("Contextual Menu");
const QString kAlwaysComplex = QStringLiteral("alwaysUseComplexDebtView");

// The items are checkable but not grouped, so exclusivity rests on the caller passing checked for
// one item only. The mark Qt toggles on a click doesn't matter, because the next press builds a
// new menu from the stored setting.
QAction* addChoice(QMenu* menu, const QString& title, int tag, bool checked) {
    QAction* action = menu->addAction(title);
    action->setData(tag);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

} // namespace

// ---- OptionMenuButton

OptionMenuButton::OptionMenuButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Key presses reach keyPressEvent() only while the button has focus, so it accepts focus by
    // Tab as well as by click.
    setFocusPolicy(Qt::StrongFocus);
}

// The menu pointer keeps its null when contextMenu() has nothing to offer or doesn't complete, and
// then nothing is shown.
void OptionMenuButton::showMenu() {
    QMenu* menu = nullptr;
    guarded([&] { menu = contextMenu(); });
    if (menu == nullptr) return;
    // popup() returns at once while the menu is still open, so the menu can't be deleted here. It
    // goes when it closes; without this attribute one menu per press would pile up as children of
    // the button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// Opens on the press rather than the release. The base class doesn't see a left press, so the
// button neither goes down nor emits clicked().
void OptionMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        showMenu();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void OptionMenuButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        showMenu();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// ---- DebtGearButton

DebtGearButton::DebtGearButton(QWidget* parent) : OptionMenuButton(QStringLiteral("\u2699"), parent) {
    setAccessibleName(QStringLiteral("Debt view options"));
}

// The first item depends on two pane states: complex view with a complex debt gives a disabled
// explanation, complex view with a simple debt offers the simple view, and the simple view offers
// the complex one. The two preference items follow in every case.
QMenu* DebtGearButton::contextMenu() {
    if (pane_ == nullptr) return nullptr;
    auto* menu = new QMenu(kMenuTitle, this);
    if (pane_->displayingComplexView() && pane_->debtIsComplex()) {
        menu->addAction(QStringLiteral("This debt is complex and\ncannot be viewed in the simple view"))
            ->setEnabled(false);
    } else if (pane_->displayingComplexView()) {
        menu->addAction(QStringLiteral("Switch to simple view"), menu,
                        [this] { guarded([&] { pane_->chooseSimple(); }); });
    } else {
        menu->addAction(QStringLiteral("Switch to complex view"), menu,
                        [this] { guarded([&] { pane_->chooseComplex(); }); });
    }
    menu->addSeparator();
    Document* document = pane_->document();
    // A missing document, a missing value and one that isn't a boolean all count as false, which
    // checks the "when possible" item.
    const bool always =
        document != nullptr && document->metadataValueForKey(kAlwaysComplex).toBool().value_or(false);
    QAction* simple = addChoice(menu, QStringLiteral("Use simple view when possible"), 1, !always);
    QAction* complex = addChoice(menu, QStringLiteral("Always use complex view"), 0, always);
    connect(simple, &QAction::triggered, this, [this] { toggleComplexity(1); });
    connect(complex, &QAction::triggered, this, [this] { toggleComplexity(0); });
    return menu;
}

// The tag is the inverse of the stored flag: tag 0 stores true and switches to the complex view at
// once, while tag 1 stores false and leaves the current view as it is.
void DebtGearButton::toggleComplexity(int tag) {
    Document* document = pane_ ? pane_->document() : nullptr;
    if (document == nullptr) return;
    guarded([&] {
        document->setMetadataValue(Value(tag == 0), kAlwaysComplex);
        if (tag == 0) pane_->chooseComplex();
    });
}

// ---- PaymentPlanFilterButton

PaymentPlanFilterButton::PaymentPlanFilterButton(QWidget* parent) : OptionMenuButton(QString(), parent) {
    setAccessibleName(QStringLiteral("Payment plan filter"));
}

QMenu* PaymentPlanFilterButton::contextMenu() {
    if (filters_ == nullptr) return nullptr;
    static const std::vector<std::pair<const char*, int>> entries{
        {"Include entire payment plan", TransactionFilters::kEntirePlan},
        {"Include payment plan items past due", TransactionFilters::kPastDue},
        {"Include payment plan items payable now", TransactionFilters::kPayableNow},
        {"Include payment plan items that are short", TransactionFilters::kShort}};
    auto* menu = new QMenu(kMenuTitle, this);
    for (const auto& [title, tag] : entries) {
        QAction* action =
            addChoice(menu, QString::fromLatin1(title), tag, filters_->paymentPlanFilter() == tag);
        // The tag is copied into a capture of its own because a structured binding can't be
        // captured directly before C++20.
        connect(action, &QAction::triggered, this, [this, t = tag] { changeFilter(t); });
    }
    return menu;
}

void PaymentPlanFilterButton::changeFilter(int tag) {
    if (filters_ != nullptr) guarded([&] { filters_->setPaymentPlanFilter(tag); });
}

// ---- DateFilterButton

DateFilterButton::DateFilterButton(QWidget* parent) : OptionMenuButton(QString(), parent) {
    setAccessibleName(QStringLiteral("Date filter"));
}

void DateFilterButton::setDateFilterKey(const QString& key) {
    key_ = key;
    // The zero timer lets the caller finish its setup, such as the document and the status viewer,
    // before the status is computed. With the button as context, the call is dropped if the button
    // is destroyed first.
    QTimer::singleShot(0, this, [this] { updateStatusViewer(); });
}

// With a null target the callback is kept but callBack() doesn't run it.
void DateFilterButton::setTarget(QObject* target, Callback callback) {
    target_ = target;
    hasTarget_ = target != nullptr;
    callback_ = std::move(callback);
}

// An explicit date outranks the period. With rangeFilter 30 and no dates the entry of value 30 is
// checked; once a start or end date exists, no period is checked and "Filter by date range" is.
QMenu* DateFilterButton::dateFilterMenu() {
    if (document_ == nullptr) return nullptr;
    const ValueMap filter = TransactionFilters::dateFilterDictionaryForKey(*document_, key_);
    const auto range = filter.find(QStringLiteral("rangeFilter"));
    // A missing or non-integer rangeFilter reads as 0, the value of the entries that set no time
    // limit.
    const std::int64_t R = range == filter.end() ? 0 : range->second.toInteger().value_or(0);
    const bool D = TransactionFilters::dayInDictionary(filter, QStringLiteral("startDate")) ||
                   TransactionFilters::dayInDictionary(filter, QStringLiteral("endDate"));
    auto* menu = new QMenu(kMenuTitle, this);
    for (const Entry& entry : filterMenuContents()) {
        QAction* action = addChoice(menu, entry.label, entry.value, entry.value == R && !D);
        connect(action, &QAction::triggered, this, [this, v = entry.value] { changeFilter(v); });
    }
    menu->addSeparator();
    QAction* byRange = addChoice(menu, QStringLiteral("Filter by date range"), 0, D);
    connect(byRange, &QAction::triggered, this, [this] { changeDateRange(); });
    if (D) {
        menu->addAction(QStringLiteral("Clear date range filter"), this, [this] { clearDateRangeFilter(); });
    }
    return menu;
}

// One bound is enough: with only a start date the text runs from that date through "end of time".
// Both strings go into a single arg() call, so a percent sign in the first is not taken for a
// placeholder.
QString DateFilterButton::statusText(std::optional<Day> start, std::optional<Day> end) {
    if (!start && !end) return {};
    const QString from = start ? dateFormatter().stringFromDate(*start) : QStringLiteral("Beginning of time");
    const QString through = end ? dateFormatter().stringFromDate(*end) : QStringLiteral("end of time");
    return QStringLiteral(" Displaying %1 through %2").arg(from, through);
}

// The title is set by property name, so the viewer can be any QObject that declares one. A period
// without dates gives an empty text, which clears an earlier range from the line.
void DateFilterButton::updateStatusViewer() {
    if (document_ == nullptr || !statusViewer_) return;
    const ValueMap filter = TransactionFilters::dateFilterDictionaryForKey(*document_, key_);
    statusViewer_->setProperty(
        "title", statusText(TransactionFilters::dayInDictionary(filter, QStringLiteral("startDate")),
                            TransactionFilters::dayInDictionary(filter, QStringLiteral("endDate"))));
}

void DateFilterButton::callBack() {
    if (callback_ && hasTarget_ && target_) callback_(*this);
}

void DateFilterButton::changeFilter(int value) {
    if (document_ == nullptr) return;
    ValueMap filter = TransactionFilters::dateFilterDictionaryForKey(*document_, key_);
    // Both dates must go, since a remaining one would still outrank the new period in the menu.
    // Other entries of the dictionary are kept.
    filter.erase(QStringLiteral("startDate"));
    filter.erase(QStringLiteral("endDate"));
    filter[QStringLiteral("rangeFilter")] = Value(value);
    TransactionFilters::setDateFilterDictionaryForKey(*document_, key_, filter);
    updateStatusViewer();
    callBack();
}

void DateFilterButton::changeDateRange() {
    if (document_ == nullptr) return;
    // Other buttons may have used this editor before, so window, target, callback and both dates
    // are set again before it pops up.
    auto& editor = PopUpEditor::editor<DateRangeEditor>();
    editor.popDownEditorFor(this);
    editor.setParentWindow(window());
    editor.setTarget(this);
    editor.setAcceptCallback([this](PopUpEditor& e) {
        // The cast holds because this callback is installed on a DateRangeEditor, and an editor
        // passes itself to its callback.
        auto& range = static_cast<DateRangeEditor&>(e);
        dateRangeChanged(range.startDate(), range.endDate());
    });
    const ValueMap filter = TransactionFilters::dateFilterDictionaryForKey(*document_, key_);
    // An absent date is passed on as none, so the editor doesn't keep a date from an earlier use.
    editor.setStartDate(TransactionFilters::dayInDictionary(filter, QStringLiteral("startDate")));
    editor.setEndDate(TransactionFilters::dayInDictionary(filter, QStringLiteral("endDate")));
    editor.popUpEditorFor(this);
}

// A given day is stored and an absent one erases its key. rangeFilter is left alone, so after a
// period of 30 and then a date range, clearing the range brings the 30 entry's check mark back.
void DateFilterButton::dateRangeChanged(std::optional<Day> start, std::optional<Day> end) {
    if (document_ == nullptr) return;
    ValueMap filter = TransactionFilters::dateFilterDictionaryForKey(*document_, key_);
    for (const auto& [key, day] :
         {std::pair{QStringLiteral("startDate"), start}, std::pair{QStringLiteral("endDate"), end}}) {
        if (day) {
            filter[key] = Value(*day);
        } else {
            filter.erase(key);
        }
    }
    TransactionFilters::setDateFilterDictionaryForKey(*document_, key_, filter);
    updateStatusViewer();
    callBack();
}

void DateFilterButton::clearDateRangeFilter() {
    dateRangeChanged(std::nullopt, std::nullopt);
}

// ---- the three kinds

std::vector<DateFilterButton::Entry> TransactionFilterButton::filterMenuContents() const {
    // Besides day counts, -1 stands for no cleared transactions and 0 for all of them.
    static const std::vector<Entry> entries{
        {QStringLiteral("Include no cleared transactions"), -1},
        {QStringLiteral("Include all cleared transactions less than 7 days old"), 7},
        {QStringLiteral("Include all cleared transactions less than 30 days old"), 30},
        {QStringLiteral("Include all cleared transactions less than 60 days old"), 60},
        {QStringLiteral("Include all cleared transactions less than 90 days old"), 90},
        {QStringLiteral("Include all cleared transactions"), 0}};
    return entries;
}

std::vector<DateFilterButton::Entry> ChartFilterButton::filterMenuContents() const {
    // The titles are built on each call because they carry the chart selected at that moment.
    // Without a selector the name is empty and the titles start with a space.
    const QString chart = chartSelector_ ? chartSelector_->currentText() : QString();
    return {{QStringLiteral("%1 for last week").arg(chart), 7},
            {QStringLiteral("%1 for last 30 days").arg(chart), 30},
            {QStringLiteral("%1 for last 60 days").arg(chart), 60},
            {QStringLiteral("%1 for last 90 days").arg(chart), 90},
            {QStringLiteral("%1 for all time").arg(chart), 0}};
}

std::vector<DateFilterButton::Entry> HistoricalReportFilterButton::filterMenuContents() const {
    static const std::vector<Entry> entries{{QStringLiteral("Spending totals for last week"), 7},
                                            {QStringLiteral("Spending totals for last 30 days"), 30},
                                            {QStringLiteral("Spending totals for last 60 days"), 60},
                                            {QStringLiteral("Spending totals for last 90 days"), 90},
                                            {QStringLiteral("Spending totals for all time"), 0}};
    return entries;
}

} // namespace vz
