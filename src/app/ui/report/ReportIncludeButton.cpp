#include "app/ui/report/ReportIncludeButton.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "app/Document.h"
#include "app/ReportRowFilter.h"
#include "model/ActionObject.h"
#include "platform/CatchBoundary.h"
#include "platform/store/ManagedObject.h"

namespace vz {

namespace {

// A short dash, the mark of a group whose switches are partly on.
QIcon mixedStateIcon(const QColor& color) {
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRectF(4.0, 7.0, 8.0, 2.0), color);
    return QIcon(pixmap);
}

// Shows a group's state on its action: ticked when on, a dash when mixed.
void showState(QAction* action, ReportRowChoices::State state, const QColor& color) {
    action->setProperty("checkState",
                        static_cast<int>(state == ReportRowChoices::State::On      ? Qt::Checked
                                         : state == ReportRowChoices::State::Mixed ? Qt::PartiallyChecked
                                                                                   : Qt::Unchecked));
    if (state == ReportRowChoices::State::Mixed) {
        action->setCheckable(false);
        action->setIcon(mixedStateIcon(color));
        return;
    }
    action->setCheckable(true);
    action->setChecked(state == ReportRowChoices::State::On);
}

QAction* addSwitch(QMenu* menu, const QString& title, bool on) {
    QAction* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(on);
    return action;
}

} // namespace

ReportIncludeButton::ReportIncludeButton(Document& document, QWidget* parent)
    : OptionMenuButton(QStringLiteral("Include"), parent), document_(&document) {
    setAccessibleName(QStringLiteral("Report rows to include"));
}

template <class F> void ReportIncludeButton::apply(F&& choice) {
    guarded([&] {
        ReportRowChoices choices(*document_);
        choice(choices);
    });
    Q_EMIT choicesChanged();
}

QMenu* ReportIncludeButton::contextMenu() {
    auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
    ReportRowChoices::Menu content = ReportRowChoices(*document_).menu();
    if (!content.available) {
        menu->addAction(QStringLiteral("Please save document before changing options"))->setEnabled(false);
        return menu;
    }
    const QColor text = palette().color(QPalette::Text);
    for (const ReportRowChoices::Group& group : content.groups) {
        QMenu* submenu = menu->addMenu(group.title);
        showState(submenu->menuAction(), group.state, text);
        const QString key = group.key;
        QAction* whole = submenu->addAction(QStringLiteral("All %1").arg(group.title));
        showState(whole, group.state, text);
        connect(whole, &QAction::triggered, this,
                [this, key] { apply([&](ReportRowChoices& c) { c.toggleGroup(key); }); });
        submenu->addSeparator();
        const bool funding = group.key == QLatin1String("dna");
        for (const ReportRowChoices::Item& item : group.items) {
            QAction* action = addSwitch(submenu, item.title, item.included);
            const RecordRef record(item.record);
            connect(action, &QAction::triggered, this, [this, record, funding] {
                apply([&](ReportRowChoices& c) {
                    ManagedObject* target = record.get();
                    if (target == nullptr) return;
                    if (funding) {
                        c.toggleFundingSource(*target);
                    } else if (const auto* scheduled = dynamic_cast<const ActionObject*>(target)) {
                        c.toggleItem(*scheduled);
                    }
                });
            });
        }
    }
    if (content.groups.empty()) menu->addAction(QStringLiteral("no events to filter"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Include all"), this,
                    [this] { apply([](ReportRowChoices& c) { c.includeAll(); }); });
    menu->addAction(QStringLiteral("Include only debts"), this,
                    [this] { apply([](ReportRowChoices& c) { c.includeOnlyDebts(); }); });
    connect(
        addSwitch(menu, QStringLiteral("Include only entries with overpayments"), content.overpaymentsOnly),
        &QAction::triggered, this,
        [this] { apply([](ReportRowChoices& c) { c.toggleOverpaymentsOnly(); }); });
    menu->addAction(QStringLiteral("Include none"), this,
                    [this] { apply([](ReportRowChoices& c) { c.includeNone(); }); });
    menu->addSeparator();
    connect(addSwitch(menu, QStringLiteral("color code rows"), content.colorCodedRows), &QAction::triggered,
            this, [this] { apply([](ReportRowChoices& c) { c.toggleColorCode(); }); });
    return menu;
}

} // namespace vz
