#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <QString>

#include "platform/ThreadDictionary.h"

namespace {

struct Tables {
    static constexpr char kClassName[] = "ThreadDictionaryTestTables";
};

// Counts live instances, to show that a dictionary owns what it holds.
struct Tracked {
    explicit Tracked(int& live) : live_(live) { ++live_; }
    Tracked(const Tracked&) = delete;
    ~Tracked() { --live_; }
    int& live_;
};

} // namespace

TEST(ThreadDictionary, StoresReplacesAndRemovesPerClass) {
    const char* cls = "ThreadDictionaryTestA";
    EXPECT_TRUE(vz::staticValueForKey(cls, "k").isNil());

    const vz::StaticValue stored = vz::setStaticValue(cls, vz::StaticValue::of(QStringLiteral("v")), "k");
    ASSERT_TRUE(stored);
    EXPECT_EQ(vz::staticValueForKey(cls, "k").address(), stored.address());
    ASSERT_NE(vz::staticValueForKey(cls, "k").get<QString>(), nullptr);
    EXPECT_EQ(*vz::staticValueForKey(cls, "k").get<QString>(), QStringLiteral("v"));
    EXPECT_EQ(vz::staticValueForKey(cls, "k").get<int>(), nullptr); // typed reads check the type

    // Other classes and keys are separate.
    EXPECT_TRUE(vz::staticValueForKey("ThreadDictionaryTestB", "k").isNil());
    EXPECT_TRUE(vz::staticValueForKey(cls, "other").isNil());
    EXPECT_EQ(&vz::staticThreadDictionary<Tables>(), &vz::staticThreadDictionaryForClass(Tables::kClassName));
    EXPECT_NE(&vz::staticThreadDictionaryForClass(cls),
              &vz::staticThreadDictionaryForClass("ThreadDictionaryTestB"));

    vz::setStaticValue(cls, vz::StaticValue::of(42), "k");
    EXPECT_EQ(*vz::staticValueForKey(cls, "k").get<int>(), 42);

    // A null value removes the key and answers null.
    EXPECT_TRUE(vz::setStaticValue(cls, {}, "k").isNil());
    EXPECT_TRUE(vz::staticValueForKey(cls, "k").isNil());
    EXPECT_TRUE(vz::staticThreadDictionaryForClass(cls).isEmpty());
    vz::setStaticValue(cls, {}, "never stored"); // removing an absent key is harmless
}

TEST(ThreadDictionary, CachedBuildsOncePerThreadAndOwnsItsObjects) {
    int builds = 0;
    auto make = [&builds] {
        ++builds;
        return std::vector<int>{1, 2, 3};
    };
    std::vector<int>& a = vz::threadCached<std::vector<int>>("ThreadDictionaryTestC", "list", make);
    std::vector<int>& b = vz::threadCached<std::vector<int>>("ThreadDictionaryTestC", "list", make);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(builds, 1);

    const std::vector<int>* other = nullptr;
    std::thread([&] {
        other = &vz::threadCached<std::vector<int>>("ThreadDictionaryTestC", "list", make);
        // A new thread starts with empty caches.
        EXPECT_TRUE(vz::staticValueForKey("ThreadDictionaryTestA", "k").isNil());
    }).join();
    EXPECT_NE(other, &a);
    EXPECT_EQ(builds, 2);

    // Non-copyable objects are held and released by the dictionary, also at thread end.
    int live = 0;
    vz::setStaticValue("ThreadDictionaryTestC", vz::StaticValue::make<Tracked>(live), "tracked");
    EXPECT_EQ(live, 1);
    vz::setStaticValue("ThreadDictionaryTestC", {}, "tracked");
    EXPECT_EQ(live, 0);
    std::thread([&] {
        vz::threadCached<std::unique_ptr<Tracked>>("X", "t", [&] { return std::make_unique<Tracked>(live); });
    }).join();
    EXPECT_EQ(live, 0);
}
