#pragma once
// The application's delegate: start-up, the places on disk the application keeps (support
// folder, receipts folder, the sample document), the start window, and the open documents'
// windows with the recent-documents list (the document controller's part).
//
// Start-up (applicationDidFinishLaunching): the support and receipts folders are worked out,
// the user settings' defaults registered, then half a second later
// openAppropriateDocumentAfterDelay chooses: the start window when "showSplashScreen" is on
// and no document is open; else the most recent document when its file exists; else, with no
// document open, a new untitled one. Files named on the command line open at once.
//
// Opening a document never changes the file when it fails: the failure is presented naming
// the file and the reason, and the application stays as it was. A document another program
// holds, or one that cannot be written, may be opened read-only instead.
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "app/ui/shell/UserPrompts.h"

class QWidget;

namespace vz {

class DocumentWindow;
class SplashController;

class VedazazDelegate : public QObject {
    Q_OBJECT
public:
    // Delay between launching and the choice of what to show.
    static constexpr int kLaunchDelayMs = 500;
    // How many recent documents are remembered.
    static constexpr int kRecentDocumentsLimit = 10;

    explicit VedazazDelegate(QObject* parent = nullptr);
    ~VedazazDelegate() override;
    // The application's delegate; null before the application made one.
    static VedazazDelegate* shared();

    // ---- start-up
    void applicationDidFinishLaunching(const QStringList& filesToOpen = {});
    void openAppropriateDocumentAfterDelay();
    void applicationDidBecomeActive();
    // Always false: no untitled document is opened without being asked for.
    bool applicationShouldOpenUntitledFile() const { return false; }

    // ---- places
    // "Vedazaz" in the user's application data folder, made when missing.
    QString applicationSupportFolder() const;
    // The "receiptsDirectory" setting, else the support folder's "Receipts" (made when missing).
    QString cachedReceiptsFolder() const;
    // The sample document "demo.der3" in the support folder, copied from the application's
    // resources when not there yet (a copy the user changed stays). Null with `error` set when
    // it cannot be made.
    std::optional<QString> createDemoFile(QString& error) const;

    // ---- the start window
    SplashController* splash() const { return splash_.get(); }
    // Makes the start window on first use and brings it to the front.
    void showSplashScreen();
    // Closes the start window; nothing when there is none.
    void closeSplashScreen();

    // ---- documents
    // Opens the document file (or brings its window forward when it is open) and shows it;
    // null, with the failure presented on `errorParent`, when it cannot be opened.
    DocumentWindow* openDocument(const QString& path, QWidget* errorParent = nullptr);
    // A new untitled document in a window; null when it cannot be made (presented).
    DocumentWindow* newDocument(QWidget* errorParent = nullptr);
    // Asks for a file, then opens it.
    void openDocumentChosenByUser(QWidget* parent);
    std::vector<DocumentWindow*> documentWindows() const;
    // Closes every document window, each offering to save; false when one stays open.
    bool closeAllDocuments();
    // Closes every document, then quits unless one stayed open.
    void quit();
    // Quits, from the event loop, when by then no document window and no start window is
    // shown: the last window of the application was closed.
    void quitWhenNothingIsShown();

    // ---- recent documents, most recent first
    QStringList recentDocumentPaths() const;
    void noteRecentDocument(const QString& path);
    void clearRecentDocuments();

    UserPrompts& prompts() { return *prompts_; }
    void setPrompts(std::unique_ptr<UserPrompts> prompts);

    // Called by a document window when it closes or is destroyed: it is no longer listed.
    void forgetDocumentWindow(DocumentWindow* window);

Q_SIGNALS:
    void recentDocumentsChanged();
    void documentWindowOpened(vz::DocumentWindow* window);

private:
    DocumentWindow* showDocument(std::unique_ptr<class Document> document);

    std::unique_ptr<UserPrompts> prompts_;
    std::unique_ptr<SplashController> splash_;
    std::vector<QPointer<DocumentWindow>> windows_;
};

} // namespace vz
