/*
 * Builds two pop-up editors, one for a single day and one for an optional start and end. The
 * widgets hold what the user sees, while date_, start_ and end_ hold the stored state; valid field
 * edits are copied into it and refused ones are overwritten from it. The range editor opens the
 * calendar editor for either date and gets the day back through a callback that calls setStartDate
 * or setEndDate. Those setters skip the range check, so commitEditing checks the pair again.
 */
#include "widgets/kit/DateEditors.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz {

namespace {

QFrame* editorPanel() {
    auto* panel = new QFrame;
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    return panel;
}

// Hands the new buttons back through the two references. The editor is the context object of both
// connections, so they end with it.
void addButtons(QBoxLayout* layout, PopUpEditor* editor, QPushButton*& accept, QPushButton*& cancel) {
    auto* buttons = new QDialogButtonBox;
    accept = buttons->addButton(QDialogButtonBox::Ok);
    cancel = buttons->addButton(QDialogButtonBox::Cancel);
    accept->setDefault(true);
    QObject::connect(accept, &QPushButton::clicked, editor, [editor] { editor->acceptValue(); });
    QObject::connect(cancel, &QPushButton::clicked, editor, [editor] { editor->cancelValue(); });
    layout->addWidget(buttons);
}

} // namespace

// ---- CalendarDateEditor

CalendarDateEditor::CalendarDateEditor() : date_(todayAtMidnight()) {
    QFrame* panel = editorPanel();
    auto* layout = new QVBoxLayout(panel);
    calendar_ = new QCalendarWidget;
    calendar_->setAccessibleName(QStringLiteral("Date"));
    calendar_->setGridVisible(true);
    layout->addWidget(calendar_);
    addButtons(layout, this, accept_, cancel_);
    // Double-clicking a day or pressing Return on it accepts without the OK button.
    connect(calendar_, &QCalendarWidget::activated, this, [this] { acceptValue(); });
    setContent(panel);
    setFirstResponder(calendar_);
    calendar_->setSelectedDate(date_.toQDate());
}

void CalendarDateEditor::setDate(std::optional<Day> date) {
    date_ = date.value_or(todayAtMidnight());
    calendar_->setSelectedDate(date_.toQDate());
}

void CalendarDateEditor::setDayAcceptCallback(std::function<void(Day)> callback) {
    // The cast relies on being called with the editor the callback was installed on. An empty
    // `callback` is allowed and does nothing.
    setAcceptCallback([callback = std::move(callback)](PopUpEditor& editor) {
        if (callback) callback(static_cast<CalendarDateEditor&>(editor).date());
    });
}

// The day callback reads date_, so the selection must be copied before it runs, or it would get
// the previous day.
bool CalendarDateEditor::commitEditing() {
    date_ = Day::fromQDate(calendar_->selectedDate());
    return true;
}

// date_ still holds the last day set or committed, so the cancelled selection does not linger in
// the calendar.
void CalendarDateEditor::discardEditing() {
    calendar_->setSelectedDate(date_.toQDate());
}

// ---- DateRangeEditor

DateRangeEditor::DateRangeEditor() {
    QFrame* panel = editorPanel();
    auto* layout = new QVBoxLayout(panel);
    auto* grid = new QGridLayout;
    startOn_ = new QCheckBox(QStringLiteral("From"));
    endOn_ = new QCheckBox(QStringLiteral("Through"));
    startField_ = new QDateEdit;
    endField_ = new QDateEdit;
    for (QDateEdit* field : {startField_, endField_}) {
        field->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Qt's own minimum for a date edit is 14 September 1752, which would clamp earlier days.
        field->setMinimumDate(QDate(1, 1, 1));
    }
    startField_->setAccessibleName(QStringLiteral("Start date"));
    endField_->setAccessibleName(QStringLiteral("End date"));
    startButton_ = new QPushButton(QStringLiteral("Calendar…"));
    endButton_ = new QPushButton(QStringLiteral("Calendar…"));
    startButton_->setAccessibleName(QStringLiteral("Choose start date"));
    endButton_->setAccessibleName(QStringLiteral("Choose end date"));
    grid->addWidget(startOn_, 0, 0);
    grid->addWidget(startField_, 0, 1);
    grid->addWidget(startButton_, 0, 2);
    grid->addWidget(endOn_, 1, 0);
    grid->addWidget(endField_, 1, 1);
    grid->addWidget(endButton_, 1, 2);
    layout->addLayout(grid);
    message_ = new QLabel;
    message_->setWordWrap(true);
    layout->addWidget(message_);
    addButtons(layout, this, accept_, cancel_);
    setContent(panel);
    setFirstResponder(startOn_);

    for (QCheckBox* box : {startOn_, endOn_})
        connect(box, &QCheckBox::toggled, this, [this] { fieldEdited(); });
    for (QDateEdit* field : {startField_, endField_}) {
        connect(field, &QDateEdit::dateChanged, this, [this] { fieldEdited(); });
    }
    connect(startButton_, &QPushButton::clicked, this, [this] { popUpStartCalendarEditor(); });
    connect(endButton_, &QPushButton::clicked, this, [this] { popUpEndCalendarEditor(); });
    showValues();
}

bool DateRangeEditor::validateStartDate(std::optional<Day> start, std::optional<Day> end, QString* error) {
    // A missing date leaves the range open on that side and passes. A start of 2024-05-10 with an
    // end of 2024-05-01 fails.
    if (start && end && *start > *end) {
        if (error) *error = rangeErrorMessage();
        return false;
    }
    return true;
}

bool DateRangeEditor::validateEndDate(std::optional<Day> end, std::optional<Day> start, QString* error) {
    return validateStartDate(start, end, error);
}

void DateRangeEditor::setStartDate(std::optional<Day> day) {
    start_ = day;
    showValues();
}

void DateRangeEditor::setEndDate(std::optional<Day> day) {
    end_ = day;
    showValues();
}

void DateRangeEditor::showValues() {
    // setChecked and setDate emit their signals at once; without the flag fieldEdited would run
    // while some widgets still show old values, and could store or refuse the mixture.
    showing_ = true;
    startOn_->setChecked(start_.has_value());
    endOn_->setChecked(end_.has_value());
    startField_->setEnabled(start_.has_value());
    endField_->setEnabled(end_.has_value());
    // A missing date shows today in a disabled field, so ticking its box then takes today as the
    // value.
    startField_->setDate((start_ ? *start_ : todayAtMidnight()).toQDate());
    endField_->setDate((end_ ? *end_ : todayAtMidnight()).toQDate());
    message_->clear();
    showing_ = false;
}

// An edit in the fields goes through the range validation: a refused one is undone and the
// message shown.
void DateRangeEditor::fieldEdited() {
    if (showing_) return;
    const std::optional<Day> start =
        startOn_->isChecked() ? std::optional<Day>(Day::fromQDate(startField_->date())) : std::nullopt;
    const std::optional<Day> end =
        endOn_->isChecked() ? std::optional<Day>(Day::fromQDate(endField_->date())) : std::nullopt;
    QString error;
    // One signal reports one changed widget, so the side that differs from its stored value is the
    // edited one. It is checked against the stored value of the other side.
    const bool startChanged = start != start_;
    const bool valid =
        startChanged ? validateStartDate(start, end_, &error) : validateEndDate(end, start_, &error);
    if (!valid) {
        // showValues clears the message, so the error text goes in after it. With an end of
        // 2024-01-31, ticking "From" while its field shows 2024-06-01 is refused, and the box
        // comes back unticked.
        showValues();
        message_->setText(error);
        return;
    }
    if (startChanged) {
        start_ = start;
    } else {
        end_ = end;
    }
    startField_->setEnabled(start_.has_value());
    endField_->setEnabled(end_.has_value());
    message_->clear();
}

bool DateRangeEditor::commitEditing() {
    QString error;
    if (!validateStartDate(start_, end_, &error)) {
        message_->setText(error);
        return false;
    }
    return true;
}

void DateRangeEditor::popUpStartCalendarEditor() {
    popUpCalendarEditor(startButton_, QStringLiteral("startDate"));
}

void DateRangeEditor::popUpEndCalendarEditor() {
    popUpCalendarEditor(endButton_, QStringLiteral("endDate"));
}

void DateRangeEditor::popUpCalendarEditor(QWidget* sender, const QString& key) {
    auto& calendar = PopUpEditor::editor<CalendarDateEditor>();
    calendar.popDownEditorFor(sender);
    calendar.setParentWindow(window());
    calendar.setTarget(this);
    if (key == QLatin1String("startDate")) {
        // Set at each opening, so that the chosen day goes to the date whose button was pressed.
        calendar.setDayAcceptCallback([this](Day day) { setStartDate(day); });
        calendar.setDate(start_);
    } else if (key == QLatin1String("endDate")) {
        calendar.setDayAcceptCallback([this](Day day) { setEndDate(day); });
        calendar.setDate(end_);
    } else {
        // With an unknown key there is no callback to store the day, so accepting changes neither
        // date.
        calendar.setAcceptCallback({});
        calendar.setDate(std::nullopt);
    }
    calendar.popUpEditorFor(sender);
}

bool DateRangeEditor::popDownEditorFor(QObject* sender) {
    // The calendar goes down first, so it does not stay open without the range editor that
    // receives its day.
    PopUpEditor::editor<CalendarDateEditor>().popDownEditorFor(sender);
    return PopUpEditor::popDownEditorFor(sender);
}

} // namespace vz
