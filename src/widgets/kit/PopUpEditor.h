#pragma once
// Pop-up editors: small editors that drop down from the control or table cell that opened
// them, in a borderless window above the document window, and report to their caller.
//
// - editor<T>() gives the calling thread's one instance of an editor class, made on first
//   use; cancelAllEditors() cancels every editor of the thread (lists do so whenever their
//   selection changes or a row is added).
// - popUpEditorFor(anchor, rect) places the window's top edge at the anchor's top edge (the
//   rectangle inside the anchor, e.g. the edited cell; the whole anchor when empty), clamped
//   into the available area of the anchor's screen, unrolls it downward, gives the focus to
//   firstResponder and freezes the parent window at its current size. popDownEditorFor rolls
//   it up and gives the parent window back its own size limits. Requests made while the
//   window is moving are refused.
// - acceptValue commits the edit (an editor may refuse: it then stays up) and calls the
//   accept callback; cancelValue discards the edit, always goes down and calls the cancel
//   callback. Callbacks are not called once their target object is gone.
//
// Main thread only (the registry is per thread).

#include <functional>
#include <memory>
#include <typeinfo>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace vz {

// The borderless window the editors show in: no frame, clear background, above its parent.
// Escape and Return that no control inside took ask the editor to cancel or accept.
class EditorWindow : public QWidget {
    Q_OBJECT

public:
    explicit EditorWindow(QWidget* parent = nullptr);

Q_SIGNALS:
    void cancelRequested();
    void acceptRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class PopUpEditor : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(PopUpEditor& editor)>;

    ~PopUpEditor() override;

    // The calling thread's shared instance of an editor class.
    template <class T> static T& editor() {
        PopUpEditor* existing = registered(typeid(T).name());
        if (existing == nullptr)
            existing = registerEditor(typeid(T).name(), std::unique_ptr<PopUpEditor>(new T));
        return static_cast<T&>(*existing);
    }
    static void cancelAllEditors();
    // Whether the drop-down and roll-up are animated (tests turn it off).
    static void setAnimated(bool animated);

    // ---- caller settings
    void setTarget(QObject* target) {
        target_ = target;
        hasTarget_ = target != nullptr;
    }
    QObject* target() const { return target_; }
    void setAcceptCallback(Callback callback) { acceptCallback_ = std::move(callback); }
    void setCancelCallback(Callback callback) { cancelCallback_ = std::move(callback); }
    void setParentWindow(QWidget* window);
    QWidget* parentWindow() const { return parentWindow_; }

    // ---- state
    EditorWindow* window() const { return window_; }
    bool poppedUp() const noexcept { return poppedUp_; }
    bool popping() const noexcept { return popping_; }
    QWidget* firstResponder() const { return firstResponder_; }
    void setFirstResponder(QWidget* widget) { firstResponder_ = widget; }

    // ---- showing
    virtual void popUpEditorFor(QWidget* anchor, const QRect& rectInAnchor = QRect());
    virtual bool popDownEditorFor(QObject* sender = nullptr);
    // The frame the window takes for an anchor rectangle in global coordinates.
    QRect placementFor(const QRect& anchorGlobal, const QRect& available) const;

    // ---- ending
    void acceptValue();
    void cancelValue();
    void performAcceptCallback();
    void performCancelCallback();

protected:
    PopUpEditor();
    // Commits pending edits before accepting; false keeps the editor up.
    virtual bool commitEditing() { return true; }
    // Throws pending edits away before cancelling.
    virtual void discardEditing() {}
    // Lays out the window's content (called once, at creation).
    void setContent(QWidget* content);

private:
    static PopUpEditor* registered(const char* className);
    static PopUpEditor* registerEditor(const char* className, std::unique_ptr<PopUpEditor> editor);
    void freezeParent();
    void thawParent();

    QPointer<QObject> target_;
    bool hasTarget_ = false;
    Callback acceptCallback_;
    Callback cancelCallback_;
    QPointer<QWidget> parentWindow_;
    EditorWindow* window_ = nullptr; // owned (deleted with the editor)
    QPointer<QWidget> firstResponder_;
    bool poppedUp_ = false;
    bool popping_ = false;
    QSize parentMinimum_;
    QSize parentMaximum_;
    QPointer<QWidget> frozenParent_;
};

} // namespace vz
