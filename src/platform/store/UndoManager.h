#pragma once
// Undo and redo with the platform undo manager's semantics.
//
// - Actions are closures registered with a target (any address, used only to remove the
//   target's actions later). Registrations are collected in groups; groups nest, and undo
//   and redo work on whole top-level groups, running their actions in reverse order.
// - While an undo runs, every registration (the inverse of what is undone) goes into a
//   group on the redo stack; while a redo runs, into a group on the undo stack. Any other
//   registration clears the redo stack.
// - One user event is one undo step: with groupsByEvent() (the default) a registration or
//   a begun group outside any group first opens a top-level group for the current event,
//   which closes when control returns to the thread's event loop, or before undo()/redo(),
//   or at endEventGroup(). The interface brackets each user action in
//   UserActionGuard, so everything one action does, nested groups included, is one step.
// - Registration can be disabled (counted; use UndoRegistrationDisabler): computed and
//   cached values are written that way and never become undo steps.
// - Empty groups are dropped. levelsOfUndo() limits the kept steps (0: no limit).
// - An open group can be discarded instead of closed (discardUndoGrouping): what it did is
//   taken back and neither stack keeps a trace of it, so a step that fails half-way leaves
//   undo and redo as they were before it began.
//
// Used on the thread of its context only; not thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "platform/ListenerList.h"
#include "platform/ScopeGuard.h"

namespace vz {

class UndoManager {
public:
    using Action = std::function<void()>;

    // What a change listener is told after a change of the stacks.
    enum class Change {
        GroupClosed, // a new step is on the undo stack
        Undone,      // the top step was undone
        Redone,      // the top redo step was redone
        Cleared,     // every action was removed
    };
    using ChangeListener = std::function<void(Change)>;

    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // ---- grouping
    void beginUndoGrouping();
    // Closes the innermost open group; raises std::logic_error when none is open.
    void endUndoGrouping();
    // Closes the innermost open group by taking back what was registered in it: its actions
    // run in reverse, as an undo would (isUndoing() is true meanwhile), and what they register
    // is dropped. No stack keeps the group or its inverse, and when it was the top-level group
    // the redo stack its registrations cleared comes back. Listeners hear nothing, since the
    // stacks are as before the group began. An action that throws ends the take-back, after
    // the group is closed and the redo stack restored, and the exception propagates. Raises
    // std::logic_error when no group is open.
    void discardUndoGrouping();
    // Number of open groups, the event's own group included.
    int groupingLevel() const noexcept { return static_cast<int>(open_.size()); }
    bool groupsByEvent() const noexcept { return groupsByEvent_; }
    void setGroupsByEvent(bool on) noexcept { groupsByEvent_ = on; }
    // Closes the current event's automatic group when it is the only open group.
    void endEventGroup();
    // A user action: closes any left-over event group and opens the action's top-level
    // group (an action begun inside another action is a nested group of it).
    void beginUserAction();
    void endUserAction();

    // ---- registration
    // Records `action` as the inverse of a change of `target`. Ignored while registration is
    // disabled.
    void registerUndo(const void* target, Action action);
    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);
    void disableUndoRegistration() noexcept { ++disabled_; }
    void enableUndoRegistration(); // raises std::logic_error when not disabled
    bool isUndoRegistrationEnabled() const noexcept { return disabled_ == 0; }

    // ---- undo and redo
    // Whether a whole step is available (an open event group with actions counts).
    bool canUndo() const noexcept;
    bool canRedo() const noexcept;
    // Undo or redo the top step. Closes the event's automatic group first; raises
    // std::logic_error while any other group is open. Does nothing when no step is there.
    void undo();
    void redo();
    bool isUndoing() const noexcept { return undoing_; }
    bool isRedoing() const noexcept { return redoing_; }
    // Name of the step being collected (shown as "Undo <name>" by the Edit menu).
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;
    int levelsOfUndo() const noexcept { return levels_; }
    void setLevelsOfUndo(int levels);
    std::size_t undoCount() const noexcept { return undoStack_.size(); }
    // Whether any action is held: on a stack or in an open group.
    bool hasActions() const noexcept;
    std::size_t redoCount() const noexcept { return redoStack_.size(); }

    // ---- listeners (the document's edited state follows them)
    std::uint64_t addChangeListener(ChangeListener listener);
    void removeChangeListener(std::uint64_t token);

private:
    struct Entry {
        const void* target;
        Action action;
    };
    struct Group {
        std::vector<Entry> actions;
        QString name;
        bool automatic = false;
    };
    // An open group owns the actions of openActions_ from `start` on, up to the start of the
    // group nested in it: closing a nested group only drops its mark, and closing the
    // top-level one moves the whole list into the step.
    struct OpenGroup {
        std::size_t start = 0;
        QString name;
        bool automatic = false;
    };

    void openGroup(bool automatic);
    void closeTopLevel(Group group);
    void ensureEventGroup();
    void trim(std::deque<Group>& stack);
    void notify(Change change);
    void run(bool undoing);

    std::deque<Group> undoStack_;
    std::deque<Group> redoStack_;
    // The redo stack as it was before a registration in the open top-level group cleared it;
    // it comes back when that group closes without actions (it was discarded).
    std::deque<Group> clearedRedo_;
    std::vector<OpenGroup> open_;
    std::vector<Entry> openActions_;
    int disabled_ = 0;
    int levels_ = 0;
    bool groupsByEvent_ = true;
    bool undoing_ = false;
    bool redoing_ = false;
    ListenerList<Change> listeners_;
    // Lives as long as the manager; guards the posted end-of-event close.
    std::shared_ptr<int> alive_;
    std::uint64_t eventGeneration_ = 0;
};

// Disables undo registration for its lifetime.
class UndoRegistrationDisabler : public Bracket<UndoManager, &UndoManager::disableUndoRegistration,
                                                &UndoManager::enableUndoRegistration> {
public:
    using Bracket::Bracket;
};

// Opens an undo group for its lifetime.
class UndoGroupGuard
    : public Bracket<UndoManager, &UndoManager::beginUndoGrouping, &UndoManager::endUndoGrouping> {
public:
    using Bracket::Bracket;
};

// Brackets one user action (a menu command, an edit, a button): one undo step.
class UserActionGuard
    : public Bracket<UndoManager, &UndoManager::beginUserAction, &UndoManager::endUserAction> {
public:
    explicit UserActionGuard(UndoManager* manager, const QString& actionName = {}) : Bracket(manager) {
        if (manager != nullptr && !actionName.isEmpty()) manager->setActionName(actionName);
    }
};

} // namespace vz
