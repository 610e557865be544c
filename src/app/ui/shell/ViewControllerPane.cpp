/*
 * Adapts a ViewController to the Pane interface by handing each switcher call, and its result,
 * straight to the owned controller. The report factory wires its controller up first and only then
 * moves it into the adapter.
 */
#include "app/ui/shell/ViewControllerPane.h"

#include <QPointer>

#include "app/ui/report/ReportViewController.h"
#include "app/ui/shell/DocumentWindow.h"
#include "app/ui/shell/ViewMaster.h"

namespace vz {

ViewControllerPane::ViewControllerPane(std::unique_ptr<ViewController> controller)
    : controller_(std::move(controller)) {}

// Defined here because the header only forward-declares ViewController, and unique_ptr needs the
// complete type to delete it.
ViewControllerPane::~ViewControllerPane() = default;

QWidget* ViewControllerPane::view() {
    return controller_->view();
}
void ViewControllerPane::setViewMaster(ViewMaster* viewMaster) {
    controller_->setViewMaster(viewMaster);
}
bool ViewControllerPane::deactivateView() {
    return controller_->deactivateView();
}
void ViewControllerPane::initializeView() {
    controller_->initializeView();
}
void ViewControllerPane::loadSavedViewSize() {
    controller_->loadSavedViewSize();
}
void ViewControllerPane::activateView() {
    controller_->activateView();
}
void ViewControllerPane::viewDidResize() {
    controller_->viewDidResize();
}
void ViewControllerPane::saveViewSize() {
    controller_->saveViewSize();
}

std::unique_ptr<Pane> makeReportPane(DocumentWindow& window) {
    auto controller = std::make_unique<ReportViewController>(window.document());
    // The save callback set below holds the window through a QPointer, so once the window is gone
    // a save returns false instead of reaching a destroyed object.
    controller->setDocumentWindow(&window);
    // The window's own save: an untitled or read-only document asks for a file first.
    controller->setSaveDocument(
        [target = QPointer<DocumentWindow>(&window)] { return target != nullptr && target->saveDocument(); });
    return std::make_unique<ViewControllerPane>(std::move(controller));
}

} // namespace vz
