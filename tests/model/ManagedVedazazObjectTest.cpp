/*
 * Checks the behaviour that records share through their base class, using a small hand-built model
 * whose entities are all instances of that class, so no subclass can influence a result. The
 * entities differ in which attributes they have, and the tests show how the class adapts when a
 * name, an order or an archived flag is missing. Records are added through a document builder and
 * live in its context, which also supplies the undo manager and keys the cached fetch requests.
 * Work put off for later runs only when a test processes Qt events.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>

#include "app/Document.h"
#include "engine/ReportObjectContext.h"
#include "model/ColorPalette.h"
#include "model/ManagedVedazazObject.h"
#include "platform/Exception.h"
#include "support/DocumentBuilder.h"

using namespace vz;

namespace {

// Entities of the shape the base class cares about, all of the base class itself.
std::unique_ptr<const ManagedObjectModel> baseModel() {
    using T = AttributeType;
    const QString base = QStringLiteral("ManagedVedazazObject");
    ModelBuilder b(1);
    b.entity("Income", base)
        .attribute("name", T::String)
        .attribute("order", T::Integer32)
        .attribute("archived", T::Boolean, Value(false));
    // This entity has no archived attribute, which makes it the record that cannot be archived,
    // and its amount is the one attribute here with a non-null default to fill in besides the
    // archived flags.
    b.entity("FundingSource", base)
        .attribute("name", T::String)
        .attribute("order", T::Integer32)
        .attribute("amount", T::Decimal, Value(Decimal(0)))
        .toOne("owner", "Income", "");
    b.entity("Rate", base).attribute("archived", T::Boolean, Value(false));
    // With neither name, order nor archived flag, this entity shows what the base class does when
    // all of them are missing.
    b.entity("MetaData", base).attribute("data", T::Binary);
    return b.build();
}

class ManagedVedazazObjectTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the builder refers to the model,
    // and ctx to the builder's context, so the model has to come first.
    std::unique_ptr<const ManagedObjectModel> model = baseModel();
    test::DocumentBuilder builder{*model};
    Context& ctx = builder.context();

    ManagedVedazazObject* add(const QString& entity, test::KeyValues values = {}) {
        return builder.addAs<ManagedVedazazObject>(entity, values);
    }
};

} // namespace

// A new order is one more than the highest in the entity, and the default name counts from one:
// the first record gets order 0 and "New Income 1". With 5 as the highest, the next gets 6 and
// "New Income 7". A record that already has a name keeps it and only receives its order, 7.
TEST_F(ManagedVedazazObjectTest, NewRecordsGetOrderAndDefaultName) {
    ManagedVedazazObject* first = add("Income");
    first->setDefaultOrder();
    EXPECT_EQ(first->intValue("order"), 0);
    EXPECT_EQ(first->stringValue("name"), "New Income 1");

    add("Income", {{"order", 1}, {"name", "b"}});
    add("Income", {{"order", 5}, {"name", "c"}});
    ManagedVedazazObject* next = add("Income"); // its null order sorts first
    next->setDefaultOrder();
    EXPECT_EQ(next->intValue("order"), 6);
    EXPECT_EQ(next->stringValue("name"), "New Income 7");

    ManagedVedazazObject* named = add("Income", {{"name", "Salary"}});
    named->createOrder();
    EXPECT_EQ(named->intValue("order"), 7);
    EXPECT_EQ(named->stringValue("name"), "Salary");

    ManagedVedazazObject* meta = add("MetaData"); // no "order": neither order nor name
    meta->createOrder();
    EXPECT_TRUE(meta->primitiveValueForKey("data").isNull());
    EXPECT_FALSE(meta->isOrderedObject());
    EXPECT_FALSE(meta->isNamedObject());
}

// A record holds one observer at a time, and the latest to start takes over. A stop from anyone
// but the current observer is ignored, so owners may hand a record over in either order without
// the old one cutting the new link.
TEST_F(ManagedVedazazObjectTest, ObserverBackLink) {
    ManagedVedazazObject* owner1 = add("Income");
    ManagedVedazazObject* owner2 = add("Income");
    ManagedVedazazObject* record = add("FundingSource");
    owner1->startObserving(record);
    owner1->startObserving(record); // twice: one link
    EXPECT_EQ(record->observer(), owner1);
    owner2->stopObserving(record); // not the observer: nothing
    EXPECT_EQ(record->observer(), owner1);
    owner2->startObserving(record); // the first owner stops first
    EXPECT_EQ(record->observer(), owner2);
    owner1->stopObserving(record);
    EXPECT_EQ(record->observer(), owner2);
    owner2->stopObserving(record);
    EXPECT_EQ(record->observer(), nullptr);

    // The link never outlives the observer.
    owner1->startObserving(record);
    ctx.deleteObject(owner1);
    ASSERT_FALSE(ctx.save());
    ctx.undoManager()->removeAllActions(); // the deleted owner is released
    EXPECT_EQ(record->observer(), nullptr);
}

TEST_F(ManagedVedazazObjectTest, ValidationFillsModelDefaultsAndUndefinedKeys) {
    ManagedVedazazObject* source = add("FundingSource");
    std::optional<Error> error;
    // The value is passed by reference and may be replaced during validation: the null goes in and
    // the model's default of 0 comes out.
    Value amount;
    EXPECT_TRUE(source->validateValue("amount", amount, error));
    EXPECT_EQ(amount, Value(Decimal(0)));
    Value owner;
    EXPECT_TRUE(source->validateValue("owner", owner, error));
    EXPECT_TRUE(owner.isNull());
    Value name;
    EXPECT_TRUE(source->validateValue("name", name, error)); // no default: stays null
    EXPECT_TRUE(name.isNull());

    ManagedVedazazObject* meta = add("MetaData");
    // A key the entity lacks normally throws, but "name" falls back to the class name, which is
    // why this gives the class and not "MetaData".
    EXPECT_EQ(meta->valueForKey("name"), Value("ManagedVedazazObject"));
    EXPECT_THROW(meta->valueForKey("colour"), PlatformException);
}

TEST_F(ManagedVedazazObjectTest, ArchivedStateAcrossEntities) {
    ManagedVedazazObject* a = add("Income", {{"archived", true}});
    ManagedVedazazObject* b = add("Income");
    ManagedVedazazObject* rate = add("Rate", {{"archived", true}});
    ManagedVedazazObject* source = add("FundingSource"); // not archivable
    // Two of the four are archived, a and rate. A record without the flag counts as unarchived, so
    // source is kept along with b, in the order of the input.
    const RecordSet all{a, b, rate, source};
    EXPECT_EQ(ManagedVedazazObject::numberOfArchivedItemsInSet(all), 2);
    EXPECT_TRUE(ManagedVedazazObject::isArchivedItemInSet(all));
    EXPECT_TRUE(ManagedVedazazObject::isUnarchivedItemInSet(all));
    EXPECT_FALSE(ManagedVedazazObject::isUnarchivedItemInSet({a, rate}));
    EXPECT_EQ(ManagedVedazazObject::unarchivedObjectsInArray(all), (RecordSet{b, source}));
    EXPECT_FALSE(source->isArchivedObject());
    // An archived record takes its row colour from the archive palette by row index; an unarchived
    // one returns none.
    EXPECT_EQ(a->rowColorAtIndex(3, false), archiveColorAtIndex(3));
    EXPECT_FALSE(b->rowColorAtIndex(3, false));
    b->setValueForKey("archived", true); // through setArchived
    EXPECT_TRUE(b->isArchivedObject());
}

TEST_F(ManagedVedazazObjectTest, DocumentLookupAndReportContexts) {
    ManagedVedazazObject* income = add("Income");
    EXPECT_EQ(income->document(), &builder.document());
    EXPECT_FALSE(income->inReportObjectContext());
    std::unique_ptr<ReportObjectContext> roc = builder.document().newReportObjectContext();
    auto* copy = dynamic_cast<ManagedVedazazObject*>(roc->counterpart(income));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->inReportObjectContext());
    // A counterpart in a report context has no document, so code that may run on one has to expect
    // null here.
    EXPECT_EQ(copy->document(), nullptr);
}

TEST_F(ManagedVedazazObjectTest, DeferredWorkIsGuarded) {
    ManagedVedazazObject* kept = add("Income");
    ManagedVedazazObject* deleted = add("Income");
    int runs = 0;
    kept->performLater([&](ManagedVedazazObject& r) {
        EXPECT_EQ(&r, kept);
        ++runs;
    });
    // The record is deleted before events are processed, so this work must be dropped and not
    // called with a dead record.
    deleted->performLater([&](ManagedVedazazObject&) { ++runs; });
    ctx.deleteObject(deleted);
    // The report context stays alive until after the events are processed, so the copy's work is
    // not skipped merely because the copy has gone.
    auto roc = builder.document().newReportObjectContext();
    dynamic_cast<ManagedVedazazObject*>(roc->counterpart(kept))->performLater([&](ManagedVedazazObject&) {
        ++runs;
    });
    // Three pieces of work were requested, and only the one for the kept document record may run.
    // The callbacks capture local variables by reference, so they must be processed before the
    // test returns.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(ManagedVedazazObjectTest, EntityQueries) {
    add("FundingSource", {{"name", "Rent"}, {"order", 2}});
    // Two records are named "Car"; the look-up returns this one because its order, 1, comes before
    // 3.
    ManagedVedazazObject* early = add("FundingSource", {{"name", "Car"}, {"order", 1}});
    add("FundingSource", {{"name", "Car"}, {"order", 3}});
    EXPECT_EQ(ManagedVedazazObject::retrieveEntity("FundingSource", "Car", &ctx), early);
    try {
        ManagedVedazazObject::retrieveEntity("FundingSource", "Boat", &ctx);
        FAIL();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.name(), "NSException");
        EXPECT_EQ(e.reason(), "Cannot find FundingSource named Boat");
    }
    // Without a context the queries return null or an empty list, whereas an unknown entity name
    // throws.
    EXPECT_EQ(ManagedVedazazObject::retrieveEntity("FundingSource", "Car", nullptr), nullptr);
    EXPECT_TRUE(ManagedVedazazObject::retrieveEntitiesNamed("FundingSource", nullptr).empty());
    EXPECT_THROW(ManagedVedazazObject::retrieveEntitiesNamed("NoSuchEntity", &ctx), PlatformException);

    // The cache is keyed by context and by the asking class's order: a class that orders by
    // name gets its own order even after another class fetched the entity first.
    const auto byOrder = ManagedVedazazObject::retrieveEntitiesNamed("FundingSource", &ctx);
    const auto byName = ManagedVedazazObject::retrieveEntitiesNamed("FundingSource", &ctx,
                                                                    SortDescriptors{SortDescriptor("name")});
    EXPECT_EQ(byOrder[0]->intValue("order"), 1);
    EXPECT_EQ(byName[2]->stringValue("name"), "Rent");
    // Comparing pointers shows that the same cached request comes back, not merely an equal one.
    const FetchRequest* r1 = ManagedVedazazObject::entityFetchRequestForEntity("FundingSource", &ctx);
    EXPECT_EQ(r1, ManagedVedazazObject::entityFetchRequestForEntity("FundingSource", &ctx));
    Context other(*model);
    EXPECT_NE(r1, ManagedVedazazObject::entityFetchRequestForEntity("FundingSource", &other));
    const FetchRequest* onWorker = nullptr;
    // Each thread gets a request of its own even for the same context. The join makes onWorker
    // safe to read, and the pointer is only compared, never dereferenced, as the worker has ended
    // by then.
    std::thread([&] {
        onWorker = ManagedVedazazObject::entityFetchRequestForEntity("FundingSource", &ctx);
    }).join();
    EXPECT_NE(onWorker, r1);
    // The result includes the record itself: all three funding sources are counted.
    EXPECT_EQ(early->retrieveOthersLikeMe().size(), 3u);
}
