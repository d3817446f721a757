/*
 * Runs the theme's system preference lookup against a fake settings portal on the session bus. The
 * test registers the portal, starts the watch and waits for its callback, then checks the value
 * and the number of reads.
 */
#include "ui/common/Theme.h"

#include "TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QtTest>

using namespace corvanta;

// Stands in for xdg-desktop-portal's settings interface.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    int reads = 0;
public slots:
    QDBusVariant ReadOne(const QString &ns, const QString &key)
    {
        ++reads;
        // Any other key yields an invalid variant, so the test passes only if the theme asks for
        // exactly this setting.
        return QDBusVariant(ns == "org.freedesktop.appearance" && key == "color-scheme" ? QVariant(scheme) : QVariant());
    }
};

class TestThemePortal : public QObject
{
    Q_OBJECT
private slots:
    void readsThePortalPreference()
    {
        // Registered twice: under GLib's loop, which the app runs, and under Qt's own (QT_NO_GLIB).
        const QByteArray dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
        // Fails if the run uses a different event loop from the one its environment asks for.
        QCOMPARE(dispatcher.contains("Glib"), qEnvironmentVariableIsEmpty("QT_NO_GLIB"));

        // The portal has a connection of its own, as the real one (another process) would.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
        QVERIFY2(bus.isConnected(), "no private D-Bus session");
        FakePortal portal;
        QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is exported, so a caller that finds the service
        // also finds the object.
        QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));

        auto &theme = ui::Theme::instance();
        bool ready = false;
        theme.watchSystemPreference([&ready] { ready = true; });
        // The fake portal lives in this thread, so it can answer only while events are being
        // processed.
        QVERIFY(test::waitFor([&] { return ready; }));
        QCOMPARE(portal.reads, 1);
        QCOMPARE(theme.systemPreference(), 1);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestThemePortal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themeportal.moc"
