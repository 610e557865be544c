#include "app/ApplicationDelegate.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

#include "app/Document.h"
#include "platform/store/Context.h"

namespace vz {

namespace {
bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}
} // namespace

ApplicationDelegate& ApplicationDelegate::shared() {
    static ApplicationDelegate delegate;
    return delegate;
}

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

void ApplicationDelegate::registerReportObjectContext(Context* context) {
    if (context == nullptr) {
        return;
    }
    context->setReportObjectContext(true);
    std::lock_guard lock(registryMutex_);
    reportContexts_.insert(context->identifier());
}

void ApplicationDelegate::unregisterReportObjectContext(Context* context) {
    if (context == nullptr) {
        return;
    }
    context->setReportObjectContext(false);
    std::lock_guard lock(registryMutex_);
    reportContexts_.erase(context->identifier());
}

bool ApplicationDelegate::isReportObjectContext(const Context* context) const noexcept {
    return context != nullptr && context->isReportObjectContext();
}

std::size_t ApplicationDelegate::reportObjectContextCount() const {
    std::lock_guard lock(registryMutex_);
    return reportContexts_.size();
}

} // namespace vz
