#pragma once
// The application object: a QApplication with the application's names and version, owning
// the application delegate for its whole life and telling it when the application becomes
// active.

#include <memory>

#include <QApplication>

namespace vz {

class VedazazDelegate;

class VedazazApplication : public QApplication {
    Q_OBJECT
public:
    VedazazApplication(int& argc, char** argv);
    ~VedazazApplication() override;

    VedazazDelegate& delegate() const { return *delegate_; }
    // Closes every window and starts over with a new delegate (tests start each case afresh).
    void resetDelegate();

protected:
    bool event(QEvent* event) override;

private:
    std::unique_ptr<VedazazDelegate> delegate_;
};

} // namespace vz
