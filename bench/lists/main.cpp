// Times the list controller and its table model over 100,000 transactions of the
// application's data model, shown in a table on the offscreen platform: loading (fetch and
// the default order), sorting by a column, and the refresh after one edit (a changed name,
// a changed sort key that moves the row, one insert, one delete), each the mean of many
// single edits; and scrolling page by page.
// Build in Release and run: bench_lists [transactions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>

#include <QApplication>
#include <QScrollBar>

#include "app/ui/ArrayController.h"
#include "app/ui/RecordTableModel.h"
#include "model/DataModel.h"
#include "platform/store/Context.h"
#include "widgets/kit/TableViews.h"

using namespace vz;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool report(const char* what, double ms, double goal) {
    const bool met = ms < goal;
    std::printf("%-44s %9.3f ms   goal < %g ms: %s\n", what, ms, goal, met ? "met" : "MISSED");
    return met;
}

// The mean time of the refresh (the change notice reaching the list, its model and the table)
// after each of `edits` single edits.
double meanRefresh(Context& ctx, int edits, const std::function<void(int)>& edit) {
    double total = 0;
    for (int i = 0; i < edits; ++i) {
        edit(i);
        const auto start = Clock::now();
        ctx.processPendingChanges();
        total += millisSince(start);
    }
    return total / edits;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    Context ctx(DataModel::shared());
    ctx.undoManager()->disableUndoRegistration();

    // Orders in a shuffled sequence, so that the default order has work to do.
    std::vector<int> orders(static_cast<std::size_t>(n));
    std::iota(orders.begin(), orders.end(), 0);
    std::mt19937 random(20090305);
    std::shuffle(orders.begin(), orders.end(), random);
    const Day first = *Day::fromYmd(2009, 1, 1);
    {
        Context::TrackingSuspender quiet(&ctx);
        for (int i = 0; i < n; ++i) {
            ManagedObject* t = ctx.insertNewObject(QStringLiteral("Transaction"));
            t->setPrimitiveValueForKey(
                QStringLiteral("name"),
                Value(QStringLiteral("Payee %1").arg(orders[static_cast<std::size_t>(i)] % 977)));
            t->setPrimitiveValueForKey(QStringLiteral("order"), Value(orders[static_cast<std::size_t>(i)]));
            t->setPrimitiveValueForKey(QStringLiteral("date"), Value(first.addingDays(i % 1500)));
            t->setPrimitiveValueForKey(QStringLiteral("amount"),
                                       Value(Decimal::fromMantissaExponent(i % 100000, -2)));
        }
    }
    ctx.processPendingChanges();
    std::printf("%d transactions\n", n);

    bool met = true;
    auto start = Clock::now();
    ArrayController list(&ctx, QStringLiteral("Transaction"));
    RecordTableModel model(&list, {{QStringLiteral("name"), QStringLiteral("Name"), {}, true, {}},
                                   {QStringLiteral("date"), QStringLiteral("Date"), {}, false, {}},
                                   {QStringLiteral("amount"), QStringLiteral("Amount"), {}, false, {}},
                                   {QStringLiteral("order"), QStringLiteral("Order"), {}, false, {}}});
    CopyableTableView table;
    model.attachView(&table);
    table.resize(800, 600);
    table.show();
    QApplication::processEvents();
    met &= report("load (fetch, default order, table)", millisSince(start), 100);

    start = Clock::now();
    list.sortByColumnKey(QStringLiteral("name"));
    QApplication::processEvents();
    met &= report("sort by name", millisSince(start), 100);
    start = Clock::now();
    list.sortByColumnKey(QStringLiteral("name"));
    QApplication::processEvents();
    met &= report("sort by name, descending", millisSince(start), 100);
    start = Clock::now();
    list.sortByColumnKey(QStringLiteral("date"));
    QApplication::processEvents();
    met &= report("sort by date", millisSince(start), 100);
    start = Clock::now();
    list.sortByColumnKey(QStringLiteral("date"));
    list.sortByColumnKey(QStringLiteral("date")); // back to the default order
    QApplication::processEvents();
    met &= report("sort by date descending, then default", millisSince(start), 200);

    // Scrolling: one page at a time, each page painted.
    {
        constexpr int kPages = 50;
        const auto scrolled = Clock::now();
        QScrollBar* bar = table.verticalScrollBar();
        for (int page = 0; page < kPages; ++page) {
            bar->setValue(bar->maximum() / kPages * page);
            table.viewport()->repaint();
        }
        met &= report("scroll one page and paint it (mean)", millisSince(scrolled) / kPages, 16);
    }

    constexpr int kEdits = 200;
    const double rename = meanRefresh(ctx, kEdits, [&](int i) {
        list.objectAt((i * 397) % n)->setValueForKey(QStringLiteral("amount"), Value(Decimal(i)));
    });
    met &= report("refresh after one edit (same place)", rename, 1);
    const double move = meanRefresh(ctx, kEdits, [&](int i) {
        list.objectAt((i * 397) % n)->setValueForKey(QStringLiteral("order"), Value(n + i));
    });
    met &= report("refresh after one edit (row moves)", move, 1);
    const double insert = meanRefresh(ctx, kEdits, [&](int i) {
        ManagedObject* t = ctx.insertNewObject(QStringLiteral("Transaction"));
        t->setValueForKey(QStringLiteral("order"), Value(i * 13));
    });
    met &= report("refresh after one insert", insert, 1);
    const double remove =
        meanRefresh(ctx, kEdits, [&](int i) { ctx.deleteObject(list.objectAt((i * 211) % (n - kEdits))); });
    met &= report("refresh after one delete", remove, 1);
    std::printf("%s\n", met ? "all goals met" : "some goals missed");
    return 0;
}
