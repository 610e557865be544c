#pragma once
// The toolbar pane switcher: shows one pane of a window at a time, chosen from a toolbar
// built from a toolbar definition resource (":/toolbars/<name>.json").
//
// Definition keys: "toolbarIdentifier", "toolbarItems" (entries with "identifier", "image",
// "label", "nib", "controller"; their order is the order of previous and next),
// "defaultView", "defaultItemIdentifiers", "allowedItemIdentifiers",
// "selectableItemIdentifiers". In the identifier lists "NSToolbarSpaceItemIdentifier" and
// "NSToolbarFlexibleSpaceItemIdentifier" stand for a space and "NSToolbarSeparatorItemIdentifier"
// for a separator.
//
// - Panes are made lazily: an entry's pane is asked of the owner the first time it is chosen
//   and told its switcher once.
// - Choosing the pane already shown does nothing at all. A pane that refuses to be left keeps
//   its place and the toolbar's selection returns to it. An identifier the definition lacks
//   keeps the current pane (the default one when none is shown).
// - A switch is all or nothing: when making, initializing or activating the new pane raises,
//   the previous pane, selection and toolbar item are restored, the previous pane is activated
//   again, and the exception goes on to the caller.
// - The window's content area takes the new pane's view size, its top-left corner staying put.
// - A missing or unreadable definition raises std::runtime_error when the switcher is made.
// Main thread only.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

#include "app/ui/shell/Pane.h"

class QAction;
class QActionGroup;
class QStackedWidget;

namespace vz {

class ViewMaster : public QObject {
    Q_OBJECT
public:
    // The definition resource `toolbarFile`; the toolbar is added to the owner's window when
    // `displayToolbar`. With `ownerView` the panes are shown inside it; without, in the
    // window's central area.
    ViewMaster(const QString& toolbarFile, PaneOwner& owner, QStackedWidget* ownerView = nullptr,
               bool displayToolbar = true);
    // The same over a definition already read.
    ViewMaster(const QJsonObject& definition, PaneOwner& owner, QStackedWidget* ownerView = nullptr,
               bool displayToolbar = true);
    ~ViewMaster() override;

    // The parsed definition resource; raises std::runtime_error when it is missing or not a
    // JSON object.
    static QJsonObject readToolbarFile(const QString& toolbarFile);

    const QJsonObject& toolbarFileDictionary() const noexcept { return definition_; }
    QToolBar* toolbar() const noexcept { return toolbar_; }
    // Pane identifier -> its toolbar item.
    const QHash<QString, QAction*>& toolbarItems() const noexcept { return toolbarItems_; }
    // The identifiers of "toolbarItems", in order.
    const QStringList& paneIdentifiers() const noexcept { return order_; }
    bool isLoaded(const QString& identifier) const;

    void chooseDefaultView();
    void chooseViewWithIdentifier(const QString& identifier);
    void choosePreviousView();
    void chooseNextView();
    bool canChoosePreviousView() const;
    bool canChooseNextView() const;

    Pane* selectedViewController() const noexcept { return selected_; }
    const QString& selectedItemIdentifier() const noexcept { return selectedIdentifier_; }

    // Passes the window's resize on to the pane shown, which keeps its new size unless the
    // switcher itself resized the window (`autosizing`).
    void windowDidResize(bool autosizing);

Q_SIGNALS:
    void selectedItemIdentifierChanged(const QString& identifier);

private:
    struct Entry {
        QString identifier;
        QString image;
        QString label;
        QString nib;
        QString controller;
        bool loaded = false;
        Pane* pane = nullptr;
    };

    void setupToolbarAndDisplay(bool display);
    void resetToolbarSelection();
    void show(Pane* pane);
    void resizeWindowFor(const QSize& paneSize);

    QJsonObject definition_;
    PaneOwner& owner_;
    QPointer<QStackedWidget> host_;
    bool ownsHost_ = false;
    QPointer<QToolBar> toolbar_;
    QActionGroup* group_ = nullptr;
    QHash<QString, Entry> viewsDictionary_;
    QHash<QString, QAction*> toolbarItems_;
    QStringList order_;
    Pane* selected_ = nullptr;
    QString selectedIdentifier_;
};

} // namespace vz
