#pragma once
// The calendar editor (one date) and the date-range editor (a start and an end date, each
// optional, with a calendar editor for each), both pop-up editors.
//
// - CalendarDateEditor: setDate(none) shows today; accepting hands the chosen day to the
//   day callback.
// - DateRangeEditor: an edit that puts the start after the end is refused with "Start dates
//   must be before end dates" (equal days are accepted); accepting refuses such a range too,
//   whichever way it was chosen, and stays up.

#include <functional>
#include <optional>

#include "platform/Day.h"
#include "widgets/kit/PopUpEditor.h"

class QCalendarWidget;
class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace vz {

class CalendarDateEditor : public PopUpEditor {
    Q_OBJECT

public:
    Day date() const noexcept { return date_; }
    void setDate(std::optional<Day> date);
    // Called with the date on accept.
    void setDayAcceptCallback(std::function<void(Day)> callback);
    QCalendarWidget* calendar() const { return calendar_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    friend class PopUpEditor;
    CalendarDateEditor();
    bool commitEditing() override;
    void discardEditing() override;

private:
    Day date_;
    QCalendarWidget* calendar_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class DateRangeEditor : public PopUpEditor {
    Q_OBJECT

public:
    static QString rangeErrorMessage() { return QStringLiteral("Start dates must be before end dates"); }

    std::optional<Day> startDate() const noexcept { return start_; }
    std::optional<Day> endDate() const noexcept { return end_; }
    // Stored as given (the nested calendars use these), shown in the fields.
    void setStartDate(std::optional<Day> day);
    void setEndDate(std::optional<Day> day);
    // The validation of edits made in the fields: false (with the message) for a start after
    // the end.
    static bool validateStartDate(std::optional<Day> start, std::optional<Day> end, QString* error);
    static bool validateEndDate(std::optional<Day> end, std::optional<Day> start, QString* error);

    void popUpStartCalendarEditor();
    void popUpEndCalendarEditor();
    void popUpCalendarEditor(QWidget* sender, const QString& key);
    bool popDownEditorFor(QObject* sender = nullptr) override;

    QCheckBox* startEnabled() const { return startOn_; }
    QCheckBox* endEnabled() const { return endOn_; }
    QDateEdit* startField() const { return startField_; }
    QDateEdit* endField() const { return endField_; }
    QPushButton* startDatePopUpButton() const { return startButton_; }
    QPushButton* endDatePopUpButton() const { return endButton_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* messageLabel() const { return message_; }

protected:
    friend class PopUpEditor;
    DateRangeEditor();
    bool commitEditing() override;

private:
    void showValues();
    void fieldEdited();

    std::optional<Day> start_;
    std::optional<Day> end_;
    bool showing_ = false;
    QCheckBox* startOn_ = nullptr;
    QCheckBox* endOn_ = nullptr;
    QDateEdit* startField_ = nullptr;
    QDateEdit* endField_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* endButton_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace vz
