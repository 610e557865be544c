#pragma once
// The window of one document: its toolbar pane switcher, its alert sheets, the File menu
// (New, Open, Open Recent, Save, Save As, Close, Quit), the Edit menu's Undo and Redo, and
// the close that offers to save.
//
// - initializeDocument is the open sequence once the window exists: the start window closes,
//   search texts of the last session are dropped, the panes of the "docBar" definition are
//   set up and the last pane ("lastTab") is shown again. What opening the document found
//   worth telling comes up as sheets once the window is shown.
// - Closing with unsaved changes asks: save (an untitled or read-only document asks for a
//   new file), discard (the file stays as it was) or cancel (the window stays).
// - The window's top-left corner is kept in the metadata ("upperLeftPoint", "{x, y}") and
//   restored inside the nearest screen; moves while a pane resizes the window are not kept.
// - Panes are made by the factories registered for their "controller" key.
// Main thread only.

#include <functional>
#include <map>
#include <memory>

#include <QMainWindow>
#include <QPointer>

#include "app/ui/shell/Pane.h"
#include "platform/CatchBoundary.h"

class QMenu;

namespace vz {

class AlertSheetQueue;
class Document;
class VedazazDelegate;
class ViewMaster;

class DocumentWindow : public QMainWindow, public PaneOwner {
    Q_OBJECT
public:
    using PaneFactory = std::function<std::unique_ptr<Pane>(DocumentWindow& window)>;
    // Makes the panes of a "controller" key of the document's toolbar definition.
    static void registerPaneFactory(const QString& controller, PaneFactory factory);

    DocumentWindow(std::unique_ptr<Document> document, VedazazDelegate& delegate);
    ~DocumentWindow() override;

    // The document; gone once the window has closed.
    Document& document() const { return *document_; }
    ViewMaster* viewMaster() const { return viewMaster_.get(); }
    AlertSheetQueue& sheets() const { return *sheets_; }

    // The open sequence; false (presented) when the window cannot be set up.
    bool initializeDocument();
    // Restores the last pane, else the definition's default pane.
    void chooseDefaultView();
    // Restores the window position, then shows and raises the window.
    void showWindows();
    void showAndRaise();

    // Saving; false when it failed (presented) or the user cancelled.
    bool saveDocument();
    bool saveDocumentAs();

    // PaneOwner
    QMainWindow* window() override { return this; }
    Pane* paneForController(const QString& controller) override;
    void setAutosizing(bool autosizing) override { autosizing_ = autosizing; }
    void chooseView(const QString& identifier) override;

    bool autosizing() const noexcept { return autosizing_; }
    void lockMetadata() { lockedMetadata_ = true; }
    void unlockMetadata() { lockedMetadata_ = false; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void releaseDocument();
    // Alerts of this window's own actions go to its sheets.
    AlertSink sheetSink();
    void buildMenus();
    void rebuildRecentMenu();
    void updateTitle();
    QString displayName() const;

    std::unique_ptr<Document> document_;
    VedazazDelegate& delegate_;
    QPointer<VedazazDelegate> delegateAlive_;
    AlertSheetQueue* sheets_;
    std::map<QString, std::unique_ptr<Pane>> panes_;
    std::unique_ptr<ViewMaster> viewMaster_;
    QMenu* recentMenu_ = nullptr;
    std::uint64_t editedToken_ = 0;
    bool autosizing_ = false;
    bool lockedMetadata_ = false;
    bool shown_ = false;
};

} // namespace vz
