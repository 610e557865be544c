/*
 * Builds immutable trees of tests over records, prints each tree as canonical text, and evaluates
 * it. The public constructors go through the make functions, which simplify the tree and compute
 * its text once, bottom up, so equality and cache keys only read a stored string. Substitution
 * rebuilds a tree through the same functions, which leaves the original untouched and the new text
 * in the same canonical form. For evaluation, an Evaluator first compiles the tree into a parallel
 * one whose operands point at constants or at key path readers, then walks that for each record.
 * Trees are shared between predicates through shared_ptr to const, while the readers belong to one
 * Evaluator.
 */
#include "platform/store/Predicate.h"

#include <algorithm>
#include <deque>

#include "platform/Exception.h"
#include "platform/ValueDetail.h"
#include "platform/store/KeyPathReader.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ModelDescription.h"

namespace vz {

// One node of the tree, constant once built. A Comparison uses op, options, left and right; And
// and Or hold at least two children, Not exactly one; Custom uses test. The text is set for every
// kind. True and False occur only as the root, because makeCompound and makeNot fold them away.
// Code that adds a way to build nodes must keep these rules, since printing, equality and
// matchesEverything rest on them.
struct Predicate::Node {
    enum class Kind { True, False, Comparison, And, Or, Not, Custom };
    Kind kind = Kind::True;
    Operator op = Equal;
    int options = NoOptions;
    Expression left;
    Expression right;
    // Shared rather than owned alone: flattening and substitution can place the same child in
    // several trees, which works because no node changes after it is built.
    std::vector<std::shared_ptr<const Node>> children;
    std::function<bool(const ManagedObject*)> test;
    // The full text of this subtree, from which a parent builds its own. Predicates compare equal
    // when the texts of their roots are equal, so whatever changes the outcome of a test has to
    // show here.
    QString text;
};

namespace {

using Node = Predicate::Node;
using NodePtr = std::shared_ptr<const Node>;

QString quoted(const QString& s) {
    return detail::quotedText(s);
}

QString operatorText(Predicate::Operator op, int options) {
    QString t;
    switch (op) {
    case Predicate::Equal:
        t = QStringLiteral("==");
        break;
    case Predicate::NotEqual:
        t = QStringLiteral("!=");
        break;
    case Predicate::Less:
        t = QStringLiteral("<");
        break;
    case Predicate::LessOrEqual:
        t = QStringLiteral("<=");
        break;
    case Predicate::Greater:
        t = QStringLiteral(">");
        break;
    case Predicate::GreaterOrEqual:
        t = QStringLiteral(">=");
        break;
    case Predicate::In:
        t = QStringLiteral("IN");
        break;
    case Predicate::Contains:
        t = QStringLiteral("CONTAINS");
        break;
    case Predicate::BeginsWith:
        t = QStringLiteral("BEGINSWITH");
        break;
    case Predicate::EndsWith:
        t = QStringLiteral("ENDSWITH");
        break;
    }
    // The option becomes part of the text so that two predicates differing only in case
    // sensitivity get different cache keys: name CONTAINS[c] "car" against name CONTAINS "car".
    if ((options & Predicate::CaseInsensitive) != 0) {
        t += QStringLiteral("[c]");
    }
    return t;
}

NodePtr makeConstant(bool value) {
    auto n = std::make_shared<Node>();
    n->kind = value ? Node::Kind::True : Node::Kind::False;
    n->text = value ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
    return n;
}

// The one shared TRUEPREDICATE node. As a function-local static it is built on first use, under
// the language's thread-safe initialization, so predicates may also be made while other statics
// are being initialized. A default Predicate then costs only a shared_ptr copy.
const NodePtr& trueNode() {
    static const NodePtr n = makeConstant(true);
    return n;
}

const NodePtr& falseNode() {
    static const NodePtr n = makeConstant(false);
    return n;
}

NodePtr makeComparison(Predicate::Expression left, Predicate::Operator op, Predicate::Expression right,
                       int options) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Comparison;
    n->op = op;
    n->options = options;
    // The text has to be taken before the two moves below, which empty the expressions.
    n->text = left.formatText() + QLatin1Char(' ') + operatorText(op, options) + QLatin1Char(' ') +
              right.formatText();
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
}

// Tells which parts need brackets inside another compound. NOT brings its own brackets and a
// comparison needs none.
bool isCompound(const Node& n) {
    return n.kind == Node::Kind::And || n.kind == Node::Kind::Or;
}

// Joins parts with AND or OR and keeps their order, so a AND b and b AND a print differently and
// count as different predicates. The result need not be of the kind asked for: it can be a
// constant or one of the parts. For example, (a AND b), TRUE and c under AND give the single node
// a AND b AND c.
NodePtr makeCompound(Node::Kind kind, std::vector<NodePtr> parts) {
    // Flatten nested parts of the same kind and drop the neutral element, so that equal
    // predicates print equally.
    const Node::Kind neutral = kind == Node::Kind::And ? Node::Kind::True : Node::Kind::False;
    // The part that decides the whole result by itself: FALSE for AND, TRUE for OR.
    const Node::Kind absorbing = kind == Node::Kind::And ? Node::Kind::False : Node::Kind::True;
    std::vector<NodePtr> flat;
    for (NodePtr& p : parts) {
        if (p->kind == neutral) {
            continue;
        }
        // Ends the loop at once, since no other part can change the outcome: a AND FALSE AND b
        // becomes FALSEPREDICATE. Parts already moved into flat are simply dropped.
        if (p->kind == absorbing) {
            return p;
        }
        // One level is enough, because the nested node came from this function too and so has no
        // children of its own kind and no constants among them.
        if (p->kind == kind) {
            flat.insert(flat.end(), p->children.begin(), p->children.end());
        } else {
            flat.push_back(std::move(p));
        }
    }
    // Reached with no parts at all or with neutral ones only; the result is then the neutral
    // element, so an empty AND matches everything and an empty OR nothing.
    if (flat.empty()) {
        return kind == Node::Kind::And ? trueNode() : falseNode();
    }
    // A lone part stands for itself, which keeps its text free of extra brackets and makes a AND
    // TRUE equal to a.
    if (flat.size() == 1) {
        return flat.front();
    }
    auto n = std::make_shared<Node>();
    n->kind = kind;
    QStringList texts;
    for (const NodePtr& p : flat) {
        // Brackets mark a nested compound, which here is of the other kind, as equal kinds were
        // flattened: (a OR b) AND c.
        texts << (isCompound(*p) ? QLatin1Char('(') + p->text + QLatin1Char(')') : p->text);
    }
    n->text = texts.join(kind == Node::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
    n->children = std::move(flat);
    return n;
}

// Folds the constants and wraps anything else as it is. A negated comparison must not be turned
// into the opposite operator: for a nil amount, NOT (amount < 5) is true, while amount >= 5 is
// false, because an ordering against nil fails both ways.
NodePtr makeNot(const NodePtr& part) {
    if (part->kind == Node::Kind::True) {
        return falseNode();
    }
    if (part->kind == Node::Kind::False) {
        return trueNode();
    }
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Not;
    n->text = QStringLiteral("NOT (") + part->text + QLatin1Char(')');
    n->children = {part};
    return n;
}

Predicate::Operator fromTemplateOperator(TemplatePredicate::Operator op) {
    switch (op) {
    case TemplatePredicate::Operator::Equal:
        return Predicate::Equal;
    case TemplatePredicate::Operator::NotEqual:
        return Predicate::NotEqual;
    case TemplatePredicate::Operator::Less:
        return Predicate::Less;
    case TemplatePredicate::Operator::LessOrEqual:
        return Predicate::LessOrEqual;
    case TemplatePredicate::Operator::Greater:
        return Predicate::Greater;
    case TemplatePredicate::Operator::GreaterOrEqual:
        return Predicate::GreaterOrEqual;
    }
    // Reached only by a value outside the enumerators above.
    return Predicate::Equal;
}

Predicate::Expression fromTemplateOperand(const TemplateOperand& o) {
    switch (o.kind) {
    case TemplateOperand::Kind::KeyPath:
        return Predicate::Expression::keyPath(o.name);
    case TemplateOperand::Kind::Variable:
        return Predicate::Expression::variable(o.name);
    case TemplateOperand::Kind::Constant:
        return Predicate::Expression::constant(o.constant);
    }
    return Predicate::Expression::constant({});
}

// Walks depth first, the left side before the right, and adds a name only when it is not in the
// list yet, which gives the order of first use. Custom nodes contribute nothing, as their test is
// opaque.
void collectVariables(const Node& n, QStringList& out) {
    if (n.kind == Node::Kind::Comparison) {
        for (const Predicate::Expression* e : {&n.left, &n.right}) {
            if (e->kind() == Predicate::Expression::Kind::Variable && !out.contains(e->name())) {
                out << e->name();
            }
        }
    }
    for (const NodePtr& c : n.children) {
        collectVariables(*c, out);
    }
}

// Replaces a variable by a constant and returns other expressions unchanged. A name that maps to a
// null value counts as filled and becomes the constant nil; only a name absent from the map
// raises. Names in the map that the predicate does not use are ignored.
Predicate::Expression substitute(const Predicate::Expression& e, const ValueMap& variables) {
    if (e.kind() != Predicate::Expression::Kind::Variable) {
        return e;
    }
    const auto it = variables.find(e.name());
    if (it == variables.end()) {
        PlatformException::raise(QStringLiteral("NSInvalidArgumentException"),
                                 QStringLiteral("No value for the substitution variable $%1").arg(e.name()));
    }
    return Predicate::Expression::constant(it->second);
}

// Rebuilds the tree from the leaves up through the make functions, so that every text on the way
// is computed again with the values in place: date <= $NOW becomes date <= DAY(2009-03-05). A
// missing variable raises from within the recursion, and the source tree stays as it was.
NodePtr substituteNode(const NodePtr& n, const ValueMap& variables) {
    switch (n->kind) {
    case Node::Kind::Comparison:
        return makeComparison(substitute(n->left, variables), n->op, substitute(n->right, variables),
                              n->options);
    case Node::Kind::And:
    case Node::Kind::Or: {
        std::vector<NodePtr> parts;
        for (const NodePtr& c : n->children) {
            parts.push_back(substituteNode(c, variables));
        }
        return makeCompound(n->kind, std::move(parts));
    }
    case Node::Kind::Not:
        return makeNot(substituteNode(n->children.front(), variables));
    // Constants and custom tests hold no variables, so the existing node is shared instead of
    // copied.
    default:
        return n;
    }
}

bool stringTest(Predicate::Operator op, const QString& a, const QString& b, Qt::CaseSensitivity cs) {
    switch (op) {
    case Predicate::Contains:
        return a.contains(b, cs);
    case Predicate::BeginsWith:
        return a.startsWith(b, cs);
    case Predicate::EndsWith:
        return a.endsWith(b, cs);
    default:
        return false;
    }
}

} // namespace

// ---- Expression

Predicate::Expression Predicate::Expression::keyPath(const QString& path) {
    Expression e;
    e.kind_ = Kind::KeyPath;
    e.name_ = path;
    // Split once here so that evaluation works on ready keys: envelope.name gives envelope and
    // name. Empty parts are kept, so an empty path yields one empty key. The unsplit path stays in
    // name_ for printing.
    e.keys_ = path.split(QLatin1Char('.'));
    return e;
}

Predicate::Expression Predicate::Expression::variable(const QString& name) {
    Expression e;
    e.kind_ = Kind::Variable;
    e.name_ = name;
    return e;
}

Predicate::Expression Predicate::Expression::constant(Value value) {
    Expression e;
    e.kind_ = Kind::Constant;
    e.value_ = std::move(value);
    return e;
}

QString Predicate::Expression::formatText() const {
    switch (kind_) {
    case Kind::KeyPath:
        return name_;
    case Kind::Variable:
        return QLatin1Char('$') + name_;
    case Kind::Constant:
        return predicateConstantText(value_);
    }
    return {};
}

// Recurses into collections. Since these texts end up in cache keys, a change of format here
// changes the keys of all predicates that hold such a constant.
QString predicateConstantText(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return QStringLiteral("nil");
    case Value::Type::Bool:
        return *value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    case Value::Type::Integer:
        return QString::number(*value.toInteger());
    case Value::Type::Floating:
        // Seventeen significant digits tell any two different doubles apart, at the price of
        // longer texts: 0.1 prints as 0.10000000000000001.
        return QString::number(*value.toDouble(), 'g', 17);
    case Value::Type::Decimal:
        return value.toDecimal()->toQString();
    case Value::Type::Day:
        return QStringLiteral("DAY(") + value.toDay()->isoText() + QLatin1Char(')');
    case Value::Type::Instant:
        return QStringLiteral("DATE(") + value.toInstant()->toQDateTime().toString(Qt::ISODateWithMs) +
               QLatin1Char(')');
    case Value::Type::String:
        return quoted(*value.toString());
    case Value::Type::Bytes:
        return QLatin1Char('<') + QString::fromLatin1(value.toBytes()->toHex()) + QLatin1Char('>');
    case Value::Type::Record: {
        const ManagedObject* r = value.toRecord();
        return QStringLiteral("OBJECT(%1 %2)").arg(r->entityName()).arg(r->objectId().value);
    }
    case Value::Type::Records: {
        // A copy sorted by identifier, so that the text does not depend on the order in which the
        // set holds its records: records 12 and 3 print with 3 first.
        RecordSet members = value.toRecords();
        std::sort(members.begin(), members.end(), [](const ManagedObject* a, const ManagedObject* b) {
            return a->objectId() < b->objectId();
        });
        QStringList parts;
        for (ManagedObject* m : members) {
            parts << predicateConstantText(Value(m));
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Value::Type::List:
    case Value::Type::Set: {
        QStringList parts;
        for (const Value& v : value.toList()) {
            parts << predicateConstantText(v);
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Value::Type::Map: {
        QStringList parts;
        for (const auto& [k, v] : value.toMap()) {
            parts << quoted(k) + QStringLiteral(": ") + predicateConstantText(v);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

// ---- Predicate

Predicate::Predicate() : node_(trueNode()) {}
Predicate::Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Predicate Predicate::truePredicate() {
    return Predicate(trueNode());
}

Predicate Predicate::falsePredicate() {
    return Predicate(falseNode());
}

Predicate Predicate::compare(const QString& keyPath, Operator op, Value constant, int options) {
    return Predicate(
        makeComparison(Expression::keyPath(keyPath), op, Expression::constant(std::move(constant)), options));
}

Predicate Predicate::compareVariable(const QString& keyPath, Operator op, const QString& variable,
                                     int options) {
    return Predicate(
        makeComparison(Expression::keyPath(keyPath), op, Expression::variable(variable), options));
}

Predicate Predicate::compareKeyPaths(const QString& keyPath, Operator op, const QString& otherKeyPath,
                                     int options) {
    return Predicate(
        makeComparison(Expression::keyPath(keyPath), op, Expression::keyPath(otherKeyPath), options));
}

Predicate Predicate::compare(Expression left, Operator op, Expression right, int options) {
    return Predicate(makeComparison(std::move(left), op, std::move(right), options));
}

// The list becomes the constant on the right side. An empty list is allowed and matches no record.
Predicate Predicate::in(const QString& keyPath, ValueList values) {
    return compare(keyPath, In, Value(std::move(values)));
}

// Takes the nodes out of the parts, which is possible because the vector was passed by value; the
// emptied predicates die with it.
Predicate Predicate::andPredicate(std::vector<Predicate> parts) {
    std::vector<NodePtr> nodes;
    nodes.reserve(parts.size());
    for (Predicate& p : parts) {
        nodes.push_back(std::move(p.node_));
    }
    return Predicate(makeCompound(Node::Kind::And, std::move(nodes)));
}

Predicate Predicate::orPredicate(std::vector<Predicate> parts) {
    std::vector<NodePtr> nodes;
    nodes.reserve(parts.size());
    for (Predicate& p : parts) {
        nodes.push_back(std::move(p.node_));
    }
    return Predicate(makeCompound(Node::Kind::Or, std::move(nodes)));
}

Predicate Predicate::notPredicate(const Predicate& part) {
    return Predicate(makeNot(part.node_));
}

Predicate Predicate::custom(const QString& formatText, std::function<bool(const ManagedObject*)> test) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Custom;
    n->text = formatText;
    n->test = std::move(test);
    return Predicate(std::move(n));
}

// Converts recursively through the ordinary constructors, so templates are simplified and printed
// like predicates built by hand. An And without operands gives TRUEPREDICATE and an Or without
// operands FALSEPREDICATE.
Predicate Predicate::fromTemplate(const TemplatePredicate& tmpl) {
    switch (tmpl.kind) {
    case TemplatePredicate::Kind::Comparison:
        return compare(fromTemplateOperand(tmpl.left), fromTemplateOperator(tmpl.op),
                       fromTemplateOperand(tmpl.right));
    case TemplatePredicate::Kind::And:
    case TemplatePredicate::Kind::Or: {
        std::vector<Predicate> parts;
        for (const TemplatePredicate& p : tmpl.operands) {
            parts.push_back(fromTemplate(p));
        }
        return tmpl.kind == TemplatePredicate::Kind::And ? andPredicate(std::move(parts))
                                                         : orPredicate(std::move(parts));
    }
    }
    return {};
}

Predicate Predicate::withSubstitutionVariables(const ValueMap& variables) const {
    return Predicate(substituteNode(node_, variables));
}

QStringList Predicate::variables() const {
    QStringList out;
    collectVariables(*node_, out);
    return out;
}

bool Predicate::isTruePredicate() const noexcept {
    return node_->kind == Node::Kind::True;
}

// The reference points into the shared node, so it stays valid as long as some predicate or
// evaluator still holds that node.
const QString& Predicate::formatText() const noexcept {
    return node_->text;
}

bool Predicate::evaluate(const ManagedObject* record) const {
    Evaluator e(*this);
    return e(record);
}

// ---- Evaluator

struct Predicate::Evaluator::Compiled {
    // One side of a comparison, with exactly one of the two pointers set: reader for a key path,
    // constant for everything else.
    struct Operand {
        Expression::Kind kind = Expression::Kind::Constant;
        const Value* constant = nullptr;
        KeyPathReader* reader = nullptr;
    };
    struct CNode {
        const Node* node = nullptr;
        Operand left;
        Operand right;
        std::optional<Decimal> rightDecimal; // a numeric constant on the right, as a decimal
        std::vector<CNode> children;
    };

    NodePtr root; // keeps the constants alive
    // A deque, because adding at its end leaves references to earlier elements valid; in a vector,
    // growth would break the reader pointers already stored in operands.
    std::deque<KeyPathReader> readers;
    CNode top;
    Value nil;

    Operand compileOperand(const Expression& e) {
        Operand o;
        o.kind = e.kind();
        if (e.kind() == Expression::Kind::KeyPath) {
            readers.emplace_back(e.keys());
            o.reader = &readers.back();
        } else if (e.kind() == Expression::Kind::Constant) {
            o.constant = &e.value();
        } else {
            o.constant = &nil; // an unfilled variable reads as nil
        }
        return o;
    }

    CNode compile(const Node& n) {
        CNode c;
        c.node = &n;
        if (n.kind == Node::Kind::Comparison) {
            c.left = compileOperand(n.left);
            c.right = compileOperand(n.right);
            // Converts the constant once instead of for each record. Floating constants are left
            // out and go through the general Value comparison.
            if (c.right.constant != nullptr && c.right.constant->isNumber() &&
                c.right.constant->type() != Value::Type::Floating) {
                c.rightDecimal = c.right.constant->toDecimal();
            }
        }
        for (const NodePtr& child : n.children) {
            c.children.push_back(compile(*child));
        }
        return c;
    }

    static Value read(const Operand& o, const ManagedObject* record) {
        return o.reader != nullptr ? o.reader->read(record) : *o.constant;
    }

    // Applies one operator to two values already read. The decimal shortcut is taken only when the
    // left value is itself a Decimal; other types fall back to the comparison of Value. With 5.00
    // on the left and the integer 5 on the right, both sides are compared as decimals and are
    // equal.
    static bool compareValues(const CNode& c, const Value& l, const Value& r) {
        const Operator op = c.node->op;
        switch (op) {
        case Equal:
        case NotEqual: {
            bool eq;
            if (c.rightDecimal && l.type() == Value::Type::Decimal) {
                eq = *l.toDecimal() == *c.rightDecimal;
            } else {
                eq = l == r;
            }
            // Not equal is the exact opposite of equal, so unlike the orderings it holds for a nil
            // left side: nil != 5 is true.
            return op == Equal ? eq : !eq;
        }
        case Less:
        case LessOrEqual:
        case Greater:
        case GreaterOrEqual: {
            // Unordered matches none of the four results tested below, so a pair that cannot be
            // ordered fails every ordering operator.
            std::partial_ordering o = std::partial_ordering::unordered;
            if (c.rightDecimal && l.type() == Value::Type::Decimal) {
                o = *l.toDecimal() <=> *c.rightDecimal;
            } else {
                o = l.compare(r);
            }
            switch (op) {
            case Less:
                return o == std::partial_ordering::less;
            case LessOrEqual:
                return o == std::partial_ordering::less || o == std::partial_ordering::equivalent;
            case Greater:
                return o == std::partial_ordering::greater;
            default:
                return o == std::partial_ordering::greater || o == std::partial_ordering::equivalent;
            }
        }
        case In: {
            // Record sets are searched by pointer, that is by identity, and a left side without a
            // record never matches. Other right sides are compared by value, item by item, so the
            // cost grows with the list's length.
            if (r.type() == Value::Type::Records) {
                const RecordSet& set = r.toRecords();
                const ManagedObject* m = l.toRecord();
                return m != nullptr && std::find(set.begin(), set.end(), m) != set.end();
            }
            for (const Value& v : r.toList()) {
                if (l == v) {
                    return true;
                }
            }
            return false;
        }
        case Contains:
        case BeginsWith:
        case EndsWith: {
            // Text operators do not convert: a number or nil on either side gives false, even
            // where its printed form would match.
            if (l.type() != Value::Type::String || r.type() != Value::Type::String) {
                return false;
            }
            const auto cs =
                (c.node->options & CaseInsensitive) != 0 ? Qt::CaseInsensitive : Qt::CaseSensitive;
            return stringTest(op, *l.toString(), *r.toString(), cs);
        }
        }
        return false;
    }

    // Evaluates recursively and stops at the first child that settles an AND or OR. Children run
    // in the order given, so placing cheap or selective tests first saves work, and a custom test
    // may not be called for every record.
    static bool eval(const CNode& c, const ManagedObject* record) {
        switch (c.node->kind) {
        case Node::Kind::True:
            return true;
        case Node::Kind::False:
            return false;
        case Node::Kind::Comparison: {
            const Value l = read(c.left, record);
            // A constant right side is passed by reference, which spares making a new Value for
            // each record; only a second key path has to be read.
            if (c.right.reader == nullptr) {
                return compareValues(c, l, *c.right.constant);
            }
            return compareValues(c, l, read(c.right, record));
        }
        case Node::Kind::And:
            for (const CNode& child : c.children) {
                if (!eval(child, record)) {
                    return false;
                }
            }
            return true;
        case Node::Kind::Or:
            for (const CNode& child : c.children) {
                if (eval(child, record)) {
                    return true;
                }
            }
            return false;
        case Node::Kind::Not:
            return !eval(c.children.front(), record);
        case Node::Kind::Custom:
            // A custom predicate without a function counts as false instead of raising
            // std::bad_function_call.
            return c.node->test && c.node->test(record);
        }
        return false;
    }
};

// Stores the root before compiling, since the compiled nodes point into that tree. The evaluator
// thereby shares ownership and may outlive the predicate it was made from.
Predicate::Evaluator::Evaluator(const Predicate& predicate) : compiled_(std::make_unique<Compiled>()) {
    compiled_->root = predicate.node_;
    compiled_->top = compiled_->compile(*compiled_->root);
}

// Defined here and not in the header because unique_ptr needs the complete Compiled type to
// destroy it. A moved-from evaluator holds no compiled form and may only be destroyed or assigned
// to.
Predicate::Evaluator::~Evaluator() = default;
Predicate::Evaluator::Evaluator(Evaluator&&) noexcept = default;
Predicate::Evaluator& Predicate::Evaluator::operator=(Evaluator&&) noexcept = default;

bool Predicate::Evaluator::operator()(const ManagedObject* record) {
    return Compiled::eval(compiled_->top, record);
}

// Looks only at the root, which suffices because constants are folded while building: TRUE AND
// TRUE is already the constant. A comparison that happens to hold for every record is not
// recognized. Callers can use this to skip testing altogether.
bool Predicate::Evaluator::matchesEverything() const noexcept {
    return compiled_->root->kind == Node::Kind::True;
}

} // namespace vz
