/*
 * Tests how observers hear about keys of a record, first through the helpers that watch or
 * announce several keys at once, then through keys that are declared to depend on others. A record
 * class declares its dependencies in a key table, subclasses add to what they inherit, and the
 * table is resolved into an ordered list of dependents for each key. A change then notifies the
 * key itself followed by that list. The tests collect the heard keys in order, because the order
 * and the absence of repeats are part of what is promised. Loops and key paths in the declarations
 * are refused with an error naming the class.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "StoreTestModel.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/ObservingAdditions.h"
#include "platform/store/UndoManager.h"

using namespace vz;

namespace {

// The context is declared last and so is destroyed before the store and model it works with.
class ObservingAdditionsTest : public ::testing::Test {
protected:
    std::unique_ptr<const ManagedObjectModel> model = storetest::makeStoreTestModel();
    MemoryStore store{*model};
    Context ctx{*model};
    void SetUp() override { ctx.setPersistentStore(&store); }
};

// One call sets up an observation for each listed key, all with the same callback. Stopping
// empties the list, after which writes are no longer heard.
TEST_F(ObservingAdditionsTest, ObserveObjectWatchesEveryKeyUntilStopped) {
    ManagedObject* budget = ctx.insertNewObject("Budget");
    QStringList seen;
    KeyObservations obs =
        observeObject(*budget, {"name", "amount"}, [&](ManagedObject&, const QString& key) { seen << key; });
    budget->setValueForKey("name", "Food");
    budget->setValueForKey("amount", Decimal(5));
    budget->setValueForKey("order", 3); // not observed
    EXPECT_EQ(seen, QStringList({"name", "amount"}));

    stopObservingObject(obs);
    EXPECT_TRUE(obs.empty());
    budget->setValueForKey("name", "Rent");
    EXPECT_EQ(seen.size(), 2);
}

// No value is written here: the helper only announces keys, so observers hear them in the order
// given and not in the order they were registered.
TEST_F(ObservingAdditionsTest, UpdateValueForKeysNotifiesInListOrderAndEmptyListSendsNothing) {
    ManagedObject* budget = ctx.insertNewObject("Budget");
    QStringList seen;
    KeyObservations obs = observeObject(*budget, {"name", "amount", "order"},
                                        [&](ManagedObject&, const QString& key) { seen << key; });
    updateValueForKeys(*budget, {});
    EXPECT_TRUE(seen.isEmpty());
    updateValueForKeys(*budget, {"order", "name"});
    EXPECT_EQ(seen, QStringList({"order", "name"}));
    updateValueForKey(*budget, "amount");
    EXPECT_EQ(seen.last(), "amount");
}

} // namespace

// ---- dependent keys

namespace {

// "label" follows "price" directly and through "total": it must still hear once.
class TestChainObject : public ManagedObject {
    VZ_RECORD_CLASS(TestChainObject, ManagedObject)

public:
    // A change of count reaches label only through total, while price reaches it both directly and
    // through total.
    static void declareKeys(RecordKeyTable& keys) {
        keys.dependsOn("total", {"price", "count"});
        keys.dependsOn("label", {"total", "price"});
        keys.dependsOn("ownerName", {"owner"});
    }
};

// Adds to the inherited "total" and makes a key that follows the whole chain.
class TestSubChainObject : public TestChainObject {
    VZ_RECORD_CLASS(TestSubChainObject, TestChainObject)

public:
    // Declared for this class alone: total now also follows discount, on top of the inherited
    // price and count, while plain chain records still ignore discount.
    static void declareKeys(RecordKeyTable& keys) {
        keys.dependsOn("total", {"discount"});
        keys.dependsOn("badge", {"label"});
    }
};

// Each declaration alone is fine; together with its base's they close a loop.
class TestLoopBaseObject : public ManagedObject {
    VZ_RECORD_CLASS(TestLoopBaseObject, ManagedObject)

public:
    // Here total follows price; the subclass adds that price follows total. The loop appears only
    // when both tables are joined, so checking each class by itself would not find it.
    static void declareKeys(RecordKeyTable& keys) { keys.dependsOn("total", {"price"}); }
};
class TestLoopObject : public TestLoopBaseObject {
    VZ_RECORD_CLASS(TestLoopObject, TestLoopBaseObject)

public:
    static void declareKeys(RecordKeyTable& keys) { keys.dependsOn("price", {"total"}); }
};

} // namespace

// The strings must match the class names that chainModel gives to its entities.
VZ_REGISTER_RECORD_CLASS("TestChainObject", TestChainObject)
VZ_REGISTER_RECORD_CLASS("TestSubChainObject", TestSubChainObject)
VZ_REGISTER_RECORD_CLASS("TestLoopObject", TestLoopObject)

namespace {

// The parameter changes the record class of the Chain entity only, which lets a test put a class
// with a faulty declaration into an otherwise unchanged model.
std::unique_ptr<const ManagedObjectModel>
chainModel(const QString& chainClass = QStringLiteral("TestChainObject")) {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Chain", chainClass)
        .attribute("name", T::String)
        .attribute("price", T::Decimal)
        .attribute("count", T::Integer32)
        .attribute("discount", T::Decimal)
        .toOne("owner", "Owner", "chains");
    // Inherits the attributes and the owner link of Chain, so the same keys can be tried on both
    // classes.
    b.entity("SubChain", "TestSubChainObject", "Chain");
    b.entity("Owner", "ManagedObject").toMany("chains", "Chain", "owner");
    return b.build();
}

// Includes keys such as total and label that the model has no attribute for. Keys that a class
// does not derive are watched too, so a notification sent by mistake would show up.
const QStringList kChainKeys = {"name",  "price", "count",     "discount", "total",
                                "label", "badge", "ownerName", "owner"};

class DependentKeysTest : public ::testing::Test {
protected:
    std::unique_ptr<const ManagedObjectModel> model = chainModel();
    MemoryStore store{*model};
    Context ctx{*model};
    // Filled by the observers and never cleared by itself; tests clear it between steps so that
    // each comparison covers one action.
    QStringList seen;
    void SetUp() override { ctx.setPersistentStore(&store); }
    // The callback writes into this fixture, so the returned observations must be kept for as long
    // as the test listens, and no longer than the fixture lives.
    KeyObservations observeAll(ManagedObject& record) {
        return observeObject(record, kChainKeys, [this](ManagedObject&, const QString& key) { seen << key; });
    }
};

} // namespace

// Each case runs on a new record: a write must notify the key and then its dependents, nearest
// first. For price on a SubChain that is price, total, label, badge, with label heard once despite
// its two routes.
TEST_F(DependentKeysTest, AChangeTellsTheKeyThenEveryDependentOnceEach) {
    struct Case {
        const char* entity;
        const char* key;
        Value value;
        QStringList heard;
    };
    const Case cases[] = {
        {"Chain", "price", Decimal(3), {"price", "total", "label"}},
        {"Chain", "count", 2, {"count", "total", "label"}},
        {"Chain", "discount", Decimal(1), {"discount"}}, // the subclass's addition is its own
        {"Chain", "name", "x", {"name"}},
        {"SubChain", "discount", Decimal(1), {"discount", "total", "label", "badge"}},
        {"SubChain", "price", Decimal(3), {"price", "total", "label", "badge"}},
        {"SubChain", "count", 2, {"count", "total", "label", "badge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + "." + c.key);
        ManagedObject* record = ctx.insertNewObject(c.entity);
        ManagedObject* unobserved = ctx.insertNewObject(c.entity);
        KeyObservations obs = observeAll(*record);
        seen.clear();
        // The observed record must stay silent about a write to another record of the same entity.
        unobserved->setValueForKey(c.key, c.value); // nobody listens: nothing heard, value kept
        EXPECT_EQ(unobserved->valueForKey(c.key), c.value);
        record->setValueForKey(c.key, c.value);
        EXPECT_EQ(seen, c.heard);
        seen.clear();
        // Announces the key without a write, and must produce the same list as a real change.
        updateValueForKey(*record, c.key); // also when nothing changed
        EXPECT_EQ(seen, c.heard);
    }
}

// Three undo groups are made: the inserts, the price and the owner link. Each undo or redo must
// notify dependents just as the original change did.
TEST_F(DependentKeysTest, RelationshipChangesAndUndoRedoTellDependents) {
    ManagedObject* chain = nullptr;
    ManagedObject* owner = nullptr;
    {
        UserActionGuard g(ctx.undoManager());
        chain = ctx.insertNewObject("Chain");
        owner = ctx.insertNewObject("Owner");
    }
    KeyObservations obs = observeAll(*chain);
    {
        UserActionGuard g(ctx.undoManager());
        chain->setValueForKey("price", Decimal(4));
    }
    {
        UserActionGuard g(ctx.undoManager());
        // Only the owner is written to, yet the chain's observers hear owner and then ownerName,
        // because updating the inverse counts as a change of the chain.
        owner->addObjectToMany("chains", chain); // the inverse side is the observed one
    }
    EXPECT_EQ(seen, QStringList({"price", "total", "label", "owner", "ownerName"}));

    seen.clear();
    // Takes back the latest group, the link; the price goes with the second undo and returns with
    // the redo.
    ctx.undoManager()->undo();
    EXPECT_EQ(chain->toOne("owner"), nullptr);
    EXPECT_EQ(seen, QStringList({"owner", "ownerName"}));
    seen.clear();
    ctx.undoManager()->undo();
    EXPECT_TRUE(chain->valueForKey("price").isNull());
    EXPECT_EQ(seen, QStringList({"price", "total", "label"}));
    seen.clear();
    ctx.undoManager()->redo();
    EXPECT_EQ(seen, QStringList({"price", "total", "label"}));
}

// Writing price is due to notify total and then label. The callback for total ends the label
// observation in the middle of that round, and the round must notice this and skip it.
TEST_F(DependentKeysTest, AnObservationEndedByAnEarlierObserverIsNotTold) {
    ManagedObject* chain = ctx.insertNewObject("Chain");
    // Declared before the observation that ends it, as that callback holds a reference to this
    // variable.
    KeyObservation label =
        chain->observeKey("label", [this](ManagedObject&, const QString& key) { seen << key; });
    KeyObservation total = chain->observeKey("total", [&](ManagedObject&, const QString& key) {
        seen << key;
        label.reset();
    });
    chain->setValueForKey("price", Decimal(1));
    EXPECT_EQ(seen, QStringList({"total"}));
}

// Resolving must fail with a message that names the class and spells out the loop. Keys outside
// the loop are left out of it: in the second case a also depends on x, but the text runs from a to
// b and back.
TEST(DependentKeyTableTest, CyclesAndKeyPathsAreRefusedNamingClassAndKeys) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QStringList>> declarations;
        const char* message; // part of the error
    };
    const Case cases[] = {
        {"self", {{"a", {"a"}}}, "\"a\" depends on \"a\""},
        {"two", {{"a", {"x", "b"}}, {"b", {"a"}}}, "\"a\" depends on \"b\" depends on \"a\""},
        {"three", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, "depends on \"c\" depends on"},
        {"path", {{"a", {"owner.name"}}}, "\"a\" cannot depend on \"owner.name\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordKeyTable table;
        for (const auto& [derived, keys] : c.declarations) {
            table.dependsOn(derived, keys);
        }
        try {
            // Declaring the keys raised nothing, being outside the try block; the error belongs to
            // this step.
            table.resolveDependencies("TestTableObject");
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find("TestTableObject"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Shared keys without a loop are fine (a diamond).
    RecordKeyTable diamond;
    diamond.dependsOn("b", {"a"});
    diamond.dependsOn("c", {"a"});
    diamond.dependsOn("d", {"b", "c"});
    diamond.resolveDependencies("TestTableObject");
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(diamond.dependentsOf("a"), nullptr);
    // Both b and c lead to d, which must be listed once and after the two keys it is derived from.
    EXPECT_EQ(*diamond.dependentsOf("a"), QStringList({"b", "c", "d"}));
    // A key that nothing depends on gives a null pointer and not an empty list, so callers have to
    // test for it.
    EXPECT_EQ(diamond.dependentsOf("d"), nullptr);
}

// The model itself builds without complaint; the loop is found when a context is created for it.
TEST(DependentKeyTableTest, AnInheritedCycleIsRefusedWhenTheLayoutIsBuiltAndOnEveryLaterTry) {
    const auto model = chainModel("TestLoopObject");
    // The second try guards against a failed layout being kept and handed out as if it were
    // complete: it must fail with the same error as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Context ctx{*model};
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find("TestLoopObject"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("\"price\" depends on \"total\" depends on \"price\""),
                      std::string::npos)
                << e.what();
        }
    }
}
