#include "app/ApplicationDelegate.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

#include "app/Document.h"
#include "engine/ReportObjectContext.h"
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

bool ApplicationDelegate::isReportObjectContext(const Context* context) const noexcept {
    return context != nullptr && context->isReportObjectContext();
}

std::size_t ApplicationDelegate::reportObjectContextCount() const noexcept {
    return ReportObjectContext::liveCount();
}

} // namespace vz
