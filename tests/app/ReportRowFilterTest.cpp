// The report's row filter over its two dictionaries, and the include menu's content and
// choices over a small household: which entries the menu makes, which items and funding
// sources each choice switches, and which rows of the household's items stay shown.
#include <gtest/gtest.h>

#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "app/ReportRowFilter.h"
#include "debts/ManagedDebtObject.h"
#include "engine/ReferenceHousehold.h"
#include "model/ActionObject.h"
#include "support/DocumentBuilder.h"
#include "support/FixedClock.h"
#include "support/TestValues.h"

using namespace vz;
using namespace vz::test;

namespace {

// Tests row visibility at two levels. FilterCase feeds hand-made maps straight to
// isReportRowShown, while the fixture changes choices through ReportRowChoices and reads the
// effect from the document's metadata and from visibleReportRows. Entries are stored by entity and
// item name, with funding sources under "dna", and a missing entry counts as shown. Most fixture
// tests call menu() first, since that stores the entries that later switches change. In rowOf an
// absent account list differs from an empty one: the first leaves the single account to decide,
// the second means no account at all.
ReportRow rowOf(const char* entity, const char* event, std::optional<QStringList> accounts,
                std::optional<QString> account = std::nullopt) {
    ReportRow row;
    row.entity = QString::fromLatin1(entity);
    row.originalEvent = QString::fromLatin1(event);
    row.editDetails().associatedAccounts = std::move(accounts);
    row.account = std::move(account);
    return row;
}

ValueMap map(std::initializer_list<std::pair<const QString, Value>> entries) {
    return ValueMap(entries);
}

// The included map goes from entity, or "dna" for accounts, to name to on or off. The filtration
// map holds the overpaymentsOnly switch, and shown is the expected answer.
struct FilterCase {
    const char* name;
    ReportRow row;
    ValueMap included;
    ValueMap filtration;
    bool shown;
};

// Takes the row by value, so the sample rows shared by the cases stay unchanged.
ReportRow withOverpayment(ReportRow row, std::optional<Decimal> overpayment) {
    row.editDetails().overpayment = overpayment;
    return row;
}

ReportRow outOfMoney(ReportRow row) {
    row.outOfMoney = true;
    return row;
}

TEST(ReportRowFilter, RulesInOrder) {
    // The two samples cover both ways a row names its accounts: rent has one account and no list,
    // loan has a list of two.
    const ReportRow rent = rowOf("Expense", "Rent", std::nullopt, QStringLiteral("Checking"));
    const ReportRow loan = rowOf("Debt", "Loan", QStringList{"Checking", "Card"});
    const ValueMap rentOff = map({{"Expense", Value(map({{"Rent", Value(false)}}))}});
    const ValueMap checkingOff = map({{"dna", Value(map({{"Checking", Value(false)}}))}});
    // Card is switched off with the number 0, not a boolean, and another case switches Rent on
    // with 1: both kinds of value must be understood.
    const ValueMap bothOff = map({{"dna", Value(map({{"Checking", Value(false)}, {"Card", Value(0)}}))}});
    const ValueMap onlyOverpayments = map({{"overpaymentsOnly", Value(true)}});
    // A row is hidden by its accounts only when none of them is on. With just Checking off, loan
    // still has Card, which has no entry and so counts as on; with both off it disappears. An
    // overpayment of 0.00 is treated like none. A row marked out of money is shown even with its
    // item off, its account off and overpayments only.
    const FilterCase cases[] = {
        {"no choices", rent, {}, {}, true},
        {"item off", rent, rentOff, {}, false},
        {"item on", rent, map({{"Expense", Value(map({{"Rent", Value(1)}}))}}), {}, true},
        {"another item off", loan, rentOff, {}, true},
        {"its single account off", rent, checkingOff, {}, false},
        {"one of two accounts still on", loan, checkingOff, {}, true},
        {"every account off", loan, bothOff, {}, false},
        {"no account at all", rowOf("Debt", "Loan", QStringList{}), {}, {}, false},
        {"overpayments only, none", loan, {}, onlyOverpayments, false},
        {"overpayments only, zero", withOverpayment(loan, dec("0.00")), {}, onlyOverpayments, false},
        {"overpayments only, some", withOverpayment(loan, dec("12.50")), {}, onlyOverpayments, true},
        {"overpayments only switched off", loan, {}, map({{"overpaymentsOnly", Value(false)}}), true},
        {"out of money beats every choice", outOfMoney(rent),
         map({{"Expense", Value(map({{"Rent", Value(false)}}))},
              {"dna", Value(map({{"Checking", Value(false)}}))}}),
         onlyOverpayments, true},
    };
    for (const FilterCase& c : cases)
        EXPECT_EQ(isReportRowShown(c.row, c.included, c.filtration), c.shown) << c.name;
}

TEST(ReportRowFilter, KeepsTheOrderOfTheShownRows) {
    const ReportRows rows{rowOf("Income", "Pay", std::nullopt, QStringLiteral("Checking")),
                          rowOf("Expense", "Rent", std::nullopt, QStringLiteral("Checking")),
                          rowOf("Income", "Bonus", std::nullopt, QStringLiteral("Checking"))};
    // Income has no entries here, so Pay and Bonus stay and only Rent, between them, drops out.
    const ReportRows shown =
        visibleReportRows(rows, map({{"Expense", Value(map({{"Rent", Value(false)}}))}}), {});
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].originalEvent, QStringLiteral("Pay"));
    EXPECT_EQ(shown[1].originalEvent, QStringLiteral("Bonus"));
}

// Accounts Checking, Savings and Reserve; Pay and Rent on Checking; Fuel charged to the card;
// the card (revolving, paid from Checking) and the loan (paid from Reserve, which nothing else
// uses); Move from Checking to Savings.
class ReportRowChoicesTest : public ::testing::Test {
protected:
    FixedClock clock{ymd(2011, 1, 1).midnight()};
    DocumentBuilder b;
    ManagedObject* checking = nullptr;
    ManagedObject* savings = nullptr;
    ManagedObject* reserve = nullptr;
    ManagedDebtObject* card = nullptr;
    ManagedDebtObject* loan = nullptr;
    ManagedObject* pay = nullptr;
    ManagedObject* rent = nullptr;
    ManagedObject* fuel = nullptr;
    ManagedObject* move = nullptr;
    // Made before SetUp adds the records, so it has to read the document when it is used, not when
    // it is constructed.
    ReportRowChoices choices{b.document()};

    void SetUp() override {
        HouseholdBuilder h{b.context()};
        checking = h.account(QStringLiteral("Checking"), "1000", ymd(2011, 1, 31));
        savings = h.account(QStringLiteral("Savings"), "100", ymd(2011, 1, 31));
        reserve = h.account(QStringLiteral("Reserve"), "100", ymd(2011, 1, 31));
        pay = h.income(QStringLiteral("Pay"), checking, "600", ymd(2011, 1, 7));
        card = h.debt(QStringLiteral("Card"), checking, ymd(2011, 1, 10));
        card->setValueForKey(QStringLiteral("isRevolving"), Value(true));
        h.lineItem(card, QStringLiteral("Purchases"), "500.00", "18", "25.00");
        loan = h.debt(QStringLiteral("Loan"), reserve, ymd(2011, 1, 12));
        h.lineItem(loan, QStringLiteral("Principal"), "3000.00", "6", "150.00");
        rent = h.expense(QStringLiteral("Rent"), checking, "400", ymd(2011, 1, 3));
        fuel = h.expense(QStringLiteral("Fuel"), card, "40", ymd(2011, 1, 5));
        move = h.transfer(QStringLiteral("Move"), checking, savings, "50", ymd(2011, 1, 20));
    }

    // The record must be an ActionObject, because the cast gives null for anything else and its
    // result is dereferenced at once.
    const ActionObject& item(ManagedObject* record) { return *dynamic_cast<ActionObject*>(record); }
    // A null result means that no choice was ever stored for the name, which is not the same as a
    // stored false.
    Value entry(const char* group, const char* name) {
        return b.document().metadataValueForKeyPath({"includedReportRows", group, name});
    }
    // One row per item, as the run writes them.
    ReportRows rows() {
        // The card's row lists both the account that pays it and the card itself, so its accounts
        // hide it only when both are off. The tests rely on this order, and one picks the loan by
        // index 4.
        return {rowOf("Income", "Pay", std::nullopt, QStringLiteral("Checking")),
                rowOf("Expense", "Rent", std::nullopt, QStringLiteral("Checking")),
                rowOf("Expense", "Fuel", std::nullopt, QStringLiteral("Card")),
                rowOf("Debt", "Card", QStringList{"Checking", "Card"}),
                rowOf("Debt", "Loan", QStringList{"Reserve"}),
                rowOf("Transfer", "Move", QStringList{"Checking", "Savings"})};
    }
    // Filters by the choices stored in the document, so a test sees the same effect as the report.
    QStringList shownEvents() {
        QStringList events;
        for (const ReportRow& row : visibleReportRows(rows(), b.document()))
            events << *row.originalEvent;
        return events;
    }
    QStringList groupTitles(const ReportRowChoices::Menu& menu) {
        QStringList titles;
        for (const auto& group : menu.groups)
            titles << group.title;
        return titles;
    }
};

TEST_F(ReportRowChoicesTest, TheFirstMenuIncludesEveryListedItemAndStoresTheEntries) {
    // Nothing is stored until the first menu is made, which then writes true for each listed item
    // and source.
    EXPECT_TRUE(entry("Expense", "Rent").isNull());
    const ReportRowChoices::Menu menu = choices.menu();
    ASSERT_TRUE(menu.available);
    // Accounts without fee or interest cannot be switched: no account-interest group.
    EXPECT_EQ(groupTitles(menu),
              (QStringList{"debts", "expenses", "income", "transfers", "funding sources"}));
    const auto& funding = menu.groups.back();
    // By name the accounts are Checking, Reserve and Savings, followed by Card. The loan is not
    // revolving, so it is no funding source.
    ASSERT_EQ(funding.items.size(), 4U); // liquid accounts by name, then the revolving debt
    EXPECT_EQ(funding.items[0].title, "Checking");
    EXPECT_EQ(funding.items[3].title, "Card");
    for (const auto& group : menu.groups)
        EXPECT_EQ(group.state, ReportRowChoices::State::On) << group.title.toStdString();
    EXPECT_EQ(entry("Expense", "Rent"), Value(true));
    EXPECT_EQ(entry("dna", "Reserve"), Value(true));
    // Storing the first entries only writes down the default, so it must not mark the document as
    // changed.
    EXPECT_FALSE(b.document().isDocumentEdited());
    EXPECT_EQ(shownEvents().size(), 6);
}

TEST_F(ReportRowChoicesTest, SwitchingADebtOffDropsTheAccountOnlyItUses) {
    choices.menu();
    // The loan is the only item paid from Reserve, so that account goes off with it. Checking
    // stays on because Pay, Rent, Card and Move still use it.
    choices.toggleItem(item(loan));
    EXPECT_EQ(entry("Debt", "Loan"), Value(false));
    EXPECT_EQ(entry("dna", "Reserve"), Value(false));
    EXPECT_EQ(entry("dna", "Checking"), Value(true));
    EXPECT_FALSE(choices.isVisible(item(loan)));
    EXPECT_EQ(shownEvents(), (QStringList{"Pay", "Rent", "Fuel", "Card", "Move"}));
    // A choice made by the user does mark the document as changed, unlike making the menu.
    EXPECT_TRUE(b.document().isDocumentEdited());

    choices.toggleItem(item(loan));
    // Switching the loan back on brings its account back as well.
    EXPECT_EQ(entry("dna", "Reserve"), Value(true));
    EXPECT_EQ(shownEvents().size(), 6);
}

TEST_F(ReportRowChoicesTest, SwitchingAnAccountSwitchesEveryItemThatUsesIt) {
    choices.menu();
    // Pay and Rent use Checking, Card is paid from it and Move takes money out of it, so these
    // four go off. Fuel is charged to the card and Loan is paid from Reserve, so both stay.
    choices.toggleFundingSource(*checking);
    // The cast gives the braced list a single element type, which the loop needs.
    for (ManagedObject* record : {pay, rent, static_cast<ManagedObject*>(card), move})
        EXPECT_FALSE(choices.isVisible(item(record))) << item(record).eventName().toStdString();
    EXPECT_TRUE(choices.isVisible(item(fuel)));
    EXPECT_TRUE(choices.isVisible(item(loan)));
    EXPECT_EQ(entry("dna", "Checking"), Value(false));
    EXPECT_EQ(entry("dna", "Savings"), Value(false)); // only Move used it
    EXPECT_EQ(entry("dna", "Card"), Value(true));     // Fuel still does
    EXPECT_EQ(shownEvents(), (QStringList{"Fuel", "Loan"}));

    // Switching back is not an exact reverse: the four items return, but Savings stays off. The
    // row for Move still passes, as one of its two accounts being on is enough.
    choices.toggleFundingSource(*checking);
    for (ManagedObject* record : {pay, rent, static_cast<ManagedObject*>(card), move})
        EXPECT_TRUE(choices.isVisible(item(record)));
    EXPECT_EQ(entry("dna", "Checking"), Value(true));
    EXPECT_EQ(entry("dna", "Savings"), Value(false)); // no item switched it back
    EXPECT_EQ(shownEvents().size(), 6);               // Move still has Checking
}

TEST_F(ReportRowChoicesTest, IncludeOnlyDebtsKeepsDebtRowsAndTheAccountsTheyUse) {
    choices.menu();
    // Checking stays on because the card is paid from it, so Pay and Rent must be hidden by their
    // own entries and not by their account.
    choices.includeOnlyDebts();
    EXPECT_EQ(shownEvents(), (QStringList{"Card", "Loan"}));
    EXPECT_EQ(entry("dna", "Savings"), Value(false));
    for (const char* used : {"Checking", "Reserve", "Card"})
        EXPECT_EQ(entry("dna", used), Value(true)) << used;
    choices.includeNone();
    EXPECT_TRUE(shownEvents().isEmpty());
    // Has to restore every row from a state in which all of them were hidden.
    choices.includeAll();
    EXPECT_EQ(shownEvents().size(), 6);
}

TEST_F(ReportRowChoicesTest, GroupsShowMixedStatesAndSwitchAsAWhole) {
    choices.menu();
    choices.toggleItem(item(rent));
    // A menu is a snapshot, so it is made again after each change whose state is checked. Rent is
    // now off and Fuel on, which makes the expenses mixed.
    const ReportRowChoices::Menu menu = choices.menu();
    EXPECT_EQ(menu.groups[1].title, "expenses");
    EXPECT_EQ(menu.groups[1].state, ReportRowChoices::State::Mixed);
    EXPECT_EQ(menu.groups[0].state, ReportRowChoices::State::On);

    // Some expense is off: the group switches them all on.
    choices.toggleGroup(QStringLiteral("Expense"));
    EXPECT_TRUE(choices.isVisible(item(rent)));
    // Now both expenses are on, so the same call switches them all off.
    choices.toggleGroup(QStringLiteral("Expense"));
    EXPECT_FALSE(choices.isVisible(item(rent)));
    EXPECT_FALSE(choices.isVisible(item(fuel)));
    EXPECT_EQ(choices.menu().groups[1].state, ReportRowChoices::State::Off);

    // The debts off: the accounts only they use among the visible items go too (Card is used
    // by Fuel, which is off); Checking stays for Pay and Move.
    choices.toggleGroup(QStringLiteral("Debt"));
    EXPECT_EQ(entry("dna", "Reserve"), Value(false));
    EXPECT_EQ(entry("dna", "Card"), Value(false));
    EXPECT_EQ(entry("dna", "Checking"), Value(true));
    EXPECT_EQ(shownEvents(), (QStringList{"Pay", "Move"}));

    // The funding sources as a group: one is off, so all go on with every item.
    choices.toggleGroup(QStringLiteral("accounts"));
    EXPECT_EQ(entry("dna", "Reserve"), Value(true));
    EXPECT_EQ(shownEvents().size(), 6);
}

TEST_F(ReportRowChoicesTest, OverpaymentsOnlyAndColourCodingFlip) {
    choices.toggleOverpaymentsOnly();
    EXPECT_TRUE(choices.menu().overpaymentsOnly);
    ReportRows rowsWithOne = rows();
    // Index 4 is the loan. With overpayments only in force, it is the one row of six that passes.
    rowsWithOne[4].editDetails().overpayment = dec("10");
    EXPECT_EQ(visibleReportRows(rowsWithOne, b.document()).size(), 1U);
    choices.toggleOverpaymentsOnly();
    EXPECT_FALSE(choices.menu().overpaymentsOnly);

    // The switches above marked the document as changed; saving clears that, so the check below
    // concerns the colour choice alone.
    b.save();
    choices.toggleColorCode();
    EXPECT_TRUE(metadata::colorCodedRows(b.document()));
    // Stored as the number 1, the one number the reader takes as true.
    EXPECT_EQ(b.document().metadataValueForKey("colorCodedRows"), Value(1));
    EXPECT_FALSE(b.document().isDocumentEdited()); // not a filter choice
    choices.toggleColorCode();
    EXPECT_FALSE(metadata::colorCodedRows(b.document()));
}

TEST_F(ReportRowChoicesTest, ArchivedItemsAreNotListedButChoicesStillReachThem) {
    // Archived before the first menu is made, so Rent is left out of the list and gets no entry.
    dynamic_cast<ManagedVedazazObject*>(rent)->setArchived(Value(true));
    const ReportRowChoices::Menu menu = choices.menu();
    ASSERT_EQ(menu.groups[1].items.size(), 1U);
    EXPECT_EQ(menu.groups[1].items[0].title, "Fuel");
    EXPECT_TRUE(entry("Expense", "Rent").isNull()); // never listed: shown by the filter
    EXPECT_EQ(shownEvents().size(), 6);
    // Hiding everything must also write an entry for the archived item; without one, its row would
    // go on being shown.
    choices.includeNone();
    EXPECT_EQ(entry("Expense", "Rent"), Value(false));
}

} // namespace
