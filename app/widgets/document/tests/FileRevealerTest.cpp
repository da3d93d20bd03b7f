/*
 * Exercises DesktopFileRevealer against a real but private D-Bus daemon, so the outcome does not
 * depend on the desktop session. One test walks through the cases in order: no file manager on the
 * bus, a failing folder opener, a fake file manager that answers, and no bus at all. The steps
 * share the opened list and the nothingShowed counter, so each expectation builds on the counts
 * left by the earlier ones.
 */
#include "app/widgets/document/FileRevealer.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace tesk::app {
namespace {

// A session bus of the test's own.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        // If the daemon fails to start or prints nothing within ten seconds, address stays empty,
        // which the test asserts against before connecting.
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000)) {
            address = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    QString address;

private:
    QProcess daemon_;
};

// The file manager's ShowItems method, recording what it was asked.
class FakeFileManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") {
            return false;
        }
        // value(0) yields an invalid variant when there are no arguments, so shown becomes an
        // empty list instead of an out-of-range access.
        shown = message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
    QStringList shown;
};

// Keeps the event loop running while it polls, since D-Bus replies are delivered through it. The
// condition is checked once more at the end, so a timeout returns false unless it has just become
// true.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(FileRevealerTest, AsksTheFileManagerOverDBusAndOtherwiseOpensTheFolder) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "tesk-reveal-client");
    ASSERT_TRUE(client.isConnected());
    std::vector<QUrl> opened;
    bool openerWorks = true;
    int nothingShowed = 0;
    const auto tell = [&] { ++nothingShowed; };
    DesktopFileRevealer revealer(client, [&](const QUrl& folder, const std::function<void()>& nothingOpenedIt) {
        opened.push_back(folder);
        if (!openerWorks) {
            nothingOpenedIt();
        }
    });

    // No file manager on the bus: the folder is opened.
    revealer.reveal("/home/user/Documents/Contract signed.pdf", tell);
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/home/user/Documents"));
    EXPECT_EQ(nothingShowed, 0);
    // And when nothing opens folders either, that is said.
    openerWorks = false;
    revealer.reveal("/home/user/Documents/Contract signed.pdf", tell);
    ASSERT_TRUE(waitFor([&] { return nothingShowed == 1; }));
    EXPECT_EQ(opened.size(), 2u);
    // Drops the second entry, so opened is back to one and the later size check of 1 would catch
    // an extra folder opening.
    opened.pop_back();
    openerWorks = true;

    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "tesk-reveal-file-manager");
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    revealer.reveal("/home/user/Documents/Contract signed.pdf", tell);
    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.isEmpty(); }));
    // The path travels as a file URL, so its space arrives as %20.
    EXPECT_EQ(fileManager.shown, QStringList{"file:///home/user/Documents/Contract%20signed.pdf"});
    // Gives a late folder opening one more chance to show up before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.size(), 1u) << "the folder is not opened as well";
    EXPECT_EQ(nothingShowed, 1);

    // Without a session bus the opener is asked at once.
    openerWorks = false;
    DesktopFileRevealer busless(QDBusConnection("tesk-no-bus"), [&](const QUrl& folder, const std::function<void()>& nothingOpenedIt) {
        opened.push_back(folder);
        if (!openerWorks) {
            nothingOpenedIt();
        }
    });
    busless.reveal("/home/user/Documents/Contract signed.pdf", tell);
    // There is no waiting here: the counter must go from 1 to 2 before reveal returns.
    EXPECT_EQ(nothingShowed, 2);

    // The object is taken off the bus while fileManager, a local, still exists.
    service.unregisterObject("/org/freedesktop/FileManager1");
    QDBusConnection::disconnectFromBus("tesk-reveal-file-manager");
    QDBusConnection::disconnectFromBus("tesk-reveal-client");
}

} // namespace
} // namespace tesk::app
