#include "host/EventDispatcher.h"
#include "ui/common/Theme.h"

#include "TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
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
        return QDBusVariant(ns == "org.freedesktop.appearance" && key == "color-scheme" ? QVariant(scheme) : QVariant());
    }
};

class TestThemePortal : public QObject
{
    Q_OBJECT
private slots:
    void followsThePortalUnderTheUnixLoop()
    {
        // The app runs Qt's own Unix loop, not GLib's: the portal must work there.
        const QByteArray dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
        QVERIFY2(!dispatcher.contains("Glib"), dispatcher.constData());

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no private D-Bus session");
        FakePortal portal;
        QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));

        auto &theme = ui::Theme::instance();
        bool ready = false;
        theme.watchSystemPreference([&ready] { ready = true; });
        QVERIFY(test::waitFor([&] { return ready; }));
        QCOMPARE(portal.reads, 1);
        QCOMPARE(theme.systemPreference(), 1);

        QDBusMessage changed = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                                          "SettingChanged");
        changed << QString("org.freedesktop.appearance") << QString("color-scheme") << QVariant::fromValue(QDBusVariant(uint(2)));
        QVERIFY(bus.send(changed));
        QVERIFY(test::waitFor([&] { return theme.systemPreference() == 0; }));
    }
};

int main(int argc, char **argv)
{
    host::preferUnixEventDispatcher();
    QApplication app(argc, argv);
    TestThemePortal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themeportal.moc"
