#pragma once
// A run's results as monthly series, for the graphs that compare plans over time.
//
// - A series holds one value per calendar month (GMT), from the month of the first row the
//   graph considers to the month of the last, with no gaps: the last row of a month gives the
//   month's value, and a month without rows repeats the month before. Rows come in ascending
//   date order, as every run makes them; a row dated in an earlier month than the one reached
//   counts for the month reached. Rows without a date are passed over.
// - Per-debt series are keyed by the debts' names and colours, read from the document on the
//   main thread beforehand (graphedDebts), so a graph's worker holds values, never records.
//   Each debt's series spans the same months as the total; until the debt's first row it holds
//   the debt's starting value.
// - Pure and linear: one pass over the rows to start the debts' series, one to fill them;
//   months without rows cost one copy per series.

#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "model/ReportRow.h"
#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

class Context;

// What a graph measures (the stored integer is the graph type).
enum class OverTimeGraph {
    // Debt rows: the total of the debts ("totalDebts"); per debt its "finalBalance", starting
    // from its first row's "startBalance".
    DebtBalances = 0,
    // Debt rows: "totalInterestToDate"; per debt its "interestToDate", starting from 0.
    InterestToDate = 1,
    // Debt rows: "totalAmountToDate"; instead of per-debt series a principal series
    // ("totalAmountTowardsPrincipalToDate") and an interest series ("totalInterestToDate").
    InterestVersusPrincipal = 2,
    // Every row: "totalFunds", for the total and per debt alike.
    BankAccountBalance = 3,
};

// A debt of the document as a graph shows it.
struct GraphedDebt {
    QString name;
    QColor color;
    bool operator==(const GraphedDebt&) const = default;
};

using MonthlySeries = std::vector<Decimal>;

struct OverTimeSeries {
    QString name; // the debt's name, or "Principal" and "Interest"
    QColor color; // the debt's colour; invalid for principal and interest
    MonthlySeries values;
    bool operator==(const OverTimeSeries&) const = default;
};

struct ReportOverTime {
    // The month of every series' first value; null when the graph considered no row (the total
    // is then [0]).
    std::optional<Day> firstMonth;
    MonthlySeries total;
    // With justTotal: none. For InterestVersusPrincipal: "Principal", then "Interest".
    // Otherwise one per debt given, in that order; a debt without rows has an empty series.
    std::vector<OverTimeSeries> series;
};

// Every debt of the context (the document's main context), in fetch order, with its name and
// colour. Main thread: the context's own.
std::vector<GraphedDebt> graphedDebts(Context& context);

// The rows of a run as monthly series of the graph `type`: the total alone with `justTotal`,
// else also the per-debt (or principal and interest) series; `debts` keys the per-debt series.
ReportOverTime reportOverTimeFromReport(const ReportRows& rows, OverTimeGraph type, bool justTotal,
                                        const std::vector<GraphedDebt>& debts = {});

} // namespace vz
