#pragma once
// Helpers for tests that declare a model of their own around the document's entities.

#include "model/DataModel.h"
#include "platform/store/ModelDescription.h"

namespace vz::test {

// Declares on `entity` every attribute of the document's "ActionItem", as the document declares it.
inline void copyActionItemAttributes(EntityBuilder& entity) {
    for (const AttributeDescription* a : DataModel::shared().entityNamed("ActionItem")->attributes())
        entity.attribute(a->name(), a->type(), a->defaultValue(), {a->isOptional(), a->isTransient()});
}

} // namespace vz::test
