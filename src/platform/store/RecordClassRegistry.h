#pragma once
// Record classes: which C++ class stands for an entity, and the keys a class handles itself.
//
// Each record class registers itself in its .cpp file, under its class name as the data model
// names it (EntityDescription::className()) or under an entity name:
//
//   // ManagedIncomeObject.h
//   class ManagedIncomeObject : public MonthlyObject {
//       VZ_RECORD_CLASS(ManagedIncomeObject, MonthlyObject)
//   public:
//       static void declareKeys(RecordKeyTable& keys);
//       void setAmount(const Value& amount);     // its own setter for "amount"
//       Value balance() const;                   // a derived key
//       bool validateName(Value& value, std::optional<Error>& error);
//   };
//   // ManagedIncomeObject.cpp
//   VZ_REGISTER_RECORD_CLASS("ManagedIncomeObject", ManagedIncomeObject)
//   void ManagedIncomeObject::declareKeys(RecordKeyTable& keys) {
//       keys.setter("amount", &ManagedIncomeObject::setAmount);
//       keys.getter("balance", &ManagedIncomeObject::balance);
//       keys.validator("name", &ManagedIncomeObject::validateName);
//   }
//
// A class's key table holds the keys of all its base classes (VZ_RECORD_CLASS names the base)
// and its own, which override them. valueForKey / setValueForKey / validateValue of a record
// dispatch through it; keys without an entry use the stored property.
//
// Dependent keys: `keys.dependsOn("balance", {"amount", "rate"})` says a change of "amount" or
// "rate" changes "balance", so observers of "balance" hear every did-change of either.
// Dependencies are transitive and add up down the class chain. The table resolves them once,
// when it is built: each key gets the list of every key that follows it, and a dependency
// cycle is refused there with a std::logic_error.
//
// Looking up the class of an entity tries the entity's class name, then its name, then the
// same for each parent entity, then "ManagedVedazazObject" (the stored entity base), and
// last the plain ManagedObject, so entities whose class is not written yet still load.
//
// Registration runs during static initialisation of the core library; lookups may come
// from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/Error.h"
#include "platform/Value.h"

namespace vz {

class ManagedObject;
class EntityDescription;
class AttributeDescription;
class RelationshipDescription;
class ManagedObjectModel;

class RecordKeyTable {
public:
    using Getter = std::function<Value(const ManagedObject&)>;
    using Setter = std::function<void(ManagedObject&, const Value&)>;
    // Checks (and may replace) a proposed value; false with an error refuses it.
    using Validator = std::function<bool(ManagedObject&, Value&, std::optional<Error>&)>;

    // A getter member of any result type that converts to Value (Decimal, std::optional<Day>,
    // QString, bool, int, ManagedObject*, RecordSet, Value, ...).
    template <class T, class R> void getter(const QString& key, R (T::*fn)() const) {
        getters_.insert(key,
                        [fn](const ManagedObject& o) { return Value((static_cast<const T&>(o).*fn)()); });
    }
    template <class T> void setter(const QString& key, void (T::*fn)(const Value&)) {
        setters_.insert(key, [fn](ManagedObject& o, const Value& v) { (static_cast<T&>(o).*fn)(v); });
    }
    template <class T> void validator(const QString& key, bool (T::*fn)(Value&, std::optional<Error>&)) {
        validators_.insert(key, [fn](ManagedObject& o, Value& v, std::optional<Error>& e) {
            return (static_cast<T&>(o).*fn)(v, e);
        });
    }
    void getter(const QString& key, Getter fn) { getters_.insert(key, std::move(fn)); }
    void setter(const QString& key, Setter fn) { setters_.insert(key, std::move(fn)); }
    void validator(const QString& key, Validator fn) { validators_.insert(key, std::move(fn)); }

    const Getter* findGetter(const QString& key) const;
    const Setter* findSetter(const QString& key) const;
    const Validator* findValidator(const QString& key) const;
    const QHash<QString, Getter>& getters() const noexcept { return getters_; }
    const QHash<QString, Setter>& setters() const noexcept { return setters_; }
    const QHash<QString, Validator>& validators() const noexcept { return validators_; }

    // Declares that a change of any of `keys` (plain keys, no paths) changes `derivedKey`;
    // adds to earlier declarations for the same derived key (a base class's).
    void dependsOn(const QString& derivedKey, QStringList keys);
    // Every key whose value follows a change of `key`, directly or through other dependent
    // keys, each once, nearest first; null when none. Filled by resolveDependencies.
    const QStringList* dependentsOf(const QString& key) const noexcept {
        if (dependents_.isEmpty()) {
            return nullptr;
        }
        const auto it = dependents_.constFind(key);
        return it == dependents_.cend() ? nullptr : &*it;
    }
    // Resolves the declared dependencies into dependentsOf. Throws std::logic_error naming
    // `className` and the keys for a path in a key or a dependency cycle (a key on itself
    // included).
    void resolveDependencies(const QString& className);

private:
    QHash<QString, Getter> getters_;
    QHash<QString, Setter> setters_;
    QHash<QString, Validator> validators_;
    std::vector<std::pair<QString, QString>> dependencies_; // (derived key, key), as declared
    QHash<QString, QStringList> dependents_;
};

// One registered record class.
struct RecordClassInfo {
    QString name;
    std::unique_ptr<ManagedObject> (*create)() = nullptr;
    void (*declareKeys)(RecordKeyTable&) = nullptr;
    // Built on first use from declareKeys (bases first), dependencies resolved; throws
    // std::logic_error for a dependency cycle (and again on each later use).
    const RecordKeyTable& keys() const;

    mutable std::once_flag keysBuilt;
    mutable RecordKeyTable table;
};

class RecordClassRegistry {
public:
    static RecordClassRegistry& shared();

    // Registers a class under a name (a class name or an entity name); a later registration
    // of the same name replaces the earlier one.
    void registerClass(const QString& name, std::unique_ptr<ManagedObject> (*create)(),
                       void (*declareKeys)(RecordKeyTable&));
    // The registration under a name; null when none.
    const RecordClassInfo* classNamed(const QString& name) const;
    // The class that stands for an entity (see the top of this file); never null.
    const RecordClassInfo& classForEntity(const EntityDescription& entity) const;

private:
    RecordClassRegistry();
    struct State;
    std::unique_ptr<State> state_;
};

// How one key of one entity is read and written, resolved once per entity.
struct KeyAccessor {
    enum class Kind : unsigned char { Undefined, Attribute, ToOne, ToMany };
    Kind kind = Kind::Undefined;
    int index = -1; // attribute or relationship index
    QString key;
    const AttributeDescription* attribute = nullptr;
    const RelationshipDescription* relationship = nullptr;
    const RecordKeyTable::Getter* getter = nullptr; // the class's own getter, if any
    const RecordKeyTable::Setter* setter = nullptr; // the class's own setter, if any
    const RecordKeyTable::Validator* validator = nullptr;
    bool isProperty() const noexcept { return kind != Kind::Undefined; }
    bool isRelationship() const noexcept { return kind == Kind::ToOne || kind == Kind::ToMany; }
};

// An entity with its record class and every key it answers; shared by the contexts of one
// model.
class EntityLayout {
public:
    EntityLayout(const EntityDescription& entity, const RecordClassInfo& recordClass);
    const EntityDescription& entity() const noexcept { return *entity_; }
    const RecordClassInfo& recordClass() const noexcept { return *class_; }
    // The accessor of a key; null for a key neither the entity nor its class knows. Keys are
    // most often the same string constants over and over: a small per-thread memo, matched on
    // the key's characters' address, answers those without hashing the key.
    const KeyAccessor* find(const QString& key) const noexcept;
    // Unique per layout made in the process (never reused): tells a memo entry's layout.
    std::uint64_t serial() const noexcept { return serial_; }
    std::size_t attributeCount() const noexcept { return attributeCount_; }
    std::size_t relationshipCount() const noexcept { return relationshipCount_; }
    // The accessor of the attribute / relationship with this index.
    const KeyAccessor& attributeAccessor(int index) const {
        return *attributeAccessors_.at(static_cast<std::size_t>(index));
    }
    const KeyAccessor& relationshipAccessor(int index) const {
        return *relationshipAccessors_.at(static_cast<std::size_t>(index));
    }
    // Whether an accessor is this layout's own for one of its attributes.
    bool ownsAttributeAccessor(const KeyAccessor& accessor) const noexcept {
        // A negative index becomes too large to be one.
        const auto index = static_cast<std::size_t>(accessor.index);
        return accessor.kind == KeyAccessor::Kind::Attribute && index < attributeAccessors_.size() &&
               attributeAccessors_[index] == &accessor;
    }

private:
    const KeyAccessor* findHashed(const QString& key) const noexcept;
    // The hashed lookup of a key the memo does not hold; notes it in the memo slot it names.
    const KeyAccessor* findAndRemember(const QString& key, void* memoSlot) const noexcept;

    const EntityDescription* entity_;
    const RecordClassInfo* class_;
    std::uint64_t serial_; // unique per layout made in the process: tells a memo entry's layout
    QHash<QString, KeyAccessor> keys_;
    std::vector<const KeyAccessor*> attributeAccessors_;
    std::vector<const KeyAccessor*> relationshipAccessors_;
    std::size_t attributeCount_;
    std::size_t relationshipCount_;
};

// The layouts of every entity of one model, by EntityDescription::index().
class ModelLayout {
public:
    explicit ModelLayout(const ManagedObjectModel& model);
    const ManagedObjectModel& model() const noexcept { return *model_; }
    const EntityLayout& layoutFor(const EntityDescription& entity) const;
    const EntityLayout* layoutNamed(const QString& entityName) const;

private:
    const ManagedObjectModel* model_;
    std::vector<std::unique_ptr<EntityLayout>> layouts_;
};

namespace detail {
template <class T> std::unique_ptr<ManagedObject> createRecord() {
    return std::make_unique<T>();
}
template <class T> void declareKeyChain(RecordKeyTable& table) {
    if constexpr (!std::is_same_v<typename T::RecordBase, T>) {
        declareKeyChain<typename T::RecordBase>(table);
    }
    T::declareKeys(table);
}
struct RecordClassRegistrar {
    RecordClassRegistrar(const char* name, std::unique_ptr<ManagedObject> (*create)(),
                         void (*declareKeys)(RecordKeyTable&)) {
        RecordClassRegistry::shared().registerClass(QString::fromUtf8(name), create, declareKeys);
    }
};
} // namespace detail

} // namespace vz

// Inside a record class's body: names the class and its base (for the key table chain).
#define VZ_RECORD_CLASS(Class, Base)                                                                         \
public:                                                                                                      \
    using RecordBase = Base;                                                                                 \
    static QString recordClassName() {                                                                       \
        return QStringLiteral(#Class);                                                                       \
    }                                                                                                        \
                                                                                                             \
private:

#define VZ_REGISTER_RECORD_CLASS_CONCAT2(a, b) a##b
#define VZ_REGISTER_RECORD_CLASS_CONCAT(a, b) VZ_REGISTER_RECORD_CLASS_CONCAT2(a, b)
// In a record class's .cpp file: registers the class under `name` at library load.
#define VZ_REGISTER_RECORD_CLASS(name, Class)                                                                \
    namespace {                                                                                              \
    const ::vz::detail::RecordClassRegistrar                                                                 \
        VZ_REGISTER_RECORD_CLASS_CONCAT(vzRecordClass_, __LINE__)(name, &::vz::detail::createRecord<Class>,  \
                                                                  &::vz::detail::declareKeyChain<Class>);    \
    }
