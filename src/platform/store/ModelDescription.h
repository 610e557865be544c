#pragma once
// The run-time data model of the object store: entities with their parent entity, attributes
// (type, model default, optional, transient) and relationships (destination, to-one or
// to-many, inverse, delete rule), plus named fetch request templates and a model version.
//
// A model is declared once with ModelBuilder and is immutable afterwards; every description
// lives as long as its model and is handed out by pointer. Lookups are hash maps; every
// entity keeps the flattened lists of its own and inherited properties.
//
// Property indexes: an entity's attributes() list starts with its parent's list, in the
// same order, followed by its own attributes (likewise relationships()). So an inherited
// property has the same index() in every sub-entity, and a record can keep its values in a
// vector indexed by AttributeDescription::index() whatever its most derived entity is.

#include <cstdint>
#include <memory>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/Value.h"

namespace vz {

class EntityDescription;
class ManagedObjectModel;

enum class AttributeType {
    Integer16,
    Integer32,
    Integer64,
    Decimal, // vz::Decimal
    Double,
    Float,
    String, // QString
    Boolean,
    Date,          // vz::Instant (a moment with time of day)
    Day,           // vz::Day (a date at midnight GMT)
    Binary,        // QByteArray
    Transformable, // QByteArray holding an archived value
};

// Name of a type for diagnostics ("integer 32", "decimal", ...).
QString attributeTypeName(AttributeType type);
// The Value type a stored attribute of this type holds (integers of every width: Integer).
Value::Type valueTypeForAttributeType(AttributeType type) noexcept;
// Whether an integer fits the width of an attribute of this type (any value for the other
// types).
bool fitsAttributeWidth(AttributeType type, std::int64_t value) noexcept;

enum class DeleteRule {
    Nullify, // the destinations' inverse no longer points back
    Cascade, // the destinations are deleted too
    Deny,    // deleting fails while there is a destination
    NoAction // nothing happens to the destinations
};

// What attributes and relationships share.
class PropertyDescription {
public:
    PropertyDescription(const PropertyDescription&) = delete;
    PropertyDescription& operator=(const PropertyDescription&) = delete;

    const QString& name() const noexcept { return name_; }
    // The entity that declares the property (sub-entities inherit it).
    const EntityDescription& entity() const noexcept { return *entity_; }
    bool isOptional() const noexcept { return optional_; }
    bool isTransient() const noexcept { return transient_; }
    // Position in the flattened attribute or relationship list of entity() and of every
    // sub-entity of it.
    int index() const noexcept { return index_; }

protected:
    PropertyDescription() = default;
    ~PropertyDescription() = default;

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    QString name_;
    const EntityDescription* entity_ = nullptr;
    bool optional_ = true;
    bool transient_ = false;
    int index_ = -1;
};

class AttributeDescription final : public PropertyDescription {
public:
    AttributeType type() const noexcept { return type_; }
    // The model default a new record starts with (null when the model declares none). Of the
    // attribute's own Value type: Decimal for decimals, bool for booleans, ...
    const Value& defaultValue() const noexcept { return default_; }

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    AttributeType type_ = AttributeType::String;
    Value default_;
};

class RelationshipDescription final : public PropertyDescription {
public:
    const EntityDescription& destinationEntity() const noexcept { return *destination_; }
    bool isToMany() const noexcept { return toMany_; }
    DeleteRule deleteRule() const noexcept { return deleteRule_; }
    // The relationship of the destination entity that points back, or null for a one-way
    // relationship.
    const RelationshipDescription* inverseRelationship() const noexcept { return inverse_; }
    const QString& inverseName() const noexcept { return inverseName_; }

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    QString destinationName_;
    QString inverseName_;
    const EntityDescription* destination_ = nullptr;
    const RelationshipDescription* inverse_ = nullptr;
    bool toMany_ = false;
    DeleteRule deleteRule_ = DeleteRule::Nullify;
};

class EntityDescription {
public:
    EntityDescription(const EntityDescription&) = delete;
    EntityDescription& operator=(const EntityDescription&) = delete;

    const QString& name() const noexcept { return name_; }
    // The record class that stands for the entity (the class registry's key).
    const QString& className() const noexcept { return className_; }
    const ManagedObjectModel& model() const noexcept { return *model_; }
    const EntityDescription* superentity() const noexcept { return parent_; }
    // The topmost ancestor (the entity itself when it has no parent).
    const EntityDescription& rootEntity() const noexcept { return *root_; }
    bool isAbstract() const noexcept { return abstract_; }
    // Direct sub-entities, in declaration order.
    const std::vector<const EntityDescription*>& subentities() const noexcept { return children_; }
    // This entity and every entity below it, this one first (what a fetch of it returns).
    const std::vector<const EntityDescription*>& selfAndDescendants() const noexcept { return family_; }
    // Dense number of the entity within its model: 0 .. model().entities().size() - 1.
    int index() const noexcept { return index_; }

    // True when this is `other` or descends from it.
    bool isKindOfEntity(const EntityDescription& other) const noexcept;
    bool isKindOfEntity(const QString& otherName) const noexcept;

    // Own and inherited properties (see the index note at the top of this file).
    const std::vector<const AttributeDescription*>& attributes() const noexcept { return attributes_; }
    const std::vector<const RelationshipDescription*>& relationships() const noexcept {
        return relationships_;
    }
    // Only the properties this entity declares itself.
    const std::vector<const AttributeDescription*>& ownAttributes() const noexcept { return ownAttributes_; }
    const std::vector<const RelationshipDescription*>& ownRelationships() const noexcept {
        return ownRelationships_;
    }

    // Lookups over own and inherited properties; null when the entity has none of the name.
    const AttributeDescription* attributeNamed(const QString& name) const noexcept;
    const RelationshipDescription* relationshipNamed(const QString& name) const noexcept;
    bool hasAttribute(const QString& name) const noexcept { return attributeNamed(name) != nullptr; }
    bool hasRelationship(const QString& name) const noexcept { return relationshipNamed(name) != nullptr; }
    // An attribute or a relationship of that name.
    bool hasProperty(const QString& name) const noexcept {
        return hasAttribute(name) || hasRelationship(name);
    }

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    EntityDescription() = default;

    QString name_;
    QString className_;
    QString parentName_;
    const ManagedObjectModel* model_ = nullptr;
    const EntityDescription* parent_ = nullptr;
    const EntityDescription* root_ = nullptr;
    bool abstract_ = false;
    int index_ = -1;
    std::vector<const EntityDescription*> children_;
    std::vector<const EntityDescription*> family_;
    std::vector<std::unique_ptr<AttributeDescription>> ownedAttributes_;
    std::vector<std::unique_ptr<RelationshipDescription>> ownedRelationships_;
    std::vector<const AttributeDescription*> ownAttributes_;
    std::vector<const RelationshipDescription*> ownRelationships_;
    std::vector<const AttributeDescription*> attributes_;
    std::vector<const RelationshipDescription*> relationships_;
    QHash<QString, const AttributeDescription*> attributesByName_;
    QHash<QString, const RelationshipDescription*> relationshipsByName_;
};

// The predicate of a fetch request template as a small expression tree, from which the
// predicate classes build a real predicate (substituting the variables):
//   Comparison: left op right, each operand a key path of the fetched entity ("archived",
//               "creator"), a substitution variable ("NOW" for $NOW) or a constant Value;
//   And / Or:   all / any of `operands`.
// A template without predicate has an empty `predicate` pointer in FetchRequestTemplate.
struct TemplateOperand {
    enum class Kind { KeyPath, Variable, Constant };
    Kind kind = Kind::Constant;
    QString name;   // key path or variable name (without '$')
    Value constant; // Kind::Constant only

    static TemplateOperand keyPath(QString path) { return {Kind::KeyPath, std::move(path), {}}; }
    static TemplateOperand variable(QString var) { return {Kind::Variable, std::move(var), {}}; }
    static TemplateOperand value(Value v) { return {Kind::Constant, {}, std::move(v)}; }
};

struct TemplatePredicate {
    enum class Kind { Comparison, And, Or };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    Kind kind = Kind::Comparison;
    Operator op = Operator::Equal;
    TemplateOperand left;
    TemplateOperand right;
    std::vector<TemplatePredicate> operands; // And / Or

    static TemplatePredicate compare(TemplateOperand l, Operator o, TemplateOperand r);
    static TemplatePredicate allOf(std::vector<TemplatePredicate> parts);
    static TemplatePredicate anyOf(std::vector<TemplatePredicate> parts);

    // Readable text such as `(archived == 0 OR $archived == 1)`, for tests and diagnostics.
    QString formatText() const;
    // The variable names the predicate uses, each once, in order of first use.
    QStringList variables() const;
};

struct FetchRequestTemplate {
    QString name;
    const EntityDescription* entity = nullptr;          // sub-entities included
    std::shared_ptr<const TemplatePredicate> predicate; // null: every record of the entity
};

class ManagedObjectModel {
public:
    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;
    ~ManagedObjectModel();

    // Integer version of the model; rises by one with every change of the stored schema.
    int version() const noexcept { return version_; }

    // Every entity, in declaration order; entities()[i]->index() == i.
    const std::vector<const EntityDescription*>& entities() const noexcept { return entityList_; }
    // Entities without a parent, in declaration order (each is one table of a store).
    const std::vector<const EntityDescription*>& rootEntities() const noexcept { return roots_; }
    const EntityDescription* entityNamed(const QString& name) const noexcept;

    const std::vector<FetchRequestTemplate>& fetchRequestTemplates() const noexcept { return templates_; }
    const FetchRequestTemplate* fetchRequestTemplateNamed(const QString& name) const noexcept;

private:
    friend class ModelBuilder;
    ManagedObjectModel() = default;

    int version_ = 0;
    std::vector<std::unique_ptr<EntityDescription>> ownedEntities_;
    std::vector<const EntityDescription*> entityList_;
    std::vector<const EntityDescription*> roots_;
    QHash<QString, const EntityDescription*> entitiesByName_;
    std::vector<FetchRequestTemplate> templates_;
    QHash<QString, int> templatesByName_;
};

// Declaration of a model:
//
//   ModelBuilder b(1);
//   b.entity("ActionItem", "ActionObject").setAbstract()
//       .attribute("name", AttributeType::String)
//       .toMany("createdTransactions", "Transaction", "creator", DeleteRule::Nullify);
//   b.entity("Income", "ManagedIncomeObject", "ActionItem").attribute(...);
//   b.fetchRequestTemplate("actionItems", "ActionItem");
//   std::unique_ptr<const ManagedObjectModel> model = b.build();
//
// build() resolves parents, destinations and inverses and checks the declaration; a fault
// (unknown entity, duplicate name, inverse that does not point back, default of the wrong
// type, template key unknown to its entity) raises std::logic_error naming it.
class EntityBuilder {
public:
    struct Options {
        bool optional = true;
        bool transient = false;
    };
    static constexpr Options kOptional{true, false};
    static constexpr Options kRequired{false, false};
    static constexpr Options kTransient{true, true};

    EntityBuilder& setAbstract(bool abstract = true);
    EntityBuilder& attribute(const QString& name, AttributeType type, Value defaultValue = {},
                             Options options = kOptional);
    // `inverse` empty: a one-way relationship.
    EntityBuilder& toOne(const QString& name, const QString& destination, const QString& inverse,
                         DeleteRule rule = DeleteRule::Nullify, Options options = kOptional);
    EntityBuilder& toMany(const QString& name, const QString& destination, const QString& inverse,
                          DeleteRule rule = DeleteRule::Nullify, Options options = kOptional);

private:
    friend class ModelBuilder;
    explicit EntityBuilder(EntityDescription* entity) : entity_(entity) {}
    EntityBuilder& relationship(const QString& name, const QString& destination, const QString& inverse,
                                bool toMany, DeleteRule rule, Options options);
    EntityDescription* entity_;
};

class ModelBuilder {
public:
    explicit ModelBuilder(int version);
    ~ModelBuilder();
    ModelBuilder(const ModelBuilder&) = delete;
    ModelBuilder& operator=(const ModelBuilder&) = delete;

    // Declares an entity; `parent` must be declared before it.
    EntityBuilder entity(const QString& name, const QString& className, const QString& parent = {});
    void fetchRequestTemplate(const QString& name, const QString& entity,
                              std::shared_ptr<const TemplatePredicate> predicate = nullptr);
    // Finishes the model; the builder is empty afterwards.
    std::unique_ptr<const ManagedObjectModel> build();

private:
    struct PendingTemplate {
        QString name;
        QString entity;
        std::shared_ptr<const TemplatePredicate> predicate;
    };
    std::unique_ptr<ManagedObjectModel> model_;
    std::vector<PendingTemplate> templates_;
};

} // namespace vz
