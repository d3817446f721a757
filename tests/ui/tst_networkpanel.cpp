#include "TestSupport.h"

#include "connections/NetworkLog.h"
#include "host/HostHttpClient.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/NetworkPanel.h"

#include <QComboBox>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace corvanta;
using test::waitTask;

// The panel over real traffic: a 401 with a credential, a redirect and a plain answer.
class TestNetworkPanel : public QObject
{
    Q_OBJECT

    test::ServerProcess m_fixture;
    QString m_base;
    NetworkLogPtr m_log = std::make_shared<NetworkLog>();

    void fetch(const QString &path, host::FetchOptions options = {})
    {
        const auto recording = recordingFetch(host::hostFetch(), m_log);
        auto response = waitTask(recording(m_base + path, std::move(options)));
        waitTask(response->bytes());
    }

    QStringList statuses(const NetworkPanel &panel)
    {
        QStringList out;
        for (int row = 0; row < panel.filter()->rowCount(); ++row)
            out << panel.filter()->index(row, NetworkModel::StatusColumn).data().toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        m_base = test::startHttpFixture(m_fixture);
        QVERIFY2(!m_base.isEmpty(), qPrintable(m_fixture.output()));
        host::FetchOptions post;
        post.method = "POST";
        post.headers = {{"authorization", "Bearer very-secret"}, {"content-type", "application/json"}};
        post.body = QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
        fetch("/status?code=401&body=who%20are%20you", post);
        fetch("/redirect?status=302&to=" + QUrl::toPercentEncoding("/status?code=200&body={\"ok\":true}"));
        fetch("/status?code=500&body=down");
    }

    void rowsAndFilters()
    {
        NetworkPanel panel(nullptr, nullptr);
        panel.showLog(m_log);
        QCOMPARE(statuses(panel), QStringList({"401", "302", "200", "500"}));
        QCOMPARE(panel.filter()->index(0, NetworkModel::MethodColumn).data().toString(), QString("POST"));

        panel.statusFilter()->setCurrentIndex(panel.statusFilter()->findData(4));
        QCOMPARE(statuses(panel), QStringList({"401"}));
        panel.statusFilter()->setCurrentIndex(0);
        panel.methodFilter()->setCurrentIndex(panel.methodFilter()->findData(QString("GET")));
        QCOMPARE(statuses(panel), QStringList({"302", "200", "500"}));
        panel.methodFilter()->setCurrentIndex(0);

        // Rows arriving later show up live.
        fetch("/status?code=204");
        QCOMPARE(statuses(panel).size(), 5);
        QCOMPARE(statuses(panel).last(), QString("204"));
    }

    // An answer longer than its preview shows whole on demand; one past the bound says so.
    void fullBodyOnDemand()
    {
        auto log = std::make_shared<NetworkLog>();
        const auto recording = recordingFetch(host::hostFetch(), log);
        for (const qsizetype size : {qsizetype(200000), qsizetype(NetworkLog::kFullBodyBytes + 1000)}) {
            host::FetchOptions post;
            post.method = "POST";
            post.headers = {{"content-type", "text/plain"}};
            post.body = QByteArray(size, 'b');
            auto response = waitTask(recording(m_base + "/echo", std::move(post)));
            waitTask(response->bytes());
        }
        NetworkPanel panel(nullptr, nullptr);
        panel.showLog(log);
        QCOMPARE(panel.filter()->rowCount(), 2);

        panel.list()->setCurrentIndex(panel.filter()->index(0, 0));
        QVERIFY(panel.fullBodyButton()->isEnabled());
        QVERIFY(!panel.detail()->text().contains(QString(200000, 'b')));
        panel.fullBodyButton()->click();
        QVERIFY(panel.detail()->text().contains(QString(200000, 'b')));

        panel.list()->setCurrentIndex(panel.filter()->index(1, 0));
        QVERIFY(panel.fullBodyButton()->isEnabled());
        panel.fullBodyButton()->click();
        const NetworkRecord *big = panel.model()->record(1);
        QVERIFY(big && big->responseBytes > NetworkLog::kFullBodyBytes);
        QVERIFY2(
            panel.detail()->text().contains(NetworkPanel::notKeptText(big->responseBytes)), qPrintable(panel.detail()->text().right(300)));
    }

    void detailMasksTheCredential()
    {
        const NetworkRecord &unauthorized = m_log->records().front();
        const QString text = NetworkPanel::detailText(unauthorized);
        QVERIFY2(text.contains("authorization: Bearer [masked]"), qPrintable(text));
        QVERIFY(!text.contains("very-secret"));
        QVERIFY(text.contains("401 Unauthorized"));
        QVERIFY(text.contains("who are you"));
        QVERIFY(NetworkPanel::detailText(m_log->records()[1]).contains("Redirected to " + m_base + "/status"));
    }

    void savesHar()
    {
        NetworkPanel panel(nullptr, nullptr);
        panel.showLog(m_log);
        QTemporaryDir dir;
        QVERIFY(panel.saveHar(dir.filePath("n.har")));
        QFile file(dir.filePath("n.har"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json har = Json::parse(file.readAll().toStdString());
        QCOMPARE(har["log"]["entries"].size(), m_log->records().size());
    }

    // The events panel's toggle swaps its list for the network panel and back.
    void eventsPanelToggle()
    {
        EventsPanel events(nullptr, nullptr);
        events.resize(420, 600);
        events.show();
        QVERIFY(events.body()->isVisible());
        QVERIFY(!events.networkPanel()->isVisible());
        events.networkToggle()->click();
        QVERIFY(events.networkPanel()->isVisible());
        QVERIFY(!events.body()->isVisible());
        QVERIFY(!events.clearButton()->isEnabled());
        // The session menu is in reach there too, also at the narrowest dock, where the actions
        // stand below the filters; a wide panel has them on one line.
        events.resize(DockDrag::kMinWidth - 2 * EventsPanelDock::kPadding, 600);
        QToolButton *session = events.networkPanel()->sessionButton();
        QTRY_VERIFY(session->isVisible());
        QCOMPARE(events.width(), DockDrag::kMinWidth - 2 * EventsPanelDock::kPadding);
        QCOMPARE(session->menu(), events.sessionMenu());
        const QRect shown(session->mapTo(&events, QPoint(0, 0)), session->size());
        QVERIFY2(events.rect().contains(shown), qPrintable(QString("%1 in %2").arg(shown.right()).arg(events.width())));
        const auto top = [&events](QWidget *w) { return w->mapTo(&events, QPoint(0, 0)).y(); };
        QVERIFY(top(session) > top(events.networkPanel()->statusFilter())); // the actions below the filters
        events.resize(880, 600);
        QTRY_VERIFY(qAbs(top(session) - top(events.networkPanel()->statusFilter())) < 8); // one line
        events.networkToggle()->click();
        QVERIFY(events.body()->isVisible());
        QVERIFY(!events.networkPanel()->isVisible());
    }

    void stdioHasNoHttp()
    {
        NetworkPanel panel(nullptr, nullptr);
        panel.resize(400, 300);
        panel.show();
        panel.showLog(nullptr);
        QVERIFY(!panel.hasHttp());
        QVERIFY(!panel.saveHarButton()->isEnabled());
        QVERIFY(panel.noHttp()->isVisible());
        panel.showLog(m_log);
        QVERIFY(!panel.noHttp()->isVisible());
        QVERIFY(panel.list()->isVisible());
    }

    // 880×600 in both themes, for looking at (CORVANTA_SHOTS names the folder).
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("CORVANTA_SHOTS");
        if (dir.isEmpty())
            QSKIP("CORVANTA_SHOTS not set");
        for (const char *mode : {"light", "dark"}) {
            ui::Theme::instance().setSetting(QString::fromLatin1(mode));
            ui::Theme::instance().apply();
            NetworkPanel panel(nullptr, nullptr);
            panel.resize(880, 600);
            panel.showLog(m_log);
            panel.show();
            panel.list()->setCurrentIndex(panel.filter()->index(0, 0));
            test::settle(100);
            QVERIFY(panel.grab().save(dir + QStringLiteral("/network-%1.png").arg(QString::fromLatin1(mode))));
        }
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
    }
};

QTEST_MAIN(TestNetworkPanel)
#include "tst_networkpanel.moc"
