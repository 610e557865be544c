#pragma once
// Per-thread caches. Each thread keeps, for every class name, a dictionary of its own from keys
// to owned objects of any type: formatters, sort descriptors, predicates, key lists, fetch
// requests and other per-class constant tables are built once per thread and reused, so the
// main thread and each run thread never share one. A class's dictionary is created empty on
// first use and lives as long as its thread; nothing leaves it except through setStaticValue
// with a null value. No locks: only the current thread ever reaches its own dictionaries.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vz {

// One stored object of any C++ type (copyable or not), shared-owned; empty is null.
class StaticValue {
public:
    StaticValue() noexcept = default;
    template <class T, class... Args> static StaticValue make(Args&&... args) {
        StaticValue v;
        v.object_ = std::make_shared<T>(std::forward<Args>(args)...);
        v.type_ = &typeid(T);
        return v;
    }
    template <class T> static StaticValue of(T&& value) {
        return make<std::remove_cvref_t<T>>(std::forward<T>(value));
    }

    bool isNil() const noexcept { return object_ == nullptr; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // The object when it is a T, else null.
    template <class T> T* get() const noexcept {
        return type_ != nullptr && *type_ == typeid(T) ? static_cast<T*>(object_.get()) : nullptr;
    }
    // Identity of the stored object.
    const void* address() const noexcept { return object_.get(); }

private:
    std::shared_ptr<void> object_;
    const std::type_info* type_ = nullptr;
};

// The dictionary of one class on one thread.
class ThreadDictionary {
public:
    // The value under a key; null when none.
    StaticValue valueForKey(std::string_view key) const;
    // Stores a value under a key, a null value removing the key; returns the value.
    StaticValue setValue(StaticValue value, std::string_view key);
    // The object under a key when it is a T, else null.
    template <class T> T* get(std::string_view key) const noexcept {
        const auto it = values_.find(key);
        return it == values_.end() ? nullptr : it->second.template get<T>();
    }
    // The T under a key, built with `make()` (which returns a T) and stored when absent or of
    // another type. The reference stays valid until the key is replaced or the thread ends.
    template <class T, class Factory> T& cached(std::string_view key, Factory&& make) {
        if (T* found = get<T>(key)) return *found;
        StaticValue v = StaticValue::make<T>(std::forward<Factory>(make)());
        T* object = v.get<T>();
        setValue(std::move(v), key);
        return *object;
    }
    std::size_t size() const noexcept { return values_.size(); }
    bool isEmpty() const noexcept { return values_.empty(); }

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };

private:
    std::unordered_map<std::string, StaticValue, KeyHash, std::equal_to<>> values_;
};

// The current thread's dictionary for a class name, created empty on first use.
ThreadDictionary& staticThreadDictionaryForClass(std::string_view className);
// The dictionary of a class that names itself with `static constexpr char kClassName[]`.
template <class C> ThreadDictionary& staticThreadDictionary() {
    return staticThreadDictionaryForClass(C::kClassName);
}
// The value under a key in a class's dictionary on this thread; null when none.
StaticValue staticValueForKey(std::string_view className, std::string_view key);
// Stores a value under a key in a class's dictionary on this thread (null removes); returns it.
StaticValue setStaticValue(std::string_view className, StaticValue value, std::string_view key);

// This thread's T under (class name, key), built once with `make()`.
template <class T, class Factory>
T& threadCached(std::string_view className, std::string_view key, Factory&& make) {
    return staticThreadDictionaryForClass(className).cached<T>(key, std::forward<Factory>(make));
}

} // namespace vz
