/*
 * Looks up, stores and removes shared-owned objects in a two-level table: thread-local
 * dictionaries by class name, then values by key. The free functions pick the current thread's
 * dictionary and hand over to its methods.
 */
#include "platform/ThreadDictionary.h"

namespace vz {

StaticValue ThreadDictionary::valueForKey(std::string_view key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? StaticValue() : it->second;
}

StaticValue ThreadDictionary::setValue(StaticValue value, std::string_view key) {
    const auto it = values_.find(key);
    // A null value is never stored, so a null answer from valueForKey means the key is absent.
    // Removing an absent key does nothing.
    if (value.isNil()) {
        if (it != values_.end()) values_.erase(it);
    } else if (it != values_.end()) {
        it->second = value;
    } else {
        values_.emplace(std::string(key), value);
    }
    return value;
}

ThreadDictionary& staticThreadDictionaryForClass(std::string_view className) {
    // Dictionaries never move once made (unordered_map nodes are stable).
    thread_local std::unordered_map<std::string, ThreadDictionary, ThreadDictionary::KeyHash, std::equal_to<>>
        dictionaries;
    auto it = dictionaries.find(className);
    // The std::string is built only when the name is new; the lookup itself works on the
    // string_view through the transparent hash.
    if (it == dictionaries.end()) it = dictionaries.emplace(std::string(className), ThreadDictionary()).first;
    return it->second;
}

StaticValue staticValueForKey(std::string_view className, std::string_view key) {
    return staticThreadDictionaryForClass(className).valueForKey(key);
}

StaticValue setStaticValue(std::string_view className, StaticValue value, std::string_view key) {
    return staticThreadDictionaryForClass(className).setValue(std::move(value), key);
}

} // namespace vz
