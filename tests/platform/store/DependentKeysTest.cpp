#include <gtest/gtest.h>

#include "StoreTestModel.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/ObservingAdditions.h"

using namespace vz;

namespace {

class ObservingAdditionsTest : public ::testing::Test {
protected:
    std::unique_ptr<const ManagedObjectModel> model = storetest::makeStoreTestModel();
    MemoryStore store{*model};
    Context ctx{*model};
    void SetUp() override { ctx.setPersistentStore(&store); }
};

TEST_F(ObservingAdditionsTest, ObserveObjectWatchesEveryKeyUntilStopped) {
    ManagedObject* budget = ctx.insertNewObject("Budget");
    QStringList seen;
    KeyObservations obs = observeObject(*budget, {"name", "amount"},
                                        [&](ManagedObject&, const QString& key) { seen << key; });
    budget->setValueForKey("name", "Food");
    budget->setValueForKey("amount", Decimal(5));
    budget->setValueForKey("order", 3); // not observed
    EXPECT_EQ(seen, QStringList({"name", "amount"}));

    stopObservingObject(obs);
    EXPECT_TRUE(obs.empty());
    budget->setValueForKey("name", "Rent");
    EXPECT_EQ(seen.size(), 2);
}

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
