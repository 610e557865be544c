#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "platform/ListenerList.h"

using namespace vz;

namespace {

TEST(ListenerList, TellsEveryListenerInOrderAndRemovesByToken) {
    ListenerList<const QString&, int> list;
    std::vector<std::string> heard;
    const std::uint64_t a = list.add(
        [&](const QString& k, int v) { heard.push_back("a" + k.toStdString() + std::to_string(v)); });
    const std::uint64_t b = list.add(
        [&](const QString& k, int v) { heard.push_back("b" + k.toStdString() + std::to_string(v)); });
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    list.notify(QStringLiteral("x"), 1);
    list.remove(a);
    list.remove(a);  // twice: harmless
    list.remove(99); // unknown: harmless
    list.notify(QStringLiteral("y"), 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"ax1", "bx1", "by2"}));
    // A token is never handed out again, even after its listener is gone.
    const std::uint64_t c = list.add([](const QString&, int) {});
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(list.size(), 2u);
}

// A listener may change the list while it is told: one it removes before its turn is not
// told; one it adds is first told at the next notice; removing itself is safe.
TEST(ListenerList, ListenersChangingTheListWhileTold) {
    ListenerList<int> list;
    std::vector<std::string> heard;
    std::uint64_t second = 0;
    std::uint64_t self = 0;
    bool added = false;
    self = list.add([&](int n) {
        heard.push_back("first" + std::to_string(n));
        list.remove(second);
        list.remove(self);
        if (!added) {
            added = true;
            list.add([&](int m) { heard.push_back("added" + std::to_string(m)); });
        }
    });
    second = list.add([&](int n) { heard.push_back("second" + std::to_string(n)); });
    list.add([&](int n) { heard.push_back("third" + std::to_string(n)); });
    list.notify(1);
    list.notify(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"first1", "third1", "third2", "added2"}));
}

} // namespace
