#pragma once
// A pane of the switcher made of a pane base controller (ViewController), which lives in a
// library below the shell: the switcher's calls are passed on to the controller, which the
// pane owns. Also the factories of the document window's panes.

#include <memory>

#include "app/ui/shell/Pane.h"

namespace vz {

class DocumentWindow;
class ViewController;

class ViewControllerPane : public Pane {
public:
    explicit ViewControllerPane(std::unique_ptr<ViewController> controller);
    ~ViewControllerPane() override;

    ViewController& controller() const noexcept { return *controller_; }

    QWidget* view() override;
    void setViewMaster(ViewMaster* viewMaster) override;
    bool deactivateView() override;
    void initializeView() override;
    void loadSavedViewSize() override;
    void activateView() override;
    void viewDidResize() override;
    void saveViewSize() override;

private:
    std::unique_ptr<ViewController> controller_;
};

// The report pane of a document window ("ReportViewController").
std::unique_ptr<Pane> makeReportPane(DocumentWindow& window);

} // namespace vz
