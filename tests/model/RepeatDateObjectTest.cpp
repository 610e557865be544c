/*
 * Tests how a repeating item keeps its next date, rule, day masks and end condition consistent
 * while it is edited, stepped, saved and rolled back. A small subclass counts the hooks it
 * receives and can move occurrences two days earlier; the fixture pins today to 17 March 2009 and
 * supplies a context. Tests build an item, write fields by key or as silent primitive writes, then
 * call advanceToNextDate and compare dates. A rule write by key adjusts dependent fields and
 * empties the cached occurrences, while a primitive write gives no notice, so the next step has to
 * find it. Run-like tests call initializeForReportWithSortOrder before stepping.
 */
#include <gtest/gtest.h>

#include "support/FixedClock.h"
#include "support/TestModels.h"

#include <optional>
#include <tuple>
#include <vector>

#include <QDateTime>
#include <QTimeZone>

#include "RepeatRuleTestSupport.h"
#include "app/Document.h"
#include "model/DataModel.h"
#include "model/RepeatDateObject.h"
#include "platform/CatchBoundary.h"
#include "platform/store/Context.h"
#include "platform/store/MemoryStore.h"

using namespace vz;
using repeat_test::bits;
using repeat_test::code;
using repeat_test::ymd;

namespace {

// A scheduled item of a test entity that declares exactly the attributes of "ActionItem".
class RepeatTestItem : public RepeatDateObject {
    VZ_RECORD_CLASS(RepeatTestItem, RepeatDateObject)

public:
    // The class adds no keys of its own; its attributes come from the entity set up in
    // buildTestModel.
    static void declareKeys(RecordKeyTable&) {}
    using RepeatDateObject::setPrimitiveValueKeepingRuleState;
    // Only counts the call and works out no amount, so a test can tell whether a write caused a
    // refresh at all and how often.
    void refreshUpcomingAmount() override { ++refreshes; }
    // Maps every computed occurrence two days earlier, as an income mapping would.
    DateInfo& dateAfter(Day date, int dayIndex, int repeatTimes, const ValueMap& options) override {
        // The base class works out the occurrence and hands back a reference, so the mapping below
        // is written into that same info and not into a copy.
        DateInfo& info = RepeatDateObject::dateAfter(date, dayIndex, repeatTimes, options);
        // The mapped date is derived from the occurrence's own date, which stays unchanged: 30 May
        // keeps its date and takes effect on 28 May. The flag is set together with it, so an info
        // that already carries a mapping is left alone.
        if (mapTwoDaysEarlier && !info.mappedEventDateToIncome) {
            info.mappedEventDate = info.date.addingDays(-2);
            info.mappedEventDateToIncome = true;
        }
        return info;
    }
    void didChangeValue(const QString& key) override {
        // The override must pass the notice on, or the base class would not hear of changes made
        // to this item.
        RepeatDateObject::didChangeValue(key);
        if (key == QLatin1String("nextDate")) ++nextDateChanges;
        // These three keys share one counter, so a step that changes all of them adds three.
        if (key == QLatin1String("dayIndex") || key == QLatin1String("mappedEventDate") ||
            key == QLatin1String("repeatTimes"))
            ++slotChanges;
    }
    // The counters only go up by themselves. A test either zeroes one just before the action it
    // measures or compares against a value taken earlier, because setting up an item also triggers
    // hooks.
    int refreshes = 0;
    int emptied = 0;
    int nextDateChanges = 0;
    int slotChanges = 0; // "dayIndex", "mappedEventDate" and "repeatTimes"
    // Off by default, so an item acts on its plain dates unless a test switches the mapping on
    // before stepping.
    bool mapTwoDaysEarlier = false;

protected:
    // Counts how often the caches are emptied, which shows that one write empties them once and
    // not repeatedly.
    void didEmptyDateCaches() override { ++emptied; }
};

} // namespace

// The entity in buildTestModel names its class with this same string, so the two must stay equal
// for inserted and loaded records to become RepeatTestItem objects.
VZ_REGISTER_RECORD_CLASS("RepeatTestItem", RepeatTestItem)

namespace {

std::unique_ptr<const ManagedObjectModel> buildTestModel() {
    ModelBuilder b(1);
    EntityBuilder item = b.entity("RepeatItem", "RepeatTestItem");
    test::copyActionItemAttributes(item);
    return b.build();
}

// The model is built on first use and then lives until the program ends. Contexts, stores and
// documents in these tests take it by reference, so it has to outlive them.
const ManagedObjectModel& testModel() {
    static const std::unique_ptr<const ManagedObjectModel> model = buildTestModel();
    return *model;
}

class RepeatDateObjectTest : public ::testing::Test {
protected:
    // Midday UTC on Tuesday 17 March 2009. New items take their start date from this clock, so the
    // expected masks and dates below depend on it. It is declared before the context, and is
    // therefore in place before the context is created and removed after it.
    test::FixedClock fixedClock{
        Instant::fromQDateTime(QDateTime(QDate(2009, 3, 17), QTime(12, 0), QTimeZone::utc()))};
    // A test may install a sink that captures its own local variables by reference. Clearing it
    // here keeps a later test from calling into variables that no longer exist.
    void TearDown() override { setDefaultAlertSink({}); }

    RepeatTestItem* newItem(Context& into, const char* name = "Rent") {
        auto* item = into.insertNewObjectAs<RepeatTestItem>(QStringLiteral("RepeatItem"));
        // The name is more than decoration: validation messages and alerts quote it, and
        // reopened() finds items by it.
        item->setValueForKey(QStringLiteral("name"), Value(name));
        return item;
    }
    // A monthly or yearly item whose next date is `next`.
    RepeatTestItem* itemWithRule(Context& into, repeat::Rule rule, Day next) {
        RepeatTestItem* item = newItem(into);
        item->setValueForKey(QStringLiteral("nextDate"), Value(next));
        // The next date is already in place when the rule changes, so the rule takes its day from
        // it: EveryMonth on 31 January marks the 31st, bit 30.
        item->setValueForKey(QStringLiteral("repeatRule"), code(rule));
        return item;
    }
    // Reads a day or month mask as an int, the type the expected bits are cast to.
    static int mask(const RepeatDateObject& item, const char* key) {
        return static_cast<int>(item.intValue(QString::fromLatin1(key)));
    }
    // The item of that name in a context.
    static RepeatTestItem* reopened(Context& from, const char* name) {
        // The first match wins, so items that must be told apart after loading need different
        // names. The result is null when no item has the name or when the object is of another
        // class.
        for (ManagedObject* o : from.fetch(QStringLiteral("RepeatItem")))
            if (o->stringValue(QStringLiteral("name")) == QLatin1String(name))
                return dynamic_cast<RepeatTestItem*>(o);
        return nullptr;
    }

    Context context{testModel()};
};

} // namespace

TEST_F(RepeatDateObjectTest, NewItemStartsTodayWithTodaysSlots) {
    RepeatTestItem* item = newItem(context);
    EXPECT_TRUE(item->loaded());
    EXPECT_EQ(item->dayValue(QStringLiteral("nextDate")), ymd(2009, 3, 17));
    // Mask bits count from zero: Sunday, the 1st and January are each bit 0. Tuesday is therefore
    // bit 2, the 17th bit 16 and March bit 2.
    EXPECT_EQ(mask(*item, "daysOfWeek"), static_cast<int>(bits({2})));   // Tuesday
    EXPECT_EQ(mask(*item, "daysOfMonth"), static_cast<int>(bits({16}))); // the 17th
    EXPECT_EQ(mask(*item, "monthsOfYear"), static_cast<int>(bits({2}))); // March
    // The start date is itself a cached occurrence, before any step has been taken.
    EXPECT_EQ(item->cachedDates(), std::vector<Day>{ymd(2009, 3, 17)});
    EXPECT_EQ(item->valueForKey(QStringLiteral("repeatRules")).toList().at(2),
              Value("Every month on the 17th"));
}

// A rule change by key keeps the masks in step, empties the caches and is one undo step that
// restores every field it changed.
TEST_F(RepeatDateObjectTest, RuleSettersKeepMasksInStepAndUndoAsOneStep) {
    RepeatTestItem* item = newItem(context);
    // Creating the item can be undone as well. Flushing the pending changes and clearing the stack
    // leaves only what the test does from here on.
    context.processPendingChanges();
    context.undoManager()->removeAllActions();
    item->advanceToNextDate();
    item->advanceToNextDate();
    // Closes the group holding the two steps, so that the rule change below becomes an undo step
    // of its own and undoing it does not also take back the stepping.
    context.undoManager()->endEventGroup();
    // The start date and two daily steps: 17, 18 and 19 March.
    ASSERT_EQ(item->dateInfoCache().infoCount(), 3u);
    const RepeatState before = item->repeatState();

    item->refreshes = 0;
    // One write by key changes several fields: the matching custom rule, a multiplier of 1 and the
    // day mask follow the new rule, yet the amount is refreshed just once.
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::EveryMonth));
    EXPECT_EQ(item->intValue(QStringLiteral("customRepeatRule")),
              repeat::stored(repeat::CustomRule::EveryNMonths));
    EXPECT_EQ(item->intValue(QStringLiteral("repeatMultiplier")), 1);
    EXPECT_EQ(mask(*item, "daysOfMonth"), static_cast<int>(bits({18}))); // the 19th, the next date now
    EXPECT_TRUE(item->dateInfoCache().isEmpty());
    EXPECT_EQ(item->refreshes, 1);

    // The whole state is compared, not only the rule, so a dependent field left out of the undo
    // step would show up here. Undo must also empty the caches, since occurrences found under the
    // monthly rule don't fit the restored one.
    context.undoManager()->undo();
    EXPECT_EQ(item->repeatState(), before);
    EXPECT_TRUE(item->dateInfoCache().isEmpty());
    context.undoManager()->redo();
    EXPECT_EQ(item->intValue(QStringLiteral("repeatRule")), repeat::stored(repeat::Rule::EveryMonth));

    // Choosing the same rule again changes nothing and refreshes nothing.
    item->refreshes = 0;
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::EveryMonth));
    EXPECT_EQ(item->refreshes, 0);

    // A mask written by key empties the caches; stepping keeps them.
    item->initializeForReportWithSortOrder(-1);
    // From 19 March this step reaches 19 April. The cache then holds the start and the new date,
    // which gives the mask write below something to empty.
    item->advanceToNextDate();
    EXPECT_EQ(item->dateInfoCache().infoCount(), 2u);
    item->emptied = 0;
    item->setValueForKey(QStringLiteral("daysOfMonth"), Value(static_cast<int>(bits({18, 19}))));
    EXPECT_TRUE(item->dateInfoCache().isEmpty());
    EXPECT_EQ(item->emptied, 1);
    EXPECT_EQ(item->refreshes, 1);
}

TEST_F(RepeatDateObjectTest, NextDateSetterMovesTheSlots) {
    RepeatTestItem* item = newItem(context);
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::Custom));
    item->setValueForKey(QStringLiteral("customRepeatRule"), code(repeat::CustomRule::EveryNWeeks));
    item->setValueForKey(QStringLiteral("nextDate"), Value(ymd(2009, 3, 23))); // Monday
    // Marks Monday and Friday; Monday belongs to the next date, the 23rd.
    item->setValueForKey(QStringLiteral("daysOfWeek"), Value(static_cast<int>(bits({1, 5}))));
    // Moving the date swaps only the slot that stood for the old date: Monday's bit 1 becomes
    // Wednesday's bit 3, and Friday's bit 5 stays. The day index goes back to -1, as no step has
    // picked a slot yet.
    item->setValueForKey(QStringLiteral("nextDate"), Value(ymd(2009, 3, 25))); // Wednesday
    EXPECT_EQ(mask(*item, "daysOfWeek"), static_cast<int>(bits({3, 5})));
    EXPECT_EQ(item->intValue(QStringLiteral("dayIndex")), -1);

    // Choosing an end after a number of times fills the end date with the current next date, and
    // choosing Never clears it again.
    item->setValueForKey(QStringLiteral("ends"), code(repeat::Ends::AfterTimes));
    EXPECT_EQ(item->dayValue(QStringLiteral("endDate")), ymd(2009, 3, 25));
    item->setValueForKey(QStringLiteral("ends"), code(repeat::Ends::Never));
    EXPECT_TRUE(item->valueForKey(QStringLiteral("endDate")).isNull());
}

TEST_F(RepeatDateObjectTest, ValidatorsRefuseWithTheirMessages) {
    // The item is monthly and starts on Tuesday 17 March, so the masks tested below are refused
    // when they lack the 17th, Tuesday or March respectively.
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 3, 17));
    std::optional<Error> error;

    // Validation may correct the value it is given: the year 9 is read as 2009 and written back
    // into the argument, and the call succeeds.
    Value twoDigit(ymd(9, 4, 1));
    EXPECT_TRUE(item->validateValue(QStringLiteral("nextDate"), twoDigit, error));
    EXPECT_EQ(twoDigit, Value(ymd(2009, 4, 1)));

    Value old(ymd(2007, 12, 31));
    EXPECT_FALSE(item->validateValue(QStringLiteral("nextDate"), old, error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), kValidationErrorCode);
    EXPECT_EQ(error->validationObject(), item);
    EXPECT_TRUE(
        error->localizedDescription().startsWith(QStringLiteral("RepeatItem - Rent: Next event date (")));
    EXPECT_TRUE(error->localizedDescription().endsWith(
        QStringLiteral(") is too far in the past. Please change to the next future date.")));
    // The same old date passes once the item is archived. The flag is taken off again afterwards
    // so that the remaining checks run on an active item.
    item->setValueForKey(QStringLiteral("archived"), Value(true));
    error.reset();
    EXPECT_TRUE(item->validateValue(QStringLiteral("nextDate"), old, error));
    item->setValueForKey(QStringLiteral("archived"), Value(false));

    Value days(static_cast<int>(bits({14})));
    // The error is cleared before each further call, so a message left by an earlier refusal can't
    // be mistaken for a new one.
    error.reset();
    EXPECT_FALSE(item->validateValue(QStringLiteral("daysOfMonth"), days, error));
    EXPECT_EQ(
        error->localizedDescription(),
        "RepeatItem - Rent: Starting date doesn't match this repeat rule (monthly), please change the start "
        "date first, then the rule to match");
    // An empty mask is filled in instead of refused: it becomes bit 16, the 17th, taken from the
    // next date.
    Value empty(0);
    error.reset();
    EXPECT_TRUE(item->validateValue(QStringLiteral("daysOfMonth"), empty, error));
    EXPECT_EQ(empty, Value(static_cast<int>(bits({16}))));

    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::EveryWeek));
    Value week(static_cast<int>(bits({1})));
    error.reset();
    EXPECT_FALSE(item->validateValue(QStringLiteral("daysOfWeek"), week, error));
    EXPECT_EQ(
        error->localizedDescription(),
        "RepeatItem - Rent: Starting date doesn't match this repeat rule (weekly), please change the start "
        "date first, then the rule to match");

    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::EveryYear));
    Value months(static_cast<int>(bits({0})));
    error.reset();
    EXPECT_FALSE(item->validateValue(QStringLiteral("monthsOfYear"), months, error));
    EXPECT_EQ(
        error->localizedDescription(),
        "RepeatItem - Rent: Starting date doesn't match this repeat rule (yearly), please change the start "
        "date first, then the rule to match");
}

// Saved and reopened, a schedule means what it meant: the 31st stays the 31st after a short
// month, 29 February survives three common years, and loading marks nothing edited.
TEST_F(RepeatDateObjectTest, SaveAndReopenKeepsTheSchedule) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    RepeatTestItem* monthly = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 1, 31));
    RepeatTestItem* yearly = itemWithRule(context, repeat::Rule::EveryYear, ymd(2008, 2, 29));
    // Both items start out named Rent; renaming one lets reopened() tell them apart.
    yearly->setValueForKey(QStringLiteral("name"), Value("Insurance"));
    monthly->initializeForReportWithSortOrder(-1);
    // Steps from 31 January over 28 February and 31 March to 30 April, the first occurrence after
    // 1 April. The item is thus saved while its date is shortened to the 30th.
    monthly->advancePastDate(ymd(2009, 4, 1));
    yearly->initializeForReportWithSortOrder(-1);
    yearly->advanceToNextDate();
    ASSERT_EQ(monthly->dayValue(QStringLiteral("nextDate")), ymd(2009, 4, 30));
    ASSERT_EQ(yearly->dayValue(QStringLiteral("nextDate")), ymd(2009, 2, 28));
    ASSERT_FALSE(context.save().has_value());

    // A second context on the same store reads the records afresh, so nothing held by the first
    // context's objects can hide a field that was not saved.
    Context again(testModel());
    again.setPersistentStore(&store);
    again.loadFromStore();
    RepeatTestItem* rent = reopened(again, "Rent");
    RepeatTestItem* insurance = reopened(again, "Insurance");
    ASSERT_NE(rent, nullptr);
    ASSERT_NE(insurance, nullptr);
    EXPECT_TRUE(rent->loaded());
    EXPECT_FALSE(again.undoManager()->canUndo());
    // The mask still says the 31st, bit 30, although the saved date is 30 April. If loading
    // rebuilt it from the date, the next step would give 30 May and the 31st would be lost.
    EXPECT_EQ(mask(*rent, "daysOfMonth"), static_cast<int>(bits({30})));
    EXPECT_EQ(rent->advanceToNextDate(), ymd(2009, 5, 31));
    EXPECT_EQ(rent->advanceToNextDate(), ymd(2009, 6, 30));
    EXPECT_EQ(insurance->advanceToNextDate(), ymd(2010, 2, 28));
    // Passes 28 February 2011 on the way and lands on the 29th again in the leap year 2012.
    EXPECT_EQ(insurance->advancePastDate(ymd(2011, 12, 31)), ymd(2012, 2, 29));
}

// Stored values the editing rules never write load into a schedule that still moves on.
TEST_F(RepeatDateObjectTest, LoadingNormalisesDamagedRules) {
    MemoryStore store(testModel());
    StoreChangeSet records;
    // Writes a record straight into the change set, past the editing rules. Each one also carries
    // an end date although it never ends, and a day index of 3 that matches none of the masks. The
    // id is the number of records so far plus one, read before the new one is added.
    const auto stored = [&records](const char* name, repeat::CustomRule custom, int multiplier,
                                   int daysOfMonth) {
        StoredRecord r;
        r.entity = QStringLiteral("RepeatItem");
        r.id = ObjectId{static_cast<std::int64_t>(records.inserted.size()) + 1};
        r.attributes = {{QStringLiteral("name"), Value(name)},
                        {QStringLiteral("nextDate"), Value(ymd(2009, 3, 15))},
                        {QStringLiteral("repeatRule"), code(repeat::Rule::Custom)},
                        {QStringLiteral("customRepeatRule"), code(custom)},
                        {QStringLiteral("repeatMultiplier"), Value(multiplier)},
                        {QStringLiteral("daysOfWeek"), Value(0)},
                        {QStringLiteral("daysOfMonth"), Value(daysOfMonth)},
                        {QStringLiteral("ends"), code(repeat::Ends::Never)},
                        {QStringLiteral("endDate"), Value(ymd(2009, 9, 1))},
                        {QStringLiteral("dayIndex"), Value(3)}};
        records.inserted.push_back(std::move(r));
    };
    stored("every zero days", repeat::CustomRule::EveryNDays, 0, 0);
    stored("monthly on no day", repeat::CustomRule::EveryNMonths, 1, 0);
    stored("monthly with a stray day index", repeat::CustomRule::EveryNMonths, 1,
           static_cast<int>(bits({14})));
    store.save(records);

    context.setPersistentStore(&store);
    context.loadFromStore();
    EXPECT_FALSE(context.undoManager()->canUndo());
    RepeatTestItem* daily = reopened(context, "every zero days");
    ASSERT_NE(daily, nullptr);
    EXPECT_EQ(daily->intValue(QStringLiteral("repeatMultiplier")), 0); // left as stored
    // A multiplier of zero would leave the item on 15 March for good; stepping treats it as one
    // day while the stored zero stays.
    EXPECT_EQ(daily->advanceToNextDate(), ymd(2009, 3, 16));
    // The record holds no month mask, so loading derives March, bit 2, from the next date.
    EXPECT_EQ(mask(*daily, "monthsOfYear"), static_cast<int>(bits({2})));
    EXPECT_TRUE(daily->valueForKey(QStringLiteral("endDate")).isNull());
    EXPECT_EQ(daily->decimalValue(QStringLiteral("repeatTimes")), Decimal(0));
    // With no day marked, the 15th is taken from the next date, which gives the schedule a day to
    // move to.
    EXPECT_EQ(reopened(context, "monthly on no day")->advanceToNextDate(), ymd(2009, 4, 15));
    RepeatTestItem* stray = reopened(context, "monthly with a stray day index");
    // The stray 3 is replaced by 15, the marked day that the next date falls on. For monthly rules
    // the index is the day of the month counted from 1, whereas mask bits count from 0.
    EXPECT_EQ(stray->intValue(QStringLiteral("dayIndex")), 15);
    EXPECT_EQ(stray->advanceToNextDate(), ymd(2009, 4, 15));
}

// A run's repair before a day with two occurrences replays both; the subclass's mapping of
// each occurrence is what the item acts on.
TEST_F(RepeatDateObjectTest, RunStepsRollBackAndReplay) {
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 4, 30));
    // The monthly rule has already set the custom rule to every month, so switching to Custom only
    // opens the day mask for editing. Marking the 30th and 31st gives April two occurrences on one
    // date, because its 31st is shortened to the 30th.
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::Custom));
    item->setValueForKey(QStringLiteral("daysOfMonth"), Value(static_cast<int>(bits({29, 30}))));
    item->mapTwoDaysEarlier = true;
    item->initializeForReportWithSortOrder(4);
    EXPECT_EQ(item->reportSortOrder(), 4u);

    // Date and day index are recorded together, as the date alone can't tell the two occurrences
    // of 30 April apart.
    std::vector<std::pair<Day, int>> steps;
    while (item->upcomingDate() < ymd(2009, 6, 1)) {
        item->advanceToNextDate();
        steps.emplace_back(item->upcomingDate(),
                           static_cast<int>(item->intValue(QStringLiteral("dayIndex"))));
    }
    EXPECT_EQ(
        steps,
        (std::vector<std::pair<Day, int>>{
            {ymd(2009, 4, 30), 31}, {ymd(2009, 5, 30), 30}, {ymd(2009, 5, 31), 31}, {ymd(2009, 6, 30), 30}}));

    // The second occurrence of 30 April takes effect on 28 April: rolling back to before
    // 29 April keeps it, to before 28 April undoes it too.
    item->rollbackToBeforeDate(ymd(2009, 4, 29));
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 5, 30));
    item->rollbackToBeforeDate(ymd(2009, 4, 28));
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 4, 30));
    EXPECT_EQ(item->intValue(QStringLiteral("dayIndex")), -1);
    // Taken after the rollback, so an unchanged count after the next two steps shows that no
    // occurrence was computed anew.
    const std::size_t infos = item->dateInfoCache().infoCount();
    item->advanceToNextDate();
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 4, 30));
    EXPECT_EQ(item->intValue(QStringLiteral("dayIndex")), 31);
    item->advanceToNextDate();
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 5, 30));
    EXPECT_EQ(item->dateInfoCache().infoCount(), infos); // replayed from the cache
    EXPECT_EQ(item->cachedDateInfoForDate(ymd(2009, 5, 30))->eventDate(), ymd(2009, 5, 28));
}

TEST_F(RepeatDateObjectTest, DateBefore2000MovesOnWithoutADocument) {
    int alerts = 0;
    setDefaultAlertSink([&alerts](const QString&, const QString&) { ++alerts; });
    RepeatTestItem* item = newItem(context);
    // A primitive write leaves the rest of the item as it was for the new date, including its
    // default daily rule.
    item->setPrimitiveValueForKey(QStringLiteral("nextDate"), Value(ymd(1999, 3, 5)));
    item->initializeForReportWithSortOrder(-1);
    // The date moves on by one day and 2000 years, from 5 March 1999 to 6 March 3999. The context
    // belongs to no document, so even the installed default sink hears nothing.
    EXPECT_EQ(item->advanceToNextDate(), ymd(3999, 3, 6));
    EXPECT_EQ(alerts, 0);
}

TEST_F(RepeatDateObjectTest, DateBefore2000TellsTheDocument) {
    std::unique_ptr<Document> document = Document::makeUntitled(testModel());
    std::vector<AlertRequest> alerts;
    document->setAlertSink([&alerts](const QString& title, const QString& message) {
        alerts.push_back({title, message});
    });
    // The item lives in the document's own context, which is how its step reaches the sink set on
    // that document.
    RepeatTestItem* item = newItem(*document->managedObjectContext(), "Paycheck");
    item->setPrimitiveValueForKey(QStringLiteral("nextDate"), Value(ymd(1999, 3, 5)));
    item->initializeForReportWithSortOrder(-1);
    EXPECT_EQ(item->advanceToNextDate(), ymd(3999, 3, 6));
    // One step gives exactly one alert; the assertion also stops the test before it reads an entry
    // that isn't there.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Too far in the past");
    EXPECT_TRUE(alerts[0].message.startsWith(QStringLiteral("Paycheck is set to next occur at ")));
    EXPECT_TRUE(
        alerts[0].message.endsWith(QStringLiteral(". That can't be right.\nAdvancing 2000 years and hoping "
                                                  "for the best.\nYou should double check its next "
                                                  "event date.")));
}

// A rollback of the context brings back the saved rule without a change notice; the next step
// follows that rule, not occurrences cached under the rolled-back one.
TEST_F(RepeatDateObjectTest, ContextRollbackLeavesNoStaleOccurrences) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 3, 15));
    ASSERT_FALSE(context.save().has_value());
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::EveryWeek));
    item->initializeForReportWithSortOrder(-1);
    // This weekly step fills the cache with 22 March. Were that entry still used after the
    // rollback, the last step would return it instead of 15 April.
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 3, 22));
    context.rollback();
    ASSERT_EQ(item->upcomingDate(), ymd(2009, 3, 15));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 4, 15));
}

// Stepping keeps the rule it read between steps; a rule write without a change notice between
// two steps still reaches the next one, and what a step wrote is what the record holds.
TEST_F(RepeatDateObjectTest, StepsFollowRuleWritesMadeWithoutNotice) {
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 3, 15));
    item->initializeForReportWithSortOrder(2);
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 4, 15));
    EXPECT_EQ(item->dayValue(QStringLiteral("nextDate")), ymd(2009, 4, 15));
    EXPECT_EQ(item->repeatState().dayIndex, item->intValue(QStringLiteral("dayIndex")));
    item->setPrimitiveValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::Custom));
    // Only the primitive fields change. The custom rule already stands at every month, so a
    // multiplier of 3 leads from 15 April to 15 July.
    item->setPrimitiveValueForKey(QStringLiteral("repeatMultiplier"), Value(3));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 7, 15));
    item->setPrimitiveValueForKey(QStringLiteral("endDate"), Value(ymd(2009, 9, 1)));
    item->setPrimitiveValueForKey(QStringLiteral("ends"), code(repeat::Ends::OnDate));
    // The next occurrence would be 15 October, past the end date of 1 September, so the step
    // yields never and the item counts as ended.
    EXPECT_TRUE(item->advanceToNextDate().isNever());
    EXPECT_TRUE(item->hasEnded());
}

// A subclass's per-step write of its own attribute keeps the rule as read; the same write of a
// rule key is followed by the next step.
TEST_F(RepeatDateObjectTest, OwnWritesBetweenStepsKeepOnlyTheRule) {
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 3, 15));
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::Custom));
    item->initializeForReportWithSortOrder(2);
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 4, 15));
    // The subclass makes this writer public for the tests. It skips rereading the rule for the
    // item's own attributes, which must not disturb the next step.
    item->setPrimitiveValueKeepingRuleState(QStringLiteral("name"), Value("Lease"));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 5, 15));
    EXPECT_EQ(item->stringValue(QStringLiteral("name")), QStringLiteral("Lease"));
    item->setPrimitiveValueKeepingRuleState(QStringLiteral("repeatMultiplier"), Value(2));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 7, 15));
    // Unlike a write by key, this leaves the day mask on the 15th. The next step from 1 August
    // therefore finds 15 August in the same month, before the multiplier of 2 matters.
    item->setPrimitiveValueKeepingRuleState(QStringLiteral("nextDate"), Value(ymd(2009, 8, 1)));
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 8, 1));
    // A noticed write of another key keeps the rule as read; a silent rule write just before
    // it is still followed.
    item->setValueForKey(QStringLiteral("name"), Value("Rent"));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 8, 15));
    // The silent write comes first and the noticed one second: if the notice made the item regard
    // its rule as up to date, the change to 1 would be lost and the step would give 15 October.
    item->setPrimitiveValueForKey(QStringLiteral("repeatMultiplier"), Value(1));
    item->setValueForKey(QStringLiteral("name"), Value("Lease"));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 9, 15));
    item->setValueForKey(QStringLiteral("name"), Value("Rent"));
    item->setPrimitiveValueForKey(QStringLiteral("repeatMultiplier"), Value(3));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 12, 15));
}

// In a run's context a step's date goes straight to the record: the class hook hears of it,
// a context rollback restores the saved date and the next step follows from there.
TEST_F(RepeatDateObjectTest, RunContextStepsReachHooksAndRollBack) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 3, 15));
    ASSERT_FALSE(context.save().has_value());
    context.setReportObjectContext(true);
    item->initializeForReportWithSortOrder(2);
    // Taken after the setup, whose own writes also report changes of the next date.
    const int before = item->nextDateChanges;
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 4, 15));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 5, 15));
    EXPECT_EQ(item->nextDateChanges, before + 2);
    EXPECT_EQ(item->dayValue(QStringLiteral("nextDate")), ymd(2009, 5, 15));
    EXPECT_TRUE(context.hasChanges());
    // The rollback drops both unsaved steps at once and returns to the saved 15 March, from which
    // the monthly rule leads to 15 April again.
    context.rollback();
    EXPECT_EQ(item->upcomingDate(), ymd(2009, 3, 15));
    EXPECT_EQ(item->advanceToNextDate(), ymd(2009, 4, 15));
}

// A run's steps write the day index, the mapped date and the count left straight to the
// record too: stored with their attribute types, heard by the class hook, followed by the
// next step, and put back by a context rollback.
TEST_F(RepeatDateObjectTest, RunContextStepsWriteEveryChangedField) {
    MemoryStore store(testModel());
    context.setPersistentStore(&store);
    RepeatTestItem* item = itemWithRule(context, repeat::Rule::EveryMonth, ymd(2009, 4, 29));
    item->setValueForKey(QStringLiteral("repeatRule"), code(repeat::Rule::Custom));
    item->setValueForKey(QStringLiteral("daysOfMonth"), Value(static_cast<int>(bits({28, 29}))));
    item->setValueForKey(QStringLiteral("ends"), code(repeat::Ends::AfterTimes));
    item->setValueForKey(QStringLiteral("repeatTimes"), Value(Decimal(3)));
    // Matches the two-day mapping of the first date, 29 April, so the saved state already looks
    // like one that a step would leave.
    item->setValueForKey(QStringLiteral("mappedEventDate"), Value(ymd(2009, 4, 27)));
    item->mapTwoDaysEarlier = true;
    const std::optional<Error> saveError = context.save();
    ASSERT_FALSE(saveError.has_value()) << saveError->localizedDescription().toStdString();
    context.setReportObjectContext(true);
    item->initializeForReportWithSortOrder(2);
    // Gathers the four fields a step writes, so that they can be compared as one value before,
    // during and after the run.
    const auto stepped = [item] {
        return std::tuple{item->upcomingDate(), item->intValue(QStringLiteral("dayIndex")),
                          item->dayValue(QStringLiteral("mappedEventDate")),
                          item->decimalValue(QStringLiteral("repeatTimes"))};
    };
    const auto saved = stepped();
    const int heard = item->slotChanges;

    using Step = std::tuple<Day, std::int64_t, std::optional<Day>, std::optional<Decimal>>;
    std::vector<Step> steps;
    for (int i = 0; i < 3; ++i) {
        item->advanceToNextDate();
        steps.push_back(stepped());
    }
    EXPECT_EQ(steps, (std::vector<Step>{{ymd(2009, 4, 30), 30, ymd(2009, 4, 28), Decimal(2)},
                                        {ymd(2009, 5, 29), 29, ymd(2009, 5, 27), Decimal(1)},
                                        {ymd(2009, 5, 30), 30, ymd(2009, 5, 28), Decimal(0)}}));
    // Three steps each change the day index, the mapped date and the remaining count, which makes
    // nine notices.
    EXPECT_EQ(item->slotChanges - heard, 9);
    // Looks at the raw values: the direct writes must leave a decimal and a day in the record, not
    // some other type that happens to convert.
    EXPECT_NE(item->primitiveValueForKey(QStringLiteral("repeatTimes")).ifDecimal(), nullptr);
    EXPECT_NE(item->primitiveValueForKey(QStringLiteral("mappedEventDate")).ifDay(), nullptr);
    // The count has reached zero, so a fourth step finds no further occurrence.
    EXPECT_EQ(item->advanceToNextDate(), Day::never());

    context.rollback();
    EXPECT_EQ(stepped(), saved);
    // Starts a new run from the restored state; its first step must equal the first step of the
    // earlier run in all four fields.
    item->initializeForReportWithSortOrder(2);
    item->advanceToNextDate();
    EXPECT_EQ(stepped(), steps.front());
}
