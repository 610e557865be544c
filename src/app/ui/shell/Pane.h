#pragma once
// What the toolbar pane switcher needs of a pane and of the window that owns the panes.
//
// A pane is one view of a window (accounts, ledger, ...). The switcher creates it the first
// time it is chosen (through its owner), then tells it when it is shown and asks it whether
// it may be left. The interface kit's pane base implements Pane.

#include <QString>

class QMainWindow;
class QWidget;

namespace vz {

class ViewMaster;

class Pane {
public:
    virtual ~Pane() = default;
    // The pane's view; it stays owned by the pane (the switcher only reparents it).
    virtual QWidget* view() = 0;
    virtual void setViewMaster(ViewMaster* viewMaster) { (void)viewMaster; }
    // false refuses leaving the pane: the switcher then keeps it shown.
    virtual bool deactivateView() { return true; }
    virtual void initializeView() {}
    // Applies the size the pane saved for its view, if any.
    virtual void loadSavedViewSize() {}
    virtual void activateView() {}
    virtual void viewDidResize() {}
    // Keeps the view's size for the next time (the window was resized by the user).
    virtual void saveViewSize() {}
};

class PaneOwner {
public:
    virtual ~PaneOwner() = default;
    virtual QMainWindow* window() = 0;
    // The pane under a definition entry's "controller" key, created (its interface loaded) on
    // the first call; the owner keeps it. May raise when the pane cannot be made.
    virtual Pane* paneForController(const QString& controller) = 0;
    // true while the switcher resizes the window for a new pane.
    virtual void setAutosizing(bool autosizing) = 0;
    // The action of every toolbar item: the owner hands the choice back to the switcher.
    virtual void chooseView(const QString& identifier) = 0;
};

} // namespace vz
