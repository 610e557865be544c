/*
 * Runs shell tests against the one application object of the process, bringing it back to a known
 * state before and after each test. SetUp gives the fresh delegate a ScriptedPrompts, which the
 * delegate then owns; the fixture keeps a raw pointer to it for setting answers, while the prompts
 * write what happened into the fixture's own list and counters. That raw pointer is valid until
 * TearDown resets the delegate. The static helpers make and inspect files for the tests.
 */
#pragma once
// The application object started afresh for each test: a new delegate, no recent documents,
// no settings overrides, and prompts answered by the test (which records what was shown).

#include <functional>
#include <vector>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Document.h"
#include "app/ui/shell/DocumentWindow.h"
#include "app/ui/shell/StartWindow.h"
#include "app/ui/shell/UserPrompts.h"
#include "app/ui/shell/VedazazApplication.h"
#include "app/ui/shell/VedazazDelegate.h"
#include "platform/Settings.h"

namespace vz::test {

struct PresentedError {
    QString title;
    QString message;
};

// A null pointer here turns off recording for that prompt, but the scripted answer is still given.
class ScriptedPrompts : public UserPrompts {
public:
    std::vector<PresentedError>* errors = nullptr;
    int* readOnlyOffers = nullptr;
    int* saveQuestions = nullptr;
    bool acceptReadOnly = false;
    SaveChoice saveChoice = SaveChoice::Discard;
    QString savePath;

    void presentError(QWidget*, const QString& title, const QString& message) override {
        if (errors != nullptr) errors->push_back({title, message});
    }
    bool offerReadOnlyOpening(QWidget*, const QString& message) override {
        if (readOnlyOffers != nullptr) ++*readOnlyOffers;
        lastOffer = message;
        return acceptReadOnly;
    }
    SaveChoice askToSaveChanges(QWidget*, const QString&) override {
        if (saveQuestions != nullptr) ++*saveQuestions;
        return saveChoice;
    }
    QString chooseFileToOpen(QWidget*) override { return {}; }
    QString chooseFileToSave(QWidget*, const QString&) override { return savePath; }
    QString lastOffer;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        app().resetDelegate();
        auto scripted = std::make_unique<ScriptedPrompts>();
        scripted->errors = &errors;
        scripted->readOnlyOffers = &readOnlyOffers;
        scripted->saveQuestions = &saveQuestions;
        // Taken before the move below, which leaves `scripted` empty.
        prompts = scripted.get();
        delegate().setPrompts(std::move(scripted));
        delegate().clearRecentDocuments();
        Settings::shared().clearOverrides();
        Settings::shared().registerStandardDefaults(); // as launching does
        // createDemoFile keeps whatever is already at this path, so a copy changed by an earlier
        // test would otherwise be handed out again.
        QFile::remove(QDir(delegate().applicationSupportFolder()).filePath(QStringLiteral("demo.der3")));
    }
    void TearDown() override {
        // A test may have chosen another answer; this must come before closing, which can ask
        // about unsaved changes.
        prompts->saveChoice = UserPrompts::SaveChoice::Discard;
        delegate().closeAllDocuments();
        QCoreApplication::processEvents();
        app().resetDelegate();
        Settings::shared().clearOverrides();
    }

    static VedazazApplication& app() {
        // The cast is unchecked: the test program must have created a VedazazApplication before
        // any test runs.
        return *static_cast<VedazazApplication*>(QCoreApplication::instance());
    }
    static VedazazDelegate& delegate() { return app().delegate(); }

    // A saved document file in the test's folder, holding one budget named `budget`.
    QString makeDocument(const QString& name, const QString& budget = QStringLiteral("Food")) {
        const QString path = dir.filePath(name);
        std::unique_ptr<Document> document = Document::create(path);
        document->managedObjectContext()
            ->insertNewObject(QStringLiteral("Budget"))
            ->setValueForKey(QStringLiteral("name"), Value(budget));
        // A false result from save means success.
        EXPECT_FALSE(document->save());
        return path;
    }
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        // An unreadable file gives an empty array, which cannot be mistaken for the 32-byte hash
        // of an empty file.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // A failed ASSERT leaves this helper, not the calling test, which goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Saves a screenshot of the widget into the build folder.
    static void screenshot(QWidget* widget, const QString& name) {
        QDir().mkpath(QStringLiteral(VEDAZAZ_SCREENSHOT_DIR));
        // Runs the event loop for 50 ms so that layout and painting can finish before the grab.
        QTest::qWait(50);
        EXPECT_TRUE(widget->grab().save(QStringLiteral(VEDAZAZ_SCREENSHOT_DIR "/") + name));
    }

    QTemporaryDir dir;
    std::vector<PresentedError> errors;
    int readOnlyOffers = 0;
    int saveQuestions = 0;
    ScriptedPrompts* prompts = nullptr;
};

} // namespace vz::test
