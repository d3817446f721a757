#include "TestSupport.h"

#include "host/HostHttpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QFile>
#include <QTest>

namespace corvanta::test {

namespace {
// Matched by index with the subfolder list in the TempHome constructor, so both must keep the same
// order and length.
const char *const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
{
    const QString root = m_dir.path();
    // The empty first entry makes HOME the temporary root itself; the other folders lie inside it.
    const QStringList subdirs = {QString(), "/data", "/config", "/cache", "/runtime"};
    for (int i = 0; i < 5; ++i) {
        const QString dir = root + subdirs[i];
        QDir().mkpath(dir);
        // Index 4 is the runtime folder, which the XDG rules require to be accessible to its owner
        // only.
        if (i == 4)
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old value is read before it is overwritten; a variable that was not set is saved as
        // a null byte array.
        m_saved.append({kVars[i], qgetenv(kVars[i])});
        qputenv(kVars[i], QFile::encodeName(dir));
    }
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved) {
        // Null means the variable did not exist, so it is removed again; one that was set but
        // empty is not null and gets its empty value back.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TempHome::dataHome() const { return m_dir.path() + "/data"; }

namespace detail {
void waitTimedOut(int timeoutMs) { qFatal("a task did not finish within %d ms", timeoutMs); }
} // namespace detail

bool waitFor(const std::function<bool()> &condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }

void waitForOrAbort(const std::function<bool()> &condition, int timeoutMs)
{
    if (!waitFor(condition, timeoutMs))
        qFatal("timed out after %d ms", timeoutMs);
}

void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    // Waits in slices of 1 to 20 ms: settle(50) takes about 20, 20 and 10. The lower bound covers
    // a remainder under one millisecond, which reads as 0 before the deadline has expired.
    while (!deadline.hasExpired())
        QTest::qWait(int(qMin<qint64>(20, qMax<qint64>(1, deadline.remainingTime()))));
}

namespace {
// /proc/<pid>/stat fields after the command: state, ppid, pgrp, …
QList<QByteArray> statFields(const QString &pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or ")", so the split
    // starts after the last one. "42 (a) b) S 1 40" yields "S", "1", "40": state, parent, group.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 ? text.mid(close + 2).split(' ') : QList<QByteArray>{};
}
} // namespace

bool processAlive(qint64 pid)
{
    const QList<QByteArray> fields = statFields(QString::number(pid));
    return !fields.isEmpty() && fields[0] != "Z";
}

QList<qint64> processesInGroup(qint64 group)
{
    QList<qint64> found;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = statFields(entry);
        // A process that ends between the listing and this read yields no fields, which the size
        // check catches before indexing.
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            found.append(pid);
    }
    return found;
}

// Below the range the system hands out for port 0 and outgoing connections, so a port chosen here
// is not taken by another program's listener or connection before our server binds it (a server
// that fails to bind would otherwise leave the port answering for someone else).
quint16 freePort()
{
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        bool ok = false;
        const int low = bounds.value(0).toInt(&ok);
        if (ok && low > 11000)
            ephemeralLow = low;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, ephemeralLow));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QString &program, const QStringList &args, quint16 port, const QMap<QString, QString> &env, int timeoutMs)
{
    // Ends an earlier run first, so one object can be started repeatedly.
    stop();
    m_port = port;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORT"), QString::number(port));
    // Inserted after PORT, so an entry of that name replaces it for the child, while the loop
    // below still probes the `port` argument.
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    m_process->setProcessEnvironment(environment);
    m_process->start(program, args);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (m_process->state() != QProcess::Running)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waits for the killed process to be gone. The QProcess object is kept, so output() can
        // still be read after stopping.
        m_process->waitForFinished(5000);
    }
}

// Reading drains the buffer: each call returns only what arrived since the previous one.
QString ServerProcess::output() const { return m_process ? QString::fromUtf8(m_process->readAll()) : QString(); }

QString startEverythingServer(ServerProcess &server, const QString &mode)
{
    const quint16 port = freePort();
    const QStringList args = {everythingServerScript(), mode};
    if (!server.start(QStringLiteral("node"), args, port))
        return QString();
    const QString path = mode == QLatin1String("sse") ? QStringLiteral("/sse") : QStringLiteral("/mcp");
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

QString startHttpFixture(ServerProcess &server)
{
    const quint16 port = freePort();
    const QStringList args = {fixturePath(QStringLiteral("http-fixture.js"))};
    if (!server.start(QStringLiteral("node"), args, port))
        return QString();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

OidcServer startOidcServer(ServerProcess &server)
{
    const quint16 mcpPort = freePort();
    quint16 providerPort = freePort();
    while (providerPort == mcpPort)
        providerPort = freePort();
    // The provider listens first: the MCP server's port answering means both are up.
    if (!server.start(nodeModulePath(QStringLiteral(".bin/node")), {fixturePath(QStringLiteral("oidc-server.mjs"))}, mcpPort,
            {{QStringLiteral("MCP_PORT"), QString::number(mcpPort)}, {QStringLiteral("PROVIDER_PORT"), QString::number(providerPort)}}))
        return {};
    return {QStringLiteral("http://127.0.0.1:%1/mcp").arg(mcpPort), QStringLiteral("http://127.0.0.1:%1").arg(providerPort)};
}

QByteArray plainHttp(const QByteArray &method, const QString &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.sendCustomRequest(QNetworkRequest(QUrl(url)), method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait at 10 seconds; after that, whatever part of the body has arrived is
    // returned, possibly nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QString sourceDir() { return QStringLiteral(CORVANTA_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(CORVANTA_BINARY_DIR); }
QString fixturePath(const QString &name) { return sourceDir() + "/tests/fixtures/" + name; }
QString nodeModulePath(const QString &relative) { return sourceDir() + "/node_modules/" + relative; }
QString everythingServerScript() { return nodeModulePath("@modelcontextprotocol/server-everything/dist/index.js"); }

QByteArray conformanceChecks(const QString &folder)
{
    // One run folder, nested under "auth/" for the authorization scenarios.
    QStringList found;
    QDirIterator it(folder, {"checks.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    if (found.size() != 1)
        return {};
    QFile file(found.front());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void addThemeRows()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

Json fetchJson(const QString &url, const std::optional<Json> &body)
{
    host::FetchOptions options;
    if (body) {
        options.method = "POST";
        options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        options.body = QByteArray::fromStdString(body->dump());
    }
    auto response = waitTask(host::hostFetch()(url, options));
    return Json::parse(waitTask(response->bytes()).toStdString());
}

} // namespace corvanta::test
