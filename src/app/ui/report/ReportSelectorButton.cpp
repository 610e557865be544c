#include "app/ui/report/ReportSelectorButton.h"

#include <algorithm>

#include <QAction>
#include <QMenu>

#include "app/Document.h"
#include "app/MetadataKeys.h"
#include "engine/PayoffPlans.h"

namespace vz {

ReportSelectorButton::ReportSelectorButton(Document& document, QWidget* parent)
    : QPushButton(parent), document_(&document) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Payment plan"));
    const int initial = metadata::lastReported(document);
    setMenu(constructMenu(initial));
    chooseReport(initial);
}

QMenu* ReportSelectorButton::constructMenu(int initialOrder) {
    auto* menu = new QMenu(QStringLiteral("Report Selector Menu"), this);
    const auto addChoice = [this](QMenu* into, int order) {
        QAction* action = into->addAction(plans::nameOfReport(order));
        action->setData(order);
        connect(action, &QAction::triggered, this, [this, action] { chooseReport(action->data().toInt()); });
        return action;
    };
    selectedMenuItem_ = addChoice(menu, initialOrder);
    selectedMenuItem_->setCheckable(true);
    selectedMenuItem_->setChecked(true);
    menu->addSeparator();
    const struct {
        const char* title;
        plans::Speed speed;
    } groups[] = {{"Better performing scenarios", plans::Speed::Better},
                  {"Worse performing scenarios", plans::Speed::Worse},
                  {"Indeterminate scenarios", plans::Speed::Unranked}};
    for (const auto& group : groups) {
        QMenu* submenu = menu->addMenu(QString::fromLatin1(group.title));
        for (int order = 0; order < plans::kMinimumOnlyOrder; ++order) {
            if (plans::speedOfReport(order) == group.speed) addChoice(submenu, order);
        }
    }
    addChoice(menu, plans::kMinimumOnlyOrder);
    return menu;
}

void ReportSelectorButton::chooseReport(int order) {
    order = plans::validOrderOr(order, 1);
    reportIndex_ = order;
    selectedMenuItem_->setText(plans::nameOfReport(order));
    selectedMenuItem_->setData(order);
    selectedMenuItem_->setChecked(true);
    setText(plans::nameOfReport(order));
    Q_EMIT reportChosen(order);
}

QSize ReportSelectorButton::sizeHint() const {
    const QSize base = QPushButton::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const QString& name : plans::availableReports())
        widest = std::max(widest, metrics.horizontalAdvance(name));
    return {base.width() - metrics.horizontalAdvance(text()) + widest, base.height()};
}

QSize ReportSelectorButton::minimumSizeHint() const {
    return sizeHint();
}

} // namespace vz
