#include "app/ui/shell/VedazazApplication.h"

#include <QEvent>

#include "app/ui/shell/VedazazDelegate.h"

// The shell's resources live in a static library: they are registered by name.
static void initShellResources() {
    Q_INIT_RESOURCE(shell);
}

namespace vz {

VedazazApplication::VedazazApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Vedazaz"));
    setApplicationName(QStringLiteral("Vedazaz"));
    setApplicationDisplayName(QStringLiteral("Vedazaz"));
    setApplicationVersion(QStringLiteral(VEDAZAZ_VERSION));
    initShellResources();
    // The start window closes as a document window opens; the delegate decides when the
    // last window is gone (quitWhenNothingIsShown).
    setQuitOnLastWindowClosed(false);
    delegate_ = std::make_unique<VedazazDelegate>();
}

VedazazApplication::~VedazazApplication() {
    delegate_.reset();
}

void VedazazApplication::resetDelegate() {
    delegate_.reset();
    delegate_ = std::make_unique<VedazazDelegate>();
}

bool VedazazApplication::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationActivate && delegate_) delegate_->applicationDidBecomeActive();
    return QApplication::event(event);
}

} // namespace vz
