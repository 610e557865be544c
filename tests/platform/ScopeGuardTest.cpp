/*
 * Checks guards that undo something when a scope ends, whether it is left normally or by an
 * exception. The throws are caught inside each test, so the stack is unwound and the effect of the
 * destructors can be seen afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/ScopeGuard.h"

using namespace vz;

namespace {

TEST(ScopeGuard, ScopeExitRunsOnReturnAndOnThrowUnlessDismissed) {
    int runs = 0;
    {
        // The inner braces end the guard's life before the count is checked.
        auto cleanup = ScopeExit([&]() noexcept { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        auto cleanup = ScopeExit([&]() noexcept { ++runs; });
        throw std::runtime_error("fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
    {
        auto cleanup = ScopeExit([&]() noexcept { ++runs; });
        // Once dismissed, the guard does nothing at scope end, so the count stays at 2.
        cleanup.dismiss();
    }
    EXPECT_EQ(runs, 2);
}

TEST(ScopeGuard, FlagScopesNestAndPutBackThePreviousValueAlsoOnThrow) {
    bool busy = false;
    std::string mode = "idle";
    {
        const FlagScope outer(busy, true);
        const FlagScope saving(mode, std::string("saving"));
        EXPECT_TRUE(busy);
        try {
            // Saves the value it finds, true, not the original false, so leaving the inner scope
            // restores what the outer one had set.
            const FlagScope inner(busy, false);
            const FlagScope undoing(mode, std::string("undoing"));
            EXPECT_FALSE(busy);
            EXPECT_EQ(mode, "undoing");
            throw std::runtime_error("fails");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(busy);
        EXPECT_EQ(mode, "saving");
    }
    EXPECT_FALSE(busy);
    EXPECT_EQ(mode, "idle");
}

// Logs its calls as brackets, so nesting and order can be read from one string.
struct Door {
    std::string log;
    void open() { log += "("; }
    void close() noexcept { log += ")"; }
};

class DoorOpen : public Bracket<Door, &Door::open, &Door::close> {
public:
    using Bracket::Bracket;
};

TEST(ScopeGuard, BracketCallsBeginThenEndAndNothingForNull) {
    Door door;
    {
        const DoorOpen outer(&door);
        door.log += "a";
        try {
            const DoorOpen inner(&door);
            throw std::runtime_error("fails");
        } catch (const std::runtime_error&) {
        }
        door.log += "b";
    }
    // Outer open, "a", inner open and close by the throw, "b", outer close.
    EXPECT_EQ(door.log, "(a()b)");
    const DoorOpen none(nullptr); // no object: nothing to call, no crash
}

} // namespace
