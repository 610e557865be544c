/*
 * Ties one document to one main window: menus, panes, alerts, window position, saving and closing.
 * The constructor wires the document's alerts and edited state to the window, initializeDocument
 * then builds the view master and picks a pane, and showWindows places and shows the result. The
 * last tab and the window position live in the document's metadata, so they come back with it.
 * Closing may save first, then releases panes and document while the window object itself waits
 * for deletion; members that can run after that test document_ or viewMaster_ for null.
 */
#include "app/ui/shell/DocumentWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>

#include "app/Document.h"
#include "app/ui/shell/AlertSheets.h"
#include "app/ui/shell/VedazazDelegate.h"
#include "app/ui/shell/ViewControllerPane.h"
#include "app/ui/shell/ViewMaster.h"
#include "platform/CatchBoundary.h"
#include "platform/store/UndoManager.h"

namespace vz {

namespace {

// The panes of the "docBar" definition, by their "controller" key; tests may add or replace one.
std::map<QString, DocumentWindow::PaneFactory>& paneFactories() {
    // Built on first use, so a factory can be registered before any window exists.
    static std::map<QString, DocumentWindow::PaneFactory> factories{
        {QStringLiteral("ReportViewController"), makeReportPane},
    };
    return factories;
}

const QString kLastTab = QStringLiteral("lastTab");
const QString kUpperLeftPoint = QStringLiteral("upperLeftPoint");

} // namespace

// Replaces an existing factory for the same key. A window that has already made its pane for that
// key keeps it, since panes are looked up before factories.
void DocumentWindow::registerPaneFactory(const QString& controller, PaneFactory factory) {
    paneFactories()[controller] = std::move(factory);
}

DocumentWindow::DocumentWindow(std::unique_ptr<Document> document, VedazazDelegate& delegate)
    : document_(std::move(document)), delegate_(delegate), delegateAlive_(&delegate),
      sheets_(new AlertSheetQueue(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("DebtDocument"));
    QSize size(900, 600);
    // The window takes at most nine tenths of the usable screen in each direction: on a 1000 by
    // 600 area, 900 by 600 becomes 900 by 540.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    document_->setAlertSink([this](const QString& title, const QString& message) {
        sheets_->enqueue(AlertRequest{title, message});
    });
    editedToken_ = document_->addEditedListener([this](bool edited) { setWindowModified(edited); });
    buildMenus();
    updateTitle();
    connect(&delegate_, &VedazazDelegate::recentDocumentsChanged, this, &DocumentWindow::rebuildRecentMenu);
}

DocumentWindow::~DocumentWindow() {
    releaseDocument();
    // A window closed at quitting is deleted with the application, after the delegate.
    if (delegateAlive_ != nullptr) delegate_.forgetDocumentWindow(this);
}

// Runs from closeEvent and again from the destructor; the second run finds everything empty and
// does nothing. The order matters: panes such as the report pane hold a reference to the document,
// so they go while it is still alive.
void DocumentWindow::releaseDocument() {
    viewMaster_.reset(); // gives the pane views back before the panes go
    panes_.clear();
    if (document_) {
        document_->removeEditedListener(editedToken_);
        // The sink and the edited listener both capture this window, so they are taken off before
        // the document is destroyed.
        document_->setAlertSink({});
        document_.reset();
    }
}

QString DocumentWindow::displayName() const {
    return document_->isUntitled() ? QStringLiteral("Untitled") : QFileInfo(document_->filePath()).fileName();
}

void DocumentWindow::updateTitle() {
    // Qt shows its modified mark at the "[*]" place while the window is flagged as modified and
    // hides the place otherwise, so the title is set before the flag.
    QString title = displayName() + QStringLiteral("[*]");
    if (document_->isReadOnly()) title += QStringLiteral(" (Read-Only)");
    setWindowTitle(title);
    setWindowFilePath(document_->isUntitled() ? QString() : document_->filePath());
    setWindowModified(document_->isDocumentEdited());
}

void DocumentWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"), QKeySequence::New, this, [this] { delegate_.newDocument(this); });
    file->addAction(QStringLiteral("&Open\u2026"), QKeySequence::Open, this,
                    [this] { delegate_.openDocumentChosenByUser(this); });
    recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
    rebuildRecentMenu();
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), QKeySequence::Close, this, [this] { close(); });
    file->addAction(QStringLiteral("&Save"), QKeySequence::Save, this, [this] { saveDocument(); });
    file->addAction(QStringLiteral("Save &As\u2026"), QKeySequence::SaveAs, this,
                    [this] { saveDocumentAs(); });
    file->addSeparator();
    QAction* quit =
        file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, [this] { delegate_.quit(); });
    quit->setMenuRole(QAction::QuitRole);

    // Undo and redo of the document's changes, one user action at a time.
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* undo = edit->addAction(QStringLiteral("&Undo"), QKeySequence::Undo, this, [this] {
        // The shortcut works without opening the menu, and the enabled state is refreshed only
        // when the menu opens, so the handler asks the undo manager itself. The null test covers
        // the time between closing and deletion.
        if (document_ && document_->undoManager()->canUndo())
            guarded([this] { document_->undoManager()->undo(); }, sheetSink());
    });
    QAction* redo = edit->addAction(QStringLiteral("&Redo"), QKeySequence::Redo, this, [this] {
        if (document_ && document_->undoManager()->canRedo())
            guarded([this] { document_->undoManager()->redo(); }, sheetSink());
    });
    connect(edit, &QMenu::aboutToShow, this, [this, undo, redo] {
        undo->setEnabled(document_ && document_->undoManager()->canUndo());
        redo->setEnabled(document_ && document_->undoManager()->canRedo());
    });
}

void DocumentWindow::rebuildRecentMenu() {
    if (recentMenu_ == nullptr) return;
    recentMenu_->clear();
    for (const QString& path : delegate_.recentDocumentPaths()) {
        // The path is captured by value because the action outlives the loop and its list.
        QAction* action = recentMenu_->addAction(QFileInfo(path).fileName(), this,
                                                 [this, path] { delegate_.openDocument(path, this); });
        action->setToolTip(path);
    }
    recentMenu_->addSeparator();
    recentMenu_->addAction(QStringLiteral("Clear Menu"), this, [this] { delegate_.clearRecentDocuments(); });
}

// ---- the open sequence

bool DocumentWindow::initializeDocument() {
    delegate_.closeSplashScreen();
    // A failure while the metadata is reset or the panes are built goes to the delegate's prompts
    // instead of the sheet queue, and its outcome is returned to the caller.
    return guarded(
        [this] {
            // Search texts do not survive reopening.
            document_->setMetadataValueForKeyPath({QStringLiteral("dateFilterDictionary"),
                                                   QStringLiteral("transactionFilter"),
                                                   QStringLiteral("searchFilter")},
                                                  Value());
            document_->setMetadataValue(Value(), QStringLiteral("paymentPlanSearchFilter"));
            document_->setMetadataValue(Value(), QStringLiteral("searchTransactionFilter"));
            viewMaster_ = std::make_unique<ViewMaster>(QStringLiteral("docBar"), *this);
            chooseDefaultView();
        },
        [this](const QString& title, const QString& message) {
            delegate_.prompts().presentError(this, title, message);
        });
}

void DocumentWindow::chooseDefaultView() {
    const Value lastTab = document_->metadataValueForKey(kLastTab);
    const QString identifier = lastTab.toString().value_or(QString());
    if (identifier.isEmpty()) {
        viewMaster_->chooseDefaultView();
        return;
    }
    if (!viewMaster_->toolbarItems().contains(identifier)) document_->setMetadataValue(Value(), kLastTab);
    chooseView(identifier);
}

AlertSink DocumentWindow::sheetSink() {
    return [this](const QString& title, const QString& message) {
        sheets_->enqueue(AlertRequest{title, message});
    };
}

// The tab is remembered only after the view master reports it as selected, so a switch that failed
// or was not carried out leaves the stored tab alone. The test for empty keeps an empty identifier
// from matching an empty selection.
void DocumentWindow::chooseView(const QString& identifier) {
    if (!viewMaster_) return;
    guarded([this, &identifier] { viewMaster_->chooseViewWithIdentifier(identifier); }, sheetSink());
    if (!viewMaster_->selectedItemIdentifier().isEmpty() &&
        viewMaster_->selectedItemIdentifier() == identifier)
        document_->setMetadataValue(Value(identifier), kLastTab);
}

// Makes a pane on the first request and hands out the same one afterwards. The window owns it, so
// the pointer is good only until releaseDocument; a key with no factory gives null.
Pane* DocumentWindow::paneForController(const QString& controller) {
    if (auto it = panes_.find(controller); it != panes_.end()) return it->second.get();
    const auto factory = paneFactories().find(controller);
    if (factory == paneFactories().end()) return nullptr;
    std::unique_ptr<Pane> pane = factory->second(*this);
    Pane* made = pane.get();
    panes_.emplace(controller, std::move(pane));
    return made;
}

// ---- window position

void DocumentWindow::showWindows() {
    // Reads the form moveEvent writes, such as "{120, 80}", with optional spaces and minus signs.
    // Missing or different text leaves the placement to the system.
    static const QRegularExpression point(QStringLiteral(R"(^\{\s*(-?\d+)\s*,\s*(-?\d+)\s*\}$)"));
    const QRegularExpressionMatch match =
        point.match(document_->metadataValueForKey(kUpperLeftPoint).toString().value_or(QString()));
    if (match.hasMatch()) {
        QPoint topLeft(match.captured(1).toInt(), match.captured(2).toInt());
        const QScreen* screen = QGuiApplication::screenAt(topLeft);
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect available = screen->availableGeometry();
            // Keeps the whole window on the screen where it fits: with usable x from 0 to 1439 and
            // a width of 900, a stored 1300 becomes 539. For a window wider than the screen the
            // upper limit would fall below the left edge, which std::clamp does not allow, so
            // std::max raises it to that edge.
            topLeft.setX(std::clamp(topLeft.x(), available.left(),
                                    std::max(available.left(), available.right() - width())));
            topLeft.setY(std::clamp(topLeft.y(), available.top(),
                                    std::max(available.top(), available.bottom() - height())));
        }
        // Keeps a move event sent during this call from overwriting the stored position with the
        // clamped one.
        lockedMetadata_ = true;
        move(topLeft);
        lockedMetadata_ = false;
    }
    showAndRaise();
    if (!shown_) {
        // What opening found worth telling comes up once the window is there.
        for (const AlertRequest& warning : document_->openingWarnings())
            sheets_->enqueue(warning);
    }
    // Set only after the first show, so move events during it are not stored; later calls skip the
    // opening warnings.
    shown_ = true;
}

void DocumentWindow::showAndRaise() {
    show();
    raise();
    activateWindow();
}

void DocumentWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!document_ || !shown_ || autosizing_ || lockedMetadata_) return;
    // The frame's corner is stored, not the client area's, because move() places a window by its
    // frame; otherwise it would shift by the title bar at each reopening.
    const QPoint topLeft = frameGeometry().topLeft();
    document_->metadataDictionary()[kUpperLeftPoint] =
        Value(QStringLiteral("{%1, %2}").arg(topLeft.x()).arg(topLeft.y()));
}

void DocumentWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The view master is null during the constructor's resize and again after the document is
    // released.
    if (viewMaster_) viewMaster_->windowDidResize(autosizing_);
}

// ---- saving and closing

bool DocumentWindow::saveDocument() {
    // An untitled document has no file to write to and a read-only one must go elsewhere, so both
    // ask for a path. The result tells closeEvent whether it may go on.
    if (document_->isUntitled() || document_->isReadOnly()) return saveDocumentAs();
    std::optional<Error> error;
    // Failure comes in two ways: a false result here has been reported through the sheet sink,
    // while an error returned by save() is presented below.
    if (!guarded([this, &error] { error = document_->save(); }, sheetSink())) return false;
    if (error) {
        delegate_.prompts().presentError(
            this, QStringLiteral("The document \u201c%1\u201d could not be saved.").arg(displayName()),
            error->messages().join(QLatin1Char('\n')));
        return false;
    }
    return true;
}

bool DocumentWindow::saveDocumentAs() {
    const QString suggested =
        document_->isUntitled() ? QStringLiteral("Untitled.der3") : document_->filePath();
    const QString path = delegate_.prompts().chooseFileToSave(this, suggested);
    // An empty path means no file was chosen; that counts as not saved, so a close that asked for
    // the save is called off.
    if (path.isEmpty()) return false;
    std::optional<Error> error;
    if (!guarded([this, &error, &path] { error = document_->saveTo(path); }, sheetSink())) return false;
    if (error) {
        delegate_.prompts().presentError(this,
                                         QStringLiteral("The document could not be saved as \u201c%1\u201d.")
                                             .arg(QFileInfo(path).fileName()),
                                         error->messages().join(QLatin1Char('\n')));
        return false;
    }
    delegate_.noteRecentDocument(document_->filePath());
    // Saving under a new path can change the name, the file path and the read-only note in the
    // title.
    updateTitle();
    return true;
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // A window that has already released its document has nothing left to ask about.
    if (!document_) {
        event->accept();
        return;
    }
    if (document_->isDocumentEdited()) {
        switch (delegate_.prompts().askToSaveChanges(this, displayName())) {
        case UserPrompts::SaveChoice::Save:
            // A failed or abandoned save keeps the window open with its changes.
            if (!saveDocument()) {
                event->ignore();
                return;
            }
            break;
        case UserPrompts::SaveChoice::Discard:
            break;
        case UserPrompts::SaveChoice::Cancel:
            event->ignore();
            return;
        }
    }
    event->accept();
    // The window is deleted later; the document closes now (its file free to open again) and
    // is no longer one of the open documents.
    delegate_.forgetDocumentWindow(this);
    releaseDocument();
    // Comes last, once this window is off the delegate's list and its document is gone.
    delegate_.quitWhenNothingIsShown();
}

} // namespace vz
