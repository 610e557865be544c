// The metadata keys' typed readers, and the compound error the document shows for a
// validation error or a chain of them.

#include <gtest/gtest.h>

#include "app/CompoundError.h"
#include "app/MetadataKeys.h"
#include "engine/ReferenceHousehold.h"
#include "engine/Report.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// Covers stored metadata and error text, both at the document level. The reader tests put raw
// values under string keys with setMetadataValue and read them back through the metadata
// functions, so one key goes through absent, unusable and usable values in turn. The error tests
// build records through HouseholdBuilder, collect errors about them in one optional Error, and
// compare the text that compoundMsgForError makes from it. The records must still be reachable
// when that text is made, because its labels come from them.
TEST(MetadataKeys, ReadersGiveTheirDefaultsForAbsentWrongOrOutOfRangeValues) {
    DocumentBuilder b;
    Document& d = b.document();
    EXPECT_EQ(metadata::lastReported(d), 1);
    // 40 has the right type but lies outside the range this reader accepts, so 1 comes back
    // instead of the stored number. The 7 stored further down is in range and comes back
    // unchanged.
    d.setMetadataValue(Value(40LL), QStringLiteral("lastReported"));
    EXPECT_EQ(metadata::lastReported(d), 1);
    d.setMetadataValue(Value(QStringLiteral("x")), QStringLiteral("lastReported"));
    EXPECT_EQ(metadata::lastReported(d), 1);
    d.setMetadataValue(Value(7LL), QStringLiteral("lastReported"));
    EXPECT_EQ(metadata::lastReported(d), 7);

    EXPECT_FALSE(metadata::paymentPlan(d));
    // An absent key and a stored -1 look the same to the caller: both results test false.
    d.setMetadataValue(Value(-1LL), QStringLiteral("paymentPlan"));
    EXPECT_FALSE(metadata::paymentPlan(d));
    d.setMetadataValue(Value(21LL), QStringLiteral("paymentPlan"));
    EXPECT_EQ(metadata::paymentPlan(d), 21);

    EXPECT_FALSE(metadata::colorCodedRows(d));
    d.setMetadataValue(Value(1LL), QStringLiteral("colorCodedRows"));
    EXPECT_TRUE(metadata::colorCodedRows(d));
    d.setMetadataValue(Value(2LL), QStringLiteral("colorCodedRows")); // only exactly 1 is true
    EXPECT_FALSE(metadata::colorCodedRows(d));
    d.setMetadataValue(Value(true), QStringLiteral("auditedBalances"));
    EXPECT_TRUE(metadata::auditedBalances(d));
    // The fallback differs by key: an unusable lastGraphed gives 0, where an unusable lastReported
    // gives 1.
    d.setMetadataValue(Value(9LL), QStringLiteral("lastGraphed"));
    EXPECT_EQ(metadata::lastGraphed(d), 0);

    ASSERT_NE(metadata::keyInfo(QStringLiteral("lastReportRun")), nullptr);
    EXPECT_EQ(metadata::keyInfo(QStringLiteral("nothing")), nullptr);
    // Pins the size of the key table, so adding or removing a key fails here until this number
    // follows.
    EXPECT_EQ(metadata::allKeys().size(), 32U);
}

TEST(MetadataKeys, ARunsParametersKeepTheEndDateWithoutOptions) {
    DocumentBuilder b;
    Document& d = b.document();
    // Records a run with an end date but no options. The options must still be stored, as an empty
    // map, since they are looked up with at(), which needs the key to exist.
    metadata::recordLastReportRun(d, Report::lastReportRunValue(4, {}, ymd(2012, 6, 1)));
    const std::optional<ValueMap> run = metadata::lastReportRun(d);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->at(QStringLiteral("sortOrder")).toInteger(), 4);
    EXPECT_EQ(run->at(QStringLiteral("endDate")).toDay(), ymd(2012, 6, 1));
    EXPECT_TRUE(run->at(QStringLiteral("reportOptions")).toMap().empty());
    // Text where a map is expected counts as no recorded run.
    d.setMetadataValue(Value(QStringLiteral("garbage")), QStringLiteral("lastReportRun"));
    EXPECT_FALSE(metadata::lastReportRun(d));
}

// ---- compound errors

class CompoundErrors : public ::testing::Test {
public:
    // Members are built in this order: the clock is fixed before the document exists, and the
    // household builder takes its context from b.
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;
    HouseholdBuilder h{b.context()};
};

TEST_F(CompoundErrors, ChainedErrorsGiveOneLabelledLinePerDistinctMessage) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "0", ymd(2011, 1, 31));
    ManagedDebtObject* card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
    ManagedLineItem* item = h.lineItem(card, QStringLiteral("Purchases"), "100", "10", "25");
    ManagedAccountObject* savings = h.account(QStringLiteral("Savings"), "0", ymd(2011, 1, 31));
    // The transfer has an order but no name, so its label cannot use one. The expected text reads
    // #5, one more than the stored order of 4.
    ManagedObject* transfer = b.add(
        "Transfer", {{"order", 4}, {"fromAccount", test::ref(checking)}, {"toAccount", test::ref(savings)}});

    // Starts empty; each append below works on this same optional, turning it from no error into a
    // chain.
    std::optional<Error> chain;
    Error::errorByAppendingDictionary(
        {{kLocalizedDescriptionKey, Value(QStringLiteral("Too low"))},
         {kValidationErrorObjectKey, Value(static_cast<ManagedObject*>(checking))}},
        chain);
    // Repeats the first error exactly, same message and same record, to show that the text drops
    // the second copy.
    Error::errorByAppendingDictionary(
        {{kLocalizedDescriptionKey, Value(QStringLiteral("Too low"))},
         {kValidationErrorObjectKey, Value(static_cast<ManagedObject*>(checking))}},
        chain);
    // The record is the item's rate, yet the expected label names the debt, Card. The percent sign
    // must come through as plain text and not be taken for a placeholder.
    Error::errorByAppendingDictionary({{kLocalizedDescriptionKey, Value(QStringLiteral("Bad rate 100%"))},
                                       {kValidationErrorObjectKey, Value(item->firstRate())}},
                                      chain);
    Error::errorByAppendingDictionary({{kLocalizedDescriptionKey, Value(QStringLiteral("No account"))},
                                       {kValidationErrorObjectKey, Value(transfer)}},
                                      chain);
    // A message without a record gets a line without a label.
    Error::errorByAppendingMessage(QStringLiteral("Plain"), chain);
    b.save(); // a saved record, so that deleting it leaves it marked deleted until the next save
    b.context().deleteObject(transfer);

    const std::optional<Error> compound = compoundMsgForError(chain);
    ASSERT_TRUE(compound);
    EXPECT_EQ(compound->code(), kMultipleValidationErrorsCode);
    EXPECT_EQ(compound->domain(), chain->domain());
    const QString text = compound->localizedDescription();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n")));
    // Counting, not just searching, is what proves that the two equal errors gave one line. A
    // chained line keeps a space before its break, and a deleted record has its note at that
    // place.
    EXPECT_EQ(text.count(QStringLiteral("Account - Checking: Too low \n")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Rate - Card: Bad rate 100% \n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Transfer - #5: No account (was deleted)\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Plain\n")));
    // Compares two booleans, so it holds whether or not the chain carries details, as long as both
    // errors agree.
    EXPECT_TRUE(compound->userInfo().contains(kDetailedErrorsKey) ==
                chain->userInfo().contains(kDetailedErrorsKey));
}

TEST_F(CompoundErrors, ASingleErrorIsLabelledByItsEntity) {
    ManagedAccountObject* checking = h.account(QStringLiteral("Checking"), "0", ymd(2011, 1, 31));
    ManagedDebtObject* card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
    ManagedLineItem* item = h.lineItem(card, QStringLiteral("Purchases"), "100", "10", "25");
    auto text = [](const Error& e) { return compoundMsgForError(e)->localizedDescription(); };
    // The label for a minimum fee ends in Debt, not in the debt's name Card, while an account is
    // labelled with its own name. Unlike a chained line, a single one has no space before the
    // closing break, and without a record there is no closing break either.
    EXPECT_EQ(text(Error::validationError(QStringLiteral("Too high"), item->firstMinimumFee())),
              QStringLiteral("\nMinimumPayment - Debt: Too high\n"));
    EXPECT_EQ(text(Error::validationError(QStringLiteral("Too high"), checking)),
              QStringLiteral("\nAccount - Checking: Too high\n"));
    EXPECT_EQ(text(Error::validationError(QStringLiteral("50% off"))), QStringLiteral("\n50% off"));
    EXPECT_FALSE(compoundMsgForError(std::nullopt));
    // With no error the alert keeps the title it was given and has an empty message.
    const AlertRequest none = errorAlertRequest(std::nullopt, QStringLiteral("Warning"));
    EXPECT_EQ(none.title, QStringLiteral("Warning"));
    EXPECT_TRUE(none.message.isEmpty());
}

} // namespace
