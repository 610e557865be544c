#pragma once
// The editor of a scheduled item's custom repeat rule: a pop-up editor in a translucent
// frame with the custom-rule choice, the frequency ("every N") and one sub-view per kind of
// custom rule (weekdays, days of the month, months, weekday positions).
//
// Edits stay in the editor until accepted: accepting writes the rule, the frequency and the
// masks of the shown rule to the item as one undo step (a value the item's validation
// refuses undoes the whole write, shows the item's message and keeps the editor up);
// cancelling, leaving the pane or choosing another list row throws the edits away.
// Switching the custom rule swaps the sub-view and resizes the window by the difference of
// the two sub-views' heights, keeping its top edge.

#include <array>
#include <optional>

#include <QStringList>

#include "model/RepeatRule.h"
#include "platform/store/ManagedObject.h"
#include "widgets/kit/PopUpEditor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vz {

class OpaqueView;
class RepeatDateObject;

class RepeatDateEditor : public PopUpEditor {
    Q_OBJECT

public:
    static const QStringList& customRepeatRules();

    RepeatDateObject* repeatDateObject() const;
    // The item to edit (none: the editor goes down first).
    void setRepeatDateObject(RepeatDateObject* item);

    // The item's rule pop-up was used: with the custom rule the editor opens (or closes when
    // it is up); with any other rule it closes.
    void selectRepeatRule(QComboBox* sender);
    void popUpEditorFor(QWidget* anchor, const QRect& rectInAnchor = QRect()) override;
    // Shows the sub-view of a custom rule.
    void selectViewEditorFor(int customRule);

    int lastSelection() const noexcept { return lastSelection_; }
    int lastCustomRule() const noexcept { return lastCustomRule_; }
    // The edits not yet written.
    const RepeatState& pendingState() const noexcept { return pending_; }

    // ---- controls
    OpaqueView* editorBoxView() const { return box_; }
    QWidget* currentView() const { return current_; }
    QWidget* viewFor(int customRule) const { return views_[static_cast<std::size_t>(customRule)]; }
    QComboBox* customFrequencyButton() const { return ruleChoice_; }
    QSpinBox* customFrequencyField() const { return frequency_; }
    QCheckBox* weekdayBox(int weekday) const { return weekdays_[static_cast<std::size_t>(weekday)]; }
    // Day-of-month boxes of the monthly (0) or yearly (1) sub-view, day 1 to 31.
    QCheckBox* dayBox(int view, int day) const;
    QCheckBox* monthBox(int month) const { return months_[static_cast<std::size_t>(month - 1)]; }
    // Weekday-position boxes (code 0 to 27) of the by-weekday (0) or by-last-weekday (1) view.
    QCheckBox* positionBox(int view, int code) const;
    QPushButton* customOKButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* messageLabel() const { return message_; }

protected:
    friend class PopUpEditor;
    RepeatDateEditor();
    bool commitEditing() override;
    void discardEditing() override;

private:
    void loadFromItem();
    void showPending();
    void controlsEdited();
    QWidget* makeDayGrid(std::array<QCheckBox*, 31>& boxes);
    QWidget* makePositionGrid(std::array<QCheckBox*, 28>& boxes, bool fromEnd);

    RecordRef item_;
    RepeatState pending_;
    bool showing_ = false;
    int lastSelection_ = 0;
    int lastCustomRule_ = 0;
    OpaqueView* box_ = nullptr;
    QWidget* current_ = nullptr;
    std::array<QWidget*, 6> views_{};
    QComboBox* ruleChoice_ = nullptr;
    QSpinBox* frequency_ = nullptr;
    QLabel* unit_ = nullptr;
    std::array<QCheckBox*, 7> weekdays_{};
    std::array<QCheckBox*, 31> monthDays_{};
    std::array<QCheckBox*, 31> yearDays_{};
    std::array<QCheckBox*, 12> months_{};
    std::array<QCheckBox*, 28> positions_{};
    std::array<QCheckBox*, 28> lastPositions_{};
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace vz
