/*
 * Builds a toolbar from a JSON definition and switches a stacked widget between the panes it
 * names. Construction reads the definition, takes or makes the stack and fills the lookup tables.
 * A click is handed to the owner, while chooseViewWithIdentifier does the switch itself: it leaves
 * the old pane, fetches the new one on first use, then initializes, sizes, shows and activates it.
 * selected_ and selectedIdentifier_ change together and are rolled back together when a step
 * throws.
 */
#include "app/ui/shell/ViewMaster.h"

#include <stdexcept>

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>

namespace vz {

namespace {

QString itemString(const QJsonValue& value, const char* key) {
    return value.toObject().value(QLatin1String(key)).toString();
}

} // namespace

// Static because the delegating constructor calls it before the object exists.
QJsonObject ViewMaster::readToolbarFile(const QString& toolbarFile) {
    QFile file(QStringLiteral(":/toolbars/%1.json").arg(toolbarFile));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the toolbar definition \"" + toolbarFile.toStdString() + "\" is missing");
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON whose top level is an array is refused too, since the definition is looked up by
    // key.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("the toolbar definition \"" + toolbarFile.toStdString() +
                                 "\" cannot be read");
    }
    return document.object();
}

ViewMaster::ViewMaster(const QString& toolbarFile, PaneOwner& owner, QStackedWidget* ownerView,
                       bool displayToolbar)
    : ViewMaster(readToolbarFile(toolbarFile), owner, ownerView, displayToolbar) {}

ViewMaster::ViewMaster(const QJsonObject& definition, PaneOwner& owner, QStackedWidget* ownerView,
                       bool displayToolbar)
    : definition_(definition), owner_(owner), host_(ownerView) {
    if (host_ == nullptr) {
        auto* stack = new QStackedWidget;
        stack->addWidget(new QWidget); // the blank view, shown until a pane is chosen
        // The window takes ownership of the stack, so the destructor never deletes host_; the
        // QPointer turns null if the window goes first.
        owner_.window()->setCentralWidget(stack);
        if (owner_.window()->isVisible()) stack->show(); // a child added to a shown window stays hidden
        host_ = stack;
        ownsHost_ = true;
    }
    setupToolbarAndDisplay(displayToolbar);
}

ViewMaster::~ViewMaster() {
    // The panes own their views: take them out of the host before the window deletes it.
    if (host_ != nullptr) {
        // The entries hold plain pointers that are used here, so the panes must still be alive
        // when the switcher is destroyed.
        for (const Entry& entry : viewsDictionary_) {
            if (entry.pane != nullptr && entry.pane->view() != nullptr &&
                entry.pane->view()->parent() == host_) {
                host_->removeWidget(entry.pane->view());
                // removeWidget only takes the view out of the stack and leaves its parent
                // unchanged; clearing the parent is what keeps the host from deleting it.
                entry.pane->view()->setParent(nullptr);
            }
        }
    }
    // A toolbar never added to the window has no parent and is freed only here. If the window
    // deleted it already, the QPointer is null and this does nothing. The actions and their group
    // are its children and go with it.
    delete toolbar_;
}

void ViewMaster::setupToolbarAndDisplay(bool display) {
    toolbar_ = new QToolBar;
    toolbar_->setObjectName(definition_.value(QLatin1String("toolbarIdentifier")).toString());
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu); // not customizable
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    group_ = new QActionGroup(toolbar_);
    group_->setExclusive(true);

    const QJsonArray items = definition_.value(QLatin1String("toolbarItems")).toArray();
    for (const QJsonValue& item : items) {
        Entry entry;
        entry.identifier = itemString(item, "identifier");
        entry.image = itemString(item, "image");
        entry.label = itemString(item, "label");
        entry.nib = itemString(item, "nib");
        entry.controller = itemString(item, "controller");
        // The first entry with an identifier wins: A, B, A gives the order A, B. A repeat in
        // order_ would trap chooseNextView, because indexOf finds the first occurrence.
        if (entry.identifier.isEmpty() || viewsDictionary_.contains(entry.identifier)) continue;
        auto* action =
            new QAction(QIcon(QStringLiteral(":/images/%1.png").arg(entry.image)), entry.label, toolbar_);
        action->setObjectName(entry.identifier);
        action->setCheckable(true);
        group_->addAction(action);
        const QString identifier = entry.identifier;
        // Qt has already checked the clicked item when this runs, which is why a refused or failed
        // switch has to reset the toolbar selection.
        connect(action, &QAction::triggered, this, [this, identifier] { owner_.chooseView(identifier); });
        toolbarItems_.insert(identifier, action);
        viewsDictionary_.insert(identifier, entry);
        order_.append(identifier);
    }

    const QStringList selectable =
        definition_.value(QLatin1String("selectableItemIdentifiers")).toVariant().toStringList();
    // An item outside the list can still be clicked but never shows as selected. Without the list,
    // no item is checkable.
    for (auto it = toolbarItems_.begin(); it != toolbarItems_.end(); ++it)
        it.value()->setCheckable(selectable.contains(it.key()));

    // This list decides only what the toolbar displays and in which order. An item left out keeps
    // its place for previous and next, and an unknown identifier is skipped.
    for (const QString& identifier :
         definition_.value(QLatin1String("defaultItemIdentifiers")).toVariant().toStringList()) {
        if (identifier == QLatin1String("NSToolbarSeparatorItemIdentifier")) {
            toolbar_->addSeparator();
        } else if (identifier == QLatin1String("NSToolbarSpaceItemIdentifier") ||
                   identifier == QLatin1String("NSToolbarFlexibleSpaceItemIdentifier")) {
            auto* space = new QWidget;
            if (identifier == QLatin1String("NSToolbarFlexibleSpaceItemIdentifier"))
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(16);
            toolbar_->addWidget(space);
        } else if (QAction* action = toolbarItems_.value(identifier)) {
            toolbar_->addAction(action);
        }
    }
    if (display) {
        owner_.window()->addToolBar(Qt::TopToolBarArea, toolbar_);
        toolbar_->show();
    } else {
        toolbar_->hide();
    }
}

bool ViewMaster::isLoaded(const QString& identifier) const {
    const auto it = viewsDictionary_.constFind(identifier);
    return it != viewsDictionary_.constEnd() && it->loaded;
}

// setChecked does not emit triggered, so correcting the marks cannot start another switch.
void ViewMaster::resetToolbarSelection() {
    for (auto it = toolbarItems_.begin(); it != toolbarItems_.end(); ++it)
        if (it.value()->isCheckable()) it.value()->setChecked(it.key() == selectedIdentifier_);
}

void ViewMaster::chooseDefaultView() {
    const QString identifier = definition_.value(QLatin1String("defaultView")).toString();
    if (QAction* action = toolbarItems_.value(identifier); action != nullptr && action->isCheckable())
        action->setChecked(true);
    owner_.chooseView(identifier);
}

void ViewMaster::chooseViewWithIdentifier(const QString& identifier) {
    // selectedIdentifier_ starts empty, so without the test of selected_ an empty identifier would
    // pass for the current pane before one is shown.
    if (selected_ != nullptr && identifier == selectedIdentifier_) {
        resetToolbarSelection();
        return;
    }
    auto it = viewsDictionary_.find(identifier);
    if (it == viewsDictionary_.end()) {
        resetToolbarSelection();
        const QString fallback = definition_.value(QLatin1String("defaultView")).toString();
        // The fallback must be in the dictionary, so the nested call cannot come back to this
        // branch and the recursion ends after one level.
        if (selected_ == nullptr && fallback != identifier && viewsDictionary_.contains(fallback))
            chooseViewWithIdentifier(fallback);
        return;
    }
    // Asked before any state changes, so a refusal needs no rollback beyond the toolbar marks.
    if (selected_ != nullptr && !selected_->deactivateView()) {
        resetToolbarSelection();
        return;
    }

    Pane* const previous = selected_;
    const QString previousIdentifier = selectedIdentifier_;
    QWidget* const previousView = host_ != nullptr ? host_->currentWidget() : nullptr;
    try {
        Entry& entry = it.value();
        if (!entry.loaded) {
            Pane* pane = owner_.paneForController(entry.controller);
            // loaded is set only after this check, so a pane that could not be made is requested
            // again at the next choice. A pane that fails later, in initializeView for example,
            // stays loaded and is reused.
            if (pane == nullptr || pane->view() == nullptr) {
                throw std::runtime_error("the pane \"" + identifier.toStdString() + "\" cannot be made");
            }
            entry.pane = pane;
            entry.loaded = true;
            pane->setViewMaster(this);
        }
        Pane* const pane = entry.pane;
        // Set before show resizes the window, so that a windowDidResize arriving meanwhile reaches
        // the new pane and not the one being left.
        selected_ = pane;
        selectedIdentifier_ = identifier;
        pane->initializeView();
        // Must come before show, which takes the view's current size as the size to give the
        // window.
        pane->loadSavedViewSize();
        show(pane);
        pane->activateView();
    } catch (...) {
        selected_ = previous;
        selectedIdentifier_ = previousIdentifier;
        if (host_ != nullptr && previousView != nullptr) host_->setCurrentWidget(previousView);
        // The exception may have left show between its two setAutosizing calls, so the flag is
        // cleared here as well.
        owner_.setAutosizing(false);
        resetToolbarSelection();
        if (previous != nullptr) previous->activateView();
        throw;
    }
    resetToolbarSelection();
    Q_EMIT selectedItemIdentifierChanged(selectedIdentifier_);
}

void ViewMaster::show(Pane* pane) {
    QWidget* view = pane->view();
    // Read before the view joins the stack, whose layout may resize it to the host.
    const QSize paneSize = view->size();
    if (host_->indexOf(view) < 0) host_->addWidget(view);
    // While the flag is on, windowDidResize called with it does not save the size, so the
    // switcher's own resize is not stored as the user's choice.
    owner_.setAutosizing(true);
    resizeWindowFor(paneSize);
    host_->setCurrentWidget(view);
    owner_.setAutosizing(false);
}

void ViewMaster::resizeWindowFor(const QSize& paneSize) {
    QMainWindow* window = owner_.window();
    if (window == nullptr || !paneSize.isValid() || paneSize.isEmpty()) return;
    // Margins around the host stay; the window's top-left corner stays where it is. The
    // layout is brought up to date first, so that the host's size is the one shown.
    if (window->layout() != nullptr) window->layout()->activate();
    // With a window of 800x600 and a host of 780x520 the margins are 20x80, so a pane of 600x400
    // gives a window of 620x480.
    const QSize margins = window->size() - host_->size();
    const QPoint topLeft = window->pos();
    window->resize(paneSize + margins);
    window->move(topLeft);
    if (window->layout() != nullptr) window->layout()->activate();
}

void ViewMaster::choosePreviousView() {
    if (!canChoosePreviousView()) return;
    chooseViewWithIdentifier(order_.at(order_.indexOf(selectedIdentifier_) - 1));
}

void ViewMaster::chooseNextView() {
    if (!canChooseNextView()) return;
    chooseViewWithIdentifier(order_.at(order_.indexOf(selectedIdentifier_) + 1));
}

bool ViewMaster::canChoosePreviousView() const {
    // indexOf gives -1 when nothing is selected, so one comparison covers both that case and the
    // first pane.
    return order_.indexOf(selectedIdentifier_) > 0;
}

bool ViewMaster::canChooseNextView() const {
    const qsizetype index = order_.indexOf(selectedIdentifier_);
    // The lower bound is needed: with nothing selected the index is -1, and -1 + 1 would pass the
    // upper test and select the first pane.
    return index >= 0 && index + 1 < order_.size();
}

void ViewMaster::windowDidResize(bool autosizing) {
    if (selected_ == nullptr) return;
    selected_->viewDidResize();
    if (!autosizing) selected_->saveViewSize();
}

} // namespace vz
