// The toolbar pane switcher over a definition of three test panes.
#include <stdexcept>

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>
#include <gtest/gtest.h>

#include "app/ui/shell/ViewMaster.h"

namespace vz::test {
namespace {

// A pane that counts the calls it receives and can be told to refuse being left or to fail when
// shown.
struct TestPane : Pane {
    explicit TestPane(QSize size) : widget(new QWidget) { widget->resize(size); }
    // The switcher may have put the widget under the window's central widget. Deleting a child
    // also detaches it from its parent, so the parent will not delete it again, provided the pane
    // is destroyed first.
    ~TestPane() override { delete widget; }
    QWidget* view() override { return widget; }
    void setViewMaster(ViewMaster*) override { ++toldSwitcher; }
    bool deactivateView() override {
        ++deactivations;
        return mayLeave;
    }
    void initializeView() override { ++initializations; }
    void saveViewSize() override { ++sizesSaved; }
    void activateView() override {
        // Counted before the throw, so a failed activation is included in the number.
        ++activations;
        if (failActivation) throw std::runtime_error("the pane cannot be shown");
    }
    QWidget* widget;
    int toldSwitcher = 0, deactivations = 0, initializations = 0, activations = 0, sizesSaved = 0;
    bool mayLeave = true;
    bool failActivation = false;
};

// Stands in for the document window: it hands out prepared panes and records what the switcher
// asks for.
class Owner : public PaneOwner {
public:
    QMainWindow* window() override { return &mainWindow; }
    Pane* paneForController(const QString& controller) override {
        // Counts requests, including those for a controller it does not know, so a value above 1
        // would show that the switcher did not keep the pane.
        ++made[controller];
        auto it = panes.find(controller);
        return it == panes.end() ? nullptr : it->second.get();
    }
    // Once seen, true stays recorded, so a later call with false does not hide it.
    void setAutosizing(bool autosizing) override { autosizingSeen |= autosizing; }
    // Needs `switcher`, which the fixture sets after the ViewMaster has been constructed; a call
    // before that would go through a null pointer.
    void chooseView(const QString& identifier) override { switcher->chooseViewWithIdentifier(identifier); }

    // Declared before `panes` on purpose of lifetime: members are destroyed in reverse order, so
    // the panes delete their widgets while the window still exists.
    QMainWindow mainWindow;
    std::map<QString, std::unique_ptr<TestPane>> panes;
    std::map<QString, int> made;
    ViewMaster* switcher = nullptr;
    bool autosizingSeen = false;
};

// The default pane is the middle of the three, so showing it cannot be confused with showing the
// first or the last.
QJsonObject definition() {
    return QJsonDocument::fromJson(R"({
        "toolbarIdentifier": "testBar",
        "toolbarItems": [
            {"identifier": "accounts", "image": "accounts", "label": "Accounts", "nib": "Accounts", "controller": "accountViewController"},
            {"identifier": "ledger", "image": "ledger", "label": "Ledger", "nib": "Ledger", "controller": "ledgerViewController"},
            {"identifier": "reports", "image": "reports", "label": "Reports", "nib": "Reports", "controller": "reportViewController"}
        ],
        "defaultView": "ledger",
        "defaultItemIdentifiers": ["accounts", "NSToolbarSeparatorItemIdentifier", "ledger", "NSToolbarFlexibleSpaceItemIdentifier", "reports"],
        "allowedItemIdentifiers": ["accounts", "ledger", "reports"],
        "selectableItemIdentifiers": ["accounts", "ledger", "reports"]
    })")
        .object();
}

class ViewMasterTest : public ::testing::Test {
protected:
    // Each pane gets its own size, different from the window's 800 by 600, so the content size
    // tells which pane is shown. The window is shown first because a toolbar inside a hidden
    // window would not count as visible.
    ViewMasterTest() {
        owner.panes["accountViewController"] = std::make_unique<TestPane>(QSize(500, 300));
        owner.panes["ledgerViewController"] = std::make_unique<TestPane>(QSize(700, 450));
        owner.panes["reportViewController"] = std::make_unique<TestPane>(QSize(640, 480));
        owner.mainWindow.resize(800, 600);
        owner.mainWindow.show();
        switcher = std::make_unique<ViewMaster>(definition(), owner);
        owner.switcher = switcher.get();
    }
    TestPane& pane(const char* controller) { return *owner.panes.at(controller); }
    // Looks for the item drawn as pressed, which is kept apart from selectedItemIdentifier and
    // could disagree with it. The result is empty when none is checked.
    QString checkedItem() const {
        for (auto it = switcher->toolbarItems().begin(); it != switcher->toolbarItems().end(); ++it)
            if (it.value()->isChecked()) return it.key();
        return {};
    }
    QSize contentSize() const { return owner.mainWindow.centralWidget()->size(); }

    // Must stay above `switcher`, which was given a reference to it and is destroyed first.
    Owner owner;
    std::unique_ptr<ViewMaster> switcher;
};

TEST_F(ViewMasterTest, BuildsTheToolbarAndShowsTheDefaultPane) {
    EXPECT_EQ(switcher->paneIdentifiers(), (QStringList{"accounts", "ledger", "reports"}));
    EXPECT_EQ(switcher->toolbar()->actions().size(), 5); // three items, a separator, a space
    EXPECT_TRUE(switcher->toolbar()->isVisible());
    EXPECT_FALSE(switcher->toolbar()->isMovable());
    EXPECT_TRUE(owner.made.empty()); // nothing is made before it is chosen
    switcher->chooseDefaultView();
    EXPECT_EQ(switcher->selectedItemIdentifier(), "ledger");
    EXPECT_EQ(checkedItem(), "ledger");
    EXPECT_EQ(owner.made, (std::map<QString, int>{{"ledgerViewController", 1}}));
    EXPECT_EQ(pane("ledgerViewController").activations, 1);
    // The content takes the size of the pane, so the window gives up its initial 800 by 600.
    EXPECT_EQ(contentSize(), QSize(700, 450));
    EXPECT_TRUE(owner.autosizingSeen);
}

TEST_F(ViewMasterTest, PanesAreMadeOnceAndTheTopLeftCornerStays) {
    const QPoint topLeft = owner.mainWindow.pos();
    switcher->chooseViewWithIdentifier("accounts");
    EXPECT_EQ(contentSize(), QSize(500, 300));
    switcher->chooseViewWithIdentifier("reports");
    EXPECT_EQ(contentSize(), QSize(640, 480));
    switcher->chooseViewWithIdentifier("accounts");
    // Chosen twice but requested from the owner once, and told of its switcher once; activation
    // alone is repeated, giving 2 below.
    EXPECT_EQ(owner.made["accountViewController"], 1);
    EXPECT_EQ(pane("accountViewController").toldSwitcher, 1);
    EXPECT_EQ(pane("accountViewController").activations, 2);
    EXPECT_EQ(owner.mainWindow.pos(), topLeft);
    EXPECT_EQ(switcher->selectedViewController(), &pane("accountViewController"));
}

TEST_F(ViewMasterTest, OnlyTheUsersResizesAreKeptByThePane) {
    switcher->chooseViewWithIdentifier("ledger");
    TestPane& ledger = pane("ledgerViewController");
    // With true the resize is not passed on to the pane. The count of 0 also shows that the resize
    // made by the switch itself was not saved.
    switcher->windowDidResize(true);
    EXPECT_EQ(ledger.sizesSaved, 0);
    switcher->windowDidResize(false);
    EXPECT_EQ(ledger.sizesSaved, 1);
}

TEST_F(ViewMasterTest, ChoosingThePaneShownDoesNothing) {
    switcher->chooseViewWithIdentifier("ledger");
    TestPane& ledger = pane("ledgerViewController");
    // Choosing the same pane again must not ask it to be left or activate it anew, so the counts
    // remain those of the first choice.
    switcher->chooseViewWithIdentifier("ledger");
    EXPECT_EQ(ledger.deactivations, 0);
    EXPECT_EQ(ledger.activations, 1);
    EXPECT_EQ(ledger.initializations, 1);
    EXPECT_EQ(checkedItem(), "ledger");
}

TEST_F(ViewMasterTest, APaneThatRefusesToBeLeftStaysShown) {
    switcher->chooseViewWithIdentifier("ledger");
    pane("ledgerViewController").mayLeave = false;
    // Triggering a checkable action changes its check mark before the handler runs, so after a
    // refusal the switcher has to put the mark back on "ledger".
    switcher->toolbarItems().value("reports")->trigger(); // the user clicks "Reports"
    EXPECT_EQ(switcher->selectedItemIdentifier(), "ledger");
    EXPECT_EQ(checkedItem(), "ledger");
    // The current pane is asked before the new one is made. count() is used because indexing the
    // map would add the missing entry.
    EXPECT_EQ(owner.made.count("reportViewController"), 0u);
    EXPECT_EQ(contentSize(), QSize(700, 450));
}

TEST_F(ViewMasterTest, AFailedSwitchRestoresThePreviousPane) {
    switcher->chooseViewWithIdentifier("ledger");
    pane("reportViewController").failActivation = true;
    // The error still reaches the caller, but the previous pane has been restored by the time it
    // does.
    EXPECT_THROW(switcher->chooseViewWithIdentifier("reports"), std::runtime_error);
    EXPECT_EQ(switcher->selectedItemIdentifier(), "ledger");
    EXPECT_EQ(switcher->selectedViewController(), &pane("ledgerViewController"));
    EXPECT_EQ(checkedItem(), "ledger");
    // Once for the first choice and once for the restoration.
    EXPECT_EQ(pane("ledgerViewController").activations, 2); // activated again
    auto* host = qobject_cast<QStackedWidget*>(owner.mainWindow.centralWidget());
    ASSERT_NE(host, nullptr);
    // The widget on display is checked too, since the recorded selection could be right while the
    // failed pane was still showing.
    EXPECT_EQ(host->currentWidget(), pane("ledgerViewController").view());
}

TEST_F(ViewMasterTest, UnknownIdentifiersKeepTheCurrentPane) {
    switcher->chooseViewWithIdentifier("graphs"); // none shown yet: the default pane
    EXPECT_EQ(switcher->selectedItemIdentifier(), "ledger");
    switcher->chooseViewWithIdentifier("accounts");
    switcher->chooseViewWithIdentifier("graphs");
    EXPECT_EQ(switcher->selectedItemIdentifier(), "accounts");
    EXPECT_EQ(checkedItem(), "accounts");
}

TEST_F(ViewMasterTest, PreviousAndNextFollowTheDefinitionsOrder) {
    // With no pane shown there is no position to move from, so both directions are unavailable.
    EXPECT_FALSE(switcher->canChoosePreviousView());
    EXPECT_FALSE(switcher->canChooseNextView());
    switcher->chooseViewWithIdentifier("accounts");
    EXPECT_FALSE(switcher->canChoosePreviousView());
    EXPECT_TRUE(switcher->canChooseNextView());
    switcher->chooseNextView();
    // Two steps from "accounts" at index 0 lead to "reports" at index 2. The separator and the
    // space in the toolbar do not count as steps.
    switcher->chooseNextView();
    EXPECT_EQ(switcher->selectedItemIdentifier(), "reports");
    EXPECT_FALSE(switcher->canChooseNextView());
    // At the last pane a further step is ignored and does not wrap around to the first.
    switcher->chooseNextView();
    EXPECT_EQ(switcher->selectedItemIdentifier(), "reports");
    switcher->choosePreviousView();
    EXPECT_EQ(switcher->selectedItemIdentifier(), "ledger");
}

TEST(ToolbarDefinitions, TheDocumentDefinitionIsBuiltInAndAMissingOneFails) {
    const QJsonObject docBar = ViewMaster::readToolbarFile("docBar");
    EXPECT_EQ(docBar.value("toolbarIdentifier").toString(), "docBar");
    EXPECT_TRUE(docBar.value("toolbarItems").isArray());
    // An unknown name must throw; an empty definition returned instead would give a toolbar
    // without panes.
    EXPECT_THROW((void)ViewMaster::readToolbarFile("noSuchBar"), std::runtime_error);
}

} // namespace
} // namespace vz::test
