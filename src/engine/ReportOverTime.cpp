/*
 * Turns the rows of a run into month-by-month values in two passes. The first gives each debt that
 * has rows its starting value; the second walks the rows in order, adds a month to the total and
 * the started series whenever the date moves on, and overwrites the last value with the row's own.
 * Because these series grow in the same step, they stay aligned and one first month serves them
 * all. The small functions before it choose, by graph type, which rows count and which field is
 * read.
 */
#include "engine/ReportOverTime.h"

#include <QHash>

#include "debts/ManagedDebtObject.h"
#include "platform/store/Context.h"

namespace vz {
namespace {

Decimal valueOf(const std::optional<Decimal>& value) {
    return value.value_or(Decimal());
}

bool considers(OverTimeGraph type, const ReportRow& row) {
    // A row without a date has no month to go to, and an absent isDebt counts as not a debt.
    if (!row.date) return false;
    return type == OverTimeGraph::BankAccountBalance || row.isDebt == true;
}

// The value a row gives its debt's series.
Decimal ownValue(OverTimeGraph type, const ReportRow& row) {
    switch (type) {
    case OverTimeGraph::DebtBalances:
        return valueOf(row.finalBalance);
    case OverTimeGraph::InterestToDate:
        return valueOf(row.details().interestToDate);
    case OverTimeGraph::BankAccountBalance:
        return valueOf(row.totalFunds);
    // This graph has no series per debt; reportOverTimeFromReport fills its principal and interest
    // itself and does not call this function for it.
    case OverTimeGraph::InterestVersusPrincipal:
        break;
    }
    return Decimal();
}

// The value a debt's series starts from, taken from its first row.
Decimal startValue(OverTimeGraph type, const ReportRow& row) {
    switch (type) {
    case OverTimeGraph::DebtBalances:
        return valueOf(row.startBalance);
    case OverTimeGraph::BankAccountBalance:
        return valueOf(row.totalFunds);
    case OverTimeGraph::InterestToDate:
    case OverTimeGraph::InterestVersusPrincipal:
        break;
    }
    return Decimal();
}

// The value a row gives the total series.
Decimal totalValue(OverTimeGraph type, const ReportRow& row) {
    switch (type) {
    case OverTimeGraph::DebtBalances:
        return valueOf(row.details().totalDebts);
    case OverTimeGraph::InterestToDate:
        return valueOf(row.details().totalInterestToDate);
    case OverTimeGraph::InterestVersusPrincipal:
        return valueOf(row.details().totalAmountToDate);
    case OverTimeGraph::BankAccountBalance:
        return valueOf(row.totalFunds);
    }
    return Decimal();
}

// Replaces the current month's value.
void setLast(MonthlySeries& series, Decimal value) {
    series.back() = std::move(value);
}

} // namespace

std::vector<GraphedDebt> graphedDebts(Context& context) {
    std::vector<GraphedDebt> debts;
    for (ManagedObject* record : context.fetch(QStringLiteral("Debt"))) {
        const auto* debt = dynamic_cast<const ManagedDebtObject*>(record);
        // A record of another class still gets an entry, with an invalid colour.
        debts.push_back({record->stringValue(QStringLiteral("name")), debt ? debt->color() : QColor()});
    }
    return debts;
}

ReportOverTime reportOverTimeFromReport(const ReportRows& rows, OverTimeGraph type, bool justTotal,
                                        const std::vector<GraphedDebt>& debts) {
    ReportOverTime result;
    result.total = {Decimal()};
    const bool split = !justTotal && type == OverTimeGraph::InterestVersusPrincipal;
    const bool perDebt = !justTotal && !split;
    MonthlySeries principal{Decimal()};
    MonthlySeries interest{Decimal()};

    // One series per distinct debt name; a debt's series starts at its first row.
    QHash<QString, std::size_t> slotOfName;
    // Debts that share a name share a slot: the names A, B, A give A slot 0 and B slot 1.
    for (const GraphedDebt& debt : debts)
        if (!slotOfName.contains(debt.name))
            slotOfName.insert(debt.name, static_cast<std::size_t>(slotOfName.size()));
    // Sized once and never grown, so the pointers that slotOf returns stay valid.
    std::vector<MonthlySeries> byName(perDebt ? static_cast<std::size_t>(slotOfName.size()) : 0);
    std::vector<std::size_t> started;
    auto slotOf = [&](const ReportRow& row) -> MonthlySeries* {
        if (!perDebt || !row.originalEvent) return nullptr;
        const auto it = slotOfName.constFind(*row.originalEvent);
        return it == slotOfName.cend() ? nullptr : &byName[*it];
    };
    if (perDebt) {
        // Starting values go in before any month is added, so a debt first seen later still spans
        // from the first month: with rows from January and a debt whose first row, in March,
        // starts at 500 and ends at 450, the series is 500, 500, 450.
        for (const ReportRow& row : rows) {
            if (!considers(type, row)) continue;
            MonthlySeries* series = slotOf(row);
            if (series == nullptr || !series->empty()) continue;
            series->push_back(startValue(type, row));
            started.push_back(static_cast<std::size_t>(series - byName.data()));
        }
    }

    std::optional<Day> current;
    for (const ReportRow& row : rows) {
        if (!considers(type, row)) continue;
        const Day month = firstOfMonthForDate(*row.date);
        if (!current) {
            current = month;
            result.firstMonth = month;
        }
        // Months without rows repeat the month before.
        while (*current < month) {
            *current = current->addingMonths(1);
            // The new month begins as a copy of the last; from January to April this runs three
            // times, and the row then replaces April's value alone.
            result.total.push_back(result.total.back());
            if (split) {
                principal.push_back(principal.back());
                interest.push_back(interest.back());
            }
            // A series that has not started is empty, and calling back() on it would be undefined.
            for (std::size_t slot : started)
                byName[slot].push_back(byName[slot].back());
        }
        setLast(result.total, totalValue(type, row));
        if (split) {
            setLast(principal, valueOf(row.details().totalAmountTowardsPrincipalToDate));
            setLast(interest, valueOf(row.details().totalInterestToDate));
        }
        if (MonthlySeries* own = slotOf(row)) setLast(*own, ownValue(type, row));
    }

    if (split) {
        result.series.push_back({QStringLiteral("Principal"), QColor(), std::move(principal)});
        result.series.push_back({QStringLiteral("Interest"), QColor(), std::move(interest)});
    } else if (perDebt) {
        result.series.reserve(debts.size());
        // Each series is copied, not moved, since a second debt of the same name needs it too.
        for (const GraphedDebt& debt : debts)
            result.series.push_back({debt.name, debt.color, byName[slotOfName.value(debt.name)]});
    }
    return result;
}

} // namespace vz
