// Runs 20 debts of 3 line items each through 30 years of monthly due dates under each of the
// 22 payoff orders, as a run drives a debt's turn: per line item the period's interest and
// its own minimum payment, the debt's minimum, the payment its payoff order allows from the
// account, and the payment spread over the line items. Once per due date the outstanding
// debts are ranked under the order (their sort keys computed once per debt) for the
// overpayment rule. The account earns a fixed income each month.
//
// Prints the debt turns per second on one core (the goal: at least one million), with and
// without the ranking, and the share of the time spent in decimal arithmetic, sampled by a
// profiling timer that tells the decimal library's functions by their symbol names. It also
// times the same debts as records of a document in a report object context (the record class
// reading its records into the same engine, ten years under two orders) and prints that
// figure next to the engine's, against the same goal.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <string>
#include <sys/time.h>
#include <ucontext.h>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/Document.h"
#include "debts/DebtTurn.h"
#include "debts/ManagedAccountObject.h"
#include "debts/ManagedDebtObject.h"
#include "debts/ManagedLineItem.h"
#include "debts/PayoffOrders.h"
#include "debts/RateSchedule.h"
#include "engine/ReportObjectContext.h"
#include "model/ManagedBudgetObject.h"
#include "model/ManagedTransactionObject.h"
#include "platform/VedazazException.h"
#include "platform/store/UndoManager.h"

namespace {

using vz::Decimal;
namespace turn = vz::debt_turn;
namespace payoff = vz::payoff;
namespace rs = vz::rate_schedule;

constexpr int kDebts = 20;
constexpr int kLineItems = 3;
constexpr int kMonths = 360;
constexpr double kGoal = 1'000'000.0;

struct LineItem {
    Decimal balance;
    rs::EntryTerms rate;
    rs::EntryTerms rule;
    // Each entry's percentage factor, kept for the run as the run keeps its fixed schedules.
    std::optional<Decimal> rateFactor;
    std::optional<Decimal> ruleFactor;
};

struct Debt {
    std::array<LineItem, kLineItems> items;
    std::int64_t order = 0;
    int composition = 0;
    int rounding = 0;
    std::optional<Decimal> maximumPayment;
    Decimal escrow;
    Decimal fees;
};

// A fixed mix: balances from 8,000 to 65,000, rates from 0 % to 29 %, minimums of a fixed fee
// or a share of the balance, some debts capped, escrowed or rounded.
std::vector<Debt> makeDebts() {
    std::vector<Debt> debts(kDebts);
    for (int d = 0; d < kDebts; ++d) {
        Debt& debt = debts[static_cast<std::size_t>(d)];
        debt.order = d;
        debt.composition = d % 3;
        debt.rounding = d % 5 == 4 ? 1 : 0;
        if (d % 7 == 3) debt.maximumPayment = Decimal(900 + 10 * d);
        debt.escrow = d % 6 == 5 ? Decimal(25) : Decimal();
        debt.fees = turn::additionalFees(debt.escrow,
                                         turn::paymentTowardsAnnualFee(Decimal(d % 4 == 0 ? 95 : 0), 12.0));
        for (int i = 0; i < kLineItems; ++i) {
            LineItem& item = debt.items[static_cast<std::size_t>(i)];
            item.balance =
                Decimal::fromMantissaExponent(800000 + 137137LL * ((d * 3 + i) % 17) + 1234LL * d, -2);
            item.rate.kind = rs::EntryKind::Rate;
            item.rate.apr = Decimal::fromMantissaExponent(((d * 7 + i * 5) % 30) * 100 + 99, -2);
            item.rule.kind = rs::EntryKind::MinimumPayment;
            item.rule.apr = (d + i) % 2 == 0 ? Decimal(2) : Decimal(1);
            item.rule.monthlyFee = Decimal(15 + 5 * i);
            item.rule.composition = static_cast<int>(rs::Composition::Greater);
            item.rateFactor = rs::percentageFactor(item.rate, Decimal(12));
            item.ruleFactor = rs::percentageFactor(item.rule, Decimal());
        }
    }
    return debts;
}

Decimal balanceOf(const Debt& debt) {
    Decimal sum;
    for (const LineItem& item : debt.items)
        sum += item.balance;
    return sum;
}

// The line items' interest and minimums of the date, and the debt's minimum payment.
struct Priced {
    std::array<Decimal, kLineItems> interest;
    std::array<turn::LineItemMinimum, kLineItems> minimums;
    Decimal interestTotal;
    Decimal minimum;
};

Priced price(const Debt& debt) {
    Priced p;
    Decimal sum;
    for (std::size_t i = 0; i < kLineItems; ++i) {
        const LineItem& item = debt.items[i];
        const bool owes = item.balance.sign() > 0;
        p.interest[i] =
            owes ? rs::interestAndFeeWithFactor(item.rate, item.rateFactor, item.balance, Decimal())
                 : Decimal();
        p.minimums[i] = {item.balance, owes ? rs::interestAndFeeWithFactor(item.rule, item.ruleFactor,
                                                                           item.balance, p.interest[i])
                                            : Decimal()};
        sum += p.interest[i];
    }
    p.interestTotal = vz::roundCurrency(sum);
    p.minimum = turn::minimumPayment(debt.composition, p.minimums, std::nullopt, debt.fees);
    return p;
}

// The sort keys of one row for a debt (the look-ahead keys: one entry per schedule, so the
// highest future value is the current one and no change ever comes).
payoff::DebtKeys keysOf(const Debt& debt, int payoffOrder, const Priced& p) {
    payoff::DebtKeys keys;
    const Decimal balance = balanceOf(debt);
    const Decimal capped = std::min(p.minimum, balance + p.interestTotal);
    for (const payoff::Descriptor& d : payoff::sortDescriptors(payoffOrder)) {
        using K = payoff::SortKey;
        switch (d.key) {
        case K::EffectiveInterestRate:
        case K::HighestFutureEffectiveInterestRate:
            keys.value(d.key) = p.interestTotal / balance;
            break;
        case K::InterestAndFee:
        case K::HighestFutureInterestAndFee:
            keys.value(d.key) = p.interestTotal;
            break;
        case K::MinimumFee:
        case K::HighestFutureMinimumFee:
            keys.value(d.key) = capped;
            break;
        case K::Balance:
            keys.value(d.key) = balance;
            break;
        case K::Order:
            keys.value(d.key) = Decimal(debt.order);
            break;
        case K::MinimumFeeAsPercentageOfBalance:
            keys.value(d.key) = capped / balance;
            break;
        case K::DolpScore:
            keys.value(d.key) = capped.sign() > 0 ? balance / capped : Decimal();
            break;
        default:
            keys.date(d.key) = vz::RateComparisonObject(vz::Day::never(), p.interestTotal);
            break;
        }
    }
    return keys;
}

// One debt's action on the figures priced before it (interest and minimums): the interest
// added, the payment the order allows, the spread. Returns the amount the account paid.
Decimal debtTurn(Debt& debt, const Priced& p, int payoffOrder, bool allow, const Decimal& funds,
                 std::int64_t outstanding) {
    Decimal balances[kLineItems];
    for (std::size_t i = 0; i < kLineItems; ++i) {
        LineItem& item = debt.items[i];
        if (!item.balance.isZero()) item.balance += p.interest[i];
        balances[i] = item.balance;
    }
    turn::PaymentTerms terms;
    terms.payoffOrder = payoffOrder;
    terms.maximumPayment = debt.maximumPayment;
    terms.roundingCode = debt.rounding;
    terms.escrow = debt.escrow;
    terms.fees = debt.fees;
    turn::PaymentInput input;
    input.minimum = p.minimum;
    input.balance = balances[0] + balances[1] + balances[2];
    input.cappedMinimum = std::min(p.minimum, input.balance);
    input.offered = funds < p.minimum ? p.minimum : funds;
    input.allowOverpayment = allow;
    input.outstandingDebts = outstanding;
    const turn::PaymentDecision decision = turn::decidePayment(terms, input);
    Decimal paid[kLineItems];
    turn::spreadPayment(balances, paid, decision.payment);
    for (std::size_t i = 0; i < kLineItems; ++i)
        debt.items[i].balance = balances[i];
    return decision.amount;
}

struct Totals {
    long long turns = 0;
    double turnSeconds = 0; // the debts' turns
    double rankSeconds = 0; // the payoff ranking of each due date
    Decimal paid;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
}

// 30 years of one payoff order: each due date ranks the outstanding debts for the overpayment
// rule, then every outstanding debt takes its turn.
Totals runOrder(int payoffOrder) {
    std::vector<Debt> debts = makeDebts();
    Totals totals;
    Decimal funds;
    const Decimal income = Decimal(9500);
    std::vector<payoff::DebtKeys> keys;
    std::vector<Priced> priced(kDebts);
    std::vector<std::size_t> outstandingIndex;
    std::vector<payoff::Ranked> ranked;
    std::vector<bool> allow(kDebts);
    for (int month = 0; month < kMonths; ++month) {
        Clock::time_point mark = Clock::now();
        funds += income;
        outstandingIndex.clear();
        for (std::size_t d = 0; d < debts.size(); ++d)
            if (balanceOf(debts[d]).sign() > 0) outstandingIndex.push_back(d);
        if (outstandingIndex.empty()) break;
        // Each debt is priced once per due date: the ranking and its turn read the same figures
        // (a debt is ranked by its keys from before its own action; the others' turns do not
        // change them).
        for (std::size_t d : outstandingIndex)
            priced[d] = price(debts[d]);
        totals.turnSeconds += since(mark);
        keys.clear();
        for (std::size_t d : outstandingIndex)
            keys.push_back(keysOf(debts[d], payoffOrder, priced[d]));
        const std::vector<std::size_t> order = payoff::stableOrder(keys, payoffOrder);
        for (std::size_t self = 0; self < order.size(); ++self) {
            ranked.clear();
            for (std::size_t r : order)
                ranked.push_back(
                    {nullptr, debts[outstandingIndex[r]].maximumPayment.has_value(), r == order[self]});
            allow[outstandingIndex[order[self]]] = payoff::allowOverpayment(payoffOrder, ranked);
        }
        totals.rankSeconds += since(mark);
        for (std::size_t d : outstandingIndex) {
            const Decimal amount = debtTurn(debts[d], priced[d], payoffOrder, allow[d], funds,
                                            static_cast<std::int64_t>(outstandingIndex.size()));
            funds -= amount;
            if (funds.isNegative()) funds = Decimal(); // a run would repair; the bench goes on
            totals.paid += amount;
            ++totals.turns;
        }
        totals.turnSeconds += since(mark);
    }
    return totals;
}

// ---- the sampler: program counters taken by a profiling timer, named after the run.
constexpr std::size_t kMaxSamples = 1 << 20;
std::array<void*, kMaxSamples> samples;
std::atomic<std::size_t> sampleCount{0};

void onProfilingTick(int, siginfo_t*, void* context) {
    const std::size_t n = sampleCount.load(std::memory_order_relaxed);
    if (n >= kMaxSamples) return;
    const auto* uc = static_cast<const ucontext_t*>(context);
    samples[n] = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    sampleCount.store(n + 1, std::memory_order_relaxed);
}

void startSampling() {
    struct sigaction action {};
    action.sa_sigaction = onProfilingTick;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    itimerval timer{};
    timer.it_interval.tv_usec = 200;
    timer.it_value.tv_usec = 200;
    setitimer(ITIMER_PROF, &timer, nullptr);
}

void stopSampling() {
    itimerval timer{};
    setitimer(ITIMER_PROF, &timer, nullptr);
}

// A decimal function: the Decimal class, the shared rounding, or the decimal library itself.
bool isDecimalCode(void* pc) {
    Dl_info info{};
    if (dladdr(pc, &info) == 0 || info.dli_sname == nullptr) return false;
    const char* name = info.dli_sname;
    if (std::strncmp(name, "bid", 3) == 0 || std::strncmp(name, "__bid", 5) == 0) return true;
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const std::string text = status == 0 && plain != nullptr ? plain : name;
    std::free(plain);
    return text.rfind("vz::Decimal", 0) == 0 || text.rfind("vz::roundCurrency", 0) == 0;
}

// ---- the same debts as records: a document, its run copy, ten years under two orders.
struct RecordFigures {
    long long turns = 0;
    double seconds = 0;
};

RecordFigures runRecords(int payoffOrder) {
    QTemporaryDir dir;
    std::unique_ptr<vz::Document> document =
        vz::Document::create(dir.filePath(QStringLiteral("Debts.vedazaz")));
    vz::Context& context = *document->managedObjectContext();
    std::vector<vz::ManagedDebtObject*> debts;
    vz::ManagedObject* account = nullptr;
    {
        vz::UndoRegistrationDisabler off(context.undoManager());
        account = context.insertNewObject(QStringLiteral("Account"));
        account->setValueForKey(QStringLiteral("name"), vz::Value(QStringLiteral("Checking")));
        const std::vector<Debt> values = makeDebts();
        for (int d = 0; d < kDebts; ++d) {
            auto* debt = context.insertNewObjectAs<vz::ManagedDebtObject>(QStringLiteral("Debt"));
            debt->setValueForKey(QStringLiteral("name"), vz::Value(QStringLiteral("Debt %1").arg(d)));
            debt->setValueForKey(QStringLiteral("order"), vz::Value(d));
            debt->setValueForKey(QStringLiteral("nextDate"), vz::Value(*vz::Day::fromYmd(2011, 1, 10)));
            debt->setValueForKey(QStringLiteral("repeatRule"), vz::Value(2));
            debt->setValueForKey(QStringLiteral("account"), vz::Value(account));
            debt->setValueForKey(QStringLiteral("billingPeriod"), vz::Value(Decimal(1)));
            debt->setValueForKey(QStringLiteral("minimumComposition"),
                                 vz::Value(values[static_cast<std::size_t>(d)].composition));
            for (int i = 0; i < kLineItems; ++i) {
                const LineItem& v = values[static_cast<std::size_t>(d)].items[static_cast<std::size_t>(i)];
                auto* item = context.insertNewObjectAs<vz::ManagedLineItem>(QStringLiteral("LineItem"));
                item->setValueForKey(QStringLiteral("name"), vz::Value(QStringLiteral("Item %1").arg(i)));
                debt->addEnvelopesObject(item);
                item->setDefaultOrder();
                item->firstRate()->setValueForKey(QStringLiteral("apr"), vz::Value(v.rate.apr));
                item->firstMinimumFee()->setValueForKey(QStringLiteral("apr"), vz::Value(v.rule.apr));
                item->firstMinimumFee()->setValueForKey(QStringLiteral("monthlyFee"),
                                                        vz::Value(v.rule.monthlyFee));
                item->firstMinimumFee()->setValueForKey(QStringLiteral("composition"),
                                                        vz::Value(v.rule.composition));
                vz::ManagedObject* charge = context.insertNewObject(QStringLiteral("Transaction"));
                charge->setValueForKey(QStringLiteral("type"), vz::Value(static_cast<long long>(
                                                                   vz::code(vz::TransactionType::Charge))));
                charge->setValueForKey(QStringLiteral("amount"), vz::Value(v.balance));
                charge->setValueForKey(QStringLiteral("date"), vz::Value(*vz::Day::fromYmd(2011, 1, 1)));
                charge->setValueForKey(QStringLiteral("loaded"), vz::Value(true));
                charge->setValueForKey(QStringLiteral("envelope"), vz::Value(item));
            }
            debts.push_back(debt);
        }
    }
    auto roc = vz::ReportObjectContext::make(context);
    auto* paying = roc->counterpartAs(static_cast<vz::ManagedPaymentSourceObject*>(account));
    std::vector<vz::ManagedDebtObject*> run;
    for (vz::ManagedDebtObject* d : debts) {
        run.push_back(roc->counterpartAs(d));
        run.back()->initializeForReportWithSortOrder(payoffOrder, {});
    }
    RecordFigures figures;
    Decimal funds;
    Clock::time_point mark = Clock::now();
    for (int month = 0; month < 120; ++month) {
        funds = funds + Decimal(9500);
        paying->setBalance(funds);
        for (vz::ManagedDebtObject* d : run) {
            if (!(d->debtBalance() > Decimal())) continue;
            try {
                d->performActionOnDate(d->eventDate(), payoffOrder, {});
            } catch (const vz::OutOfMoneyException&) {
                // the run would repair; the bench goes on
            }
            d->advanceToNextDateWithOptions({});
            ++figures.turns;
        }
        funds = paying->balance().value_or(Decimal());
    }
    figures.seconds = since(mark);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // "records": only the record class's figures (for profiling it on its own).
    const bool recordsOnly = argc > 1 && std::strcmp(argv[1], "records") == 0;
    if (recordsOnly) {
        for (int order : {4, 21}) {
            const RecordFigures r = runRecords(order);
            std::printf("record class, payoff order %d: %.0f turns per second\n", order,
                        static_cast<double>(r.turns) / r.seconds);
        }
        return 0;
    }
    constexpr int kRounds = 10; // every order run this many times, for enough samples
    Totals all;
    startSampling();
    for (int round = 0; round < kRounds; ++round) {
        for (int order = 0; order < turn::kPayoffOrderCount; ++order) {
            const Totals t = runOrder(order);
            all.turns += t.turns;
            all.turnSeconds += t.turnSeconds;
            all.rankSeconds += t.rankSeconds;
            all.paid += t.paid;
        }
    }
    stopSampling();
    const std::size_t n = std::min(sampleCount.load(), kMaxSamples);
    std::size_t inDecimal = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (isDecimalCode(samples[i])) ++inDecimal;

    const double turns = static_cast<double>(all.turns);
    const double rate = turns / all.turnSeconds;
    const double rankedRate = turns / (all.turnSeconds + all.rankSeconds);
    std::printf("debts: %d debts x %d line items, %d monthly due dates, %d payoff orders, %d rounds\n",
                kDebts, kLineItems, kMonths, turn::kPayoffOrderCount, kRounds);
    std::printf("debt turns: %lld in %.3f s, payoff rankings (one per due date) %.3f s\n", all.turns,
                all.turnSeconds, all.rankSeconds);
    std::printf("goal: at least %.0f debt turns per second on one core: %.0f per second - %s\n", kGoal, rate,
                rate >= kGoal ? "met" : "missed");
    std::printf("with the payoff ranking counted in: %.0f debt turns per second - %s\n", rankedRate,
                rankedRate >= kGoal ? "met" : "missed");
    std::printf("share of time in decimal arithmetic: %.1f %% (%zu samples)\n",
                n == 0 ? 0.0 : 100.0 * static_cast<double>(inDecimal) / static_cast<double>(n), n);
    std::printf("(total paid, a check that the work was done: %s)\n", all.paid.toString().c_str());

    // The record path: the same goal, for the turn a run actually calls.
    for (int order : {4, 21}) {
        const RecordFigures r = runRecords(order);
        const double recordRate = static_cast<double>(r.turns) / r.seconds;
        std::printf("record class in a report object context, payoff order %d: %lld turns in %.3f s, %.0f "
                    "per second (engine %.0f) - goal %.0f: %s\n",
                    order, r.turns, r.seconds, recordRate, rate, kGoal,
                    recordRate >= kGoal ? "met" : "missed");
    }
    return 0;
}
