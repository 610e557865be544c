#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "platform/CatchBoundary.h"
#include "platform/VedazazException.h"

using namespace vz;

namespace {

struct Recorded {
    QString title;
    QString message;
    bool onMainThread;
};

class CatchBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setDefaultAlertSink([this](const QString& title, const QString& message) {
            received.push_back(
                {title, message, QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    }
    void TearDown() override { setDefaultAlertSink({}); }
    std::vector<Recorded> received; // written on the main thread only
};

} // namespace

TEST_F(CatchBoundaryTest, EveryKindOfExceptionBecomesAnErrorAlert) {
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { OutOfMoneyException::raise(QStringLiteral("Your account is overdrawn")); },
         "Your account is overdrawn"},
        {[] { AbstractMethodException::raise(QString::fromLatin1(abstract_method::kMoneyProxyEnvelopes)); },
         abstract_method::kMoneyProxyEnvelopes},
        {[] { PlatformException::raise(kVedazazExceptionName, QStringLiteral("plain")); }, "plain"},
        {[] { throw std::runtime_error("std failure"); }, "std failure"},
        {[] { throw 42; }, "An unknown error occurred."},
    };
    for (const auto& [body, message] : cases) {
        std::vector<AlertRequest> alerts;
        const bool completed = guarded(body, [&](const QString& t, const QString& m) {
            alerts.push_back({t, m});
        });
        EXPECT_FALSE(completed);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, QStringLiteral("Error"));
        EXPECT_EQ(alerts[0].message, QString::fromLatin1(message));
    }
    EXPECT_TRUE(received.empty()); // an explicit sink takes the alert, not the default one

    int runs = 0;
    EXPECT_TRUE(guarded([&] { ++runs; }, [](const QString&, const QString&) { FAIL(); }));
    EXPECT_EQ(runs, 1);
}

TEST_F(CatchBoundaryTest, DefaultSinkGetsAlertsOnTheMainThread) {
    EXPECT_FALSE(guarded([] { ChargeException::raise(QStringLiteral("on main")); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, QStringLiteral("on main"));
    EXPECT_TRUE(received[0].onMainThread);

    // A thread body that throws neither ends the thread abnormally nor the process; its alert
    // is queued to the main thread.
    bool finished = false;
    std::thread worker([&] {
        guarded([] { EscrowException::raise(QStringLiteral("from worker")); });
        finished = true;
    });
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(received.size(), 1u); // not yet delivered
    const QDeadlineTimer deadline(5000);
    while (received.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].title, QStringLiteral("Error"));
    EXPECT_EQ(received[1].message, QStringLiteral("from worker"));
    EXPECT_TRUE(received[1].onMainThread);
}

TEST_F(CatchBoundaryTest, AThrowingSinkIsContained) {
    setDefaultAlertSink([](const QString&, const QString&) { throw std::runtime_error("sink broke"); });
    EXPECT_FALSE(guarded([] { throw std::runtime_error("x"); }));
    EXPECT_FALSE(guarded([] { throw std::runtime_error("x"); },
                         [](const QString&, const QString&) { throw std::runtime_error("sink broke"); }));
}
