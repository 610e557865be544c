/*
 * Checks how validation errors are built and how further ones are gathered in an optional
 * variable. The first message appended to an empty variable becomes a plain error; a later one
 * turns the content into a chained error whose detailed errors are a flat list with the newest in
 * front. Appending works in place on the caller's variable, so the steps of the chaining test
 * build on one another.
 */
#include <gtest/gtest.h>

#include "platform/Error.h"

using vz::Error;

TEST(Error, ValidationErrorCarriesMessageAndRecord) {
    auto* record = reinterpret_cast<vz::ManagedObject*>(0x1000); // identity only, never used
    const Error e = Error::validationError(QStringLiteral("Name is required"), record);
    EXPECT_EQ(e.domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(e.code(), 1024);
    EXPECT_EQ(e.localizedDescription(), QStringLiteral("Name is required"));
    // The record can be reached through the user info key as well as through the accessor.
    EXPECT_EQ(e.userInfo().at(QStringLiteral("NSValidationErrorObject")).toRecord(), record);
    EXPECT_EQ(e.validationObject(), record);
    EXPECT_FALSE(e.isChained());
    EXPECT_EQ(e.messages(), QStringList{QStringLiteral("Name is required")});

    const Error bare = Error::validationError(QStringLiteral("x"));
    // Without a record the key is left out altogether, not stored with a null value.
    EXPECT_EQ(bare.userInfo().count(QStringLiteral("NSValidationErrorObject")), 0u);
    EXPECT_EQ(bare.validationObject(), nullptr);
    EXPECT_EQ(Error(QStringLiteral("D"), 7).localizedDescription(), QString());
}

TEST(Error, ChainingIsFlatAndNewestFirst) {
    std::optional<Error> error;
    // Onto an empty variable: a single validation error, not a chained one.
    const Error& a = Error::errorByAppendingMessage(QStringLiteral("A"), error);
    ASSERT_TRUE(error.has_value());
    // The returned reference is the error inside the variable, not a copy.
    EXPECT_EQ(&a, &*error);
    EXPECT_FALSE(error->isChained());
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("A"));
    EXPECT_EQ(error->code(), 1024);

    // A moves into the list behind B, and the outer error takes a general description of its own.
    Error::errorByAppendingMessage(QStringLiteral("B"), error);
    EXPECT_TRUE(error->isChained());
    EXPECT_EQ(error->domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(error->code(), 1024);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("Multiple chained errors occurred"));
    EXPECT_EQ(error->messages(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));

    // A dictionary with more than a message keeps it all; the list stays flat.
    auto* record = reinterpret_cast<vz::ManagedObject*>(0x2000);
    Error::errorByAppendingDictionary(
        vz::ValueMap{{vz::kLocalizedDescriptionKey, vz::Value(QStringLiteral("C"))},
                     {vz::kValidationErrorObjectKey, vz::Value(record)}},
        error);
    EXPECT_EQ(error->messages(),
              (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
    ASSERT_EQ(error->detailedErrors().size(), 3u);
    // An outer error nested inside the list would fail here.
    for (const Error& single : error->detailedErrors()) {
        EXPECT_FALSE(single.isChained());
        EXPECT_EQ(single.code(), 1024);
    }
    EXPECT_EQ(error->detailedErrors().front().validationObject(), record);

    // An existing error of another kind is kept as it is, as the oldest entry.
    std::optional<Error> other =
        Error(QStringLiteral("OtherDomain"), 5, {{vz::kLocalizedDescriptionKey, vz::Value("X")}});
    Error::errorByAppendingMessage(QStringLiteral("Y"), other);
    // Y goes in front, so the earlier error sits at index 1 with its own domain and code.
    ASSERT_EQ(other->detailedErrors().size(), 2u);
    EXPECT_EQ(other->detailedErrors()[1].domain(), QStringLiteral("OtherDomain"));
    EXPECT_EQ(other->detailedErrors()[1].code(), 5);
}
