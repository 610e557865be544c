/*
 * Builds a data model in two stages and answers lookups on the result. The builders first only
 * record entities, properties and fetch request templates, with references kept as names.
 * ModelBuilder::build then resolves the names in passes that depend on each other: inherited
 * property lists, descendant lists, destinations, inverses and finally templates. Any
 * inconsistency throws, and a successful build hands the model over as const. Template predicates
 * are small trees that the recursive helpers walk to print them or to gather their variables and
 * key paths.
 */
#include "platform/store/ModelDescription.h"

#include <limits>
#include <stdexcept>

namespace vz {

namespace {

// Being noreturn, it lets callers use a pointer right after the check that reports it as null.
[[noreturn]] void modelFault(const QString& text) {
    throw std::logic_error(("Data model: " + text).toStdString());
}

} // namespace

// Only the 16 and 32 bit types narrow the range: 40000 fails for Integer16 but passes for
// Integer32. Integer64 and the non-integer types accept every value.
bool fitsAttributeWidth(AttributeType type, std::int64_t v) noexcept {
    switch (type) {
    case AttributeType::Integer16:
        return v >= std::numeric_limits<std::int16_t>::min() && v <= std::numeric_limits<std::int16_t>::max();
    case AttributeType::Integer32:
        return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    default:
        return true;
    }
}

QString attributeTypeName(AttributeType type) {
    switch (type) {
    case AttributeType::Integer16:
        return QStringLiteral("integer 16");
    case AttributeType::Integer32:
        return QStringLiteral("integer 32");
    case AttributeType::Integer64:
        return QStringLiteral("integer 64");
    case AttributeType::Decimal:
        return QStringLiteral("decimal");
    case AttributeType::Double:
        return QStringLiteral("double");
    case AttributeType::Float:
        return QStringLiteral("float");
    case AttributeType::String:
        return QStringLiteral("string");
    case AttributeType::Boolean:
        return QStringLiteral("boolean");
    case AttributeType::Date:
        return QStringLiteral("date");
    case AttributeType::Day:
        return QStringLiteral("day");
    case AttributeType::Binary:
        return QStringLiteral("binary data");
    case AttributeType::Transformable:
        return QStringLiteral("transformable");
    }
    return QStringLiteral("unknown");
}

// Several attribute types share one value type, so this cannot be reversed: all three integer
// widths are held as Integer, and Binary and Transformable both as Bytes. build() uses it to check
// default values.
Value::Type valueTypeForAttributeType(AttributeType type) noexcept {
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return Value::Type::Integer;
    case AttributeType::Decimal:
        return Value::Type::Decimal;
    case AttributeType::Double:
    case AttributeType::Float:
        return Value::Type::Floating;
    case AttributeType::String:
        return Value::Type::String;
    case AttributeType::Boolean:
        return Value::Type::Bool;
    case AttributeType::Date:
        return Value::Type::Instant;
    case AttributeType::Day:
        return Value::Type::Day;
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return Value::Type::Bytes;
    }
    return Value::Type::Null;
}

// ---- EntityDescription ----

bool EntityDescription::isKindOfEntity(const EntityDescription& other) const noexcept {
    // The walk starts at the entity itself, so an entity counts as its own kind. This overload
    // compares addresses, so both descriptions must come from the same model.
    for (const EntityDescription* e = this; e; e = e->parent_) {
        if (e == &other) return true;
    }
    return false;
}

bool EntityDescription::isKindOfEntity(const QString& otherName) const noexcept {
    for (const EntityDescription* e = this; e; e = e->parent_) {
        if (e->name_ == otherName) return true;
    }
    return false;
}

// The map is filled by build() and includes inherited attributes, so no walk up the parents is
// needed. An unknown name gives null, and so does the name of a relationship.
const AttributeDescription* EntityDescription::attributeNamed(const QString& name) const noexcept {
    return attributesByName_.value(name, nullptr);
}

const RelationshipDescription* EntityDescription::relationshipNamed(const QString& name) const noexcept {
    return relationshipsByName_.value(name, nullptr);
}

// ---- Template predicates ----

TemplatePredicate TemplatePredicate::compare(TemplateOperand l, Operator o, TemplateOperand r) {
    TemplatePredicate p;
    p.kind = Kind::Comparison;
    p.op = o;
    p.left = std::move(l);
    p.right = std::move(r);
    return p;
}

// The parts keep their order, which formatText and variables() follow. An empty list is accepted
// and prints as empty text.
TemplatePredicate TemplatePredicate::allOf(std::vector<TemplatePredicate> parts) {
    TemplatePredicate p;
    p.kind = Kind::And;
    p.operands = std::move(parts);
    return p;
}

TemplatePredicate TemplatePredicate::anyOf(std::vector<TemplatePredicate> parts) {
    TemplatePredicate p;
    p.kind = Kind::Or;
    p.operands = std::move(parts);
    return p;
}

namespace {

QString operandText(const TemplateOperand& o) {
    switch (o.kind) {
    case TemplateOperand::Kind::KeyPath:
        return o.name;
    case TemplateOperand::Kind::Variable:
        return QLatin1Char('$') + o.name;
    case TemplateOperand::Kind::Constant:
        return o.constant.debugText();
    }
    return {};
}

QString operatorText(TemplatePredicate::Operator op) {
    switch (op) {
    case TemplatePredicate::Operator::Equal:
        return QStringLiteral("==");
    case TemplatePredicate::Operator::NotEqual:
        return QStringLiteral("!=");
    case TemplatePredicate::Operator::Less:
        return QStringLiteral("<");
    case TemplatePredicate::Operator::LessOrEqual:
        return QStringLiteral("<=");
    case TemplatePredicate::Operator::Greater:
        return QStringLiteral(">");
    case TemplatePredicate::Operator::GreaterOrEqual:
        return QStringLiteral(">=");
    }
    return {};
}

// Walks depth first, left operand before right, and keeps each name once at its first place: "a ==
// $x AND b < $x" gives just x.
void collectVariables(const TemplatePredicate& p, QStringList& out) {
    if (p.kind == TemplatePredicate::Kind::Comparison) {
        for (const TemplateOperand* o : {&p.left, &p.right}) {
            if (o->kind == TemplateOperand::Kind::Variable && !out.contains(o->name)) out.append(o->name);
        }
        return;
    }
    for (const TemplatePredicate& part : p.operands)
        collectVariables(part, out);
}

// Unlike collectVariables, this keeps repeated paths; its caller only checks each one, so a repeat
// costs a second lookup and nothing else.
void collectKeyPaths(const TemplatePredicate& p, QStringList& out) {
    if (p.kind == TemplatePredicate::Kind::Comparison) {
        for (const TemplateOperand* o : {&p.left, &p.right}) {
            if (o->kind == TemplateOperand::Kind::KeyPath) out.append(o->name);
        }
        return;
    }
    for (const TemplatePredicate& part : p.operands)
        collectKeyPaths(part, out);
}

} // namespace

// Compound parts are put in parentheses even where precedence would not need it, so the tree's
// grouping stays visible: an And of a comparison and an Or prints as "a == $x AND (b < $y OR c >
// $z)".
QString TemplatePredicate::formatText() const {
    if (kind == Kind::Comparison) {
        return operandText(left) + QLatin1Char(' ') + operatorText(op) + QLatin1Char(' ') +
               operandText(right);
    }
    QStringList parts;
    for (const TemplatePredicate& part : operands) {
        const bool nested = part.kind != Kind::Comparison;
        parts.append(nested ? QLatin1Char('(') + part.formatText() + QLatin1Char(')') : part.formatText());
    }
    return parts.join(kind == Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
}

QStringList TemplatePredicate::variables() const {
    QStringList out;
    collectVariables(*this, out);
    return out;
}

// ---- ManagedObjectModel ----

ManagedObjectModel::~ManagedObjectModel() = default;

const EntityDescription* ManagedObjectModel::entityNamed(const QString& name) const noexcept {
    return entitiesByName_.value(name, nullptr);
}

// The map holds positions rather than pointers, because the template vector may move its elements
// while build() appends to it. The returned pointer stays good for the life of the finished model.
const FetchRequestTemplate*
ManagedObjectModel::fetchRequestTemplateNamed(const QString& name) const noexcept {
    const auto it = templatesByName_.constFind(name);
    return it == templatesByName_.cend() ? nullptr : &templates_[static_cast<std::size_t>(*it)];
}

// ---- Builders ----

EntityBuilder& EntityBuilder::setAbstract(bool abstract) {
    entity_->abstract_ = abstract;
    return *this;
}

EntityBuilder& EntityBuilder::attribute(const QString& name, AttributeType type, Value defaultValue,
                                        Options options) {
    auto a = std::make_unique<AttributeDescription>();
    a->name_ = name;
    a->entity_ = entity_;
    a->optional_ = options.optional;
    a->transient_ = options.transient;
    a->type_ = type;
    a->default_ = std::move(defaultValue);
    // The plain pointer is noted before ownership moves on the next line; after the move, a.get()
    // would be null. The index is not set here, since it depends on how many attributes the
    // parents have, which build() works out.
    entity_->ownAttributes_.push_back(a.get());
    entity_->ownedAttributes_.push_back(std::move(a));
    return *this;
}

EntityBuilder& EntityBuilder::toOne(const QString& name, const QString& destination, const QString& inverse,
                                    DeleteRule rule, Options options) {
    return relationship(name, destination, inverse, false, rule, options);
}

EntityBuilder& EntityBuilder::toMany(const QString& name, const QString& destination, const QString& inverse,
                                     DeleteRule rule, Options options) {
    return relationship(name, destination, inverse, true, rule, options);
}

// Destination and inverse are stored as names only, so a relationship may refer to an entity that
// is declared later. Both are looked up in build().
EntityBuilder& EntityBuilder::relationship(const QString& name, const QString& destination,
                                           const QString& inverse, bool toMany, DeleteRule rule,
                                           Options options) {
    auto r = std::make_unique<RelationshipDescription>();
    r->name_ = name;
    r->entity_ = entity_;
    r->optional_ = options.optional;
    r->transient_ = options.transient;
    r->destinationName_ = destination;
    r->inverseName_ = inverse;
    r->toMany_ = toMany;
    r->deleteRule_ = rule;
    entity_->ownRelationships_.push_back(r.get());
    entity_->ownedRelationships_.push_back(std::move(r));
    return *this;
}

ModelBuilder::ModelBuilder(int version) : model_(new ManagedObjectModel()) {
    model_->version_ = version;
}

ModelBuilder::~ModelBuilder() = default;

EntityBuilder ModelBuilder::entity(const QString& name, const QString& className, const QString& parent) {
    if (name.isEmpty()) modelFault(QStringLiteral("an entity without name"));
    if (model_->entitiesByName_.contains(name))
        modelFault(QStringLiteral("entity %1 declared twice").arg(name));
    std::unique_ptr<EntityDescription> e(new EntityDescription());
    e->name_ = name;
    e->className_ = className;
    e->parentName_ = parent;
    e->model_ = model_.get();
    if (!parent.isEmpty()) {
        // Only entities already declared are found, so a parent comes before its children in
        // ownedEntities_ and a cycle of parents cannot arise. build() relies on this order.
        const EntityDescription* p = model_->entitiesByName_.value(parent, nullptr);
        if (!p) modelFault(QStringLiteral("parent %1 of %2 is not declared before it").arg(parent, name));
        e->parent_ = p;
    }
    // The index equals the entity's position in ownedEntities_; build() uses it to get from the
    // const parent link back to the writable parent.
    e->index_ = static_cast<int>(model_->ownedEntities_.size());
    // The description lives on the heap and only its owner moves, so this address stays valid in
    // the maps, in parent links and in the returned builder.
    EntityDescription* raw = e.get();
    model_->entitiesByName_.insert(name, raw);
    model_->entityList_.push_back(raw);
    model_->ownedEntities_.push_back(std::move(e));
    return EntityBuilder(raw);
}

// Nothing is checked yet: the entity may still be undeclared here, and name clashes and key paths
// are examined in build().
void ModelBuilder::fetchRequestTemplate(const QString& name, const QString& entity,
                                        std::shared_ptr<const TemplatePredicate> predicate) {
    templates_.push_back({name, entity, std::move(predicate)});
}

// Works once per builder, since the model is released at the end. The passes must keep their
// order, as each reads what earlier ones filled in.
std::unique_ptr<const ManagedObjectModel> ModelBuilder::build() {
    if (!model_) modelFault(QStringLiteral("build() called twice"));
    ManagedObjectModel& m = *model_;

    // Family links and flattened property lists; parents precede their children.
    for (const auto& owned : m.ownedEntities_) {
        EntityDescription& e = *owned;
        if (e.parent_) {
            EntityDescription* parent = m.ownedEntities_[static_cast<std::size_t>(e.parent_->index_)].get();
            parent->children_.push_back(&e);
            e.root_ = parent->root_;
            // Copying the parent's finished lists first keeps inherited properties at the same
            // index in every descendant. If a parent has attributes 0 to 2, the child's own first
            // attribute gets 3.
            e.attributes_ = parent->attributes_;
            e.relationships_ = parent->relationships_;
            e.attributesByName_ = parent->attributesByName_;
            e.relationshipsByName_ = parent->relationshipsByName_;
        } else {
            e.root_ = &e;
            m.roots_.push_back(&e);
        }
        for (const auto& ownedAttribute : e.ownedAttributes_) {
            AttributeDescription* a = ownedAttribute.get();
            if (a->name().isEmpty())
                modelFault(QStringLiteral("an attribute without name in %1").arg(e.name_));
            // Attributes and relationships share one set of names, and the maps already hold the
            // inherited ones, so redeclaring a parent's property is refused as well.
            if (e.attributesByName_.contains(a->name()) || e.relationshipsByName_.contains(a->name()))
                modelFault(QStringLiteral("%1 declares %2 twice").arg(e.name_, a->name()));
            // A null default suits every type. Otherwise the value type must match exactly: an
            // integer default on a Decimal attribute is refused, not converted.
            if (!a->defaultValue().isNull() &&
                a->defaultValue().type() != valueTypeForAttributeType(a->type()))
                modelFault(QStringLiteral("default of %1.%2 is not of type %3")
                               .arg(e.name_, a->name(), attributeTypeName(a->type())));
            a->index_ = static_cast<int>(e.attributes_.size());
            e.attributes_.push_back(a);
            e.attributesByName_.insert(a->name(), a);
        }
        for (const auto& ownedRelationship : e.ownedRelationships_) {
            RelationshipDescription* r = ownedRelationship.get();
            if (r->name().isEmpty())
                modelFault(QStringLiteral("a relationship without name in %1").arg(e.name_));
            if (e.attributesByName_.contains(r->name()) || e.relationshipsByName_.contains(r->name()))
                modelFault(QStringLiteral("%1 declares %2 twice").arg(e.name_, r->name()));
            // Relationships are numbered separately from attributes, so an attribute and a
            // relationship of one entity can both have index 0.
            r->index_ = static_cast<int>(e.relationships_.size());
            e.relationships_.push_back(r);
            e.relationshipsByName_.insert(r->name(), r);
        }
    }
    // Descendant lists, this entity first, depth first in declaration order.
    for (const auto& owned : m.ownedEntities_) {
        // Needs all children_ lists complete, hence a loop of its own. Children are pushed in
        // reverse so that the first declared is popped first: with A the parent of B and C, and B
        // the parent of D, the list is A, B, D, C.
        std::vector<const EntityDescription*> stack{owned.get()};
        while (!stack.empty()) {
            const EntityDescription* cur = stack.back();
            stack.pop_back();
            owned->family_.push_back(cur);
            for (auto it = cur->children_.rbegin(); it != cur->children_.rend(); ++it)
                stack.push_back(*it);
        }
    }
    // Destinations, then inverses (an inverse must point back at this relationship).
    for (const auto& owned : m.ownedEntities_) {
        for (const auto& ownedRelationship : owned->ownedRelationships_) {
            RelationshipDescription* r = ownedRelationship.get();
            r->destination_ = m.entitiesByName_.value(r->destinationName_, nullptr);
            if (!r->destination_)
                modelFault(QStringLiteral("destination %1 of %2.%3 is not declared")
                               .arg(r->destinationName_, owned->name_, r->name()));
        }
    }
    // A second loop, because the check below reads the destination of the inverse, which may
    // belong to an entity later in the list.
    for (const auto& owned : m.ownedEntities_) {
        for (const auto& ownedRelationship : owned->ownedRelationships_) {
            RelationshipDescription* r = ownedRelationship.get();
            // Without an inverse name the relationship is one-way, and there is nothing to link.
            if (r->inverseName_.isEmpty()) continue;
            const RelationshipDescription* inv = r->destination_->relationshipNamed(r->inverseName_);
            const QString where = owned->name_ + QLatin1Char('.') + r->name();
            if (!inv)
                modelFault(QStringLiteral("inverse %1 of %2 is not a relationship of %3")
                               .arg(r->inverseName_, where, r->destination_->name()));
            // The inverse must name this relationship and lead to the declaring entity or one of
            // its ancestors. An inverse that leads only to a child of the declaring entity fails,
            // since it could not point back at all records that have this relationship.
            if (inv->inverseName_ != r->name() || !owned->isKindOfEntity(*inv->destination_))
                modelFault(QStringLiteral("inverse %1.%2 of %3 does not point back")
                               .arg(inv->entity().name(), inv->name(), where));
            r->inverse_ = inv;
        }
    }
    // Fetch request templates.
    for (PendingTemplate& t : templates_) {
        if (m.templatesByName_.contains(t.name))
            modelFault(QStringLiteral("fetch request template %1 declared twice").arg(t.name));
        const EntityDescription* e = m.entitiesByName_.value(t.entity, nullptr);
        if (!e) modelFault(QStringLiteral("entity %1 of template %2 is not declared").arg(t.entity, t.name));
        // A template may have no predicate; then there are no keys to check.
        if (t.predicate) {
            QStringList keys;
            collectKeyPaths(*t.predicate, keys);
            for (const QString& key : keys) {
                // Only the first link of a path is checked against the entity: for "envelope.name"
                // that is "envelope". The rest of the path is not looked at here.
                const QString first = key.section(QLatin1Char('.'), 0, 0);
                if (!e->hasProperty(first))
                    modelFault(
                        QStringLiteral("template %1 uses %2, unknown to %3").arg(t.name, key, t.entity));
            }
        }
        // The size before the append is the position the template is about to take, so this line
        // must stay ahead of the push_back.
        m.templatesByName_.insert(t.name, static_cast<int>(m.templates_.size()));
        m.templates_.push_back({t.name, e, std::move(t.predicate)});
    }
    templates_.clear();
    // Ownership passes to the caller without moving the model object, so the pointers between its
    // entities stay valid. It also leaves model_ null, which is how a second build() is
    // recognised.
    return std::unique_ptr<const ManagedObjectModel>(model_.release());
}

} // namespace vz
