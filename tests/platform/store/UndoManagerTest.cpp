/*
 * Drives the undo manager through small cells whose setter registers its own inverse. The tests
 * change cells inside guarded, hand-opened or event groups, call undo, redo or discard, then
 * compare the cells' values with the manager's stacks and flags. Because an inverse goes through
 * the same setter, running it registers the opposite action, which is how an undo supplies the
 * redo and a redo the next undo. Registrations made outside a group wait in an event group, which
 * closes when the Qt event loop turns or an undo is requested.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/store/UndoManager.h"

using vz::UndoManager;

namespace {

// A value whose setter registers its inverse, as model setters do.
struct Cell {
    UndoManager& undo;
    int value = 0;
    void set(int v) {
        const int old = value;
        value = v;
        // The action keeps this cell's address, so the cell must neither move nor die while the
        // action can still run. The same address is the target used to remove its actions.
        undo.registerUndo(this, [this, old] { set(old); });
    }
};

} // namespace

TEST(UndoManagerTest, UndoAndRedoWholeGroupsInReverseOrder) {
    UndoManager undo;
    Cell a{undo}, b{undo};
    {
        vz::UserActionGuard action(&undo, QStringLiteral("Edit"));
        a.set(1);
        {
            vz::UndoGroupGuard nested(&undo);
            b.set(2);
            a.set(3);
        }
    }
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Edit"));
    // The actions run last to first: a goes 3 to 1, b 2 to 0, then a 1 to 0. In registration order
    // a would end at 1.
    undo.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);
    EXPECT_TRUE(undo.canRedo());
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Edit"));
    undo.redo();
    EXPECT_EQ(a.value, 3);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(a.value, 0);
}

TEST(UndoManagerTest, NewRegistrationClearsRedoButRedoDoesNot) {
    UndoManager undo;
    Cell a{undo};
    {
        vz::UserActionGuard g(&undo);
        a.set(1);
    }
    {
        vz::UserActionGuard g(&undo);
        a.set(2);
    }
    undo.undo();
    undo.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(undo.redoCount(), 2u);
    undo.redo(); // registers inverses on the undo stack without clearing the redo stack
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(undo.redoCount(), 1u);
    {
        vz::UserActionGuard g(&undo);
        // Drops the remaining redo step, which would have set a to 2, and records 1 as the value
        // to return to.
        a.set(7);
    }
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(a.value, 1);
}

TEST(UndoManagerTest, FlagsDisablingAndEmptyGroups) {
    UndoManager undo;
    bool sawUndoing = false, sawRedoing = false;
    int v = 0;
    std::function<void(int)> set = [&](int nv) {
        const int old = v;
        v = nv;
        // Sampled inside the setter because the flags hold only while actions run; the |= keeps a
        // true once seen.
        sawUndoing |= undo.isUndoing();
        sawRedoing |= undo.isRedoing();
        undo.registerUndo(&v, [&set, old] { set(old); });
    };
    {
        vz::UserActionGuard g(&undo);
        set(5);
    }
    {
        vz::UserActionGuard g(&undo);
        // Destroyed before g, so registration is on again by the time the group closes.
        vz::UndoRegistrationDisabler off(&undo);
        v = 9; // a computed value: not an undo step
        undo.registerUndo(&v, [] { FAIL(); });
    }
    EXPECT_EQ(undo.undoCount(), 1u); // the empty group was dropped
    undo.undo();
    EXPECT_TRUE(sawUndoing);
    undo.redo();
    EXPECT_TRUE(sawRedoing);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_FALSE(undo.isRedoing());
    // The disabler has already restored registration, so another enable has no matching disable
    // and throws.
    EXPECT_THROW(undo.enableUndoRegistration(), std::logic_error);
}

TEST(UndoManagerTest, EventGroupClosesAtEndOfEventAndBeforeUndo) {
    UndoManager undo;
    Cell a{undo};
    // With no group open, the first registration opens an event group at level 1 and the second
    // joins it.
    a.set(1);
    a.set(2);
    EXPECT_EQ(undo.groupingLevel(), 1);
    EXPECT_TRUE(undo.canUndo());
    QCoreApplication::processEvents(); // end of the event: one step
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 1u);
    a.set(3);
    undo.undo(); // closes the open event group first
    EXPECT_EQ(a.value, 2);
    undo.undo();
    EXPECT_EQ(a.value, 0);
    QCoreApplication::processEvents(); // a stale end-of-event close does nothing
    EXPECT_EQ(undo.groupingLevel(), 0);
}

TEST(UndoManagerTest, UndoInsideAnExplicitGroupIsRefused) {
    UndoManager undo;
    Cell a{undo};
    {
        vz::UserActionGuard g(&undo);
        a.set(1);
    }
    // A finished step already exists, so the throw comes from the open group, not from an empty
    // undo stack.
    vz::UndoGroupGuard g(&undo);
    EXPECT_THROW(undo.undo(), std::logic_error);
}

TEST(UndoManagerTest, ListenersLevelsAndTargets) {
    UndoManager undo;
    Cell a{undo}, b{undo};
    std::vector<UndoManager::Change> changes;
    const auto token = undo.addChangeListener([&](UndoManager::Change c) { changes.push_back(c); });
    // Three groups follow, so the oldest is dropped and two steps remain.
    undo.setLevelsOfUndo(2);
    for (int i = 1; i <= 3; ++i) {
        vz::UserActionGuard g(&undo);
        a.set(i);
        b.set(i);
    }
    EXPECT_EQ(undo.undoCount(), 2u);
    undo.undo();
    undo.redo();
    using C = UndoManager::Change;
    EXPECT_EQ(changes,
              (std::vector<C>{C::GroupClosed, C::GroupClosed, C::GroupClosed, C::Undone, C::Redone}));
    // Each step loses a's action but keeps b's, so the next undo moves b from 3 to 2 and leaves a
    // at 3.
    undo.removeAllActionsWithTarget(&a);
    undo.undo();
    EXPECT_EQ(a.value, 3);
    EXPECT_EQ(b.value, 2);
    undo.removeChangeListener(token);
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(changes.size(), 6u); // the second undo only; the listener was removed before clearing
}

TEST(UndoManagerTest, ThrowingActionLeavesManagerUsable) {
    UndoManager undo;
    Cell a{undo};
    {
        vz::UserActionGuard g(&undo);
        a.set(1);
        // Registered last, so it runs first and its throw keeps the inverse of a.set(1) from
        // running: a stays 1.
        undo.registerUndo(&a, [] { throw std::runtime_error("boom"); });
    }
    EXPECT_THROW(undo.undo(), std::runtime_error);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_EQ(undo.groupingLevel(), 0);
    {
        vz::UserActionGuard g(&undo);
        a.set(4);
    }
    undo.undo();
    EXPECT_EQ(a.value, 1);
}

TEST(UndoManagerTest, DiscardingAGroupTakesItBackAndLeavesBothStacksAsBefore) {
    UndoManager undo;
    Cell a{undo}, b{undo};
    for (int v : {1, 2, 3}) {
        vz::UserActionGuard g(&undo);
        a.set(v);
    }
    undo.undo(); // a is 2, one step to redo
    std::vector<UndoManager::Change> changes;
    undo.addChangeListener([&](UndoManager::Change c) { changes.push_back(c); });

    undo.beginUserAction();
    a.set(7);
    {
        vz::UndoGroupGuard nested(&undo);
        b.set(8);
        a.set(9);
    }
    EXPECT_FALSE(undo.canRedo()); // the new registrations cleared it meanwhile
    // Takes back the nested changes too, newest first: a 9 to 7, b 8 to 0, a 7 to 2. The redo step
    // cleared meanwhile returns, and listeners hear nothing.
    undo.discardUndoGrouping();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 2u);
    EXPECT_EQ(undo.redoCount(), 1u);
    EXPECT_TRUE(changes.empty());
    undo.redo();
    EXPECT_EQ(a.value, 3);
    undo.undo();
    undo.undo();
    EXPECT_EQ(a.value, 1);

    // A nested group is taken back alone; its action goes on as one step.
    undo.beginUserAction();
    a.set(4);
    undo.beginUndoGrouping();
    b.set(5);
    undo.discardUndoGrouping();
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.endUserAction();
    // One older step plus this action. Redo stays empty because the outer group still holds a
    // registration after the nested discard.
    EXPECT_EQ(undo.undoCount(), 2u);
    EXPECT_EQ(undo.redoCount(), 0u);
    undo.undo();
    EXPECT_EQ(a.value, 1);

    EXPECT_THROW(undo.discardUndoGrouping(), std::logic_error);
}

TEST(UndoManagerTest, AFailingTakeBackStillClosesTheGroupAndRestoresRedo) {
    UndoManager undo;
    Cell a{undo};
    {
        vz::UserActionGuard g(&undo);
        a.set(1);
    }
    undo.undo();
    bool undoingSeen = false;
    undo.beginUserAction();
    // Registered first, so it runs last: the other action has already been taken back when this
    // one throws.
    undo.registerUndo(&a, [] { throw std::runtime_error("cannot take back"); });
    undo.registerUndo(&a, [&] {
        undoingSeen = undo.isUndoing();
        vz::UndoGroupGuard inverse(&undo);
        undo.registerUndo(&a, [] { FAIL() << "the inverse of a take-back is dropped"; });
    });
    EXPECT_THROW(undo.discardUndoGrouping(), std::runtime_error);
    EXPECT_TRUE(undoingSeen);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 0u);
    ASSERT_EQ(undo.redoCount(), 1u);
    undo.redo();
    EXPECT_EQ(a.value, 1);
}

TEST(UndoManagerTest, RemovingATargetWhileGroupsAreOpenKeepsEachGroupItsOwnActions) {
    UndoManager undo;
    Cell a{undo}, b{undo}, c{undo};
    undo.beginUserAction();
    a.set(1);
    b.set(1);
    undo.beginUndoGrouping();
    a.set(2);
    c.set(2);
    undo.beginUndoGrouping(); // left with no action of its own
    a.set(3);
    // The open groups held a and b, a and c, and a alone; now they hold b, c and nothing. The
    // following discard must therefore close an empty group without reaching c's action.
    undo.removeAllActionsWithTarget(&a);
    undo.discardUndoGrouping();
    EXPECT_EQ(a.value, 3); // its actions were removed: nothing takes it back
    undo.discardUndoGrouping();
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(b.value, 1); // the outer group's action is its own still
    undo.endUserAction();
    undo.undo();
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(a.value, 3);
    EXPECT_FALSE(undo.canUndo());
}
