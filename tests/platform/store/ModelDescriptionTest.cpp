// The model builder: it refuses faulty declarations with a message naming the fault.
#include <gtest/gtest.h>

#include <functional>

#include "platform/store/ModelDescription.h"

using namespace vz;

namespace {

// A small valid model the cases below each break in one place.
void declareBase(ModelBuilder& b) {
    // "parts" refers to Part before that entity is declared. This is allowed because destinations
    // and inverses are resolved in build(), when all entities are known.
    b.entity("Owner", "OwnerClass")
        .attribute("name", AttributeType::String)
        .toMany("parts", "Part", "owner", DeleteRule::Cascade);
    b.entity("Part", "PartClass").toOne("owner", "Owner", "parts");
}

// Returns the message of the fault found by build(), or an empty string when the model is
// accepted. The declaring step runs outside the try, so an exception thrown there is not turned
// into a message and fails the test.
std::string buildError(const std::function<void(ModelBuilder&)>& declare) {
    ModelBuilder b(1);
    declare(b);
    try {
        b.build();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return {};
}

} // namespace

TEST(ModelDescription, RefusesFaultyDeclarations) {
    struct Case {
        const char* label;
        std::function<void(ModelBuilder&)> declare;
        const char* message;
    };
    const Case cases[] = {
        {"valid", declareBase, ""},
        {"unknown destination",
         [](ModelBuilder& b) {
             // Each faulty case starts from the valid base, so the one line added after it is the
             // only possible cause of the error.
             declareBase(b);
             // The empty inverse makes this a one-way link, which is legal; only the destination
             // is at fault.
             b.entity("Loose", "C").toOne("target", "Nowhere", {});
         },
         "destination Nowhere of Loose.target is not declared"},
        {"inverse missing",
         [](ModelBuilder& b) {
             declareBase(b);
             b.entity("Loose", "C").toOne("owner", "Owner", "loose");
         },
         "inverse loose of Loose.owner is not a relationship of Owner"},
        {"inverse not pointing back",
         [](ModelBuilder& b) {
             declareBase(b);
             // Owner.parts exists, but its inverse is Part.owner. A relationship can be the
             // inverse of only one other.
             b.entity("Loose", "C").toOne("owner", "Owner", "parts");
         },
         "inverse Owner.parts of Loose.owner does not point back"},
        {"duplicate property",
         [](ModelBuilder& b) {
             declareBase(b);
             // "name" is declared once on Sub itself; the clash is with the one inherited from
             // Owner.
             b.entity("Sub", "C", "Owner").attribute("name", AttributeType::String);
         },
         "Sub declares name twice"},
        {"default of wrong type",
         [](ModelBuilder& b) {
             declareBase(b);
             // The integer 0 is not converted to the attribute's type. A decimal attribute needs
             // Decimal(0).
             b.entity("Loose", "C").attribute("amount", AttributeType::Decimal, 0);
         },
         "default of Loose.amount is not of type decimal"},
        {"template key unknown",
         [](ModelBuilder& b) {
             declareBase(b);
             // Key paths in a template are checked against its entity at build time, while the
             // variable X needs no declaration.
             b.fetchRequestTemplate("t", "Part",
                                    std::make_shared<const TemplatePredicate>(TemplatePredicate::compare(
                                        TemplateOperand::keyPath("missing"),
                                        TemplatePredicate::Operator::Equal, TemplateOperand::variable("X"))));
         },
         "template t uses missing, unknown to Part"},
    };
    for (const Case& c : cases) {
        const std::string error = buildError(c.declare);
        if (*c.message == '\0') {
            EXPECT_EQ(error, "") << c.label;
        } else {
            // A substring is enough, so the text around the message may change freely.
            EXPECT_NE(error.find(c.message), std::string::npos) << c.label << ": " << error;
        }
    }
    // No build() is called here: naming an undeclared parent already throws in entity(). Parents
    // must therefore be declared before their subentities, unlike relationship destinations.
    EXPECT_THROW(
        {
            ModelBuilder b(1);
            b.entity("Child", "C", "Parent");
        },
        std::logic_error);
}

TEST(ModelDescription, SubEntitiesExtendTheirParentsLists) {
    ModelBuilder b(3);
    b.entity("Base", "B")
        .setAbstract()
        .attribute("a", AttributeType::Integer32)
        .attribute("b", AttributeType::String);
    b.entity("Left", "L", "Base").attribute("c", AttributeType::Boolean, true);
    b.entity("Right", "R", "Base").attribute("d", AttributeType::Day);
    b.entity("LeftLeaf", "LL", "Left").attribute("e", AttributeType::Date);
    const auto m = b.build();
    EXPECT_EQ(m->version(), 3);
    const EntityDescription& leaf = *m->entityNamed("LeftLeaf");
    QStringList names;
    for (const AttributeDescription* a : leaf.attributes())
        names.append(a->name());
    // Inherited attributes come first, from the root downwards: a and b from Base at 0 and 1, c
    // from Left at 2, e at 3.
    EXPECT_EQ(names, QStringList({"a", "b", "c", "e"}));
    EXPECT_EQ(leaf.attributeNamed("c")->index(), 2);
    // Right's d has index 2 just like Left's c. An index means something only together with its
    // entity.
    EXPECT_EQ(m->entityNamed("Right")->attributeNamed("d")->index(), 2);
    EXPECT_EQ(&leaf.rootEntity(), m->entityNamed("Base"));
    EXPECT_EQ(m->rootEntities().size(), 1U);
    QStringList family;
    for (const EntityDescription* e : m->entityNamed("Base")->selfAndDescendants())
        family.append(e->name());
    // Depth first: LeftLeaf was declared last but comes before Right, because a whole branch is
    // finished before the next sibling.
    EXPECT_EQ(family, QStringList({"Base", "Left", "LeftLeaf", "Right"}));
    // Lookups of unknown names answer null instead of throwing, so callers have to check.
    EXPECT_EQ(m->entityNamed("Nope"), nullptr);
    EXPECT_EQ(m->fetchRequestTemplateNamed("nope"), nullptr);
}
