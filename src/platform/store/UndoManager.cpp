/*
 * Collects registered inverse closures into steps and replays them backwards. Registrations go
 * into one flat list, openActions_, and open groups are start marks into it; closing the outermost
 * group turns the list into a step. The flags undoing_ and redoing_ decide which stack receives
 * it: an undo or redo replays its closures inside a fresh group, so what they register becomes the
 * opposite step. Redo steps displaced by a registration wait in clearedRedo_ until the outermost
 * group closes, and return if it closes empty.
 */
#include "platform/store/UndoManager.h"

#include <algorithm>
#include <stdexcept>

#include "platform/store/EndOfEvent.h"

namespace vz {

UndoManager::UndoManager() : alive_(std::make_shared<int>(0)) {}

UndoManager::~UndoManager() = default;

void UndoManager::openGroup(bool automatic) {
    OpenGroup g;
    g.start = openActions_.size();
    g.automatic = automatic;
    open_.push_back(std::move(g));
}

// Several event groups can open within one event, for example when undo() closes the first early.
// A posted close carries the generation of its group, so the close for generation 1 does nothing
// once generation 2 exists and cannot cut the newer group short.
void UndoManager::ensureEventGroup() {
    if (!open_.empty()) {
        return;
    }
    openGroup(true);
    const std::uint64_t generation = ++eventGeneration_;
    postToEndOfEvent(alive_, [this, generation]() {
        if (generation == eventGeneration_) {
            endEventGroup();
        }
    });
}

void UndoManager::beginUndoGrouping() {
    if (groupsByEvent_ && open_.empty() && !undoing_ && !redoing_) {
        ensureEventGroup();
    }
    openGroup(false);
}

void UndoManager::endUndoGrouping() {
    if (open_.empty()) {
        throw std::logic_error("endUndoGrouping without an open undo group");
    }
    OpenGroup closing = std::move(open_.back());
    open_.pop_back();
    if (!open_.empty()) {
        // Its actions already follow the parent's.
        OpenGroup& parent = open_.back();
        // The outer name wins; an inner name moves up only to a group that has none.
        if (parent.name.isEmpty()) {
            parent.name = closing.name;
        }
        return;
    }
    Group g;
    g.actions = std::move(openActions_);
    openActions_.clear();
    g.name = std::move(closing.name);
    closeTopLevel(std::move(g));
}

void UndoManager::closeTopLevel(Group group) {
    if (group.actions.empty()) {
        // Nothing of the group is left: the redo steps it cleared are valid again.
        if (!clearedRedo_.empty()) {
            redoStack_ = std::move(clearedRedo_);
            clearedRedo_.clear();
        }
        return;
    }
    clearedRedo_.clear();
    group.automatic = false;
    if (undoing_) {
        redoStack_.push_back(std::move(group));
        trim(redoStack_);
        return;
    }
    undoStack_.push_back(std::move(group));
    trim(undoStack_);
    if (!redoing_) {
        notify(Change::GroupClosed);
    }
}

void UndoManager::discardUndoGrouping() {
    if (open_.empty()) {
        throw std::logic_error("discardUndoGrouping without an open undo group");
    }
    // With five actions in the list and a start of 3, the two youngest are moved out and three
    // remain for the enclosing groups. Moving them first lets replayed actions register into
    // openActions_ without disturbing the loop.
    const std::size_t start = open_.back().start;
    std::vector<Entry> discarded(
        std::make_move_iterator(openActions_.begin() + static_cast<std::ptrdiff_t>(start)),
        std::make_move_iterator(openActions_.end()));
    openActions_.resize(start);
    const std::size_t level = open_.size();
    // Closes the discarded group last: a top-level one closes empty, which restores the redo
    // stack.
    const auto close = ScopeExit([this]() noexcept { endUndoGrouping(); });
    // The inverses the take-back registers go into a group of their own, which is dropped;
    // so is any group an action left open.
    const FlagScope undoing(undoing_, true);
    // With undoing_ set, registrations made here leave the redo stack alone. The guards unwind in
    // reverse order: this group is dropped, the flag ends, then the discarded group closes.
    openGroup(false);
    const auto drop = ScopeExit([this, level, start]() noexcept {
        open_.resize(level);
        openActions_.resize(start);
    });
    for (auto it = discarded.rbegin(); it != discarded.rend(); ++it) {
        it->action();
    }
}

void UndoManager::endEventGroup() {
    // With an explicit group nested inside, nothing is closed here and the event group stays open
    // until a later close.
    if (open_.size() == 1 && open_.front().automatic) {
        endUndoGrouping();
    }
}

void UndoManager::beginUserAction() {
    endEventGroup();
    openGroup(false);
}

void UndoManager::endUserAction() {
    endUndoGrouping();
}

void UndoManager::registerUndo(const void* target, Action action) {
    if (disabled_ > 0) {
        return;
    }
    if (open_.empty()) {
        if (!groupsByEvent_) {
            throw std::logic_error("registerUndo outside an undo group");
        }
        ensureEventGroup();
    }
    // An undo adds to the redo stack and a redo works through it, so registrations made while
    // either runs must leave it intact.
    if (!undoing_ && !redoing_ && !redoStack_.empty()) {
        // Kept until the top-level group closes, in case it is discarded.
        if (clearedRedo_.empty()) {
            clearedRedo_ = std::move(redoStack_);
        }
        redoStack_.clear();
    }
    openActions_.push_back(Entry{target, std::move(action)});
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    clearedRedo_.clear();
    openActions_.clear();
    // The groups stay open, so their marks go back to 0; a stale start beyond the emptied list
    // would make discardUndoGrouping() form iterators outside it.
    for (OpenGroup& g : open_) {
        g.start = 0;
    }
    notify(Change::Cleared);
}

void UndoManager::removeAllActionsWithTarget(const void* target) {
    const auto strip = [target](std::vector<Entry>& actions) {
        actions.erase(std::remove_if(actions.begin(), actions.end(),
                                     [target](const Entry& e) { return e.target == target; }),
                      actions.end());
    };
    for (std::deque<Group>* stack : {&undoStack_, &redoStack_, &clearedRedo_}) {
        for (Group& g : *stack) {
            strip(g.actions);
        }
        stack->erase(
            std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.actions.empty(); }),
            stack->end());
    }
    // Each open group starts where its first kept action now is.
    std::size_t kept = 0;
    // Compacts the list in place and moves the marks along. For targets A, B, A with groups
    // starting at 0 and 2, removing A moves B to index 0 and leaves the starts at 0 and 1. The
    // inner loop handles groups that share a start.
    std::size_t group = 0;
    for (std::size_t i = 0; i < openActions_.size(); ++i) {
        for (; group < open_.size() && open_[group].start == i; ++group) {
            open_[group].start = kept;
        }
        if (openActions_[i].target != target) {
            if (kept != i) {
                openActions_[kept] = std::move(openActions_[i]);
            }
            ++kept;
        }
    }
    // Groups opened after the last action start at the old list size, which the loop above does
    // not reach.
    for (; group < open_.size(); ++group) {
        open_[group].start = kept;
    }
    openActions_.resize(kept);
}

void UndoManager::enableUndoRegistration() {
    if (disabled_ == 0) {
        throw std::logic_error("enableUndoRegistration without a matching disable");
    }
    --disabled_;
}

bool UndoManager::canUndo() const noexcept {
    if (!undoStack_.empty()) {
        return true;
    }
    return open_.size() == 1 && open_.front().automatic && !openActions_.empty();
}

bool UndoManager::hasActions() const noexcept {
    return !undoStack_.empty() || !redoStack_.empty() || !openActions_.empty();
}

bool UndoManager::canRedo() const noexcept {
    return !redoStack_.empty();
}

void UndoManager::undo() {
    run(true);
}

void UndoManager::redo() {
    run(false);
}

void UndoManager::run(bool undoing) {
    endEventGroup();
    if (!open_.empty()) {
        throw std::logic_error(undoing ? "undo while an undo group is open"
                                       : "redo while an undo group is open");
    }
    std::deque<Group>& stack = undoing ? undoStack_ : redoStack_;
    if (stack.empty()) {
        return;
    }
    // The step leaves its stack before its actions run, so an action that clears or trims the
    // stacks cannot destroy the closure being executed.
    Group step = std::move(stack.back());
    stack.pop_back();

    const Change done = undoing ? Change::Undone : Change::Redone;
    try {
        // The flag is cleared after the inverse group (and any group an action left open)
        // is closed, also when an action throws.
        const FlagScope running(undoing ? undoing_ : redoing_, true);
        const auto finish = ScopeExit([this]() noexcept {
            while (!open_.empty()) {
                endUndoGrouping();
            }
        });
        openGroup(false);
        open_.back().name = step.name;
        for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
            it->action();
        }
    } catch (...) {
        // The step is already off its stack and is not put back, so listeners must hear of the
        // change on failure too.
        notify(done);
        throw;
    }
    notify(done);
}

void UndoManager::setActionName(const QString& name) {
    if (!open_.empty()) {
        // Names the outermost group, since inner groups vanish into its step; with none open, the
        // newest finished step is renamed.
        open_.front().name = name;
    } else if (!undoStack_.empty()) {
        undoStack_.back().name = name;
    }
}

QString UndoManager::undoActionName() const {
    if (open_.size() == 1 && open_.front().automatic && !openActions_.empty()) {
        return open_.front().name;
    }
    return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString UndoManager::redoActionName() const {
    return redoStack_.empty() ? QString() : redoStack_.back().name;
}

void UndoManager::setLevelsOfUndo(int levels) {
    levels_ = std::max(0, levels);
    trim(undoStack_);
    trim(redoStack_);
}

void UndoManager::trim(std::deque<Group>& stack) {
    if (levels_ <= 0) {
        return;
    }
    // The oldest steps are at the front: a limit of 3 with five steps drops the first two.
    while (stack.size() > static_cast<std::size_t>(levels_)) {
        stack.pop_front();
    }
}

std::uint64_t UndoManager::addChangeListener(ChangeListener listener) {
    return listeners_.add(std::move(listener));
}

void UndoManager::removeChangeListener(std::uint64_t token) {
    listeners_.remove(token);
}

void UndoManager::notify(Change change) {
    listeners_.notify(change);
}

} // namespace vz
