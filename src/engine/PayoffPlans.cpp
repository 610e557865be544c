/*
 * Answers the name, speed class and colour of a payoff plan by its index, and checks stored plan
 * numbers. Names and speeds come from one constant table, and inRange guards the lookups into it.
 */
#include "engine/PayoffPlans.h"

#include <array>

#include "model/ColorPalette.h"

namespace vz::plans {

namespace {

struct Plan {
    const char* name;
    Speed speed;
};

// A plan's position is its index, so reordering the rows would give stored numbers another plan's
// name and speed.
constexpr std::array<Plan, kPlanCount> kPlans = {{
    {"Lowest interest payment plan", Speed::Worse},
    {"Highest interest payment plan", Speed::Better},
    {"Lowest possible interest payment plan", Speed::Worse},
    {"Highest possible interest payment plan", Speed::Better},
    {"Lowest balance payment plan", Speed::Worse},
    {"Highest balance payment plan", Speed::Better},
    {"Lowest fees payment plan", Speed::Worse},
    {"Highest fees payment plan", Speed::Better},
    {"Lowest possible fees payment plan", Speed::Worse},
    {"Highest possible fees payment plan", Speed::Better},
    {"Lowest minimum fees payment plan", Speed::Worse},
    {"Highest minimum fees payment plan", Speed::Better},
    {"Lowest possible minimum fees payment plan", Speed::Worse},
    {"Highest possible minimum fees payment plan", Speed::Better},
    {"User defined order payment plan", Speed::Unranked},
    {"User defined overpayment plan", Speed::Unranked},
    {"Even split payment plan", Speed::Worse},
    {"Cash on hand payment plan", Speed::Unranked},
    {"Lowest Minimum Fee/balance ratio plan", Speed::Unranked},
    {"Lowest DOLP score payment plan", Speed::Worse},
    {"Highest DOLP score payment plan", Speed::Better},
    {"Minimum fee only payment plan", Speed::MinimumOnly},
}};

// Takes a long long so that a stored number can be tested at full width.
bool inRange(long long index) {
    return index >= 0 && index < kPlanCount;
}

} // namespace

QStringList availableReports() {
    QStringList names;
    names.reserve(kPlanCount);
    for (const Plan& plan : kPlans)
        names.append(QString::fromLatin1(plan.name));
    return names;
}

QString nameOfReport(int index) {
    return inRange(index) ? QString::fromLatin1(kPlans[static_cast<std::size_t>(index)].name) : QString();
}

Speed speedOfReport(int index) {
    return inRange(index) ? kPlans[static_cast<std::size_t>(index)].speed : Speed::Unranked;
}

QColor colorOfReport(int index) {
    return colorAtIndex(static_cast<unsigned>(index));
}

// The cast comes after the range test: 4294967296 cut down to 32 bits first would become 0 and
// pass as a valid order. The fallback is returned as given, without a range test.
int validOrderOr(long long stored, int fallback) {
    return inRange(stored) ? static_cast<int>(stored) : fallback;
}

} // namespace vz::plans
