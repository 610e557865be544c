#pragma once
// A list of callbacks addressed by token: the one helper behind every "add a listener,
// remove it by its token, tell them all" of this code base.
//
// - add returns a token, never 0 and never reused within the list; remove by token is
//   harmless for an unknown or already removed token.
// - notify calls every listener present when it starts, in the order they were added, with
//   the same arguments. A listener may add or remove listeners (itself included) while it
//   runs: one added is first told at the next notice; one removed and not yet reached is
//   not told.
// - Not thread-safe: a list belongs to its owner's thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vz {

template <class... Args> class ListenerList {
public:
    using Listener = std::function<void(Args...)>;

    std::uint64_t add(Listener listener) {
        const std::uint64_t token = next_++;
        entries_.push_back({token, std::move(listener)});
        return token;
    }

    void remove(std::uint64_t token) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [token](const Entry& e) { return e.token == token; }),
                       entries_.end());
    }

    void notify(const Args&... args) const {
        if (entries_.empty()) return;
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& e : snapshot) {
            if (contains(e.token)) e.listener(args...);
        }
    }

    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    void clear() noexcept { entries_.clear(); }

private:
    struct Entry {
        std::uint64_t token;
        Listener listener;
    };
    bool contains(std::uint64_t token) const noexcept {
        return std::any_of(entries_.begin(), entries_.end(),
                           [token](const Entry& e) { return e.token == token; });
    }

    std::vector<Entry> entries_;
    std::uint64_t next_ = 1;
};

} // namespace vz
