/*
 * Exercises ActionObject's scheduling, validation, colour, interest and export behaviour against a
 * small model built in memory. The concrete entities share one item class that supplies just the
 * hooks the base leaves open, while the "ActionItem" entity uses the base class itself. Each test
 * gets a clock fixed at noon UTC on 17 March 2009 and a fresh context, and makes its items through
 * the fixture, or straight from the context where the fixture's preset fields would get in the
 * way. Tests of saving add a memory store and, to see what was really stored, read it back through
 * a second context. Expected dates and counts are worked out from that fixed day, so moving it
 * changes many of them.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "support/FixedClock.h"
#include "support/TestModels.h"
#include "support/TestValues.h"

#include <QDateTime>
#include <QTimeZone>

#include "model/ActionObject.h"
#include "model/ColorPalette.h"
#include "model/DataModel.h"
#include "platform/VedazazException.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"

using namespace vz;

namespace {

// A kind of scheduled item for the tests: one advance row per due occurrence, and an export
// table of name and web address.
class ActionTestItem : public ActionObject {
    VZ_RECORD_CLASS(ActionTestItem, ActionObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    // Catching up gathers what this returns for each due occurrence. One row per call makes the
    // number of rows equal the number of occurrences, which the catch-up test counts.
    AdvanceRows advancingCallbackWithDateInfo(const DateInfo& info) override {
        AdvanceRow row;
        row.object = this;
        row.date = info.date;
        row.event = eventName();
        return {row};
    }
    // The cells stand in the same order and number as exportHeaders, since the two are joined by
    // position in the exported table.
    QStringList exportColumns() const override { return {stringValue("name"), stringValue("url")}; }
    static QString exportSectionHeader() { return QStringLiteral("Test & <items>"); }
    static QStringList exportHeaders() { return {QStringLiteral("Name"), QStringLiteral("Web")}; }
    // The printed table follows this order. The text export does not, as the table test shows by
    // expecting Rent before Car there.
    static SortDescriptors exportSortDescriptors() { return {SortDescriptor(QStringLiteral("name"))}; }
};

} // namespace

// The model refers to the class by this string, so the name here and the one given to the entity
// builder must stay the same.
VZ_REGISTER_RECORD_CLASS("ActionTestItem", ActionTestItem)
VZ_REGISTER_EXPORT_TABLE("ActionTestItem", ActionTestItem)

namespace {

// "ActionItem" itself stands for the abstract base; the five kinds carry the kinds' entity
// names (class ranks and validation messages depend on them).
std::unique_ptr<const ManagedObjectModel> buildTestModel() {
    ModelBuilder b(1);
    EntityBuilder base = b.entity("ActionItem", "ActionObject");
    test::copyActionItemAttributes(base);
    // Account stands apart from the loop because it has the "liquid" flag and no "account" link;
    // the other four kinds point to it.
    b.entity("Account", "ActionTestItem", "ActionItem").attribute("liquid", AttributeType::Boolean, true);
    for (const char* kind : {"Income", "Transfer", "Expense", "Debt"})
        b.entity(kind, "ActionTestItem", "ActionItem").toOne("account", "Account", {});
    return b.build();
}

// Built at the first call and kept until the program ends, so every context and store in these
// tests works from the same model object, including the two contexts of a save and reload.
const ManagedObjectModel& testModel() {
    static const std::unique_ptr<const ManagedObjectModel> model = buildTestModel();
    return *model;
}

using test::dec;
using test::ymd;

// Must be the same day as the fixture's clock. Noon UTC still falls on the 17th in zones from
// twelve hours behind to less than twelve hours ahead.
const Day kToday = ymd(2009, 3, 17);

class ActionObjectTest : public ::testing::Test {
protected:
    // Declared before the context, so it is constructed first and destroyed last: the time is
    // already fixed when the context comes up.
    test::FixedClock fixedClock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 17), QTime(12, 0), QTimeZone::utc()))};

    // Makes a monthly item due today unless told otherwise. It does not save, and it sets the rule
    // and order explicitly, so tests about defaults insert their items directly instead.
    ActionObject* newItem(const char* entity, const char* name, Day next = kToday,
                          repeat::Rule rule = repeat::Rule::EveryMonth) {
        auto* item = context.insertNewObjectAs<ActionObject>(QString::fromLatin1(entity));
        // Gives the item its place in the palette: two incomes made in turn get the colours at 0
        // and 1, while an item that skips this step stays black.
        item->setDefaultOrder();
        item->setValueForKey("name", Value(name));
        item->setValueForKey("nextDate", Value(next));
        item->setValueForKey("repeatRule", Value(repeat::stored(rule)));
        return item;
    }

    Context context{testModel()};
};

// Runs the call and checks the exact name and text of the exception and that it carries no extra
// information. Returning normally is a failure; an exception of another type is not caught here
// and fails the test by itself.
template <class F> void expectAbstract(F&& f, const char* reason) {
    try {
        f();
        ADD_FAILURE() << "no exception for " << reason;
    } catch (const AbstractMethodException& e) {
        EXPECT_EQ(e.name(), QString("AbstractMethodException"));
        EXPECT_EQ(e.reason(), QString(reason));
        EXPECT_TRUE(e.userInfo().empty());
    }
}

TEST_F(ActionObjectTest, SameDayOrderIsClassRankThenName) {
    std::vector<ActionObject*> items = {
        newItem("Debt", "Visa"),
        newItem("Income", "Salary"),
        newItem("Expense", "Rent"),
        newItem("Transfer", "Save"),
        newItem("Account", "Checking"),
        newItem("Income", "Bonus"),
        newItem("Expense", "Early", kToday.addingDays(5)),
    };
    // Its event moved back two days: it acts first.
    items.back()->setValueForKey("mappedEventDate", Value(kToday.addingDays(-2)));
    // The comparison gives a negative, zero or positive number. Testing for below zero keeps the
    // ordering strict, as std::sort requires, because an item compared with itself gives 0.
    std::sort(items.begin(), items.end(), [](const ActionObject* a, const ActionObject* b) {
        return a->sortForReportingPurposes(*b) < 0;
    });
    QStringList order;
    for (const ActionObject* item : items)
        order << item->entityPlusName();
    // Early is next due on 22 March but its mapped date is 15 March, so it precedes the six items
    // of the 17th. Those follow by rank, Account 0 to Debt 4, and the two incomes of equal rank by
    // name, Bonus before Salary.
    EXPECT_EQ(order, (QStringList{"Expense: Early", "Account: Checking", "Income: Bonus", "Income: Salary",
                                  "Transfer: Save", "Expense: Rent", "Debt: Visa"}));
    EXPECT_EQ(items[2]->sortForReportingPurposes(*items[2]), 0);
    EXPECT_EQ(items[3]->sortForReportingPurposes(*items[2]), 1);

    EXPECT_EQ(ActionObject::classRank("Debt"), 4);
    // An entity without a rank gives an empty result and not 0, because 0 is the rank of Account.
    EXPECT_FALSE(ActionObject::classRank("Budget").has_value());
    EXPECT_EQ(items[1]->valueForKey("classRank"), Value(0));
}

TEST_F(ActionObjectTest, ActiveStateForEveryEndCondition) {
    struct Case {
        const char* what;
        repeat::Rule rule;
        Day next;
        repeat::Ends ends;
        // Its meaning depends on the end condition. With AfterTimes a date in 2008 leaves the item
        // active, because there it marks where the count began; with Never or OnDate a date that
        // has passed makes the item inactive.
        std::optional<Day> endDate;
        bool active;
    };
    // The boundaries are inclusive: a next date of 10 April with an end date of 10 April is
    // active, and with 9 April it is not. An end date of 16 March is already past on the 17th, so
    // it ends the item whatever its next date.
    const Case cases[] = {
        {"never repeating, yesterday",
         repeat::Rule::Never,
         kToday.addingDays(-1),
         repeat::Ends::Never,
         {},
         false},
        {"never repeating, today", repeat::Rule::Never, kToday, repeat::Ends::Never, {}, true},
        {"never repeating, ended", repeat::Rule::Never, Day::never(), repeat::Ends::Never, {}, false},
        {"never ends", repeat::Rule::EveryMonth, kToday, repeat::Ends::Never, {}, true},
        {"never ends, end date last week", repeat::Rule::EveryMonth, kToday, repeat::Ends::Never,
         kToday.addingDays(-7), false},
        {"ends on a date before the next", repeat::Rule::EveryMonth, ymd(2009, 4, 10), repeat::Ends::OnDate,
         ymd(2009, 4, 9), false},
        {"ends on the next date", repeat::Rule::EveryMonth, ymd(2009, 4, 10), repeat::Ends::OnDate,
         ymd(2009, 4, 10), true},
        {"ends on a date that has passed", repeat::Rule::EveryMonth, ymd(2009, 4, 10), repeat::Ends::OnDate,
         kToday.addingDays(-1), false},
        {"ends on a date, none given",
         repeat::Rule::EveryMonth,
         ymd(2009, 4, 10),
         repeat::Ends::OnDate,
         {},
         true},
        {"ends after times, count started last year", repeat::Rule::EveryMonth, kToday,
         repeat::Ends::AfterTimes, ymd(2008, 2, 1), true},
        {"ends after times, ended", repeat::Rule::EveryMonth, Day::never(), repeat::Ends::AfterTimes,
         ymd(2008, 2, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActionObject* item = newItem("Expense", c.what);
        // The four schedule fields are written as primitives, so that the item holds exactly the
        // combination the case lists, including ones such as a "never ends" rule with an end date.
        item->setPrimitiveValueForKey("repeatRule", Value(repeat::stored(c.rule)));
        item->setPrimitiveValueForKey("nextDate", Value(c.next));
        item->setPrimitiveValueForKey("ends", Value(repeat::stored(c.ends)));
        item->setPrimitiveValueForKey("endDate", Value(c.endDate));
        EXPECT_EQ(item->isActive(), c.active);
        EXPECT_EQ(item->tooltip(),
                  c.active ? std::nullopt : std::optional<QString>("This object is inactive"));
        EXPECT_EQ(item->activeColor(), c.active ? QColor(Qt::black) : QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        // Archiving an inactive item changes both its tooltip and its colour, from grey to white,
        // so the same item is asked again after the flag is set.
        item->setPrimitiveValueForKey("archived", Value(true));
        if (!c.active) {
            EXPECT_EQ(item->tooltip(), std::optional<QString>("This object is archived and inactive"));
            EXPECT_EQ(item->activeColor(), QColor(Qt::white));
        }
    }
}

TEST_F(ActionObjectTest, EndsAfterTimesStaysActiveUntilTheLastOccurrenceIsPast) {
    ActionObject* item = newItem("Expense", "Loan", ymd(2009, 4, 15));
    item->setValueForKey("ends", Value(repeat::stored(repeat::Ends::AfterTimes)));
    item->setValueForKey("repeatTimes", Value(Decimal(3)));
    item->initializeForReportWithSortOrder(0, {});
    // The three advances move the next date from 15 April to 15 May, 15 June and 15 July, and the
    // item is active after each. The fourth advance ends it.
    for (int advance = 1; advance <= 3; ++advance) {
        item->advanceToNextDateWithOptions({});
        EXPECT_TRUE(item->isActive()) << "after advance " << advance;
    }
    EXPECT_EQ(item->dayValue("nextDate"), ymd(2009, 7, 15));
    item->advanceToNextDateWithOptions({});
    EXPECT_FALSE(item->isActive());
}

// The unmapped date of an event: its key exactly, among few options or many.
TEST_F(ActionObjectTest, UnmappedEventDateOptionMatchesOnlyItsKey) {
    const Day day = ymd(2009, 4, 1);
    ValueMap many;
    // Twelve unrelated options make a larger map than the other cases. The first, option0, holds
    // the very day being looked for, so a lookup that went by value would wrongly find it.
    for (int i = 0; i < 12; ++i)
        many.emplace(QStringLiteral("option%1").arg(i), Value(day.addingDays(i)));
    ValueMap manyWithKey = many;
    manyWithKey.emplace(QStringLiteral("unmappedEventDate"), Value(day));
    struct Case {
        const char* what;
        ValueMap options;
        std::optional<Day> expected;
    };
    // The near misses have the 17 characters of the real key with one changed at the end, the
    // start or the middle, or have one more. The right key with a value that is not a day gives an
    // empty result, not an error.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"the key", {{QStringLiteral("unmappedEventDate"), Value(day)}}, day},
        {"the key among others",
         {{QStringLiteral("amount"), Value(Decimal(5))},
          {QStringLiteral("unmappedEventDate"), Value(day)},
          {QStringLiteral("zeta"), Value(true)}},
         day},
        {"not a day", {{QStringLiteral("unmappedEventDate"), Value(QStringLiteral("x"))}}, std::nullopt},
        {"a key of the same length", {{QStringLiteral("unmappedEventDatf"), Value(day)}}, std::nullopt},
        {"the same length, first unit", {{QStringLiteral("xnmappedEventDate"), Value(day)}}, std::nullopt},
        {"the same length, middle unit", {{QStringLiteral("unmappedEvantDate"), Value(day)}}, std::nullopt},
        {"a longer key", {{QStringLiteral("unmappedEventDates"), Value(day)}}, std::nullopt},
        {"many options", many, std::nullopt},
        {"many options with the key", manyWithKey, day},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionObject::unmappedEventDateOption(c.options), c.expected) << c.what;
}

// A run reads today once, when it sets the item up; outside a run every question reads the
// clock.
TEST_F(ActionObjectTest, InARunTodayIsTheDayTheRunSetTheItemUp) {
    // Due today and ending today: active until today has passed.
    ActionObject* item = newItem("Expense", "Lease");
    item->setValueForKey("ends", Value(repeat::stored(repeat::Ends::OnDate)));
    item->setPrimitiveValueForKey("endDate", Value(kToday));
    const auto setToday = [](int day) {
        const Instant now =
            Instant::fromQDateTime(QDateTime(QDate(2009, 3, day), QTime(12, 0), QTimeZone::utc()));
        // The lambda keeps its own copy of the instant, because the clock calls it after setToday
        // has returned.
        clock::setNowForTesting([now] { return now; });
    };
    // Has to be on before the item is set up: the context's flag is what makes the item answer
    // from the day taken at setup.
    context.setReportObjectContext(true);
    item->initializeForReportWithSortOrder(0, {});
    EXPECT_TRUE(item->isActive());
    setToday(18);
    EXPECT_TRUE(item->isActive()) << "the run's today stays";
    // Setting up again takes the 18th as today, and the end date of the 17th is then past.
    item->initializeForReportWithSortOrder(0, {});
    EXPECT_FALSE(item->isActive()) << "the next run reads the clock";
    // With the flag off the day kept from the last run no longer counts. The clock goes back to
    // the 17th and the item is active again, although that run had taken the 18th.
    context.setReportObjectContext(false);
    setToday(17);
    EXPECT_TRUE(item->isActive());
    setToday(18);
    EXPECT_FALSE(item->isActive());
}

TEST_F(ActionObjectTest, ColourComesFromThePaletteByOrderUnlessStored) {
    ActionObject* first = newItem("Income", "Salary");
    ActionObject* second = newItem("Income", "Bonus");
    EXPECT_EQ(first->color(), colorAtIndex(0));
    EXPECT_EQ(second->color(), colorAtIndex(1));
    // The colour is also held in "colorData", and from then on that value decides: the new order 5
    // below does not move the item to another palette entry.
    EXPECT_EQ(colorFromData(second->bytesValue("colorData")), colorAtIndex(1));
    // A stored colour stays when the order changes.
    second->setValueForKey("order", Value(5));
    EXPECT_EQ(second->color(), colorAtIndex(1));
    // Undo restores the stored colour, and the item reads it again.
    UndoManager& undo = *context.undoManager();
    // Closes the group holding the edits made so far. Without this the single undo below could
    // take back the creation of the items along with the red colour.
    undo.endEventGroup();
    {
        // The guard's block ends before undo is called, so the colour change is a finished step by
        // then.
        UserActionGuard action(&undo);
        second->setColor(QColor(Qt::red));
    }
    EXPECT_EQ(second->color(), QColor(Qt::red));
    undo.undo();
    EXPECT_EQ(second->color(), colorAtIndex(1));
    ActionObject* blank = context.insertNewObjectAs<ActionObject>("Expense");
    EXPECT_EQ(blank->color(), QColor(Qt::black));
}

TEST_F(ActionObjectTest, LoadingFillsColourAndFlagsWithoutEditing) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    ActionObject* item = context.insertNewObjectAs<ActionObject>("Income");
    // The order is set by hand and the colour is not asked for before saving, so it is the loaded
    // item that has to work out its colour from order 20.
    item->setPrimitiveValueForKey("name", Value("Salary"));
    item->setPrimitiveValueForKey("order", Value(20));
    // Saving returns an error or nothing, so an empty result means success.
    ASSERT_FALSE(context.save().has_value());

    Context loaded(testModel());
    loaded.setPersistentStore(&store);
    loaded.loadFromStore();
    auto* again = dynamic_cast<ActionObject*>(loaded.fetch("Income").at(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->color(), colorAtIndex(20));
    // The same item matches both index 20 and index 2, which shows that the palette repeats when
    // the order runs past its end.
    EXPECT_EQ(colorFromData(again->bytesValue("colorData")), colorAtIndex(2));
    EXPECT_EQ(again->valueForKey("mapEventDateToIncome"), Value(false));
    EXPECT_EQ(again->valueForKey("closestWeekday"), Value(0));
    EXPECT_FALSE(again->futureImperfect());
    // Filling in missing values on load must not count as an edit, or a freshly opened document
    // would offer an undo the user never earned.
    EXPECT_FALSE(loaded.undoManager()->canUndo());
}

TEST_F(ActionObjectTest, CatchUpCollectsDueOccurrencesUpToTheLimit) {
    struct Case {
        int due;
        std::size_t rows;
        bool alert;
    };
    // The limit lies between 366 and 367. With 366 due occurrences all are returned without an
    // alert; with 367 all are returned and the alert appears; with 400 the rows stop at 367.
    for (const Case& c :
         {Case{366, 366, false}, Case{367, 367, true}, Case{400, 367, true}, Case{0, 0, false}}) {
        SCOPED_TRACE(c.due);
        // Counts back so that the last due day is today: 366 occurrences start 365 days ago, on 17
        // March 2008, and 0 occurrences start tomorrow, giving no rows.
        const Day first = kToday.addingDays(1 - c.due);
        ActionObject* item =
            newItem("Income", qPrintable(QString("Pay %1").arg(c.due)), first, repeat::Rule::EveryDay);
        const ActionObject::CatchUp result = item->makeCurrent();
        ASSERT_EQ(result.rows.size(), c.rows);
        for (std::size_t i = 0; i < result.rows.size(); ++i) {
            ASSERT_EQ(result.rows[i].date, first.addingDays(static_cast<long long>(i)));
        }
        // Catching up reports the occurrences but leaves the item's next date where it was, even
        // when it hit the limit.
        EXPECT_EQ(item->dayValue("nextDate"), first);
        ASSERT_EQ(result.alert.has_value(), c.alert);
        if (c.alert) {
            EXPECT_EQ(result.alert->title, QString("Too far in the past"));
            // The text is checked in two halves around the date, whose format is left open.
            EXPECT_TRUE(result.alert->message.startsWith(
                QString(
                    "Trying to advance Pay %1 to the next future date is taking too long Currently, it's at ")
                    .arg(c.due)));
            EXPECT_TRUE(result.alert->message.endsWith(". Please advance manually."));
        }
    }
}

TEST_F(ActionObjectTest, NamesAreUniquePerEntity) {
    newItem("Expense", "Rent");
    newItem("Income", "Salary");
    ActionObject* other = newItem("Expense", "Car");
    struct Case {
        Value name;
        bool passes;
    };
    // A clash needs the same entity and the same letter case: "rent" differs from "Rent", and
    // "Salary" belongs to an income. The item's own name "Car" must pass, or it could not be
    // validated unchanged, and an empty name is not compared.
    for (const Case& c : {Case{Value("Rent"), false}, Case{Value("rent"), true}, Case{Value("Salary"), true},
                          Case{Value("Car"), true}, Case{Value(), true}}) {
        SCOPED_TRACE(c.name.debugText().toStdString());
        // Validation takes the value by reference and may rewrite it, so it works on a copy.
        Value value = c.name;
        std::optional<Error> error;
        EXPECT_EQ(other->validateValue("name", value, error), c.passes);
        EXPECT_EQ(error.has_value(), !c.passes);
        if (error) {
            EXPECT_EQ(error->localizedDescription(),
                      QString("Expenses must have unique names. You already have one named Rent"));
            EXPECT_EQ(error->code(), kValidationErrorCode);
            EXPECT_EQ(error->validationObject(), other);
        }
    }
}

TEST_F(ActionObjectTest, WebAddressesGainTheSchemeWhenTheyHaveNone) {
    ActionObject* item = newItem("Expense", "Rent");
    struct Case {
        Value typed;
        Value stored;
    };
    for (const Case& c : {Case{Value("example.com/pay"), Value("http://example.com/pay")},
                          Case{Value("https://bank.example"), Value("https://bank.example")},
                          Case{Value("www.HTTPbank.example"), Value("www.HTTPbank.example")},
                          Case{Value("ftp://x"), Value("http://ftp://x")}, Case{Value(), Value()}}) {
        Value value = c.typed;
        std::optional<Error> error;
        EXPECT_TRUE(item->validateValue("url", value, error));
        EXPECT_EQ(value, c.stored);
        EXPECT_FALSE(error.has_value());
    }
}

TEST_F(ActionObjectTest, AbstractOperationsRaiseTheirTexts) {
    // This entity is backed by ActionObject itself, so none of the hooks is overridden and each
    // call ends in the base's exception.
    auto* base = context.insertNewObjectAs<ActionObject>("ActionItem");
    ASSERT_NE(base, nullptr);
    expectAbstract([&] { base->performActionOnDate(kToday, 0); },
                   "ActionObjects cannot perform actions. Please subclass");
    expectAbstract([&] { base->makeCurrent(); }, "ActionObjects cannot call advancingCallback");
    expectAbstract([&] { base->exportRows(); }, "ActionObjects do not have exportColumns. Please subclass");
    expectAbstract([] { ActionObject::exportHeaders(); },
                   "ActionObjects do not have printHeaders. Please subclass");
    // The text export stops at the section header while printing, below, stops at the column
    // headers, so the two texts also show which of these each asks for first.
    expectAbstract([&] { allExportStringForEntity("ActionItem", &context); },
                   "ActionObjects do not have print section headers. Please subclass");
    expectAbstract([&] { allPrintStringForEntity("ActionItem", &context); },
                   "ActionObjects do not have printHeaders. Please subclass");
}

TEST_F(ActionObjectTest, AutomaticArchivingNeedsTheFlagAndAnEndedSchedule) {
    ActionObject* item = newItem("Expense", "Rent");
    EXPECT_FALSE(item->shouldBeArchived());
    // A next date of never is how an ended schedule is stored. That alone does not archive the
    // item; the autoArchive flag must be set too, and the last check shows that the flag alone is
    // not enough either.
    item->setPrimitiveValueForKey("nextDate", Value(Day::never()));
    EXPECT_FALSE(item->shouldBeArchived());
    item->setValueForKey("autoArchive", Value(true));
    EXPECT_TRUE(item->shouldBeArchived());
    item->setPrimitiveValueForKey("nextDate", Value(kToday));
    EXPECT_FALSE(item->shouldBeArchived());
}

TEST_F(ActionObjectTest, AccountsNamesAndDefaultAccount) {
    // The two unsuitable accounts are made first, so a lookup that simply took the first account
    // would return Old. One is ruled out by not being liquid, the other by being archived.
    ActionObject* closed = newItem("Account", "Old");
    closed->setValueForKey("liquid", Value(false));
    ActionObject* archived = newItem("Account", "Archived");
    archived->setValueForKey("archived", Value(true));
    ActionObject* checking = newItem("Account", "Checking");
    EXPECT_EQ(ActionObject::defaultAccountInContext(&context), checking);
    // Without a context there is nothing to search, and the answer is null rather than a failure.
    EXPECT_EQ(ActionObject::defaultAccountInContext(nullptr), nullptr);

    ActionObject* pay = newItem("Income", "Pay");
    pay->setDefaultAccount();
    EXPECT_EQ(pay->toOne("account"), checking);
    EXPECT_EQ(pay->accountName(), QString("Checking"));
    EXPECT_EQ(pay->associatedAccounts(), QStringList{"Checking"});
    EXPECT_TRUE(pay->involvesAccount("Checking"));
    EXPECT_FALSE(pay->involvesAccount("Old"));
    EXPECT_EQ(pay->entityPlusName(), QString("Income: Pay"));
    EXPECT_EQ(pay->valueForKey("eventName"), Value("Pay"));
}

TEST_F(ActionObjectTest, AccountDates) {
    ActionObject* checking = newItem("Account", "Checking");
    ActionObject* savings = newItem("Account", "Savings");
    ActionObject* pay = newItem("Income", "Pay", ymd(2009, 2, 15));
    pay->setValueForKey("account", Value(checking));
    ActionObject* bonus = newItem("Income", "Bonus", ymd(2009, 4, 1));
    bonus->setValueForKey("account", Value(checking));
    ActionObject* gift = newItem("Income", "Gift", ymd(2009, 1, 2));
    gift->setValueForKey("account", Value(savings));
    ActionObject* unused = newItem("Account", "Unused");

    // The earlier of Pay's 15 February and Bonus's 1 April. Gift's 2 January is earlier still but
    // belongs to savings, so it must not count.
    EXPECT_EQ(ActionObject::nextDateForAccount("Income", checking, &context), ymd(2009, 2, 15));
    EXPECT_EQ(ActionObject::nextDateForAccount("Income", unused, &context), Day::never());

    struct Case {
        Day date;
        ActionObject* account;
        Day expected;
    };
    // The day itself counts: 15 March gives 15 March, while 14 March falls back to 15 February. On
    // 2 April the latest date is Bonus's 1 April, after Pay's 15 March. Where no occurrence has
    // come yet, as for the unused account or for savings on 1 January, the given date is returned.
    for (const Case& c :
         {Case{ymd(2009, 3, 14), checking, ymd(2009, 2, 15)},
          Case{ymd(2009, 3, 15), checking, ymd(2009, 3, 15)},
          Case{ymd(2009, 4, 2), checking, ymd(2009, 4, 1)}, Case{Day::never(), checking, Day::never()},
          Case{ymd(2009, 3, 14), unused, ymd(2009, 3, 14)},
          Case{ymd(2009, 1, 1), savings, ymd(2009, 1, 1)}}) {
        SCOPED_TRACE(c.date.isoText().toStdString());
        EXPECT_EQ(ActionObject::lastDateBefore(c.date, "Income", c.account, &context), c.expected);
    }
}

TEST_F(ActionObjectTest, CompoundInterestFollowsTheItemsRule) {
    ActionObject* account = newItem("Account", "Savings", ymd(2009, 4, 15));
    EXPECT_EQ(account->multiplierForCompounding(), Decimal(12));
    // 12 percent a year on 1000.00 over 12 periods is 10.00. Daily it is 120 divided by 365, about
    // 0.329, rounded to 0.33.
    EXPECT_EQ(account->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0), dec("10.00"));
    EXPECT_EQ(account->compoundPrincipal(dec("1000.00"), dec("12"), 0), dec("1010.00"));
    // The question afterwards has the same arguments as before, so an interest cached under the
    // monthly rule would show up as 10.00.
    account->setValueForKey("repeatRule", Value(repeat::stored(repeat::Rule::EveryDay)));
    EXPECT_EQ(account->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0), dec("0.33"));
}

// A rollback restores the saved rule without a setter: the cached interest must not outlive it.
TEST_F(ActionObjectTest, CompoundInterestFollowsARuleRestoredByRollback) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    ActionObject* account = newItem("Account", "Savings", ymd(2009, 4, 15));
    // Fixes the monthly rule as the state the rollback returns to.
    ASSERT_FALSE(context.save().has_value());
    account->setValueForKey("repeatRule", Value(repeat::stored(repeat::Rule::EveryDay)));
    // Asking here puts the daily figure in the cache, which is what the last check needs in order
    // to prove anything.
    EXPECT_EQ(account->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0), dec("0.33"));
    context.rollback();
    ASSERT_EQ(account->intValue("repeatRule"), repeat::stored(repeat::Rule::EveryMonth));
    EXPECT_EQ(account->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0), dec("10.00"));
}

// A new item has the rule fields' defaults at once: it compounds daily before a save as after
// reopening, not 100 times a year.
TEST_F(ActionObjectTest, NewItemCompoundsAsItWillAfterReopening) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    // Inserted directly, because newItem would set a monthly rule and hide the defaults.
    ActionObject* fresh = context.insertNewObjectAs<ActionObject>("Account");
    fresh->setValueForKey("name", Value("Fresh"));
    EXPECT_EQ(fresh->valueForKey("repeatRule"), Value(repeat::stored(repeat::Rule::EveryDay)));
    EXPECT_EQ(fresh->valueForKey("customRepeatRule"), Value(repeat::stored(repeat::CustomRule::EveryNDays)));
    EXPECT_EQ(fresh->valueForKey("repeatMultiplier"), Value(1));
    const Decimal before = fresh->multiplierForCompounding();
    EXPECT_EQ(before, Decimal(365));
    ASSERT_FALSE(context.save().has_value());

    Context loaded(testModel());
    loaded.setPersistentStore(&store);
    loaded.loadFromStore();
    auto* again = dynamic_cast<ActionObject*>(loaded.fetch("Account").at(0));
    ASSERT_NE(again, nullptr);
    // Compared with the figure taken before saving, so the item must compound alike on both sides
    // of a save and reload.
    EXPECT_EQ(again->multiplierForCompounding(), before);
    EXPECT_EQ(again->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0),
              fresh->interestFromCompoundingPrincipal(dec("1000.00"), dec("12"), 0));
}

TEST_F(ActionObjectTest, ExportTextAndPrintTablesOfAnEntity) {
    // Tabs separate cells and line breaks separate rows in the text export, so those inside a name
    // must come out as spaces. The names here contain one of each.
    ActionObject* a = newItem("Expense", "Rent\tflat");
    a->setValueForKey("url", Value("http://a.example/?x=1&y=<2>"));
    newItem("Expense", "Car\nloan");
    newItem("Income", "Pay");

    const QString text = allExportStringForEntity("Expense", &context);
    QStringList lines = text.split(u'\n');
    // The text ends with a line break, so splitting leaves an empty last piece, which is taken off
    // before the rows are compared.
    ASSERT_EQ(lines.takeLast(), QString());
    std::vector<QStringList> cells;
    for (const QString& line : lines)
        cells.push_back(line.split(u'\t'));
    const std::vector<QStringList> expected = {
        {"Test & <items>"}, {"Name", "Web"}, {"Rent flat", "http://a.example/?x=1&y=<2>"}, {"Car loan", ""}};
    EXPECT_EQ(cells, expected);
    // With false the section header is left out. The predicate sees the stored name with its line
    // break, not the exported form, and the missing address still leaves its tab, so the row keeps
    // two cells.
    EXPECT_EQ(allExportStringForEntity("Expense", &context, false,
                                       Predicate::compare("name", Predicate::Equal, Value("Car\nloan"))),
              QString("Name\tWeb\nCar loan\t\n"));

    const QString html = allPrintStringForEntity("Expense", &context);
    // The section title spans both columns and is escaped. In the rows, too, markup characters are
    // escaped, while the tab and line break inside names are kept as they are.
    EXPECT_TRUE(html.contains("colspan = '2'>Test &amp; &lt;items&gt;</td>"));
    // Print order is the class's own (by name): Car before Rent.
    EXPECT_TRUE(html.contains(
        "<tr class = \"normal\"><td>Car\nloan</td><td></td></tr>"
        "<tr class = \"alternate\"><td>Rent\tflat</td><td>http://a.example/?x=1&amp;y=&lt;2&gt;</td></tr>"));
    EXPECT_FALSE(html.contains("<2>"));
}

} // namespace
