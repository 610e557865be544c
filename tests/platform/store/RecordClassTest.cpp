/*
 * Tests how a record gets its C++ class and how that class takes part in key access, validation,
 * change hooks and saving. Classes are registered under a string, the model's entities refer to
 * them, and the context creates the matching class on insert. Keys declared by a class then lead
 * to its own setter, getter or validator, while others use the plain storage. Several tests save
 * through a memory store and load into a second context to see what was kept. The layout tests at
 * the end need no context and check that keys are looked up by their characters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/ManagedVedazazObject.h"
#include "platform/Exception.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/RecordClassRegistry.h"
#include "platform/store/StoreTestModel.h"
#include "platform/store/StoreValidation.h"

using namespace vz;

namespace {

// A record class as model engineers write them: its own setter, a derived key, a
// validator and hooks.
class TestGadgetObject : public ManagedVedazazObject {
    VZ_RECORD_CLASS(TestGadgetObject, ManagedVedazazObject)

public:
    // Binds keys to members of this class. "doublePrice" has only a getter and is no attribute of
    // the model, so it is computed on each read and never stored.
    static void declareKeys(RecordKeyTable& keys) {
        keys.setter("price", &TestGadgetObject::setPrice);
        keys.getter("doublePrice", &TestGadgetObject::doublePrice);
        keys.validator("name", &TestGadgetObject::validateName);
    }
    void setPrice(const Value& price) {
        ++setterCalls;
        // Writes the storage directly. setValueForKey would dispatch back to this setter and
        // recurse without end.
        storeValueForKey("price", price);
    }
    // A price that is not set gives no value instead of zero; a price of 3 gives 6.
    std::optional<Decimal> doublePrice() const {
        const auto p = decimalValue("price");
        return p ? std::optional<Decimal>(*p * Decimal(2)) : std::nullopt;
    }
    // The value is passed by reference, so a validator may correct it as well as refuse it. "trim
    // me " is accepted and handed back without its trailing space.
    bool validateName(Value& value, std::optional<Error>& error) {
        if (value.toString() == QStringLiteral("bad")) {
            // Appends to whatever error is already there, so messages from earlier checks survive
            // and a save can report them together.
            Error::errorByAppendingMessage(QStringLiteral("Bad name"), error);
            return false;
        }
        if (value.toString() == QStringLiteral("trim me ")) {
            value = QStringLiteral("trim me");
        }
        return true;
    }
    void awakeFromInsert() override {
        ManagedVedazazObject::awakeFromInsert();
        // Goes through the normal setter path, yet is expected to belong to the insert's undo step
        // rather than form one of its own.
        setValueForKey("name", "fresh");
    }
    void awakeFromFetch() override {
        ManagedVedazazObject::awakeFromFetch();
        // Only a null size is filled in, so a size that was stored is left as it is.
        if (valueForKey("size").isNull()) {
            setValueForKey("size", 7); // a load repair
        }
    }
    void didChangeValue(const QString& key) override {
        ManagedVedazazObject::didChangeValue(key);
        // Keeps a log of the keys reported as changed, which lets a test see that writing an equal
        // value does not call this hook.
        changed << key;
    }
    int setterCalls = 0;
    QStringList changed;
};

// A subclass that declares no keys of its own still has its base's.
class TestSubGadgetObject : public TestGadgetObject {
    VZ_RECORD_CLASS(TestSubGadgetObject, TestGadgetObject)
};

} // namespace

// The string is what the model's class names are matched with, so it must agree with the name
// given to the Gadget entity in gadgetModel().
VZ_REGISTER_RECORD_CLASS("TestGadgetObject", TestGadgetObject)
VZ_REGISTER_RECORD_CLASS("SubGadget", TestSubGadgetObject) // registered under its entity name

namespace {

std::unique_ptr<const ManagedObjectModel> gadgetModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    // "code" is the required attribute, so a gadget cannot be saved until it is set. "size" is a
    // 16-bit integer, which the range check in the validation test depends on.
    b.entity("Gadget", "TestGadgetObject")
        .attribute("name", T::String)
        .attribute("price", T::Decimal)
        .attribute("size", T::Integer16, {}, EntityBuilder::kOptional)
        .attribute("code", T::String, {}, EntityBuilder::kRequired);
    b.entity("FancyGadget", "NotWrittenYet", "Gadget"); // falls back to its parent's class
    b.entity("SubGadget", "", "Gadget");
    // Neither a registered class nor a parent entity to borrow one from, so its records fall back
    // to ManagedVedazazObject.
    b.entity("Plain", "AlsoNotWritten").attribute("name", T::String);
    return b.build();
}

class RecordClassTest : public ::testing::Test {
protected:
    // The order of these members matters: the store and the context are built from the model, and
    // the context is given a pointer to the store. Destruction runs in reverse, so the context
    // goes first and the model last.
    std::unique_ptr<const ManagedObjectModel> model = gadgetModel();
    MemoryStore store{*model};
    Context ctx{*model};
    void SetUp() override { ctx.setPersistentStore(&store); }
};

} // namespace

TEST_F(RecordClassTest, ClassesResolveUpTheEntityChainAndKeysDispatchToThem) {
    EXPECT_NE(dynamic_cast<TestGadgetObject*>(ctx.insertNewObject("Gadget")), nullptr);
    EXPECT_NE(dynamic_cast<TestGadgetObject*>(ctx.insertNewObject("FancyGadget")), nullptr);
    auto* sub = dynamic_cast<TestSubGadgetObject*>(ctx.insertNewObject("SubGadget"));
    ASSERT_NE(sub, nullptr);
    ManagedObject* plain = ctx.insertNewObject("Plain");
    // typeid demands exactly this class, where a dynamic_cast would also accept a subclass.
    EXPECT_EQ(typeid(*plain), typeid(ManagedVedazazObject));

    sub->setValueForKey("price", 3); // the class setter, inherited by the subclass
    EXPECT_EQ(sub->setterCalls, 1);
    EXPECT_EQ(sub->valueForKey("price"), Value(Decimal(3)));
    // The integer 3 was passed in, so the type check shows the conversion that an equality check
    // might hide.
    EXPECT_EQ(sub->valueForKey("price").type(), Value::Type::Decimal); // stored in the attribute's type
    EXPECT_EQ(sub->valueForKey("doublePrice"), Value(Decimal(6)));
    EXPECT_EQ(sub->valueForKeyPath("doublePrice"), Value(Decimal(6)));
    // The same derived key read through its accessor from the layout, without a lookup by name in
    // the call.
    EXPECT_EQ(sub->decimalValue(*sub->layout().find(QStringLiteral("doublePrice"))), Decimal(6));
    sub->setPrimitiveValueForKey("price", 4); // bypasses the setter
    // Still 1: the primitive write went straight to storage, so rules placed in a class setter do
    // not apply to it.
    EXPECT_EQ(sub->setterCalls, 1);
    // Reading and writing an unknown key both throw, so a misspelt key shows up at once.
    EXPECT_THROW(sub->valueForKey("nothing"), PlatformException);
    EXPECT_THROW(sub->setValueForKey("nothing", 1), PlatformException);
}

TEST_F(RecordClassTest, AwakeFromInsertIsNoUndoStepAndHooksRunOnRealChangesOnly) {
    auto* g = dynamic_cast<TestGadgetObject*>(ctx.insertNewObject("Gadget"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->stringValue("name"), "fresh");
    ctx.undoManager()->undo(); // the insert is one step; awake's write is part of it
    // Undoing the insert takes the record out of its context, but the object stays allocated so
    // that redo can bring it back at the same address.
    EXPECT_EQ(g->managedObjectContext(), nullptr);
    ctx.undoManager()->redo();
    EXPECT_EQ(g->managedObjectContext(), &ctx);
    EXPECT_EQ(g->stringValue("name"), "fresh");
    // Drops the entries left by the insert, so the log holds only what the next two writes cause.
    g->changed.clear();
    // The name already is "fresh", so this write changes nothing and must not reach the hook. Only
    // the size is logged.
    g->setValueForKey("name", "fresh");
    g->setValueForKey("size", 2);
    EXPECT_EQ(g->changed, QStringList{"size"});
}

TEST_F(RecordClassTest, ValidationUsesModelRulesThenClassValidators) {
    ManagedObject* g = ctx.insertNewObject("Gadget");
    std::optional<Error> error;
    Value v = QStringLiteral("bad");
    EXPECT_FALSE(g->validateValue("name", v, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Bad name");
    // Errors accumulate, so the old one has to be cleared before the next check.
    error.reset();
    v = QStringLiteral("trim me ");
    EXPECT_TRUE(g->validateValue("name", v, error));
    EXPECT_EQ(v, Value("trim me"));
    // The largest signed 16-bit value is 32767.
    v = 70000; // does not fit 16 bits
    EXPECT_FALSE(g->validateValue("size", v, error));
    EXPECT_EQ(error->code(), kManagedObjectValidationError);

    // Saving validates every record; errors chain; nothing is written.
    g->setValueForKey("name", "bad");
    // A returned error means the save failed, and an empty optional means success; hence the
    // ASSERT_FALSE around save() elsewhere.
    const std::optional<Error> saveError = ctx.save();
    ASSERT_TRUE(saveError);
    // "name" is declared before "code", yet its message comes second: the model's rules run over
    // the record before the class validators do.
    EXPECT_EQ(saveError->messages(), (QStringList{"code is a required value.", "Bad name"}));
    EXPECT_EQ(store.recordCount(), 0u);
}

TEST_F(RecordClassTest, AwakeFromFetchRepairsWithoutTrackingAndTheNextSaveKeepsThem) {
    ManagedObject* g = ctx.insertNewObject("Gadget");
    g->setValueForKey("code", "A");
    // Saved without a size, which leaves awakeFromFetch something to repair when the record is
    // loaded.
    ASSERT_FALSE(ctx.save());

    Context loaded(*model);
    loaded.setPersistentStore(&store);
    int notices = 0;
    // The listener is added before loading, so a notice caused by the load or by the repair would
    // be counted.
    loaded.addChangeListener([&](const ChangeNotice&) { ++notices; });
    loaded.loadFromStore();
    // Identifiers are the same in both contexts, while the record objects are separate.
    ManagedObject* lg = loaded.objectWithId(g->objectId());
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(lg->intValue("size"), 7);
    // Delivers pending notices now. Without this call a count of zero could simply mean that none
    // had been sent yet.
    loaded.processPendingChanges();
    EXPECT_EQ(notices, 0);
    // The repaired record does not count as changed, so hasChanges() cannot tell whether a repair
    // is still waiting to be saved.
    EXPECT_FALSE(loaded.hasChanges());
    EXPECT_FALSE(loaded.undoManager()->canUndo());
    ASSERT_FALSE(loaded.save()); // the repair reaches the store with the next save
    Context again(*model);
    again.setPersistentStore(&store);
    {
        // The braces end the suspender's life right after the load, before the value is read.
        Context::TrackingSuspender quiet(&again);
        again.loadFromStore();
    }
    EXPECT_EQ(again.objectWithId(g->objectId())->primitiveValueForKey("size"), Value(7));
}

TEST_F(RecordClassTest, ChangedKeysCommittedValuesAndGuardedReferences) {
    ManagedObject* g = ctx.insertNewObject("Gadget");
    g->setValueForKey("code", "A");
    ASSERT_FALSE(ctx.save());
    // A successful save makes the current values the committed ones, so the list of changed keys
    // starts empty again.
    EXPECT_TRUE(g->changedKeys().isEmpty());
    g->setValueForKey("code", "B");
    EXPECT_EQ(g->changedKeys(), QStringList{"code"});
    // The committed value stays "A" until the next save, while the record itself already holds
    // "B".
    EXPECT_EQ(g->committedValueForKey("code"), Value("A"));
    EXPECT_TRUE(g->isUpdated());

    // A reference that outlives its record without dangling: get() answers null once the record is
    // deleted, while pointer() answers as long as the memory exists.
    const RecordRef ref(g);
    EXPECT_EQ(ref.get(), g);
    ctx.deleteObject(g);
    EXPECT_EQ(ref.get(), nullptr); // deleted
    EXPECT_EQ(ref.pointer(), g);   // still allocated
    ASSERT_FALSE(ctx.save());
    // The undo actions keep a deleted record alive so that the delete can be undone. Once they are
    // gone the record is freed, and g must not be used after this line.
    ctx.undoManager()->removeAllActions(); // nothing refers to the deleted record any more
    EXPECT_EQ(ref.pointer(), nullptr);
}

TEST(EntityLayoutTest, KeysAreFoundByTheirCharactersWhereverTheyLive) {
    const std::unique_ptr<const ManagedObjectModel> model = storetest::makeStoreTestModel();
    // Two layouts of one model, to show that an accessor belongs to its layout even when the model
    // and the key are the same.
    const ModelLayout first(*model);
    const ModelLayout second(*model);
    const EntityLayout& txn = *first.layoutNamed(QStringLiteral("Txn"));
    const EntityLayout& budget = *first.layoutNamed(QStringLiteral("Budget"));
    const QString amount = QStringLiteral("amount");
    // One string asked of several layouts: each answers its own accessor.
    ASSERT_NE(txn.find(amount), nullptr);
    EXPECT_EQ(txn.find(amount)->attribute, txn.entity().attributeNamed(amount));
    EXPECT_NE(budget.find(amount), txn.find(amount));
    EXPECT_NE(second.layoutNamed(QStringLiteral("Txn"))->find(amount), txn.find(amount));
    // A key whose characters change in place, and keys made at run time, each time anew.
    QString key = QStringLiteral("memo");
    // Gives the string a buffer of its own, so the write to key[0] below changes the characters in
    // place and not the literal.
    key.detach();
    EXPECT_EQ(txn.find(key)->key, QStringLiteral("memo"));
    key[0] = QLatin1Char('d'); // "demo"
    EXPECT_EQ(txn.find(key), nullptr);
    // The same characters' place and length, another known key.
    char16_t place[] = u"memo";
    // fromRawData does not copy, so this string reads the array itself and must not outlive it.
    // Overwriting the array changes the key while its address and length stay the same.
    const QString borrowed = QString::fromRawData(reinterpret_cast<const QChar*>(place), 4);
    EXPECT_EQ(txn.find(borrowed)->key, QStringLiteral("memo"));
    std::copy_n(u"date", 4, place);
    ASSERT_NE(txn.find(borrowed), nullptr);
    // A lookup that remembered the address and length of the last key would still answer "memo"
    // here.
    EXPECT_EQ(txn.find(borrowed)->key, QStringLiteral("date"));
    for (const char* name : {"date", "memo", "envelope", "nothing", "amount"}) {
        // Each pass builds a new string, so no key shares its memory with the model's own names.
        const QString made = QString::fromLatin1(name);
        const KeyAccessor* found = txn.find(made);
        EXPECT_EQ(found == nullptr, made == QLatin1String("nothing")) << name;
        if (found != nullptr) {
            EXPECT_EQ(found->key, made);
        }
    }
}

TEST(EntityLayoutTest, KeysOfEveryLengthAreTold) {
    // Pairs of keys of one length that differ in one place (first, middle or last character),
    // asked through one buffer rewritten in place: each time the buffer's own key answers.
    ModelBuilder b(1);
    EntityBuilder entity = b.entity("Long", "ManagedObject");
    std::vector<std::pair<QString, QString>> pairs;
    for (const int length : {1, 3, 4, 5, 8, 9, 12, 16, 17, 24, 32, 33, 40}) {
        // For length 5 the places are 0, 2 and 4; the middle one gives "kkakk" and "kkbkk". For
        // length 1 all three places are 0.
        for (const int at : {0, length / 2, length - 1}) {
            QString one(length, QLatin1Char('k'));
            QString other = one;
            one[at] = QLatin1Char('a');
            other[at] = QLatin1Char('b');
            // Skips the repeats that length 1 produces, since build() refuses an entity that
            // declares a property twice. That leaves 37 pairs, or 74 attributes.
            if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == one; })) {
                entity.attribute(one, AttributeType::Integer32).attribute(other, AttributeType::Integer32);
                pairs.emplace_back(one, other);
            }
        }
    }
    const std::unique_ptr<const ManagedObjectModel> model = b.build();
    const ModelLayout layouts(*model);
    const EntityLayout& layout = *layouts.layoutNamed(QStringLiteral("Long"));
    // Must hold the longest key, 40 characters, and must not be resized later, because the
    // borrowed strings point into it.
    std::vector<char16_t> place(64);
    for (const auto& [one, other] : pairs) {
        // Both keys of a pair have the same length, so one borrowed string serves for either.
        const QString borrowed =
            QString::fromRawData(reinterpret_cast<const QChar*>(place.data()), one.size());
        // The first key is asked again after the second, so an answer kept from the previous
        // lookup would be caught in both directions.
        for (const QString* key : {&one, &other, &one}) {
            std::copy_n(key->utf16(), key->size(), place.begin());
            const KeyAccessor* found = layout.find(borrowed);
            ASSERT_NE(found, nullptr) << key->toStdString();
            EXPECT_EQ(found->key, *key);
        }
    }
}
