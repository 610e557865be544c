#pragma once
// Predicates over records, built from constructors (never parsed from text):
//
//   Predicate p = Predicate::compare("archived", Predicate::Equal, false)
//              && Predicate::compare("envelope.name", Predicate::Contains, "car",
//              Predicate::CaseInsensitive);
//   Predicate q = Predicate::compareVariable("date", Predicate::LessOrEqual, "NOW")
//                     .withSubstitutionVariables({{"NOW", today}});
//
// - Comparisons take a key path (a dotted path through to-one relationships; a nil link on
//   the way yields nil and never throws), an operator and a constant, a variable ($NAME,
//   filled by withSubstitutionVariables) or a second key path.
// - == and != compare by value (5.00 == 5, records by identity, nil == nil); <, <=, >, >=
//   are false when either side is nil or the two cannot be ordered (a string and a number).
//   IN is true when the value equals one of a list of constants.
// - AND, OR and NOT combine predicates; TRUEPREDICATE (the default) matches everything.
// - formatText() is canonical and deterministic (the same predicate always gives the same
//   text), so it serves as a cache key: `archived == NO AND nextDate <= DAY(2009-03-05)`.
//
// A Predicate is an immutable value, cheap to copy and safe to share between threads. To
// test many records, make one Predicate::Evaluator (per fetch, per thread): it resolves each
// key once per entity and evaluates without allocating.

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/Value.h"

namespace vz {

class ManagedObject;
class EntityLayout;
struct TemplatePredicate;

class Predicate {
public:
    enum Operator {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        In,         // right side: a list (ValueList) or record set of constants
        Contains,   // strings: the left contains the right
        BeginsWith, // strings
        EndsWith,   // strings
    };
    enum Options { NoOptions = 0, CaseInsensitive = 1 };

    // One side of a comparison.
    class Expression {
    public:
        enum class Kind { KeyPath, Variable, Constant };
        static Expression keyPath(const QString& path);
        static Expression variable(const QString& name); // without '$'
        static Expression constant(Value value);

        Kind kind() const noexcept { return kind_; }
        const QString& name() const noexcept { return name_; } // key path or variable
        const QStringList& keys() const noexcept { return keys_; }
        const Value& value() const noexcept { return value_; }
        QString formatText() const;

    private:
        Kind kind_ = Kind::Constant;
        QString name_;
        QStringList keys_;
        Value value_;
    };

    // TRUEPREDICATE.
    Predicate();
    static Predicate truePredicate();
    static Predicate falsePredicate();

    // keyPath op constant.
    static Predicate compare(const QString& keyPath, Operator op, Value constant, int options = NoOptions);
    // keyPath op $variable.
    static Predicate compareVariable(const QString& keyPath, Operator op, const QString& variable,
                                     int options = NoOptions);
    // keyPath op otherKeyPath.
    static Predicate compareKeyPaths(const QString& keyPath, Operator op, const QString& otherKeyPath,
                                     int options = NoOptions);
    static Predicate compare(Expression left, Operator op, Expression right, int options = NoOptions);
    // keyPath IN {values}.
    static Predicate in(const QString& keyPath, ValueList values);

    static Predicate andPredicate(std::vector<Predicate> parts); // empty: TRUEPREDICATE
    static Predicate orPredicate(std::vector<Predicate> parts);  // empty: FALSEPREDICATE
    static Predicate notPredicate(const Predicate& part);
    // A test that no constructor above expresses (a computed text, say). `formatText` must
    // identify the test completely, as it is the cache key; `test` must not throw.
    static Predicate custom(const QString& formatText, std::function<bool(const ManagedObject*)> test);

    // A model fetch-request template's predicate.
    static Predicate fromTemplate(const TemplatePredicate& tmpl);

    // The predicate with every $variable replaced by its value; raises a PlatformException
    // named "NSInvalidArgumentException" when a variable has no value.
    Predicate withSubstitutionVariables(const ValueMap& variables) const;
    // Names of the variables still to fill, in order of first use.
    QStringList variables() const;

    bool isTruePredicate() const noexcept;
    const QString& formatText() const noexcept;

    // Evaluates against one record (convenience; resolves keys on every call).
    bool evaluate(const ManagedObject* record) const;

    // Evaluates many records quickly: resolves each key once per entity. Use on one thread.
    class Evaluator {
    public:
        explicit Evaluator(const Predicate& predicate);
        ~Evaluator();
        Evaluator(Evaluator&&) noexcept;
        Evaluator& operator=(Evaluator&&) noexcept;
        bool operator()(const ManagedObject* record);
        bool matchesEverything() const noexcept;

    private:
        struct Compiled;
        std::unique_ptr<Compiled> compiled_;
    };

    bool operator==(const Predicate& other) const noexcept { return formatText() == other.formatText(); }

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> node_;
};

inline Predicate operator&&(const Predicate& a, const Predicate& b) {
    return Predicate::andPredicate({a, b});
}
inline Predicate operator||(const Predicate& a, const Predicate& b) {
    return Predicate::orPredicate({a, b});
}
inline Predicate operator!(const Predicate& a) {
    return Predicate::notPredicate(a);
}

// Text of a constant as predicates print it: nil, YES, NO, 12.5, "text", DAY(2009-03-05),
// DATE(2009-03-05T10:00:00.000Z), OBJECT(Budget 12), {1, 2}.
QString predicateConstantText(const Value& value);

} // namespace vz
