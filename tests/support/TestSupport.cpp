#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoro/QCoroNetworkReply>

namespace corvanta::test {

namespace {
const char *const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
{
    const QString root = m_dir.path();
    const QStringList subdirs = {QString(), "/data", "/config", "/cache", "/runtime"};
    for (int i = 0; i < 5; ++i) {
        const QString dir = root + subdirs[i];
        QDir().mkpath(dir);
        if (i == 4)
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_saved.append({kVars[i], qgetenv(kVars[i])});
        qputenv(kVars[i], QFile::encodeName(dir));
    }
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TempHome::dataHome() const { return m_dir.path() + "/data"; }

namespace detail {
void waitTimedOut(int timeoutMs)
{
    qFatal("a task did not finish within %d ms", timeoutMs);
}
} // namespace detail

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

NodeServer::NodeServer(const QString &script, const QStringList &args, const QProcessEnvironment &extraEnv) : m_port(freePort())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extraEnv);
    env.insert("PORT", QString::number(m_port));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    m_process.start("node", QStringList{script} + args);
}

NodeServer::~NodeServer()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool NodeServer::waitReady(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        QTest::qWait(100);
    }
    return false;
}

QString NodeServer::url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

namespace {

class BufferedResponse : public host::FetchResponse
{
public:
    QByteArray body;
    bool delivered = false;
    bool hasBody() const override { return true; }
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        if (delivered)
            co_return std::nullopt;
        delivered = true;
        co_return body;
    }
    void cancel() override { delivered = true; }
};

QCoro::Task<host::FetchResponsePtr> plainRequest(QString url, host::FetchOptions options)
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager->sendCustomRequest(request, options.method, options.body.value_or(QByteArray()));
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw host::HttpError(reply->errorString());
    auto response = std::make_shared<BufferedResponse>();
    response->status = status;
    response->url = reply->url().toString();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response->headers.append({name.toLower(), value});
    response->body = reply->readAll();
    co_return response;
}

} // namespace

host::FetchFn plainFetch() { return plainRequest; }

host::FetchFn recordingFetch(host::FetchFn inner, std::shared_ptr<QList<RecordedRequest>> log)
{
    return [inner, log](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        log->append({url, options.method, options.headers, options.body.value_or(QByteArray())});
        auto request = inner(url, options);
        co_return co_await request;
    };
}

std::pair<int, QByteArray> fetchNow(const host::FetchFn &fetch, const QString &url, const QByteArray &method, const QByteArray &body)
{
    host::FetchOptions options;
    options.method = method;
    if (!body.isEmpty()) {
        options.body = body;
        options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    auto response = waitTask(fetch(url, options));
    return {response->status, waitTask(response->bytes())};
}

QString sourceDir() { return QStringLiteral(CORVANTA_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(CORVANTA_BINARY_DIR); }
QString fixturePath(const QString &name) { return sourceDir() + "/tests/fixtures/" + name; }
QString nodeModulePath(const QString &relative) { return sourceDir() + "/node_modules/" + relative; }
QString everythingServerScript()
{
    return nodeModulePath("@modelcontextprotocol/server-everything/dist/index.js");
}

} // namespace corvanta::test
