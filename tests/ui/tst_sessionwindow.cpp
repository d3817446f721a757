#include "StoreFixture.h"
#include "TestSupport.h"

#include "connections/SessionFile.h"
#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/NetworkPanel.h"
#include "ui/workspace/SessionWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace corvanta;
using test::waitTask;

namespace {

// What each drawn event row says: direction, method, level, duration and time.
QStringList eventRows(const EventsPanel &panel)
{
    QStringList out;
    for (EventRow *row : panel.rows())
        out << row->accessibleName();
    return out;
}

QStringList networkRows(const NetworkPanel &panel)
{
    QStringList out;
    const QAbstractItemModel *model = panel.filter();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        // Not the time: an exchange still open when the session was saved goes on in the live panel.
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Time"))
                cells << model->index(row, column).data().toString();
        out << cells.join(" | ");
    }
    return out;
}

struct NodeRun
{
    int exitCode = -1;
    QByteArray output;
};

NodeRun runNode(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&done] { done = true; });
    QObject::connect(&process, &QProcess::errorOccurred, [&done](QProcess::ProcessError) { done = true; });
    process.start(QStringLiteral("node"), args);
    test::waitFor([&done] { return done; }, 60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

void call(test::StoreFixture &f, const Json &params)
{
    auto task = f.requester->request(mcp::MethodId::CallTool, params);
    try {
        waitTask(std::move(task));
    } catch (const std::exception &) {
        // A failing call is part of the transcript under test.
    }
}

} // namespace

class TestSessionWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
    }

    void exportThenOpenShowsTheSamePanels_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("streamable-http") << "streamable-http";
    }
    void exportThenOpenShowsTheSamePanels()
    {
        QFETCH(QString, transport);
        test::StoreFixture f;
        test::ServerProcess server;
        QString id;
        if (transport == "stdio") {
            id = f.addEverything();
        } else {
            const QString url = test::startEverythingServer(server, "streamableHttp");
            QVERIFY2(!url.isEmpty(), qPrintable(server.output()));
            id = f.store->addConfig("Everything over HTTP");
            f.store->updateConfig(
                id, {{"transport", "streamable-http"}, {"http", {{"url", toStd(url)}, {"headers", Json::object()}, {"authMode", "none"}}}});
        }
        QVERIFY(f.connect(id));
        call(f, {{"name", "echo"}, {"arguments", {{"message", "hello session"}}}});
        call(f, {{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}});
        call(f, {{"name", "no-such-tool"}, {"arguments", Json::object()}});

        EventsPanel live(f.store.get(), f.requester.get());
        live.resize(880, 600);
        live.show();
        QTRY_VERIFY(live.isReady());
        live.flush();
        QTRY_COMPARE(live.rows().size(), std::min(live.recordCount(), EventsPanel::kPage));
        // The transcript has what we sent on our own and the failed call.
        const QStringList liveRows = eventRows(live);
        QVERIFY(liveRows.join('\n').contains("outgoing notifications/initialized"));
        QVERIFY(liveRows.join('\n').contains("outgoing tools/call"));

        const QString path = m_dir.filePath(transport + ".jsonl");
        const bool http = transport != "stdio";
        // Read in the same turn as the save, so nothing can arrive between the two.
        QStringList rows;
        if (http) {
            live.showNetwork(true);
            rows = networkRows(*live.networkPanel());
        }
        const auto problem = live.saveSession(path);
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        QCOMPARE(QFile::exists(EventsPanel::harPathFor(path)), http);

        SessionWindow *window = live.openSession(path);
        QVERIFY(window);
        QTRY_VERIFY(window->isLoaded());
        QCOMPARE(window->problem(), QString());
        QVERIFY(window->events()->isReadOnly());
        QVERIFY(!window->events()->clearButton()->isVisible());
        QVERIFY(!window->events()->levelSelector()->isVisible());
        QCOMPARE(window->events()->networkToggle()->isVisible(), http);
        QTRY_COMPARE(eventRows(*window->events()), liveRows);

        // The search works on the saved records as on live ones.
        window->events()->setSearch("method:tools/call");
        int calls = 0;
        for (const EventRecord &r : window->events()->records())
            calls += r.method == "tools/call";
        QCOMPARE(window->events()->shownCount(), calls);
        QVERIFY(calls >= 3);
        window->events()->setSearch("error dir:out");
        QVERIFY(window->events()->shownCount() >= 1);
        QVERIFY(window->events()->shownCount() < calls);

        if (http) {
            window->events()->showNetwork(true);
            QVERIFY(rows.size() >= 4);
            QCOMPARE(networkRows(*window->events()->networkPanel()), rows);

            // Tools that nobody here wrote accept the HAR and read every exchange back.
            const NodeRun check = runNode({test::fixturePath("har-check.js"), EventsPanel::harPathFor(path)});
            QVERIFY2(check.exitCode == 0, check.output.constData());
            const auto summary = parseJson(check.output.trimmed().toStdString());
            QVERIFY2(summary, check.output.constData());
            qsizetype exchanges = 0;
            for (const NetworkRecord &r : window->networkLog()->records())
                exchanges += r.kind != NetworkKind::Reconnect;
            QCOMPARE(qsizetype((*summary)["entries"].get<int>()), exchanges);

            // 880×600 in both themes, for looking at (CORVANTA_SHOTS names the folder).
            if (const QString shots = qEnvironmentVariable("CORVANTA_SHOTS"); !shots.isEmpty()) {
                window->resize(880, 600);
                window->show();
                QTreeView *list = window->events()->networkPanel()->list();
                list->setCurrentIndex(list->model()->index(list->model()->rowCount() - 1, 0));
                for (const char *mode : {"light", "dark"}) {
                    ui::Theme::instance().setSetting(QString::fromLatin1(mode));
                    ui::Theme::instance().apply();
                    test::settle(100);
                    QCOMPARE(window->size(), QSize(880, 600));
                    QVERIFY(window->grab().save(shots + QStringLiteral("/session-network-%1.png").arg(QString::fromLatin1(mode))));
                }
                ui::Theme::instance().setSetting(QStringLiteral("light"));
                ui::Theme::instance().apply();
            }
        }
        delete window;
    }

    void aBadFileSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << QByteArray("PK\x03\x04 zip bytes") << SessionReader::notSessionText();
        QTest::newRow("cut short") << QByteArray::fromStdString(dumpJson(sessionHeader("x", "stdio")))
                + "\n{\"type\":\"event\",\"id\":1,\"ts\":5,\"direction\":\"incoming\",\"method\":\"ping\"}\n{\"type\":\"ev"
                                   << SessionReader::truncatedText(1);
    }
    void aBadFileSaysWhy()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QString("bad-%1.jsonl").arg(QTest::currentDataTag()).replace(' ', '-'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        SessionWindow window(path);
        window.show();
        QTRY_VERIFY(window.isLoaded());
        QCOMPARE(window.status()->text(), message);
        QTRY_COMPARE(window.events()->recordCount(), message == SessionReader::notSessionText() ? 0 : 1);
    }
};

QTEST_MAIN(TestSessionWindow)
#include "tst_sessionwindow.moc"
