#pragma once
// Small dictionary helpers.

#include <map>
#include <type_traits>

#include "platform/Value.h"
#include "platform/VedazazException.h"

namespace vz {

// Orders values as a dictionary key would be matched: by value (5.00 and 5 are one key).
struct ValueKeyLess {
    bool operator()(const Value& a, const Value& b) const { return a.sortCompare(b) < 0; }
};

template <class V>
using DefaultKeyLess = std::conditional_t<std::is_same_v<V, Value>, ValueKeyLess, std::less<V>>;

// A new dictionary in which every value is a key and its key the value. Raises
// VedazazException when two keys share a value; the receiver is unchanged.
template <class K, class V, class C, class A>
std::map<V, K, DefaultKeyLess<V>> invertedDictionary(const std::map<K, V, C, A>& dictionary) {
    std::map<V, K, DefaultKeyLess<V>> inverted;
    for (const auto& [key, value] : dictionary) {
        if (!inverted.emplace(value, key).second) {
            VedazazException::raise(QString::fromLatin1(reasons::kInvertDictionaryDuplicateValue));
        }
    }
    return inverted;
}

} // namespace vz
