#include "platform/store/RecordClassRegistry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>

#include "platform/store/ManagedObject.h"
#include "platform/store/ModelDescription.h"

namespace vz {

// ---- RecordKeyTable

const RecordKeyTable::Getter* RecordKeyTable::findGetter(const QString& key) const {
    const auto it = getters_.constFind(key);
    return it == getters_.cend() ? nullptr : &*it;
}

const RecordKeyTable::Setter* RecordKeyTable::findSetter(const QString& key) const {
    const auto it = setters_.constFind(key);
    return it == setters_.cend() ? nullptr : &*it;
}

const RecordKeyTable::Validator* RecordKeyTable::findValidator(const QString& key) const {
    const auto it = validators_.constFind(key);
    return it == validators_.cend() ? nullptr : &*it;
}

void RecordKeyTable::dependsOn(const QString& derivedKey, QStringList keys) {
    dependencies_.reserve(dependencies_.size() + static_cast<std::size_t>(keys.size()));
    for (QString& key : keys) {
        dependencies_.emplace_back(derivedKey, std::move(key));
    }
}

namespace {
QString quotedKeys(const QStringList& keys, const QString& separator) {
    QStringList quoted;
    quoted.reserve(keys.size());
    for (const QString& k : keys) {
        quoted << QLatin1Char('"') + k + QLatin1Char('"');
    }
    return quoted.join(separator);
}
} // namespace

void RecordKeyTable::resolveDependencies(const QString& className) {
    dependents_.clear();
    if (dependencies_.empty()) {
        return;
    }
    // The keys that follow each key directly, each once, in declaration order.
    QHash<QString, QStringList> direct;
    QStringList sources; // keys with direct dependents, in order of first declaration
    for (const auto& [derived, key] : dependencies_) {
        if (derived.contains(QLatin1Char('.')) || key.contains(QLatin1Char('.'))) {
            throw std::logic_error(QStringLiteral("Record class %1: \"%2\" cannot depend on \"%3\": "
                                                  "dependent keys take plain keys, not key paths")
                                       .arg(className, derived, key)
                                       .toStdString());
        }
        QStringList& list = direct[key];
        if (list.isEmpty()) {
            sources << key;
        }
        if (!list.contains(derived)) {
            list << derived;
        }
    }

    // A cycle shows as a key met again on the path that leads to it.
    enum class Mark : unsigned char { OnPath, Done };
    QHash<QString, Mark> marks;
    QStringList path;
    const auto visit = [&](const auto& self, const QString& key) -> void {
        const auto mark = marks.constFind(key);
        if (mark != marks.cend()) {
            if (*mark == Mark::OnPath) {
                // path runs key -> follower -> ...; "depends on" reads the other way.
                QStringList cycle = path.mid(path.indexOf(key));
                cycle << key;
                std::reverse(cycle.begin(), cycle.end());
                throw std::logic_error(QStringLiteral("Record class %1 has a key dependency cycle: %2")
                                           .arg(className, quotedKeys(cycle, QStringLiteral(" depends on ")))
                                           .toStdString());
            }
            return;
        }
        marks.insert(key, Mark::OnPath);
        path << key;
        for (const QString& follower : direct.value(key)) {
            self(self, follower);
        }
        path.removeLast();
        marks.insert(key, Mark::Done);
    };
    for (const QString& key : sources) {
        visit(visit, key);
    }

    // Without cycles, every key's followers, breadth first: nearest first, each once.
    for (const QString& key : sources) {
        QStringList all = direct.value(key);
        for (qsizetype i = 0; i < all.size(); ++i) {
            const auto next = direct.constFind(all.at(i));
            if (next == direct.cend()) {
                continue;
            }
            for (const QString& follower : *next) {
                if (!all.contains(follower)) {
                    all << follower;
                }
            }
        }
        dependents_.insert(key, std::move(all));
    }
}

const RecordKeyTable& RecordClassInfo::keys() const {
    // Built aside and kept only when complete: a refused table is refused again on each use.
    std::call_once(keysBuilt, [this] {
        RecordKeyTable built;
        if (declareKeys != nullptr) {
            declareKeys(built);
        }
        built.resolveDependencies(name);
        table = std::move(built);
    });
    return table;
}

// ---- RecordClassRegistry

namespace {
std::unique_ptr<ManagedObject> createPlainRecord() {
    return std::make_unique<ManagedObject>();
}
const QString kBaseClassName = QStringLiteral("ManagedVedazazObject");
} // namespace

struct RecordClassRegistry::State {
    mutable std::shared_mutex mutex;
    QHash<QString, std::shared_ptr<RecordClassInfo>> classes;
    RecordClassInfo plain;
};

RecordClassRegistry::RecordClassRegistry() : state_(std::make_unique<State>()) {
    state_->plain.name = QStringLiteral("ManagedObject");
    state_->plain.create = &createPlainRecord;
    state_->plain.declareKeys = &ManagedObject::declareKeys;
}

RecordClassRegistry& RecordClassRegistry::shared() {
    static RecordClassRegistry registry;
    return registry;
}

void RecordClassRegistry::registerClass(const QString& name, std::unique_ptr<ManagedObject> (*create)(),
                                        void (*declareKeys)(RecordKeyTable&)) {
    auto info = std::make_shared<RecordClassInfo>();
    info->name = name;
    info->create = create;
    info->declareKeys = declareKeys;
    std::unique_lock lock(state_->mutex);
    state_->classes.insert(name, std::move(info));
}

const RecordClassInfo* RecordClassRegistry::classNamed(const QString& name) const {
    std::shared_lock lock(state_->mutex);
    const auto it = state_->classes.constFind(name);
    return it == state_->classes.cend() ? nullptr : it->get();
}

const RecordClassInfo& RecordClassRegistry::classForEntity(const EntityDescription& entity) const {
    for (const EntityDescription* e = &entity; e != nullptr; e = e->superentity()) {
        if (const RecordClassInfo* info = classNamed(e->className())) {
            return *info;
        }
        if (const RecordClassInfo* info = classNamed(e->name())) {
            return *info;
        }
    }
    if (const RecordClassInfo* info = classNamed(kBaseClassName)) {
        return *info;
    }
    return state_->plain;
}

// ---- EntityLayout

namespace {
std::atomic<std::uint64_t> layoutSerials{0};

// One entry of the per-thread memo of EntityLayout::find, placed and first matched by the
// address and length of the key's characters (the same key object usually asks again), then
// matched by content against the accessor's own key, so that a key at a reused address never
// matches another's entry. Plain data: the memo needs no construction, destruction or copy of
// a key. Keys that no accessor answers are not kept.
struct FoundKey {
    std::uint64_t layout = 0; // the layout's serial; 0: empty
    const QChar* characters = nullptr;
    qsizetype size = 0;
    const KeyAccessor* accessor = nullptr;
};
constexpr std::size_t kFoundKeys = 512;
} // namespace

EntityLayout::EntityLayout(const EntityDescription& entity, const RecordClassInfo& recordClass)
    : entity_(&entity), class_(&recordClass), serial_(++layoutSerials),
      attributeCount_(entity.attributes().size()), relationshipCount_(entity.relationships().size()) {
    const RecordKeyTable& table = recordClass.keys();
    for (const AttributeDescription* a : entity.attributes()) {
        KeyAccessor acc;
        acc.kind = KeyAccessor::Kind::Attribute;
        acc.index = a->index();
        acc.key = a->name();
        acc.attribute = a;
        keys_.insert(a->name(), acc);
    }
    for (const RelationshipDescription* r : entity.relationships()) {
        KeyAccessor acc;
        acc.kind = r->isToMany() ? KeyAccessor::Kind::ToMany : KeyAccessor::Kind::ToOne;
        acc.index = r->index();
        acc.key = r->name();
        acc.relationship = r;
        keys_.insert(r->name(), acc);
    }
    // Class getters, setters and validators, over stored keys or on their own (derived keys).
    const auto entryFor = [this](const QString& key) -> KeyAccessor& {
        auto it = keys_.find(key);
        if (it == keys_.end()) {
            KeyAccessor acc;
            acc.key = key;
            it = keys_.insert(key, acc);
        }
        return *it;
    };
    for (auto it = table.getters().cbegin(); it != table.getters().cend(); ++it) {
        entryFor(it.key()).getter = &it.value();
    }
    for (auto it = table.setters().cbegin(); it != table.setters().cend(); ++it) {
        entryFor(it.key()).setter = &it.value();
    }
    for (auto it = table.validators().cbegin(); it != table.validators().cend(); ++it) {
        entryFor(it.key()).validator = &it.value();
    }
    // No insertion after this point, so pointers into keys_ stay valid.
    attributeAccessors_.resize(attributeCount_);
    relationshipAccessors_.resize(relationshipCount_);
    for (const AttributeDescription* a : entity.attributes()) {
        attributeAccessors_[static_cast<std::size_t>(a->index())] = findHashed(a->name());
    }
    for (const RelationshipDescription* r : entity.relationships()) {
        relationshipAccessors_[static_cast<std::size_t>(r->index())] = findHashed(r->name());
    }
}

namespace {
// Whether two runs of `size` UTF-16 code units are the same. Keys are short: up to 16
// characters take two or four 8-byte words from each end (overlapping), without a loop or call.
bool sameCharacters(const QChar* a, const QChar* b, qsizetype size) noexcept {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    const auto bytes = static_cast<std::size_t>(size) * sizeof(QChar);
    const auto differ = [x, y](std::size_t at) {
        std::uint64_t u, v;
        std::memcpy(&u, x + at, sizeof u);
        std::memcpy(&v, y + at, sizeof v);
        return u ^ v;
    };
    if (bytes < 8) {
        for (std::size_t i = 0; i < bytes; ++i)
            if (x[i] != y[i]) return false;
        return true;
    }
    if (bytes <= 16) return (differ(0) | differ(bytes - 8)) == 0;
    if (bytes <= 32) return (differ(0) | differ(8) | differ(bytes - 16) | differ(bytes - 8)) == 0;
    for (std::size_t i = 0; i + 8 < bytes; i += 8)
        if (differ(i) != 0) return false;
    return differ(bytes - 8) == 0;
}

// The per-thread memo of EntityLayout::find. The store libraries are loaded with the program,
// never opened later, so the memo can live in the initial thread storage block: reached
// without a call to the dynamic loader on every lookup.
std::array<FoundKey, kFoundKeys>& foundKeys() noexcept {
    [[gnu::tls_model("initial-exec")]] thread_local std::array<FoundKey, kFoundKeys> found;
    return found;
}
} // namespace

const KeyAccessor* EntityLayout::find(const QString& key) const noexcept {
    const QChar* characters = key.constData();
    const qsizetype size = key.size();
    const auto address = reinterpret_cast<std::uintptr_t>(characters);
    FoundKey& slot = foundKeys()[((address >> 3) ^ (serial_ * 0x9E3779B97F4A7C15ULL >> 40)) % kFoundKeys];
    if (slot.layout == serial_ && slot.characters == characters && slot.size == size &&
        sameCharacters(slot.accessor->key.constData(), characters, size))
        return slot.accessor;
    return findAndRemember(key, &slot);
}

// Out of line, so that the memo's hit path above stays a leaf that saves no registers.
[[gnu::noinline]] const KeyAccessor* EntityLayout::findAndRemember(const QString& key,
                                                                   void* memoSlot) const noexcept {
    const KeyAccessor* accessor = findHashed(key);
    if (accessor != nullptr)
        *static_cast<FoundKey*>(memoSlot) = FoundKey{serial_, key.constData(), key.size(), accessor};
    return accessor;
}

const KeyAccessor* EntityLayout::findHashed(const QString& key) const noexcept {
    const auto it = keys_.constFind(key);
    return it == keys_.cend() ? nullptr : &*it;
}

// ---- ModelLayout

ModelLayout::ModelLayout(const ManagedObjectModel& model) : model_(&model) {
    layouts_.reserve(model.entities().size());
    const RecordClassRegistry& registry = RecordClassRegistry::shared();
    for (const EntityDescription* e : model.entities()) {
        layouts_.push_back(std::make_unique<EntityLayout>(*e, registry.classForEntity(*e)));
    }
}

const EntityLayout& ModelLayout::layoutFor(const EntityDescription& entity) const {
    return *layouts_.at(static_cast<std::size_t>(entity.index()));
}

const EntityLayout* ModelLayout::layoutNamed(const QString& entityName) const {
    const EntityDescription* e = model_->entityNamed(entityName);
    return e == nullptr ? nullptr : layouts_[static_cast<std::size_t>(e->index())].get();
}

} // namespace vz
