// The document's data model as declared: entity tree, inverses, delete rules, defaults,
// generic keys and fetch request templates.
#include <gtest/gtest.h>

#include <set>

#include "model/DataModel.h"

using namespace vz;

namespace {

// The tests compare descriptions by address, as in t->entity against &entity(...), so each call
// has to reach the same model instance.
const ManagedObjectModel& model() {
    return DataModel::shared();
}

// Throws instead of returning null, so a mistyped name ends the running test with that name in the
// message rather than with a null dereference in the caller.
const EntityDescription& entity(const char* name) {
    const EntityDescription* e = model().entityNamed(QString::fromUtf8(name));
    if (!e) throw std::runtime_error(std::string("no entity ") + name);
    return *e;
}

// The prefix is the entity that declares the property, not the one it was looked up on: "expenses"
// reached through Debt gives "PaymentSource.expenses". The sets and maps below must use the
// declaring entity's name for the same reason.
QString qualified(const PropertyDescription& p) {
    return p.entity().name() + QLatin1Char('.') + p.name();
}

} // namespace

TEST(ModelDeclaration, EntityTree) {
    struct Row {
        const char* name;
        const char* className;
        const char* parent;
        bool abstract;
    };
    // Entity names and class names are independent. Rate and MinimumPayment share
    // ManagedRateObject, yet they are two separate root entities, which the last check of this
    // test confirms.
    const Row rows[] = {
        {"ActionItem", "ActionObject", nullptr, true},
        {"Income", "ManagedIncomeObject", "ActionItem", false},
        {"Expense", "ManagedExpenseObject", "ActionItem", false},
        {"Transfer", "ManagedTransferObject", "ActionItem", false},
        {"PaymentSource", "ManagedPaymentSourceObject", "ActionItem", true},
        {"Account", "ManagedAccountObject", "PaymentSource", false},
        {"Debt", "ManagedDebtObject", "PaymentSource", false},
        {"Envelope", "ManagedEnvelopeObject", nullptr, true},
        {"Budget", "ManagedBudgetObject", "Envelope", false},
        {"LineItem", "ManagedLineItem", "Envelope", false},
        {"Rate", "ManagedRateObject", nullptr, false},
        {"MinimumPayment", "ManagedRateObject", nullptr, false},
        {"FundingSource", "ManagedFundingSourceObject", nullptr, false},
        {"Transaction", "ManagedTransactionObject", nullptr, false},
        {"TransactionLineItem", "ManagedTransactionLineItemObject", nullptr, false},
        {"SplitRecord", "ManagedSplitRecord", nullptr, false},
        {"MetaData", "ManagedVedazazObject", nullptr, false},
    };
    // Together with the lookup of each row this compares both ways: a row unknown to the model
    // throws in entity(), and an entity that has no row makes the sizes differ. A new entity
    // therefore needs a row here.
    EXPECT_EQ(model().entities().size(), std::size(rows));
    EXPECT_EQ(model().version(), DataModel::kCurrentVersion);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EntityDescription& e = entity(row.name);
        EXPECT_EQ(e.className(), QString::fromUtf8(row.className));
        EXPECT_EQ(e.isAbstract(), row.abstract);
        if (row.parent) {
            // ASSERT rather than EXPECT, because the next line dereferences the superentity.
            ASSERT_NE(e.superentity(), nullptr);
            EXPECT_EQ(e.superentity()->name(), QString::fromUtf8(row.parent));
        } else {
            EXPECT_EQ(e.superentity(), nullptr);
            // An entity without a parent is its own root. The addresses are compared, so an equal
            // copy would not do.
            EXPECT_EQ(&e.rootEntity(), &e);
        }
    }
    // A fetch of "ActionItem" covers all five kinds.
    QStringList family;
    // The comparison below is sensitive to order, so an entity has to come before its descendants.
    // The seven names are the five concrete kinds plus the abstract ActionItem and PaymentSource.
    for (const EntityDescription* e : entity("ActionItem").selfAndDescendants())
        family.append(e->name());
    EXPECT_EQ(family, QStringList({"ActionItem", "Income", "Expense", "Transfer", "PaymentSource", "Account",
                                   "Debt"}));
    // Kinship is transitive, Debt to PaymentSource to ActionItem, and runs upwards only, hence the
    // reversed check two lines on.
    EXPECT_TRUE(entity("Debt").isKindOfEntity(entity("ActionItem")));
    EXPECT_TRUE(entity("Debt").isKindOfEntity(QStringLiteral("PaymentSource")));
    EXPECT_FALSE(entity("ActionItem").isKindOfEntity(entity("Debt")));
    // Sharing a C++ class does not make two entities kin; only the superentity chain counts.
    EXPECT_FALSE(entity("Rate").isKindOfEntity(entity("MinimumPayment")));
}

TEST(ModelDeclaration, EveryRelationshipHasItsInverseExceptTheOneWayLinks) {
    const std::set<QString> oneWay = {"Account.secondaryFunding", "Debt.purchaseEnvelope",
                                      "LineItem.sunsetDestination"};
    int count = 0;
    for (const EntityDescription* e : model().entities()) {
        // Only own relationships are visited, so an inherited one is checked and counted once,
        // under its declaring entity, and not again for each subentity.
        for (const RelationshipDescription* r : e->ownRelationships()) {
            ++count;
            const QString where = qualified(*r);
            SCOPED_TRACE(where.toStdString());
            const RelationshipDescription* inv = r->inverseRelationship();
            if (oneWay.count(where)) {
                EXPECT_EQ(inv, nullptr);
                EXPECT_FALSE(r->isToMany());
                // A one-way link has nothing to compare on the other side, and the checks below
                // would dereference its null inverse.
                continue;
            }
            ASSERT_NE(inv, nullptr);
            // The two sides must refer to each other as the same objects. An inverse that belonged
            // to another pair would lead back to a different relationship.
            EXPECT_EQ(inv->inverseRelationship(), r);
            // Kinship is tested instead of equality, since the inverse may point at a superentity
            // of the entity that declares this side.
            EXPECT_TRUE(e->isKindOfEntity(inv->destinationEntity()));
            // Either direction is accepted: the inverse may be declared on an ancestor of the
            // destination, which inherits it, or on one of the destination's subentities.
            EXPECT_TRUE(r->destinationEntity().isKindOfEntity(inv->entity()) ||
                        inv->entity().isKindOfEntity(r->destinationEntity()));
            // Every pair in this model is one-to-many; the store keeps the to-one side.
            EXPECT_NE(r->isToMany(), inv->isToMany());
        }
    }
    // The total counts sides, not pairs: three one-way links plus 36 paired sides, that is 18
    // pairs each met from both ends. Adding a relationship with its inverse raises it by two.
    EXPECT_EQ(count, 39);
}

TEST(ModelDeclaration, CascadeOnlyForOwnedParts) {
    // Deleting the record on the left also deletes the records at the other end. Rules given for
    // Envelope hold for Budget and LineItem too, since both inherit its relationships.
    const std::set<QString> cascade = {
        "Income.fundingSources",
        "Account.envelopes",
        "Debt.envelopes",
        "Envelope.transactions",
        "Envelope.recipientTransactions",
        "Envelope.transactionLineItems",
        "Budget.fundingSources",
        "LineItem.rates",
        "LineItem.minimumFees",
        "Transaction.splits",
        "Transaction.transactionLineItems",
        "SplitRecord.splits",
    };
    for (const EntityDescription* e : model().entities()) {
        for (const RelationshipDescription* r : e->ownRelationships()) {
            const QString where = qualified(*r);
            // Whatever is not in the set has to be Nullify, so a new cascade fails here until it
            // is entered above on purpose.
            EXPECT_EQ(r->deleteRule(), cascade.count(where) ? DeleteRule::Cascade : DeleteRule::Nullify)
                << where.toStdString();
            // Nullify leaves the surviving record with an empty link, which only an optional
            // relationship allows.
            EXPECT_TRUE(r->isOptional()) << where.toStdString();
        }
    }
}

TEST(ModelDeclaration, DefaultsAndTransients) {
    // The type of each value matters as well as the number: Account.apr starts as Decimal(0),
    // while Account.aprCompounding starts as the integer 0.
    const std::map<QString, Value> defaults = {
        {"Account.liquid", true},
        {"Account.apr", Decimal(0)},
        {"Account.aprCompounding", 0},
        {"Account.annualFee", Decimal(0)},
        {"Account.minimumBalance", Decimal(0)},
        {"ActionItem.repeatRule", 0},
        {"ActionItem.customRepeatRule", 0},
        {"ActionItem.repeatMultiplier", 1},
        {"FundingSource.amount", Decimal(0)},
        {"SplitRecord.amount", Decimal(0)},
        {"Transaction.amount", Decimal(0)},
    };
    // The equality check below works both ways: a listed attribute that is not transient fails,
    // and so does a transient one that is not listed.
    const std::set<QString> transient = {"Transaction.newlyAdded", "Transaction.hasFundsToApply",
                                         "Transaction.probableFundsToApply",
                                         "Transaction.canApplyTransaction", "Transaction.loaded"};
    for (const EntityDescription* e : model().entities()) {
        for (const AttributeDescription* a : e->ownAttributes()) {
            const QString where = qualified(*a);
            SCOPED_TRACE(where.toStdString());
            EXPECT_EQ(a->isTransient(), transient.count(where) == 1);
            EXPECT_TRUE(a->isOptional());
            // The map is asked before the Boolean rule. Account.liquid is found here with true and
            // so never reaches the branch that expects false.
            if (const auto it = defaults.find(where); it != defaults.end()) {
                // The type is checked on its own, so Decimal(0) and integer 0 are told apart
                // whether or not equality treats them as the same number.
                EXPECT_EQ(a->defaultValue().type(), it->second.type());
                EXPECT_EQ(a->defaultValue(), it->second);
            } else if (a->type() == AttributeType::Boolean) {
                // A Boolean that has no entry above must start as a real false and not as null, so
                // readers get two states rather than three.
                EXPECT_EQ(a->defaultValue().type(), Value::Type::Bool);
                // Comparing with a filled optional also fails when toBool() has no value to give.
                EXPECT_EQ(a->defaultValue().toBool(), std::optional<bool>(false));
            } else {
                // Attributes of other types start as null unless listed, so code that reads them
                // on a new record has to expect no value.
                EXPECT_TRUE(a->defaultValue().isNull());
            }
        }
    }
}

TEST(ModelDeclaration, AttributeTypesOfNote) {
    struct Row {
        const char* entity;
        const char* key;
        AttributeType type;
    };
    // Several names suggest another type than the declared one: cleared is an Integer32 and not a
    // Boolean, repeatTimes is a Decimal, memo is Binary, and the dates here are Day rather than
    // Date.
    const Row rows[] = {
        {"Debt", "nextDate", AttributeType::Day},
        {"Debt", "lastAppliedDate", AttributeType::Day},
        {"Income", "repeatTimes", AttributeType::Decimal},
        {"Debt", "billingPeriod", AttributeType::Decimal},
        {"Transaction", "cleared", AttributeType::Integer32},
        {"Transaction", "memo", AttributeType::Binary},
        {"Transaction", "date", AttributeType::Day},
        {"MetaData", "data", AttributeType::Binary},
        {"Account", "colorData", AttributeType::Binary},
        {"Rate", "startDate", AttributeType::Day},
        {"LineItem", "sunsetDate", AttributeType::Day},
        {"Account", "reconciliationDate", AttributeType::Day},
    };
    for (const Row& row : rows) {
        // The lookup finds inherited attributes too, so a row may name a subentity of the entity
        // that declares the key.
        const AttributeDescription* a = entity(row.entity).attributeNamed(QString::fromUtf8(row.key));
        // A null attribute leaves the test at once because the next line reads through it. A wrong
        // type is only recorded, and the remaining rows still run.
        ASSERT_NE(a, nullptr) << row.entity << "." << row.key;
        EXPECT_EQ(a->type(), row.type) << row.entity << "." << row.key;
    }
}

TEST(ModelDeclaration, GenericKeysExistOnlyWhereDeclared) {
    // Only the topmost owner is listed. Debt is expected to have "order" through ActionItem, and
    // Budget through Envelope.
    const std::map<QString, std::vector<const char*>> owners = {
        {"order", {"ActionItem", "Envelope", "Transaction", "TransactionLineItem", "SplitRecord"}},
        {"name", {"ActionItem", "Envelope", "FundingSource", "Transaction", "SplitRecord"}},
        {"archived", {"ActionItem", "Envelope", "Rate", "MinimumPayment"}},
    };
    for (const auto& [key, entities] : owners) {
        for (const EntityDescription* e : model().entities()) {
            bool expected = false;
            for (const char* owner : entities)
                expected = expected || e->isKindOfEntity(QString::fromUtf8(owner));
            // Presence and absence are both checked: "archived" must exist on Rate and must not
            // exist on Transaction, so generic code has to ask before it uses such a key.
            EXPECT_EQ(e->hasAttribute(key), expected) << e->name().toStdString() << " " << key.toStdString();
        }
    }
}

// An index taken from ActionItem must also fit the lists of its descendants. That holds because a
// subentity appends its own properties behind the inherited ones.
TEST(ModelDeclaration, InheritedPropertiesKeepTheirIndex) {
    const EntityDescription& base = entity("ActionItem");
    for (const EntityDescription* e : base.selfAndDescendants()) {
        for (const AttributeDescription* a : base.attributes()) {
            // The same description object is expected, not a copy, so a pointer obtained from the
            // base entity stays usable for each descendant.
            EXPECT_EQ(e->attributeNamed(a->name()), a);
            EXPECT_EQ(e->attributes()[static_cast<std::size_t>(a->index())], a);
        }
        for (const AttributeDescription* a : e->attributes()) {
            // Repeats the position check for the entity's full list, which includes the attributes
            // it adds itself.
            EXPECT_EQ(e->attributes()[static_cast<std::size_t>(a->index())], a);
        }
        // Relationships are numbered in a list of their own, so an attribute and a relationship
        // may carry the same index.
        for (const RelationshipDescription* r : e->relationships()) {
            EXPECT_EQ(e->relationships()[static_cast<std::size_t>(r->index())], r);
        }
    }
    // "expenses" comes from the payment source; "envelopes" differs per kind.
    EXPECT_EQ(&entity("Debt").relationshipNamed("expenses")->entity(), &entity("PaymentSource"));
    // Account and Debt each declare their own "envelopes" with a different destination, so
    // ActionItem has no such relationship to offer for all kinds.
    EXPECT_EQ(entity("Debt").relationshipNamed("envelopes")->destinationEntity().name(), "LineItem");
    EXPECT_EQ(entity("Account").relationshipNamed("envelopes")->destinationEntity().name(), "Budget");
    EXPECT_FALSE(entity("ActionItem").hasRelationship("envelopes"));
    // Transfer sits directly under ActionItem, beside PaymentSource, and so does not inherit
    // "expenses".
    EXPECT_FALSE(entity("Transfer").hasProperty("expenses"));
}

TEST(ModelDeclaration, FetchRequestTemplates) {
    struct Row {
        const char* name;
        const char* entity;
        const char* predicate;
        QStringList variables;
    };
    // In the two templates with paired clauses a variable can switch its filter off. With
    // $isRevolving as NO, the second half of the first clause is true for each debt; with YES,
    // only revolving debts pass. $archived works the other way round: YES lets archived records in
    // and NO keeps them out.
    const Row rows[] = {
        {"actionItems", "ActionItem", "", {}},
        {"unarchivedActionItems", "ActionItem", "archived == {NO}", {}},
        {"pastActionItems", "ActionItem", "nextDate <= $NOW", {"NOW"}},
        {"futureTransactions", "Transaction", "future == $future", {"future"}},
        {"revolvingDebts",
         "Debt",
         "(isRevolving == {YES} OR $isRevolving == {NO}) AND (archived == {NO} OR $archived == {YES})",
         {"isRevolving", "archived"}},
        {"liquidAccounts",
         "Account",
         "(liquid == {YES} OR $liquid == {NO}) AND (archived == {NO} OR $archived == {YES})",
         {"liquid", "archived"}},
        {"relatedTransactions",
         "Transaction",
         "date == $DATE AND creator == $CREATOR AND future == $FUTURE",
         {"DATE", "CREATOR", "FUTURE"}},
    };
    EXPECT_EQ(model().fetchRequestTemplates().size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FetchRequestTemplate* t = model().fetchRequestTemplateNamed(QString::fromUtf8(row.name));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->entity, &entity(row.entity));
        // An empty text in the row stands for a template without a predicate, which must be a null
        // pointer and not an empty predicate object. The rest of the loop would dereference it.
        if (*row.predicate == '\0') {
            EXPECT_EQ(t->predicate, nullptr);
            continue;
        }
        ASSERT_NE(t->predicate, nullptr);
        // Boolean constants are real booleans (their text depends on Value's debug form).
        const QString text = t->predicate->formatText();
        // {YES} and {NO} are placeholders of this table only. They are replaced by the text Value
        // gives for true and false, so the expected text follows any change of that form.
        QString expected = QString::fromUtf8(row.predicate);
        expected.replace("{YES}", Value(true).debugText()).replace("{NO}", Value(false).debugText());
        EXPECT_EQ(text, expected);
        // Only names written with $ count, in order of appearance: "date == $DATE AND creator ==
        // $CREATOR" gives DATE, then CREATOR.
        EXPECT_EQ(t->predicate->variables(), row.variables);
    }
}
