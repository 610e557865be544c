/*
 * Checks predicates over a small store model: the text they print, their result on records, the
 * filling in of variables, and a fetch over many records. The fixture inserts one account, a
 * budget linked to it and a budget without an account, so key paths are followed through a link
 * and through an empty one. The table tests build their predicates first and then run each through
 * the same checks, and a predicate made from a model template must print the same text as the
 * template.
 */
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/store/Context.h"
#include "platform/store/StoreTestModel.h"

using namespace vz;
using P = Predicate;

namespace {

class PredicateTest : public ::testing::Test {
protected:
    // The model has to be declared before the context, which is built from it. Members are
    // destroyed in reverse order, so the context goes first.
    std::unique_ptr<const ManagedObjectModel> model = storetest::makeStoreTestModel();
    Context ctx{*model};
    ManagedObject* account = nullptr;
    ManagedObject* budget = nullptr;
    ManagedObject* orphan = nullptr; // a budget without account

    void SetUp() override {
        account = ctx.insertNewObject("Account");
        account->setValueForKey("name", "Checking");
        budget = ctx.insertNewObject("Budget");
        budget->setValueForKey("name", "Food");
        // 1250 with exponent -2 is 12.50, the amount the comparisons below are chosen around.
        budget->setValueForKey("amount", Value(Decimal::fromMantissaExponent(1250, -2)));
        budget->setValueForKey("account", account);
        orphan = ctx.insertNewObject("Budget");
        orphan->setValueForKey("name", "Gas");
    }
};

} // namespace

TEST_F(PredicateTest, FormatTextIsCanonical) {
    const Day day = *Day::fromYmd(2009, 3, 5);
    // The expected texts fix the normal form: 500 with exponent -2 prints as 5, nested ANDs are
    // flattened, and an OR inside an AND keeps its parentheses. An always-true predicate vanishes
    // from an AND, and an OR of nothing is false.
    struct Case {
        Predicate p;
        const char* text;
    } cases[] = {
        {P(), "TRUEPREDICATE"},
        {P::compare("archived", P::Equal, false), "archived == NO"},
        {P::compare("amount", P::GreaterOrEqual, Value(Decimal::fromMantissaExponent(500, -2))),
         "amount >= 5"},
        {P::compare("date", P::Less, day), "date < DAY(2009-03-05)"},
        {P::compare("name", P::Contains, "a\"b", P::CaseInsensitive), "name CONTAINS[c] \"a\\\"b\""},
        {P::compare("envelope", P::Equal, Value()), "envelope == nil"},
        {P::in("order", {1, 2}), "order IN {1, 2}"},
        {P::compareVariable("nextDate", P::LessOrEqual, "NOW"), "nextDate <= $NOW"},
        {P::compare("a", P::Equal, 1) && (P::compare("b", P::Equal, 2) && P::compare("c", P::Equal, 3)),
         "a == 1 AND b == 2 AND c == 3"},
        {P::compare("a", P::Equal, 1) && (P::compare("b", P::Equal, 2) || P::compare("c", P::Equal, 3)),
         "a == 1 AND (b == 2 OR c == 3)"},
        {!P::compare("a", P::Equal, 1), "NOT (a == 1)"},
        {P() && P::compare("a", P::Equal, 1), "a == 1"},
        {P::orPredicate({}), "FALSEPREDICATE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.p.formatText(), QString::fromUtf8(c.text));
    }
    // Kept out of the table because the identifier is only known at run time.
    EXPECT_EQ(P::compare("account", P::Equal, account).formatText(),
              QStringLiteral("account == OBJECT(Account %1)").arg(account->objectId().value));
}

TEST_F(PredicateTest, EvaluatesByValueAndNilThroughNilLinks) {
    // Numbers compare by value across types: 125 with exponent -1 equals the stored 12.50, and an
    // integer or a double may stand on the right. An unknown key counts as nil here, although
    // valueForKey throws for one. Comparing name with account.name fails twice: "Food" is not
    // "Checking", and "Gas" is not nil.
    struct Case {
        Predicate p;
        bool onBudget;
        bool onOrphan;
    } cases[] = {
        {P::compare("amount", P::Equal, Value(Decimal::fromMantissaExponent(125, -1))), true, false},
        {P::compare("amount", P::Greater, 12), true, false},
        {P::compare("amount", P::Less, 13.0), true, true}, // orphan's model default 0
        {P::compare("account.name", P::Equal, "Checking"), true, false},
        {P::compare("account.name", P::Equal, Value()), false, true}, // nil link gives nil
        {P::compare("account.name", P::Less, "Z"), true, false},      // nil never orders
        {P::compare("account", P::Equal, account), true, false},
        {P::compare("account", P::NotEqual, Value()), true, false},
        {P::compare("name", P::BeginsWith, "fo", P::CaseInsensitive), true, false},
        {P::compare("name", P::Greater, 5), false, false}, // a string and a number do not order
        {P::in("name", {"Gas", "Rent"}), false, true},
        {P::compare("noSuchKey.name", P::Equal, Value()), true, true},
        {P::compare("name", P::Equal, "Food") || P::compare("name", P::Equal, "Gas"), true, true},
        {!P::compare("name", P::Equal, "Food"), false, true},
        {P::compareKeyPaths("name", P::Equal, "account.name"), false, false},
        {P::custom("has account", [](const ManagedObject* r) { return r->toOne("account") != nullptr; }),
         true, false},
    };
    // The running number identifies the failing row together with its text.
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.p.evaluate(budget), c.onBudget) << i << " " << c.p.formatText().toStdString();
        EXPECT_EQ(c.p.evaluate(orphan), c.onOrphan) << i << " " << c.p.formatText().toStdString();
        ++i;
    }
}

TEST_F(PredicateTest, SubstitutionAndTemplates) {
    const Predicate tmpl = P::compareVariable("amount", P::GreaterOrEqual, "MIN") ||
                           P::compareVariable("name", P::Equal, "NAME");
    // Variables are listed in the order they appear.
    EXPECT_EQ(tmpl.variables(), (QStringList{"MIN", "NAME"}));
    // The result is a new predicate; tmpl keeps its variables and is used again below.
    const Predicate filled = tmpl.withSubstitutionVariables({{"MIN", 100}, {"NAME", "Gas"}});
    EXPECT_EQ(filled.formatText(), QStringLiteral("amount >= 100 OR name == \"Gas\""));
    EXPECT_TRUE(filled.variables().isEmpty());
    // Both halves fail for the budget, with 12.5 below 100 and "Food" instead of "Gas". The orphan
    // passes by its name alone.
    EXPECT_FALSE(filled.evaluate(budget));
    EXPECT_TRUE(filled.evaluate(orphan));
    // Each variable needs a value: NAME is left out here, so the call throws rather than return a
    // half-filled predicate.
    EXPECT_THROW(tmpl.withSubstitutionVariables({{"MIN", 1}}), PlatformException);

    const FetchRequestTemplate* t = model->fetchRequestTemplateNamed("bigBudgets");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(P::fromTemplate(*t->predicate).formatText(), t->predicate->formatText());
}

TEST(PredicateFetchTest, FetchOverManyRecordsEvaluatesQuickly) {
    auto model = storetest::makeStoreTestModel();
    Context ctx(*model);
    for (int i = 0; i < 20000; ++i) {
        ManagedObject* t = ctx.insertNewObject("Txn");
        t->setPrimitiveValueForKey("amount", Value(Decimal(i % 100)));
    }
    const auto big = ctx.fetch("Txn", P::compare("amount", P::GreaterOrEqual, 90));
    // Amounts run from 0 to 99, each 200 times in 20000 records. The ten values from 90 to 99
    // pass, which gives 2000.
    EXPECT_EQ(big.size(), 2000u);
    for (std::size_t k = 1; k < big.size(); ++k) {
        // Strictly less, so a record returned twice would fail as well.
        EXPECT_LT(big[k - 1]->objectId(), big[k]->objectId()); // identifier order without sorts
    }
}
