/*
 * Lets the user edit an item's custom repeat rule by moving values between three places: the item,
 * the pending_ copy and the controls. loadFromItem fills pending_ from the item and showPending
 * puts it into the controls; each user change comes back through controlsEdited, and commitEditing
 * writes pending_ to the item. The flag showing_ separates changes made by showPending from those
 * made by the user. The stored number of the custom rule, 0 to 5, indexes the titles, the units
 * and the sub-views alike, so these must stay in the same order.
 */
#include "widgets/kit/RepeatDateEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "model/RepeatDateObject.h"
#include "model/ValueTransformers.h"
#include "platform/CatchBoundary.h"
#include "platform/UserLocale.h"
#include "platform/store/Context.h"
#include "platform/store/UndoManager.h"
#include "widgets/kit/LookViews.h"

namespace vz {

namespace {

// Sub-views are 28 narrower than this and placed at x 14, which leaves a margin of 14 on both
// sides.
constexpr int kWidth = 380;
constexpr int kHeader = 72; // rule choice and frequency
constexpr int kFooter = 33; // message and buttons; the sub-view's bottom is 33 above the frame's
constexpr int kRow = 24;

// Indexed by the stored custom rule; both weekday-position rules count in months, so "month(s)"
// appears three times.
const std::array<const char*, 6> kUnits{"day(s)", "week(s)", "month(s)", "year(s)", "month(s)", "month(s)"};

// Weekday index 0 (Sunday) to 6 as the locale names it.
QString weekdayName(int weekday) {
    // QLocale numbers days from 1 (Monday) to 7 (Sunday), so index 0 becomes 7 and 1 to 6 pass
    // unchanged.
    return userLocale().dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat);
}

// Box i gives bit i + firstBit. With the first and third day boxes checked and firstBit 0 the mask
// is 1 + 4 = 5. The largest group has 31 boxes, which fits the 32 bits.
std::uint32_t maskOf(const auto& boxes, int firstBit = 0) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i]->isChecked()) mask |= std::uint32_t{1} << (i + static_cast<std::size_t>(firstBit));
    }
    return mask;
}

// The reverse of maskOf with firstBit 0. Bits beyond the last box are ignored, and a box whose
// state changes emits toggled, so showPending sets showing_ before calling this.
void showMask(const auto& boxes, std::uint32_t mask) {
    for (std::size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(((mask >> i) & 1U) != 0);
}

// The view is made without a parent; the constructor puts it into box_, directly or through the
// layout of the yearly view, and so gives it an owner.
QWidget* fixedView(int height) {
    auto* view = new QWidget;
    view->setFixedSize(kWidth - 28, height);
    return view;
}

} // namespace

// The position of a title is the combo box index, which the constructor's handler casts straight
// to repeat::CustomRule. Reordering the titles would therefore select other rules.
const QStringList& RepeatDateEditor::customRepeatRules() {
    static const QStringList titles{QStringLiteral("Daily"),
                                    QStringLiteral("Weekly"),
                                    QStringLiteral("Monthly"),
                                    QStringLiteral("Yearly"),
                                    QStringLiteral("Monthly, by weekday"),
                                    QStringLiteral("Monthly, by last weekday")};
    return titles;
}

// Controls are created and filled before their signals are connected, so the initial values do not
// run the edit handlers. The sub-views, message and buttons must all exist before the closing
// selectViewEditorFor call, which positions them.
RepeatDateEditor::RepeatDateEditor() {
    box_ = new OpaqueView;
    box_->setExpanding(true);
    QPalette palette = box_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    box_->setPalette(palette);

    ruleChoice_ = new QComboBox(box_);
    ruleChoice_->addItems(customRepeatRules());
    ruleChoice_->setAccessibleName(QStringLiteral("Custom rule"));
    ruleChoice_->setGeometry(14, 8, 220, kRow);
    auto* every = new QLabel(QStringLiteral("Every"), box_);
    every->setGeometry(14, 40, 44, kRow);
    frequency_ = new QSpinBox(box_);
    frequency_->setRange(1, 999);
    frequency_->setAccessibleName(QStringLiteral("Frequency"));
    frequency_->setGeometry(60, 40, 64, kRow);
    every->setBuddy(frequency_);
    unit_ = new QLabel(box_);
    unit_->setGeometry(130, 40, 120, kRow);

    // The daily rule has no choices beyond the frequency. An empty view of one row still fills its
    // slot, so selectViewEditorFor can treat all six rules alike.
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNDays))] = fixedView(kRow);
    auto* week = fixedView(kRow + 6);
    auto* weekLayout = new QHBoxLayout(week);
    weekLayout->setContentsMargins(0, 0, 0, 0);
    for (int d = 0; d < 7; ++d) {
        weekdays_[static_cast<std::size_t>(d)] = new QCheckBox(weekdayName(d));
        weekLayout->addWidget(weekdays_[static_cast<std::size_t>(d)]);
    }
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNWeeks))] = week;
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNMonths))] =
        makeDayGrid(monthDays_);
    // Two rows of months, five rows of days and 8 for the gap: 48 + 120 + 8 = 176.
    auto* year = fixedView(2 * kRow + 5 * kRow + 8);
    auto* yearLayout = new QVBoxLayout(year);
    yearLayout->setContentsMargins(0, 0, 0, 0);
    auto* monthGrid = new QGridLayout;
    for (int m = 1; m <= 12; ++m) {
        auto* box = new QCheckBox(userLocale().monthName(m, QLocale::ShortFormat));
        months_[static_cast<std::size_t>(m - 1)] = box;
        // Six months a row: July, m = 7, lands in row 1, column 0.
        monthGrid->addWidget(box, (m - 1) / 6, (m - 1) % 6);
    }
    yearLayout->addLayout(monthGrid);
    QWidget* yearDays = makeDayGrid(yearDays_);
    yearLayout->addWidget(yearDays);
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNYears))] = year;
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNMonthsOnWeekday))] =
        makePositionGrid(positions_, false);
    views_[static_cast<std::size_t>(repeat::stored(repeat::CustomRule::EveryNMonthsOnLastWeekday))] =
        makePositionGrid(lastPositions_, true);
    // Hidden at first; selectViewEditorFor shows one view and hides the one before it.
    for (QWidget* view : views_) {
        view->setParent(box_);
        view->hide();
    }

    message_ = new QLabel(box_);
    message_->setWordWrap(true);
    accept_ = new QPushButton(QStringLiteral("OK"), box_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), box_);
    accept_->setDefault(true);
    connect(accept_, &QPushButton::clicked, this, [this] { acceptValue(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelValue(); });

    connect(ruleChoice_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // showPending also sets the combo box index, and that must not count as a choice by the
        // user. An index of -1 means the combo box has no current entry.
        if (showing_ || index < 0) return;
        // The change goes to pending_ alone, so the item keeps its rule until commitEditing. The
        // controls are then refilled from whatever pending_ holds after this call.
        repeat::setCustomRepeatRule(pending_, static_cast<repeat::CustomRule>(index), false);
        selectViewEditorFor(index);
        showPending();
    });
    connect(frequency_, &QSpinBox::valueChanged, this, [this] { controlsEdited(); });
    // The groups differ in array size and hence in type, and a braced list takes pointers of one
    // type, so each size has its own loop.
    for (auto* group : {&weekdays_}) {
        for (QCheckBox* b : *group)
            connect(b, &QCheckBox::toggled, this, [this] { controlsEdited(); });
    }
    for (auto* group : {&monthDays_, &yearDays_}) {
        for (QCheckBox* b : *group)
            connect(b, &QCheckBox::toggled, this, [this] { controlsEdited(); });
    }
    for (QCheckBox* b : months_)
        connect(b, &QCheckBox::toggled, this, [this] { controlsEdited(); });
    for (auto* group : {&positions_, &lastPositions_}) {
        for (QCheckBox* b : *group)
            connect(b, &QCheckBox::toggled, this, [this] { controlsEdited(); });
    }

    setContent(box_);
    setFirstResponder(ruleChoice_);
    // Rule 0 gives the box and the window their first size; popUpEditorFor selects the item's own
    // rule later.
    selectViewEditorFor(0);
}

// Seven days a row, so 31 days need five rows: day 31 goes to row 4, column 2. Day d is stored at
// index d - 1, which is also its bit in daysOfMonth.
QWidget* RepeatDateEditor::makeDayGrid(std::array<QCheckBox*, 31>& boxes) {
    auto* view = fixedView(5 * kRow);
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (int d = 1; d <= 31; ++d) {
        auto* box = new QCheckBox(QString::number(d));
        box->setAccessibleName(QStringLiteral("Day %1").arg(d));
        boxes[static_cast<std::size_t>(d - 1)] = box;
        grid->addWidget(box, (d - 1) / 7, (d - 1) % 7);
    }
    return view;
}

// A box's code is week * 7 + weekday, with Sunday as 0: the 3rd Tuesday is 2 * 7 + 2 = 16. With
// fromEnd the codes are laid out the same way and just the row titles differ, so the last row
// holds 21 to 27 and the last Friday is 26. Row 0 and column 0 carry the titles, hence the + 1 in
// both directions.
QWidget* RepeatDateEditor::makePositionGrid(std::array<QCheckBox*, 28>& boxes, bool fromEnd) {
    static const std::array<const char*, 4> fromStart{"1st", "2nd", "3rd", "4th"};
    static const std::array<const char*, 4> toEnd{"4th to last", "3rd to last", "2nd to last", "Last"};
    auto* view = fixedView(5 * kRow);
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (int d = 0; d < 7; ++d)
        grid->addWidget(new QLabel(weekdayName(d)), 0, d + 1);
    for (int week = 0; week < 4; ++week) {
        const QString rowTitle =
            QString::fromLatin1((fromEnd ? toEnd : fromStart)[static_cast<std::size_t>(week)]);
        grid->addWidget(new QLabel(rowTitle), week + 1, 0);
        for (int d = 0; d < 7; ++d) {
            auto* box = new QCheckBox;
            box->setAccessibleName(QStringLiteral("%1 %2").arg(rowTitle, weekdayName(d)));
            boxes[static_cast<std::size_t>(week * 7 + d)] = box;
            grid->addWidget(box, week + 1, d + 1);
        }
    }
    return view;
}

// A view other than 0 means the yearly boxes. The day is not range-checked, so callers must stay
// within 1 to 31.
QCheckBox* RepeatDateEditor::dayBox(int view, int day) const {
    return (view == 0 ? monthDays_ : yearDays_)[static_cast<std::size_t>(day - 1)];
}

QCheckBox* RepeatDateEditor::positionBox(int view, int code) const {
    return (view == 0 ? positions_ : lastPositions_)[static_cast<std::size_t>(code)];
}

RepeatDateObject* RepeatDateEditor::repeatDateObject() const {
    return item_.as<RepeatDateObject>();
}

// The cancel comes before item_ changes, so the editor is taken down while it still refers to the
// former item. A non-null item replaces the pending edits without cancelling.
void RepeatDateEditor::setRepeatDateObject(RepeatDateObject* item) {
    if (item == nullptr) cancelValue();
    item_ = RecordRef(item);
    loadFromItem();
}

void RepeatDateEditor::loadFromItem() {
    // Without an item pending_ keeps its former values, and the controls are refreshed from those.
    if (RepeatDateObject* item = repeatDateObject()) pending_ = item->repeatState();
    message_->clear();
    showPending();
}

// Shows the pending edits in the controls.
void RepeatDateEditor::showPending() {
    // The setters below emit change signals. Without this flag, setting the frequency under the
    // yearly rule would run controlsEdited, which would copy the old day boxes over daysOfMonth
    // before showMask had displayed it.
    showing_ = true;
    const int rule = std::clamp(repeat::stored(pending_.customRepeatRule), 0, 5);
    ruleChoice_->setCurrentIndex(rule);
    frequency_->setValue(pending_.multiplier());
    unit_->setText(QString::fromLatin1(kUnits[static_cast<std::size_t>(rule)]));
    showMask(weekdays_, pending_.daysOfWeek);
    // One mask fills four groups because its meaning depends on the rule: bit 16 is day 17 in the
    // day grids and the 3rd Tuesday in the position grid. Just the group of the current rule is
    // visible and read back.
    showMask(monthDays_, pending_.daysOfMonth);
    showMask(yearDays_, pending_.daysOfMonth);
    showMask(months_, pending_.monthsOfYear);
    showMask(positions_, pending_.daysOfMonth);
    showMask(lastPositions_, pending_.daysOfMonth);
    showing_ = false;
}

// Reads the controls of the shown rule into the pending edits.
void RepeatDateEditor::controlsEdited() {
    if (showing_) return;
    pending_.repeatMultiplier = frequency_->value();
    // Reads the group belonging to the current rule and leaves the other masks in pending_ alone.
    // The daily rule falls to the default, having nothing but the frequency.
    switch (pending_.customRepeatRule) {
    case repeat::CustomRule::EveryNWeeks:
        pending_.daysOfWeek = transformers::weekListToMask(transformers::weekMaskToList(maskOf(weekdays_)));
        break;
    case repeat::CustomRule::EveryNMonths:
        pending_.daysOfMonth = maskOf(monthDays_);
        break;
    case repeat::CustomRule::EveryNYears:
        pending_.daysOfMonth = maskOf(yearDays_);
        pending_.monthsOfYear = maskOf(months_);
        break;
    case repeat::CustomRule::EveryNMonthsOnWeekday:
        pending_.daysOfMonth = maskOf(positions_);
        break;
    case repeat::CustomRule::EveryNMonthsOnLastWeekday:
        pending_.daysOfMonth = maskOf(lastPositions_);
        break;
    default:
        break;
    }
    message_->clear();
}

// Works from the rule stored in the item, not from the combo box index, so the new choice must
// already have reached the item when this is called.
void RepeatDateEditor::selectRepeatRule(QComboBox* sender) {
    RepeatDateObject* item = repeatDateObject();
    if (item == nullptr || sender == nullptr) return;
    if (item->intValue(QStringLiteral("repeatRule")) == repeat::stored(repeat::Rule::Custom)) {
        if (poppedUp()) {
            cancelValue();
        } else {
            setParentWindow(sender->window());
            popUpEditorFor(sender);
        }
    } else if (poppedUp()) {
        cancelValue();
    }
    // Reads the rule again, so a change made by the cancel callback counts. A custom rule is not
    // recorded, which leaves lastSelection_ at the latest other choice.
    if (item->intValue(QStringLiteral("repeatRule")) != repeat::stored(repeat::Rule::Custom))
        lastSelection_ = sender->currentIndex();
}

// The refusal comes first because loadFromItem would overwrite edits in progress. The sub-view is
// chosen before the base call so that the window has its final height when it is placed.
void RepeatDateEditor::popUpEditorFor(QWidget* anchor, const QRect& rectInAnchor) {
    if (poppedUp() || popping()) return;
    loadFromItem();
    selectViewEditorFor(std::clamp(repeat::stored(pending_.customRepeatRule), 0, 5));
    PopUpEditor::popUpEditorFor(anchor, rectInAnchor);
}

void RepeatDateEditor::selectViewEditorFor(int customRule) {
    if (customRule < 0 || customRule > 5) return;
    lastCustomRule_ = customRule;
    QWidget* next = views_[static_cast<std::size_t>(customRule)];
    // Zero on the first call, when no sub-view has been shown yet.
    const int oldHeight = current_ ? current_->height() : 0;
    if (current_ != nullptr && current_ != next) current_->hide();
    // The sub-view sits on the footer; the frame and window grow or shrink below the top edge.
    const int boxHeight = kHeader + next->height() + kFooter;
    next->move(14, kHeader);
    next->show();
    current_ = next;
    box_->setFixedSize(kWidth, boxHeight);
    message_->setGeometry(14, boxHeight - kFooter + 4, kWidth - 200, kFooter - 6);
    cancel_->setGeometry(kWidth - 180, boxHeight - kFooter + 4, 80, kFooter - 8);
    accept_->setGeometry(kWidth - 94, boxHeight - kFooter + 4, 80, kFooter - 8);
    QWidget* w = window();
    const QRect frame = w->geometry();
    // Going from weekly (30 high) to monthly (120 high) adds 90 to the window while x and y stay
    // put. Selecting the same view again changes nothing, as the two heights cancel out.
    w->setGeometry(frame.x(), frame.y(), kWidth, frame.height() - oldHeight + next->height());
    // On the first call there is no earlier sub-view to take a difference from, so the window
    // takes the box's size outright.
    if (oldHeight == 0) w->resize(kWidth, boxHeight);
    unit_->setText(QString::fromLatin1(kUnits[static_cast<std::size_t>(customRule)]));
    box_->update();
}

// Returns true without an item, as there is nothing to write and the editor may close. Otherwise
// false keeps it up, either for a refused value or because guarded reported failure.
bool RepeatDateEditor::commitEditing() {
    RepeatDateObject* item = repeatDateObject();
    if (item == nullptr) return true;
    controlsEdited();
    Context* context = item->managedObjectContext();
    UndoManager* undo = context ? context->undoManager() : nullptr;
    std::optional<Error> error;
    bool wrote = false;
    const auto write = [&](const QString& key, Value value) {
        // After the first refusal the remaining writes do nothing. A value equal to the item's is
        // skipped, so wrote stays false when nothing changed and the undo below cannot take back
        // an unrelated earlier step.
        if (error) return;
        if (!item->validateValue(key, value, error)) return;
        if (item->valueForKey(key) == value) return;
        item->setValueForKey(key, value);
        wrote = true;
    };
    const bool ran = guarded([&] {
        {
            // The inner block ends this action before the undo that follows, so that undo meets a
            // finished step.
            UserActionGuard action(undo);
            write(QStringLiteral("repeatRule"), repeat::stored(repeat::Rule::Custom));
            write(QStringLiteral("customRepeatRule"), repeat::stored(pending_.customRepeatRule));
            write(QStringLiteral("repeatMultiplier"), pending_.multiplier());
            // Writes just the masks the rule uses: a weekly rule leaves the item's daysOfMonth and
            // monthsOfYear as they were.
            switch (pending_.customRepeatRule) {
            case repeat::CustomRule::EveryNWeeks:
                write(QStringLiteral("daysOfWeek"), static_cast<std::int64_t>(pending_.daysOfWeek));
                break;
            case repeat::CustomRule::EveryNYears:
                write(QStringLiteral("monthsOfYear"), static_cast<std::int64_t>(pending_.monthsOfYear));
                write(QStringLiteral("daysOfMonth"), static_cast<std::int64_t>(pending_.daysOfMonth));
                break;
            case repeat::CustomRule::EveryNMonths:
            case repeat::CustomRule::EveryNMonthsOnWeekday:
            case repeat::CustomRule::EveryNMonthsOnLastWeekday:
                write(QStringLiteral("daysOfMonth"), static_cast<std::int64_t>(pending_.daysOfMonth));
                break;
            default:
                break;
            }
        }
        // A refused value takes back what was written before it.
        if (error && wrote && undo && undo->canUndo()) undo->undo();
    });
    if (!ran || error) {
        if (error) message_->setText(error->localizedDescription());
        return false;
    }
    if (context) context->processPendingChanges();
    return true;
}

void RepeatDateEditor::discardEditing() {
    // Edits live in pending_ until commitEditing, so reloading from the item is enough to drop
    // them.
    loadFromItem();
}

} // namespace vz
