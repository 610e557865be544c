// When a record's willLeaveContext runs, the context's change is complete; a hook that
// throws neither stops the change half-way nor ends the program; a context's lifetime token
// expires with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/ModelDescription.h"

using namespace vz;

namespace {

// What a leaving record saw of its context when its hook ran.
struct Seen {
    // The flags default to false, which is also what the tests expect of most of them, so the call
    // count is what proves that the hook ran at all.
    int calls = 0;
    bool hadContext = false;
    bool stillFetched = false;
    bool contextHadChanges = false;
    bool ending = false;
};

// The context creates these records itself from the class name in the model, so a test has no
// chance to hand anything to the instance. The report target and the throw switch are therefore
// static, shared by every record of the class, and must be put back after each test.
class TestLeavingObject : public ManagedObject {
    VZ_RECORD_CLASS(TestLeavingObject, ManagedObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    inline static Seen* seen = nullptr;
    inline static bool fail = false;

    // Looks at the context before calling the base hook and throws only at the very end, so the
    // throwing variants fill in the same report as the quiet ones. With no target set, or no
    // context left, nothing is recorded.
    void willLeaveContext() override {
        const Context* c = managedObjectContext();
        if (seen != nullptr && c != nullptr) {
            ++seen->calls;
            seen->hadContext = true;
            const auto all = c->fetch(QStringLiteral("Leaving"));
            seen->stillFetched = std::find(all.begin(), all.end(), this) != all.end();
            seen->contextHadChanges = c->hasChanges();
            seen->ending = c->isEnding();
        }
        ManagedObject::willLeaveContext();
        if (fail) throw std::runtime_error("balance out of range");
    }
};

// Built on the first call and kept until the program ends, so it outlives every context and store
// that the tests build on it.
const ManagedObjectModel& leavingModel() {
    static const std::unique_ptr<const ManagedObjectModel> model = [] {
        ModelBuilder b(1);
        b.entity("Leaving", "TestLeavingObject").attribute("name", AttributeType::String);
        return b.build();
    }();
    return *model;
}

struct Path {
    const char* name;
    // Makes the record leave.
    std::function<void(Context&, ManagedObject* leaving)> leave;
    bool saved; // the record is saved first (the path deletes a stored record)
    // The test destroys the context itself after calling leave, and then checks the hook's report
    // only, as there is no context left to look at.
    bool ending;
};

class ContextLifecycleTest : public ::testing::TestWithParam<std::tuple<Path, bool>> {
protected:
    void TearDown() override {
        TestLeavingObject::seen = nullptr;
        TestLeavingObject::fail = false;
    }
};

// Each case saves a keeper, makes one more record leave by the path under test, and compares what
// the hook saw with the state afterwards. The same expectations hold whether or not the hook
// throws.
TEST_P(ContextLifecycleTest, HookRunsOnceAfterTheChangeAndMayThrow) {
    const auto& [path, throwing] = GetParam();
    MemoryStore store(leavingModel());
    auto ctx = std::make_unique<Context>(leavingModel());
    ctx->setPersistentStore(&store);
    ManagedObject* keeper = ctx->insertNewObject("Leaving");
    keeper->setValueForKey("name", "kept");
    ManagedObject* leaving = nullptr;
    if (path.saved) {
        leaving = ctx->insertNewObject("Leaving");
        ASSERT_FALSE(ctx->save());
    } else {
        ASSERT_FALSE(ctx->save());
        ctx->undoManager()->removeAllActions(); // the undo below takes back the insert alone
        ctx->undoManager()->beginUndoGrouping();
        leaving = ctx->insertNewObject("Leaving");
        ctx->undoManager()->endUndoGrouping();
    }
    // Asked later whether the record still exists; the raw pointer could by then refer to a
    // released object.
    const RecordRef gone(leaving);

    Seen seen;
    // Switched on only now, so that the inserts and saves above cannot add to the report.
    TestLeavingObject::seen = &seen;
    TestLeavingObject::fail = throwing;
    std::uint64_t before = ctx->identifier();
    path.leave(*ctx, leaving);
    if (path.ending) {
        // Done while the local report is still alive, because the hooks write into it during
        // destruction.
        ctx.reset();
        // Every record leaves with the context, the kept one too.
        EXPECT_EQ(seen.calls, 2);
        EXPECT_TRUE(seen.ending);
        return;
    }
    // The keeper leaves when the context is destroyed at the end of the test. The report is
    // declared after the context and so dies first; without this reset the keeper's hook would
    // write into a dead object.
    TestLeavingObject::seen = nullptr;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.hadContext);
    EXPECT_FALSE(seen.stillFetched);
    EXPECT_FALSE(seen.contextHadChanges);
    EXPECT_FALSE(seen.ending);
    // The change is whole, thrown or not: the record is out, the context clean and usable.
    if (const ManagedObject* r = gone.pointer()) {
        EXPECT_EQ(r->managedObjectContext(), nullptr);
    }
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_EQ(ctx->fetch("Leaving"), std::vector<ManagedObject*>{keeper});
    EXPECT_EQ(keeper->stringValue("name"), QStringLiteral("kept"));
    EXPECT_EQ(ctx->identifier(), before);
    keeper->setValueForKey("name", "again");
    EXPECT_FALSE(ctx->save());
    // Only the keeper is stored: the other record was either deleted by a save or never saved.
    EXPECT_EQ(store.recordCount(), 1u);
}

const Path kPaths[] = {
    {"DeletedAndSaved",
     [](Context& c, ManagedObject* r) {
         c.deleteObject(r);
         // A failed ASSERT returns from this lambda only; the test body carries on with its own
         // checks.
         ASSERT_FALSE(c.save());
     },
     true, false},
    {"InsertRolledBack", [](Context& c, ManagedObject*) { c.rollback(); }, false, false},
    {"InsertUndone", [](Context& c, ManagedObject*) { c.undoManager()->undo(); }, false, false},
    {"ContextDestroyed", [](Context&, ManagedObject*) {}, true, true},
};

// Four paths, each with a quiet and a throwing hook, give eight cases, named for example
// InsertUndone and InsertUndoneThrowing.
INSTANTIATE_TEST_SUITE_P(Paths, ContextLifecycleTest,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::Bool()),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "Throwing" : "");
                         });

// The token is held weakly here, so the test does not keep it alive. Destroying one context must
// expire that context's token alone, and leave those of its clone and of an unrelated context
// valid.
TEST(ContextLifetime, TokenExpiresWithTheContextAndIdentifiersAreNotReused) {
    auto first = std::make_unique<Context>(leavingModel());
    auto second = std::make_unique<Context>(leavingModel());
    EXPECT_NE(first->identifier(), second->identifier());
    const std::weak_ptr<const void> token = first->lifetimeToken();
    EXPECT_FALSE(token.expired());
    const std::unique_ptr<Context> copy = first->clone();
    // Two weak pointers share an owner exactly when neither orders before the other, so one true
    // comparison is enough to show that the tokens are distinct.
    EXPECT_TRUE(copy->lifetimeToken().owner_before(token) || token.owner_before(copy->lifetimeToken()))
        << "a clone has its own token";
    first.reset();
    EXPECT_TRUE(token.expired());
    EXPECT_FALSE(second->lifetimeToken().expired());
    EXPECT_FALSE(copy->lifetimeToken().expired());
}

} // namespace

// The name must equal the class name given to the entity in leavingModel, which is how the context
// finds the class to create.
VZ_REGISTER_RECORD_CLASS("TestLeavingObject", TestLeavingObject)
