// The connections dialog in the main window, offscreen, under bad input. For each action the
// longest lateness of a 10 ms timer is reported (the GUI thread's longest stall; target below
// 100 ms), with the action's own time on the GUI thread:
//  - opening the dialog over 1,000 saved connections;
//  - scanning an import file of 1,000 servers, and adding them all;
//  - showing a connection with 5,000 environment rows, and editing one of them;
//  - scanning a 5 MB clipboard (not JSON, and a JSON server list) and a 50 MB one of 10,000 servers;
//  - pasting 5 MB into the name and the arguments;
//  - adding 1,000, then 10,000 imported servers.
// Usage: bench_connectionsdialog [rounds]
#include "StallMeter.h"
#include "TestSupport.h"

#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace corvanta;
using corvanta::test::StallMeter;
using corvanta::test::waitTask;

namespace {

// Keeps the event loop turning for at least ms milliseconds, so that the meter's timer and the
// window's deferred work can run. The time is checked only between batches, so a handler that
// blocks makes the wait longer.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Both figures are in milliseconds. stall can exceed action, because work the action leaves to the
// event loop delays the timer without counting in the action's own time.
struct Figure
{
    double stall = 0;
    double action = 0;
};

// Runs the action from the event loop while the meter runs, then lets the loop settle.
Figure measure(const std::function<void()> &action, int settleMs = 600)
{
    StallMeter meter;
    Figure f;
    meter.start();
    // The meter ticks for a while before the action, so the delay is measured against a timer that
    // is already running.
    spinFor(50);
    // Queued here, but run inside the spinFor below. f and action are captured by reference, which
    // holds because both outlive that wait.
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        t.start();
        action();
        f.action = double(t.nsecsElapsed()) / 1e6;
    });
    // Painting and other work the action queues counts toward the stall only if it happens within
    // this wait, so actions with long follow-up work need a larger settleMs.
    spinFor(settleMs);
    meter.stop();
    f.stall = meter.maxStall();
    return f;
}

// Builds an import document in which one argument of argLength characters pads each server and the
// ports count up from 3000. With 1,000 servers and 5,000 characters the padding alone is 5,000,000
// bytes, about 4.8 of the megabytes printed in main.
Json serverList(int count, int argLength)
{
    Json list = Json::object();
    for (int i = 0; i < count; ++i)
        list["server-" + std::to_string(i)] = {{"command", "node"},
            {"args", {"server.js", std::string(std::size_t(argLength), 'a'), "--port", std::to_string(3000 + i)}},
            {"env", {{"KEY", "value"}}}, {"disabled", false}};
    return {{"mcpServers", std::move(list)}};
}

} // namespace

int main(int argc, char **argv)
{
    test::TempHome home;
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    host::KeyValueStore storage;
    ConnectionStore store(&storage, nullptr);
    ui::Theme::instance().attachStorage(&storage);
    ui::Theme::instance().apply();
    MainWindow window(&store);
    window.show();
    waitTask(store.load());
    window.storeReady();
    ConnectionsDialog *dialog = window.connectionsDialog();

    // Fixture files.
    const QString manyPath = home.path() + "/many.json";
    {
        QFile f(manyPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(dumpJson(serverList(1000, 40), 2)));
    }
    const QString tenThousandPath = home.path() + "/ten-thousand.json";
    {
        QFile f(tenThousandPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(dumpJson(serverList(10000, 40), 2)));
    }
    const QByteArray hugeJson = QByteArray::fromStdString(dumpJson(serverList(10000, 5000)));
    std::printf("50 MB JSON clipboard: %.1f MB, 10,000 servers\n", hugeJson.size() / 1048576.0);
    const QByteArray garbage(5 * 1024 * 1024, 'x');
    const QByteArray bigJson = QByteArray::fromStdString(dumpJson(serverList(1000, 5000)));
    std::printf("5 MB JSON clipboard: %.1f MB, 1,000 servers\n", bigJson.size() / 1048576.0);

    QList<Json> patches;
    for (int i = 0; i < 1000; ++i)
        patches.append(Json{{"name", "Saved " + std::to_string(i)}});
    store.addConfigs(patches);
    Json env = Json::object();
    for (int i = 0; i < 5000; ++i)
        env["VARIABLE_" + std::to_string(i)] = "value-" + std::to_string(i);
    const QString envId = store.addConfig(QStringLiteral("Five thousand variables"));
    store.updateConfig(envId, {{"stdio", {{"command", "node"}, {"args", "server.js"}, {"env", env}}}});
    const QString plainId = store.configs().first().id();
    store.setActiveConfig(plainId);

    struct Row
    {
        const char *name;
        std::function<void()> setup;
        std::function<void()> action;
        int settle;
        bool once = false;
    };
    const Row rows[] = {
        {"open over 1,000 connections", [&] { dialog->close(); }, [&] { window.openConnectionsDialog(); }, 600},
        {"scan a file of 1,000 servers", [&] { dialog->openImport(); }, [&] { dialog->importDialog()->scanFile(manyPath); }, 600},
        {"show 5,000 environment rows",
            [&] {
                dialog->select(plainId);
                spinFor(300);
            },
            [&] { dialog->select(envId); }, 3000},
        {"edit one of 5,000 rows",
            [&] {
                dialog->select(envId);
                spinFor(2500);
            },
            [&] { dialog->editor()->envEditor()->setRow(0, QStringLiteral("VARIABLE_0"), QStringLiteral("edited")); }, 400},
        {"5 MB clipboard, not JSON",
            [&] {
                dialog->openImport();
                QGuiApplication::clipboard()->setText(QString::fromLatin1(garbage));
            },
            [&] { dialog->importDialog()->scanClipboard(); }, 400},
        {"5 MB clipboard, JSON list",
            [&] {
                dialog->openImport();
                QGuiApplication::clipboard()->setText(QString::fromUtf8(bigJson));
            },
            [&] { dialog->importDialog()->scanClipboard(); }, 600},
        {"50 MB clipboard, 10,000 servers",
            [&] {
                dialog->openImport();
                QGuiApplication::clipboard()->setText(QString::fromUtf8(hugeJson));
            },
            [&] { dialog->importDialog()->scanClipboard(); }, 10000},
        {"paste 5 MB into the name",
            [&] {
                dialog->importDialog()->close();
                dialog->select(plainId);
                QGuiApplication::clipboard()->setText(QString::fromLatin1(garbage));
            },
            [&] {
                dialog->editor()->nameInput()->setFocus();
                dialog->editor()->nameInput()->paste();
            },
            600},
        {"paste 5 MB into the arguments", [&] { QGuiApplication::clipboard()->setText(QString::fromLatin1(garbage)); },
            [&] {
                dialog->editor()->argsInput()->setFocus();
                dialog->editor()->argsInput()->paste();
            },
            600},
        // Last, once: it doubles the number of saved connections.
        {"add 1,000 imported servers",
            [&] {
                dialog->openImport();
                dialog->importDialog()->scanFile(manyPath);
                while (dialog->importDialog()->isScanning())
                    spinFor(10);
            },
            [&] { dialog->importDialog()->importButton()->click(); }, 600, true},
        {"add 10,000 imported servers",
            [&] {
                dialog->openImport();
                dialog->importDialog()->scanFile(tenThousandPath);
                while (dialog->importDialog()->isScanning())
                    spinFor(10);
            },
            [&] { dialog->importDialog()->importButton()->click(); }, 1500, true},
    };
    {
        // Where one change of the store goes with this many connections.
        QElapsedTimer t;
        t.start();
        store.updateConfig(plainId, {{"name", "x"}});
        std::printf("one change, dialog closed: %.1f ms\n", t.nsecsElapsed() / 1e6);
        window.openConnectionsDialog();
        spinFor(200);
        t.restart();
        store.updateConfig(plainId, {{"name", "y"}});
        std::printf("one change, dialog open: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        storage.set(QStringLiteral("probe"), QString(600000, QLatin1Char('x')));
        std::printf("one 600 kB write of the storage file: %.1f ms\n", t.nsecsElapsed() / 1e6);
    }
    std::printf("%-34s %12s %12s\n", "action", "stall ms", "action ms");
    for (const Row &row : rows) {
        Figure worst;
        for (int r = 0; r < (row.once ? 1 : rounds); ++r) {
            row.setup();
            spinFor(100);
            const Figure f = measure(row.action, row.settle);
            worst.stall = std::max(worst.stall, f.stall);
            worst.action = std::max(worst.action, f.action);
        }
        std::printf("%-34s %12.1f %12.1f\n", row.name, worst.stall, worst.action);
        std::fflush(stdout);
    }
    std::printf("saved connections at the end: %lld\n", qlonglong(store.configs().size()));
    return 0;
}
