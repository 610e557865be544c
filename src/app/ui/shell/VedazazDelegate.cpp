/*
 * Decides what the application shows from launch to quitting. Opened and new documents both go
 * through showDocument, which lists the window, sets it up, shows it and announces it;
 * openDocument and newDocument obtain the document and present what went wrong in doing so. The
 * window list holds guarded pointers, and documentWindows hands out a copy of the live ones, so
 * the list may change while a caller walks that copy. The recent documents live in the settings,
 * and changes to them are signalled.
 */
#include "app/ui/shell/VedazazDelegate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "app/Document.h"
#include "app/ui/shell/DocumentWindow.h"
#include "app/ui/shell/StartWindow.h"
#include "platform/CatchBoundary.h"
#include "platform/Settings.h"
#include "platform/store/StoreError.h"

namespace vz {

namespace {

// The delegate made last; a destructor clears it only if no newer delegate has taken its place.
VedazazDelegate* g_shared = nullptr;

const QString kRecentDocumentsKey = QStringLiteral("recentDocuments");

QString canonical(const QString& path) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    // canonicalFilePath resolves links and is empty for a file that does not exist; the absolute
    // path then stands in, so the result can still be compared.
    return resolved.isEmpty() ? info.absoluteFilePath() : resolved;
}

QString openFailureTitle(const QString& path) {
    return QStringLiteral("The document \u201c%1\u201d could not be opened.").arg(QFileInfo(path).fileName());
}

} // namespace

VedazazDelegate::VedazazDelegate(QObject* parent)
    : QObject(parent), prompts_(std::make_unique<UserPrompts>()) {
    g_shared = this;
}

VedazazDelegate::~VedazazDelegate() {
    // Each window takes itself off the list as it goes.
    const std::vector<QPointer<DocumentWindow>> windows = std::move(windows_);
    // The loop walks the moved-out copy, so a window calling forgetDocumentWindow while it is
    // deleted does not change the vector being walked. A moved-from vector has no guaranteed
    // content, hence the clear.
    windows_.clear();
    for (const QPointer<DocumentWindow>& window : windows)
        delete window.data();
    splash_.reset();
    if (g_shared == this) g_shared = nullptr;
}

VedazazDelegate* VedazazDelegate::shared() {
    return g_shared;
}

void VedazazDelegate::setPrompts(std::unique_ptr<UserPrompts> prompts) {
    // Null brings back the standard prompts, so prompts_ is never null for its callers.
    prompts_ = prompts ? std::move(prompts) : std::make_unique<UserPrompts>();
}

// ---- start-up

void VedazazDelegate::applicationDidFinishLaunching(const QStringList& filesToOpen) {
    // Both folders are worked out first because they are the values of the defaults registered
    // below.
    const QString support = applicationSupportFolder();
    const QString receipts = cachedReceiptsFolder();
    Settings& settings = Settings::shared();
    settings.registerStandardDefaults();
    settings.registerDefaults(
        {{QStringLiteral("backupDirectory"), QDir(support).filePath(QStringLiteral("backups"))},
         {QStringLiteral("receiptsDirectory"), receipts}});
    for (const QString& file : filesToOpen)
        openDocument(file);
    // Files given at launch are opened before this fires, so the delayed step already finds their
    // windows. With this as context the call is dropped if the delegate is gone by then.
    QTimer::singleShot(kLaunchDelayMs, this, &VedazazDelegate::openAppropriateDocumentAfterDelay);
}

void VedazazDelegate::openAppropriateDocumentAfterDelay() {
    if (Settings::shared().boolValue(QStringLiteral("showSplashScreen")) && documentWindows().empty()) {
        showSplashScreen();
        return;
    }
    const QStringList recent = recentDocumentPaths();
    // When a file was opened at launch it heads the recent list, so openDocument finds its window
    // and only raises it.
    if (!recent.isEmpty() && QFileInfo::exists(recent.first())) {
        openDocument(recent.first());
        return;
    }
    if (documentWindows().empty()) newDocument();
}

void VedazazDelegate::applicationDidBecomeActive() {
    if (Settings::shared().boolValue(QStringLiteral("showSplashScreen")) && documentWindows().empty())
        showSplashScreen();
}

// ---- places

QString VedazazDelegate::applicationSupportFolder() const {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    const QString folder = QDir(base).filePath(QStringLiteral("Vedazaz"));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    return folder;
}

QString VedazazDelegate::cachedReceiptsFolder() const {
    const QString stored = Settings::shared().stringValue(QStringLiteral("receiptsDirectory"));
    // A stored folder is returned as it is, without being created; only the fallback below is made
    // on demand.
    if (!stored.isEmpty()) return stored;
    const QString folder = QDir(applicationSupportFolder()).filePath(QStringLiteral("Receipts"));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    return folder;
}

std::optional<QString> VedazazDelegate::createDemoFile(QString& error) const {
    const QString destination = QDir(applicationSupportFolder()).filePath(QStringLiteral("demo.der3"));
    // An existing copy is returned untouched, so the user's changes to the sample survive.
    if (QFileInfo::exists(destination)) return destination;
    QFile resource(QStringLiteral(":/demo/demo.der3"));
    if (!resource.exists()) {
        error = QStringLiteral("The sample document is missing from the application.");
        return std::nullopt;
    }
    if (!resource.copy(destination)) {
        error = QStringLiteral("The sample document could not be copied to \u201c%1\u201d: %2")
                    .arg(destination, resource.errorString());
        // Anything left at the destination would pass the exists check of the next call and be
        // opened as the sample.
        QFile::remove(destination);
        return std::nullopt;
    }
    // A copy of a resource is read-only; the user's sample document is theirs to change.
    QFile::setPermissions(destination,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return destination;
}

// ---- the start window

void VedazazDelegate::showSplashScreen() {
    // Made on first use and kept: closing only hides it, and the next call shows the same window
    // again.
    if (!splash_) splash_ = std::make_unique<SplashController>(*this);
    splash_->showAndRaise();
}

void VedazazDelegate::closeSplashScreen() {
    if (splash_) splash_->close();
}

// ---- documents

std::vector<DocumentWindow*> VedazazDelegate::documentWindows() const {
    std::vector<DocumentWindow*> out;
    for (const QPointer<DocumentWindow>& window : windows_)
        if (window != nullptr) out.push_back(window.data());
    return out;
}

DocumentWindow* VedazazDelegate::openDocument(const QString& path, QWidget* errorParent) {
    // Compared in canonical form, so a document reached through a link or a path with .. in it
    // raises its open window instead of being opened twice.
    const QString wanted = canonical(path);
    for (DocumentWindow* window : documentWindows()) {
        if (!window->document().isUntitled() && canonical(window->document().filePath()) == wanted) {
            window->showAndRaise();
            noteRecentDocument(wanted);
            return window;
        }
    }
    if (!QFileInfo::exists(path)) {
        prompts_->presentError(errorParent, openFailureTitle(path),
                               QStringLiteral("The file \u201c%1\u201d does not exist.").arg(path));
        return nullptr;
    }
    std::unique_ptr<Document> document;
    try {
        try {
            document = Document::open(path, Document::OpenMode::ReadWrite);
        } catch (const StoreError& error) {
            // Other errors go on to the outer handler, as does a failure of the read-only attempt
            // below; that is why the two try blocks are nested. Declining the offer returns null
            // without an error, since the user already knows the reason.
            if (!error.allowsReadOnlyOpening()) throw;
            const QString offer =
                error.message() + QStringLiteral("\n\nOpen it read-only to look at it? Changes can "
                                                 "then be saved only to a new file.");
            if (!prompts_->offerReadOnlyOpening(errorParent, offer)) return nullptr;
            document = Document::open(path, Document::OpenMode::ReadOnly);
        }
    } catch (...) {
        prompts_->presentError(errorParent, openFailureTitle(path),
                               alertRequestForCurrentException().message);
        return nullptr;
    }
    // Noted as soon as the document could be read, before its window is set up, so it stays in the
    // list even if showDocument returns null.
    noteRecentDocument(wanted);
    return showDocument(std::move(document));
}

DocumentWindow* VedazazDelegate::newDocument(QWidget* errorParent) {
    std::unique_ptr<Document> document;
    try {
        document = Document::makeUntitled();
    } catch (...) {
        prompts_->presentError(errorParent, QStringLiteral("A new document could not be made."),
                               alertRequestForCurrentException().message);
        return nullptr;
    }
    return showDocument(std::move(document));
}

DocumentWindow* VedazazDelegate::showDocument(std::unique_ptr<Document> document) {
    auto* window = new DocumentWindow(std::move(document), *this);
    windows_.emplace_back(window);
    // A window that cannot be set up has presented the reason itself; it is taken off the list and
    // deleted without having been shown or announced.
    if (!window->initializeDocument()) {
        windows_.pop_back();
        delete window;
        return nullptr;
    }
    window->showWindows();
    Q_EMIT documentWindowOpened(window);
    return window;
}

void VedazazDelegate::openDocumentChosenByUser(QWidget* parent) {
    const QString path = prompts_->chooseFileToOpen(parent);
    if (!path.isEmpty()) openDocument(path, parent);
}

bool VedazazDelegate::closeAllDocuments() {
    for (DocumentWindow* window : documentWindows()) {
        // close returns false when the window refuses, as after Cancel. Windows closed before that
        // stay closed: with three open and a refusal by the second, the first is gone and the
        // other two remain.
        if (!window->close()) return false;
    }
    return true;
}

void VedazazDelegate::quit() {
    // The documents come first, so a cancelled close leaves the start window as it was too.
    if (!closeAllDocuments()) return;
    closeSplashScreen();
    QCoreApplication::quit();
}

void VedazazDelegate::quitWhenNothingIsShown() {
    // Callers are still inside a close event, with their window visible or listed. The zero timer
    // lets that finish first and also lets a window opened in the same step count.
    QTimer::singleShot(0, this, [this] {
        if (documentWindows().empty() && !(splash_ && splash_->isVisible())) QCoreApplication::quit();
    });
}

void VedazazDelegate::forgetDocumentWindow(DocumentWindow* window) {
    // Entries whose window is already deleted go as well. A window must be forgotten before its
    // document is released, because openDocument reads the document of each listed window.
    std::erase_if(windows_,
                  [window](const QPointer<DocumentWindow>& w) { return w == nullptr || w.data() == window; });
}

// ---- recent documents

QStringList VedazazDelegate::recentDocumentPaths() const {
    return Settings::shared().value(kRecentDocumentsKey).toStringList();
}

void VedazazDelegate::noteRecentDocument(const QString& path) {
    QStringList recent = recentDocumentPaths();
    const QString full = canonical(path);
    // Removing before prepending moves a known path to the front instead of doubling it: noting C
    // in A, B, C gives C, A, B.
    recent.removeAll(full);
    recent.prepend(full);
    // A loop rather than a single removal, so a stored list that is longer than the limit by
    // several entries is cut down too.
    while (recent.size() > kRecentDocumentsLimit)
        recent.removeLast();
    Settings::shared().setValue(kRecentDocumentsKey, recent);
    Q_EMIT recentDocumentsChanged();
}

void VedazazDelegate::clearRecentDocuments() {
    Settings::shared().removeValue(kRecentDocumentsKey);
    Q_EMIT recentDocumentsChanged();
}

} // namespace vz
