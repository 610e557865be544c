// What every persistent store guarantees, run on the document file store and on the memory
// store: exact round trips of every attribute type, saves of inserts, updates and deletes,
// to-many lists rebuilt from their inverses, and refused saves that change nothing. The file
// store runs them also as made to replace an existing document (its first save moves the new
// file into place, and nothing of the old one remains).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

#include "StoreTestSupport.h"
#include "platform/store/MemoryStore.h"
#include "platform/store/SqliteStore.h"

using namespace vz;
using namespace vz::storetest;

namespace {

enum class Kind { File, Replacing, Memory };

class StoreContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("doc.vzd"));
        switch (GetParam()) {
        case Kind::File:
            store_ = SqliteStore::create(path_, kitchenModel());
            break;
        case Kind::Replacing:
            SqliteStore::create(path_, kitchenModel())
                ->save(
                    {{record("Owner", 99, {{"name", "old"}}), record("Item", 98, {}, {{"owner", ids({99})}})},
                     {},
                     {}});
            store_ = SqliteStore::createReplacing(path_, kitchenModel());
            break;
        case Kind::Memory:
            store_ = std::make_unique<MemoryStore>(kitchenModel());
            break;
        }
    }

    // What a later session sees: the file store is closed and opened again.
    PersistentStore& reopened() {
        if (GetParam() != Kind::Memory) {
            store_.reset();
            store_ = SqliteStore::open(path_, kitchenModel());
        }
        return *store_;
    }

    void save(StoreChangeSet changes) { store_->save(changes); }

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<PersistentStore> store_;
};

Decimal dec(const char* text) {
    return *Decimal::fromString(std::string_view(text));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values(Kind::File, Kind::Replacing, Kind::Memory),
                         [](const auto& param) {
                             switch (param.param) {
                             case Kind::File:
                                 return "File";
                             case Kind::Replacing:
                                 return "Replacing";
                             case Kind::Memory:
                                 break;
                             }
                             return "Memory";
                         });

TEST_P(StoreContract, RoundTripsEveryAttributeTypeExactly) {
    const Decimal negativeZero = -dec("0.00");
    ASSERT_NE(negativeZero.rawHigh() >> 63, 0U) << "the case needs a negative zero";
    struct Case {
        const char* key;
        Value value;
    };
    const std::vector<Case> cases = {
        {"i16", std::numeric_limits<std::int16_t>::min()},
        {"i16", std::numeric_limits<std::int16_t>::max()},
        {"i32", std::numeric_limits<std::int32_t>::min()},
        {"i32", std::numeric_limits<std::int32_t>::max()},
        {"i64", static_cast<long long>(std::numeric_limits<std::int64_t>::min())},
        {"i64", static_cast<long long>(std::numeric_limits<std::int64_t>::max())},
        {"dec", dec("0.1")},
        {"dec", dec("1e-30")},
        {"dec", dec("12345678901234567890123456789.01")},
        {"dec", negativeZero},
        {"dec", dec("5.00")},
        {"dec", dec("-9999999999999999999999999999999999")},
        {"dbl", 0.1},
        {"dbl", -0.0},
        {"dbl", 1e308},
        {"flt", 0.5},
        {"str", ""},
        {"str", QStringLiteral("Caf\u00e9 \u2713 \"quoted\" 'single' ; DROP TABLE x")},
        {"str", QString::fromUtf8("nul\0inside", 10)},
        {"flag", true},
        {"flag", false},
        {"when", Instant::fromMSecsSinceEpoch(-123456789)},
        {"when", Instant::fromMSecsSinceEpoch(1700000000123)},
        {"day", Day::fromDayCount(0)},
        {"day", *Day::fromYmd(2009, 3, 5)},
        {"day", Day::never()},
        {"day", Day::distantPast()},
        {"bytes", QByteArray("")},
        {"bytes", QByteArray("\0\1\2\xff", 4)},
        {"archive", QByteArray(100000, 'x')},
    };
    StoreChangeSet changes;
    std::int64_t id = 1;
    for (const Case& c : cases)
        changes.inserted.push_back(record("Item", id++, {{QString::fromUtf8(c.key), c.value}}));
    save(changes);
    const std::vector<StoredRecord> loaded = loadAll(reopened());
    ASSERT_EQ(loaded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].key) + " " + cases[i].value.debugText().toStdString());
        const auto it = loaded[i].attributes.find(QString::fromUtf8(cases[i].key));
        ASSERT_NE(it, loaded[i].attributes.end());
        const Value& got = it->second;
        const Value& want = cases[i].value;
        ASSERT_EQ(got.type(), want.type());
        EXPECT_EQ(got, want);
        if (want.type() == Value::Type::Decimal) { // the exact cohort and sign, not only the value
            EXPECT_EQ(got.toDecimal()->rawLow(), want.toDecimal()->rawLow());
            EXPECT_EQ(got.toDecimal()->rawHigh(), want.toDecimal()->rawHigh());
        }
        if (want.type() == Value::Type::Floating) {
            EXPECT_EQ(std::signbit(*got.toDouble()), std::signbit(*want.toDouble()));
        }
        if (want.type() == Value::Type::String) {
            EXPECT_EQ(got.toString()->size(), want.toString()->size());
        }
        if (want.type() == Value::Type::Bytes) {
            EXPECT_EQ(*got.toBytes(), *want.toBytes());
        }
        EXPECT_EQ(loaded[i].attributes.size(), 1U) << "nil attributes are absent";
    }
}

TEST_P(StoreContract, ConvertsValuesToTheAttributeTypeAndSkipsTransients) {
    save(
        {{record(
             "Item", 1,
             {{"flag", 1}, {"dec", 7}, {"i32", Decimal(12)}, {"dbl", 3}, {"scratch", 99}, {"str", Value()}})},
         {},
         {}});
    const auto loaded = loadAll(reopened());
    ASSERT_EQ(loaded.size(), 1U);
    const auto& a = loaded[0].attributes;
    EXPECT_EQ(a.at("flag").type(), Value::Type::Bool);
    EXPECT_EQ(a.at("dec").type(), Value::Type::Decimal);
    EXPECT_EQ(a.at("i32").type(), Value::Type::Integer);
    EXPECT_EQ(a.at("dbl").type(), Value::Type::Floating);
    EXPECT_EQ(a.count("scratch"), 0U);
    EXPECT_EQ(a.count("str"), 0U);
}

TEST_P(StoreContract, SavesInsertsUpdatesAndDeletesThroughToOneTargets) {
    StoreChangeSet first;
    first.inserted = {
        record("Owner", 1, {{"name", "Ann"}}), record("Owner", 2, {{"name", "Bob"}}),
        record("Item", 10, {{"i32", 1}}, {{"owner", ids({1})}}),
        record("SpecialItem", 11, {{"extra", "x"}, {"i32", 2}}, {{"owner", ids({1})}, {"friend", ids({10})}}),
        record("Item", 12, {}, {{"owner", ids({2})}})};
    save(first);
    EXPECT_EQ(store_->lastObjectId(), 12);
    EXPECT_EQ(describe(loadAll(*store_)), describe({
                                              record("Item", 10, {{"i32", 1}}, {{"owner", ids({1})}}),
                                              record("SpecialItem", 11, {{"extra", "x"}, {"i32", 2}},
                                                     {{"friend", ids({10})}, {"owner", ids({1})}}),
                                              record("Item", 12, {}, {{"owner", ids({2})}}),
                                              record("Owner", 1, {{"name", "Ann"}}),
                                              record("Owner", 2, {{"name", "Bob"}}),
                                          }));

    // Move item 12 to Ann, clear 11's attributes, delete Bob and item 10 (11's friend).
    StoreChangeSet second;
    second.updated = {record("Item", 12, {{"str", "moved"}}, {{"owner", ids({1})}}),
                      record("SpecialItem", 11, {}, {{"owner", ids({1})}, {"friend", ids({10})}})};
    second.deleted = ids({2, 10});
    save(second);
    const auto loaded = loadAll(reopened());
    // The reference to the deleted item stays as saved (the loading context drops it); the
    // to-many side is no stored value at all.
    EXPECT_EQ(describe(loaded),
              describe({
                  record("SpecialItem", 11, {}, {{"owner", ids({1})}, {"friend", ids({10})}}),
                  record("Item", 12, {{"str", "moved"}}, {{"owner", ids({1})}}),
                  record("Owner", 1, {{"name", "Ann"}}),
              }));
    // Identifiers of deleted records are never reused.
    EXPECT_EQ(store_->lastObjectId(), 12);
    save({{record("Owner", 20)}, {}, ids({11, 12})});
    save({{}, {}, ids({20})});
    EXPECT_EQ(reopened().lastObjectId(), 20);
    EXPECT_TRUE(loadAll(*store_).size() == 1U);
}

TEST_P(StoreContract, RefusedSavesChangeNothing) {
    save({{record("Owner", 1, {{"name", "Ann"}}), record("Item", 2, {{"i32", 5}}, {{"owner", ids({1})}})},
          {},
          {}});
    const std::string before = describe(loadAll(*store_));
    struct Case {
        const char* label;
        StoreChangeSet changes;
    };
    const std::vector<Case> cases = {
        {"unknown entity", {{record("Nothing", 3)}, {}, {}}},
        {"unknown attribute", {{record("Item", 3, {{"colour", 1}})}, {}, {}}},
        {"attribute of a sub-entity", {{record("Item", 3, {{"extra", "x"}})}, {}, {}}},
        {"unknown relationship", {{record("Item", 3, {}, {{"parent", ids({1})}})}, {}, {}}},
        {"string into an integer", {{record("Item", 3, {{"i32", "five"}})}, {}, {}}},
        {"fraction into an integer", {{record("Item", 3, {{"i64", 1.5}})}, {}, {}}},
        {"integer too wide", {{record("Item", 3, {{"i16", 40000}})}, {}, {}}},
        {"day into an instant", {{record("Item", 3, {{"when", Day::fromDayCount(3)}})}, {}, {}}},
        {"two targets of a to-one", {{record("Item", 3, {}, {{"owner", ids({1, 2})}})}, {}, {}}},
        {"insert of a stored record", {{record("Owner", 3), record("Item", 2)}, {}, {}}},
        {"update of a missing record", {{record("Owner", 3)}, {record("Item", 9)}, {}}},
        {"update with another entity", {{record("Owner", 3)}, {record("SpecialItem", 2)}, {}}},
        {"delete of a missing record", {{record("Owner", 3)}, {}, ids({9})}},
        {"identifier twice", {{record("Owner", 3)}, {}, ids({3})}},
        {"null identifier", {{record("Owner", 0)}, {}, {}}},
        // Valid parts first: the whole save is refused, not only the faulty record.
        {"late fault",
         {{record("Owner", 3), record("Owner", 4, {{"name", 4}})},
          {record("Item", 2, {{"i32", 6}})},
          ids({1})}},
    };
    for (const Case& c : cases) {
        try {
            store_->save(c.changes);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.code(), StoreError::Code::InvalidChange) << c.label << ": " << e.what();
        }
        EXPECT_EQ(describe(loadAll(*store_)), before) << c.label;
        EXPECT_EQ(store_->lastObjectId(), 2) << c.label;
    }
    EXPECT_EQ(describe(loadAll(reopened())), before);
    EXPECT_EQ(store_->lastObjectId(), 2);
    // A store that refused saves still takes good ones.
    save({{record("Owner", 3)}, {}, {}});
    EXPECT_EQ(loadAll(reopened()).size(), 3U);
}

TEST_P(StoreContract, LoadsRecordsLaidOutLikeTheirEntities) {
    const Decimal price = dec("-0.50");
    save({{record("Owner", 4, {{"name", "Ann"}}),
           record("Item", 2, {{"i32", 1}, {"dec", price}}, {{"owner", ids({4})}}),
           record("SpecialItem", 3, {{"extra", "x"}, {"str", "s"}},
                  {{"owner", ids({4})}, {"friend", ids({2})}}),
           record("Item", 1, {{"day", Day::fromDayCount(7)}})},
          {},
          {}});
    const std::vector<StoredRecord> expected = {
        record("Item", 1, {{"day", Day::fromDayCount(7)}}),
        record("Item", 2, {{"i32", 1}, {"dec", price}}, {{"owner", ids({4})}}),
        record("SpecialItem", 3, {{"extra", "x"}, {"str", "s"}}, {{"owner", ids({4})}, {"friend", ids({2})}}),
        record("Owner", 4, {{"name", "Ann"}})};
    (void)reopened();

    std::vector<StoredRecord> seen;
    std::int64_t lastId = 0;
    store_->loadRecords([&](LoadedRecord& loaded) {
        EXPECT_GT(loaded.id.value, lastId) << "identifier order";
        lastId = loaded.id.value;
        const EntityDescription& e = *loaded.entity;
        ASSERT_EQ(loaded.attributes.size(), e.attributes().size());
        ASSERT_EQ(loaded.targets.size(), e.relationships().size());
        StoredRecord r = record("", loaded.id.value);
        r.entity = e.name();
        for (const AttributeDescription* a : e.attributes()) {
            Value& v = loaded.attributes[static_cast<std::size_t>(a->index())];
            if (a->isTransient()) {
                EXPECT_TRUE(v.isNull()) << a->name().toStdString();
            }
            if (!v.isNull()) r.attributes[a->name()] = std::move(v); // moved out, as a context does
        }
        for (const RelationshipDescription* rel : e.relationships()) {
            const ObjectId target = loaded.targets[static_cast<std::size_t>(rel->index())];
            if (rel->isToMany()) {
                EXPECT_TRUE(target.isNull()) << rel->name().toStdString();
            }
            if (!target.isNull()) r.relationships[rel->name()] = {target};
        }
        seen.push_back(std::move(r));
    });
    EXPECT_EQ(seen.size(), 4U);
    EXPECT_EQ(describe(seen), describe(expected));
}

// Records handed over one at a time (a save of a whole document) are saved like the others,
// and one that does not fit refuses the whole save.
TEST_P(StoreContract, SavesRecordsHandedOverOneAtATime) {
    const auto oneByOne = [](std::vector<StoredRecord> records) {
        auto next = std::make_shared<std::size_t>(0);
        return [records = std::move(records), next](StoredRecord& into) {
            if (*next == records.size()) return false;
            into = records[(*next)++];
            return true;
        };
    };
    StoreChangeSet bad;
    bad.inserted = {record("Owner", 1, {{"name", "Ann"}})};
    bad.insertedOneByOne = oneByOne({record("Item", 2), record("Item", 3, {{"colour", 1}})});
    EXPECT_THROW(store_->save(bad), StoreError);
    EXPECT_TRUE(loadAll(*store_).empty());
    EXPECT_EQ(store_->lastObjectId(), 0);

    StoreChangeSet good;
    good.insertedOneByOne = oneByOne(
        {record("Owner", 1, {{"name", "Ann"}}), record("Item", 2, {{"i32", 7}}, {{"owner", ids({1})}})});
    save(good);
    EXPECT_EQ(describe(loadAll(reopened())),
              describe({record("Owner", 1, {{"name", "Ann"}}),
                        record("Item", 2, {{"i32", 7}}, {{"owner", ids({1})}})}));
    EXPECT_EQ(store_->lastObjectId(), 2);
}
