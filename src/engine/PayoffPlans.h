#pragma once
// The payment plans a run can follow, by payoff order (0 to 21): each plan's display name, its
// speed group (how the plan menus group it) and its colour. The debts' own side of an order
// (sort keys, overpayment rule) is in debts/PayoffOrders.h.

#include <QColor>
#include <QString>
#include <QStringList>

namespace vz::plans {

inline constexpr int kPlanCount = 22;
// Order 21 pays only the minimums.
inline constexpr int kMinimumOnlyOrder = 21;

// Speed groups of the plan menus.
enum class Speed : unsigned {
    Better = 0,      // plans that usually pay less interest
    Worse = 1,       // plans that usually pay more
    Unranked = 2,    // plans whose performance cannot be ranked in advance
    MinimumOnly = 3, // order 21, listed on its own
};

// The 22 plan names in order.
QStringList availableReports();
// The name of a plan; empty for an index outside 0 to 21.
QString nameOfReport(int index);
// The speed group; Unranked for an index outside 0 to 21.
Speed speedOfReport(int index);
// The palette colour of the index: the palette cycles every 18 entries.
QColor colorOfReport(int index);
// A stored order read from a document: the order when it lies in 0 to 21, else `fallback`.
int validOrderOr(long long stored, int fallback);

} // namespace vz::plans
