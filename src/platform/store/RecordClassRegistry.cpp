#include "platform/store/RecordClassRegistry.h"

#include <shared_mutex>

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

const RecordKeyTable& RecordClassInfo::keys() const {
    std::call_once(keysBuilt, [this] {
        if (declareKeys != nullptr) {
            declareKeys(table);
        }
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

EntityLayout::EntityLayout(const EntityDescription& entity, const RecordClassInfo& recordClass)
    : entity_(&entity), class_(&recordClass), attributeCount_(entity.attributes().size()),
      relationshipCount_(entity.relationships().size()) {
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
        attributeAccessors_[static_cast<std::size_t>(a->index())] = find(a->name());
    }
    for (const RelationshipDescription* r : entity.relationships()) {
        relationshipAccessors_[static_cast<std::size_t>(r->index())] = find(r->name());
    }
}

const KeyAccessor* EntityLayout::find(const QString& key) const noexcept {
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
