/*
 * Keeps the list of open documents and answers which one owns a given context, and settles where
 * the application's folders lie on disk. Documents are added and removed by pointer, and the
 * look-up compares each one's main context with the one asked about. The folder functions build on
 * one support folder, and registerDefaults hands their paths to the shared settings.
 */
#include "app/ApplicationDelegate.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "app/Document.h"
#include "engine/ReportObjectContext.h"
#include "platform/Settings.h"
#include "platform/store/Context.h"

namespace vz {

namespace {
bool onMainThread() {
    // With no application object yet, whatever thread is running counts as the main one.
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}
} // namespace

ApplicationDelegate& ApplicationDelegate::shared() {
    static ApplicationDelegate delegate;
    return delegate;
}

// Null and repeated pointers are ignored, so one removal is enough. The look-up dereferences every
// entry, so a document must be removed before it is destroyed.
void ApplicationDelegate::addDocument(Document* document) {
    if (document != nullptr &&
        std::find(documents_.begin(), documents_.end(), document) == documents_.end()) {
        documents_.push_back(document);
    }
}

void ApplicationDelegate::removeDocument(Document* document) {
    documents_.erase(std::remove(documents_.begin(), documents_.end(), document), documents_.end());
}

Document* ApplicationDelegate::documentForManagedObjectContext(const Context* context) const {
    // The list is read without a lock, so the thread is tested first; other threads get null even
    // for a listed document's context.
    if (context == nullptr || context->isReportObjectContext() || !onMainThread()) {
        return nullptr;
    }
    for (Document* d : documents_) {
        if (d->managedObjectContext() == context) {
            return d;
        }
    }
    return nullptr;
}

bool ApplicationDelegate::isReportObjectContext(const Context* context) const noexcept {
    return context != nullptr && context->isReportObjectContext();
}

std::size_t ApplicationDelegate::reportObjectContextCount() const noexcept {
    return ReportObjectContext::liveCount();
}

// ---- launch and places on disk

void ApplicationDelegate::registerDefaults() {
    Settings& settings = Settings::shared();
    // The receipts folder as it is before anything is registered: one stored earlier, or the
    // support folder's.
    const QString receipts = cachedReceiptsFolder();
    settings.registerStandardDefaults();
    settings.registerDefaults({
        {QStringLiteral("backupDirectory"), defaultBackupDirectory()},
        {QStringLiteral("receiptsDirectory"), receipts},
    });
}

QString ApplicationDelegate::applicationSupportFolder() {
    // The generic location leaves out the organization and application names, so changing those
    // does not move the folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    const QString folder = QDir(base).filePath(QStringLiteral("Vedazaz"));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder); // a failure is met by the folder's users
    return folder;
}

QString ApplicationDelegate::defaultBackupDirectory() {
    return QDir(applicationSupportFolder()).filePath(QStringLiteral("backups"));
}

QString ApplicationDelegate::cachedReceiptsFolder() {
    const QString stored = Settings::shared().stringValue(QStringLiteral("receiptsDirectory"));
    // A stored path is returned as it stands, neither checked nor created; only the fallback
    // folder is made here.
    if (!stored.isEmpty()) return stored;
    const QString folder = QDir(applicationSupportFolder()).filePath(QStringLiteral("Receipts"));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    return folder;
}

QString ApplicationDelegate::applicationVersion() {
    return QCoreApplication::applicationVersion();
}

} // namespace vz
