/*
 * Shows an editor in a frameless window that unrolls from an anchor widget and rolls up again,
 * with editors kept in a registry by class name. Two flags drive the cycle: popping_ is set while
 * the frame moves and poppedUp_ once it is open, and requests that don't fit the state are
 * ignored. The parent window's size is fixed from pop-up until the window is hidden. Accepting
 * commits first, then closes and calls back; cancelling discards first.
 */
#include "widgets/kit/PopUpEditor.h"

#include <map>
#include <string>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

namespace vz {

namespace {

constexpr int kAnimationMs = 150;
// Shared by all threads, unlike the registry.
bool animated = true;

using Registry = std::map<std::string, std::unique_ptr<PopUpEditor>>;

// Each thread has its own editors, created on first use. Keys are strings, so equal class names
// match even when their pointers differ.
Registry& registry() {
    thread_local Registry editors;
    return editors;
}

// The main thread's editors own windows, which must go before the application object.
void dropMainThreadEditors() {
    // The swap empties the registry before the editors are destroyed at the end of the scope, so a
    // lookup made during their destruction finds no dying entry.
    Registry drained;
    drained.swap(registry());
}

// Moves a window's frame from one rectangle to another, animated when allowed; `done` runs
// once the frame is reached.
void animateFrame(QWidget* window, const QRect& from, const QRect& to, std::function<void()> done) {
    // Without animation, done runs before this function returns, so callers must set their state
    // flags before the call.
    if (!animated) {
        window->setGeometry(to);
        done();
        return;
    }
    // The animation is a child of the window and both connections use it as context. Deleting the
    // window, as the editor's destructor does, therefore stops the movement and done doesn't run
    // on a destroyed editor.
    auto* animation = new QVariantAnimation(window);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& v) { window->setGeometry(v.toRect()); });
    QObject::connect(animation, &QVariantAnimation::finished, window, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

EditorWindow::EditorWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFocusPolicy(Qt::StrongFocus);
}

// Keys no control inside the editor took: Escape cancels, Return and Enter accept.
void EditorWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        Q_EMIT cancelRequested();
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT acceptRequested();
    } else {
        QWidget::keyPressEvent(event);
    }
}

// The window has no parent widget, so the destructor has to delete it.
PopUpEditor::PopUpEditor() : window_(new EditorWindow) {
    connect(window_, &EditorWindow::cancelRequested, this, [this] { cancelValue(); });
    connect(window_, &EditorWindow::acceptRequested, this, [this] { acceptValue(); });
}

PopUpEditor::~PopUpEditor() {
    // An editor destroyed while open would otherwise leave its parent window at a fixed size.
    thawParent();
    delete window_;
}

PopUpEditor* PopUpEditor::registered(const char* className) {
    const auto it = registry().find(className);
    return it == registry().end() ? nullptr : it->second.get();
}

PopUpEditor* PopUpEditor::registerEditor(const char* className, std::unique_ptr<PopUpEditor> editor) {
    static bool routineAdded = false;
    // Only the main thread adds the routine, since other threads' registries end with their
    // thread. Before the application object exists the flag stays false, and a later registration
    // tries again.
    if (!routineAdded && QCoreApplication::instance() &&
        QCoreApplication::instance()->thread() == QThread::currentThread()) {
        qAddPostRoutine(dropMainThreadEditors);
        routineAdded = true;
    }
    PopUpEditor* raw = editor.get();
    // An editor already registered under this name is destroyed here, so pointers to it become
    // invalid.
    registry()[className] = std::move(editor);
    return raw;
}

// Reaches the calling thread's editors only, and runs their cancel callbacks even for those not
// popped up.
void PopUpEditor::cancelAllEditors() {
    for (auto& [name, editor] : registry())
        editor->cancelValue();
}

void PopUpEditor::setAnimated(bool on) {
    animated = on;
}

void PopUpEditor::setParentWindow(QWidget* window) {
    parentWindow_ = window;
}

// Meant for one call per editor, because a widget accepts only one layout. The window becomes the
// content's parent and so its owner.
void PopUpEditor::setContent(QWidget* content) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window_->adjustSize();
}

// Places the frame over the anchor's top left corner and pushes it inside the available area. With
// x from 0 to 999, a frame 300 wide at 900 would end at 1199 and moves to 700. Left and top are
// corrected last, so a frame too large for the area keeps its top left corner visible.
QRect PopUpEditor::placementFor(const QRect& anchorGlobal, const QRect& available) const {
    const QSize size = window_->sizeHint().expandedTo(window_->size()).expandedTo(window_->minimumSize());
    QRect frame(anchorGlobal.topLeft(), size);
    if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
    if (frame.right() > available.right()) frame.moveRight(available.right());
    if (frame.left() < available.left()) frame.moveLeft(available.left());
    if (frame.top() < available.top()) frame.moveTop(available.top());
    return frame;
}

void PopUpEditor::popUpEditorFor(QWidget* anchor, const QRect& rectInAnchor) {
    if (poppedUp_ || popping_ || anchor == nullptr) return;
    popping_ = true;
    const QRect local = rectInAnchor.isEmpty() ? anchor->rect() : rectInAnchor;
    const QRect global(anchor->mapToGlobal(local.topLeft()), local.size());
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect frame =
        placementFor(global, screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20));

    window_->setGeometry(QRect(frame.topLeft(), QSize(frame.width(), 0)));
    window_->show();
    // Native window handles exist only once the windows have been created, so this has to follow
    // show().
    if (parentWindow_ && parentWindow_->windowHandle() && window_->windowHandle()) {
        window_->windowHandle()->setTransientParent(parentWindow_->windowHandle());
    }
    freezeParent();
    // Focus is given once the frame is fully open. Until then popping_ blocks both a second pop-up
    // and a pop-down.
    animateFrame(window_, window_->geometry(), frame, [this] {
        window_->raise();
        window_->activateWindow();
        if (firstResponder_) firstResponder_->setFocus(Qt::PopupFocusReason);
        popping_ = false;
        poppedUp_ = true;
    });
}

// True means that closing has begun; when animated, the window is still visible on return.
bool PopUpEditor::popDownEditorFor(QObject* sender) {
    (void)sender;
    if (!poppedUp_ || popping_) return false;
    const QRect frame = window_->geometry();
    popping_ = true;
    animateFrame(window_, frame, QRect(frame.topLeft(), QSize(frame.width(), 0)), [this, frame] {
        // Hiding comes first so that restoring the full frame isn't seen.
        window_->hide();
        // The next pop-up starts from the editor's own size.
        window_->setGeometry(frame);
        thawParent();
        popping_ = false;
        poppedUp_ = false;
    });
    return true;
}

void PopUpEditor::freezeParent() {
    if (!parentWindow_) return;
    // Remembered separately because setParentWindow() may name another window before the thaw, and
    // the limits must return to the one they came from.
    frozenParent_ = parentWindow_;
    parentMinimum_ = parentWindow_->minimumSize();
    parentMaximum_ = parentWindow_->maximumSize();
    parentWindow_->setFixedSize(parentWindow_->size());
}

void PopUpEditor::thawParent() {
    if (!frozenParent_) return;
    frozenParent_->setMinimumSize(parentMinimum_);
    frozenParent_->setMaximumSize(parentMaximum_);
    frozenParent_ = nullptr;
}

void PopUpEditor::acceptValue() {
    // A refused commit leaves the editor open and calls nobody.
    if (!commitEditing()) return;
    popDownEditorFor(nullptr);
    performAcceptCallback();
}

void PopUpEditor::cancelValue() {
    discardEditing();
    popDownEditorFor(nullptr);
    performCancelCallback();
}

void PopUpEditor::performAcceptCallback() {
    // With no target set the callback runs freely; with one set, it runs only while that target
    // still exists.
    if (acceptCallback_ && (!hasTarget_ || target_)) acceptCallback_(*this);
}

void PopUpEditor::performCancelCallback() {
    if (cancelCallback_ && (!hasTarget_ || target_)) cancelCallback_(*this);
}

} // namespace vz
