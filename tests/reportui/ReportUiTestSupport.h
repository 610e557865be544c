#pragma once
// Readable failure messages for Qt strings, and the titles of a menu as a list.

#include <ostream>

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

// "-" for a separator, "* " before a ticked item, "~ " before a partly ticked group.
inline QStringList titlesOf(const QMenu* menu) {
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            titles << QStringLiteral("-");
            continue;
        }
        QString mark;
        if (action->property("checkState").toInt() == Qt::PartiallyChecked) mark = QStringLiteral("~ ");
        if (action->isChecked()) mark = QStringLiteral("* ");
        titles << mark + action->text();
    }
    return titles;
}

inline QAction* actionTitled(const QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}
