#include "host/LoopbackListener.h"

#include "host/AppPaths.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroSignal>

namespace corvanta::host {

namespace {

// A request is read once, up to this size. A longer head lacks its closing blank line in what was
// read, so parseHead() rejects it.
constexpr qint64 kReadLimit = 4048;
constexpr int kMaxHeaders = 32;
// A browser may open a connection ahead of time and send nothing on it.
constexpr int kIdleLimitMs = 10000;

struct RequestHead
{
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// An HTTP/1.x request head that arrived whole; none otherwise.
std::optional<RequestHead> parseHead(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    // Cutting before the blank line also removes the line end of the last header. "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n" becomes "GET / HTTP/1.1\r" and "Host: a", which is why the last
    // line may lack its '\r' below.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> start = lines.front().trimmed().split(' ');
    // Exactly three parts are accepted; a doubled space yields an extra empty part and is refused.
    if (start.size() != 3 || start[0].isEmpty() || start[1].isEmpty() || !start[2].startsWith("HTTP/1."))
        return std::nullopt;
    RequestHead head;
    head.path = start[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r') && i + 1 < lines.size())
            return std::nullopt;
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0)
            return std::nullopt;
        if (head.headers.size() == kMaxHeaders)
            return std::nullopt;
        // The name keeps its case, and handle() compares it exactly; only the value is trimmed.
        head.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return head;
}

// The page the browser shows: how the authorization went, in the app's colours, self-contained.
QByteArray statusPage(const QByteArray &script, const QByteArray &requestPath)
{
    const qsizetype question = requestPath.indexOf('?');
    QByteArray raw = question < 0 ? QByteArray() : requestPath.mid(question + 1);
    raw = raw.left(raw.indexOf('#') < 0 ? raw.size() : raw.indexOf('#')).replace('+', "%20"); // form-encoded spaces
    const QUrlQuery query(QString::fromUtf8(raw));
    const QString product = QString::fromLatin1(kProductName);
    QString title;
    QString detail;
    QString mark;
    QString colour;
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString description = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        title = QStringLiteral("Authorization failed");
        detail = (description.isEmpty() ? query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded) : description).toHtmlEscaped()
            + QStringLiteral("<br>You can close this tab; %1 shows what to do next.").arg(product);
        mark = QStringLiteral("&#x2715;");
        colour = QStringLiteral("#dc2626");
    } else if (query.hasQueryItem(QStringLiteral("code"))) {
        title = QStringLiteral("Authorization succeeded");
        detail = QStringLiteral("%1 is finishing the connection. You can close this tab and return to %1.").arg(product);
        mark = QStringLiteral("&#x2713;");
        colour = QStringLiteral("#16a34a");
    } else {
        title = QStringLiteral("Please return to the app.");
        detail = QStringLiteral("Nothing to authorize here. You can close this tab.");
        mark = QStringLiteral("&#x2022;");
        colour = QStringLiteral("#4f46e5");
    }
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html><head>%1<meta charset=\"utf-8\"><title>%2 \u2013 %3</title>"
        "<style>body{margin:0;font:15px/1.5 system-ui,-apple-system,'Segoe UI',sans-serif;background:#fafafa;color:#18181b;"
        "display:flex;align-items:center;justify-content:center;min-height:100vh}"
        ".card{background:#fff;border:1px solid #e4e4e7;border-radius:12px;padding:32px 40px;max-width:420px;text-align:center}"
        ".mark{display:inline-block;width:40px;height:40px;line-height:40px;border-radius:20px;color:#fff;font-size:20px;"
        "background:%4}h1{font-size:18px;margin:16px 0 8px}p{margin:0;color:#71717a}.brand{margin-top:24px;font-size:12px;color:#a1a1aa}"
        "@media (prefers-color-scheme:dark){body{background:#0c0c0e;color:#f4f4f5}.card{background:#141417;border-color:#2a2a2f}"
        "p{color:#a1a1aa}}</style></head><body><div class=\"card\"><span class=\"mark\">%5</span><h1>%2</h1><p>%6</p>"
        "<div class=\"brand\">%3</div></div></body></html>");
    return html.arg(QString::fromUtf8(script), title, product, colour, mark, detail).toUtf8();
}

void logError(const QString &what) { qWarning().noquote() << "Error reading incoming connection: " + what; }

} // namespace

// qCoro's connectToHost waits out its whole time-out on a refused connection; the state tells.
QCoro::Task<bool> connectSocket(QTcpSocket &socket, const QHostAddress &address, quint16 port)
{
    socket.connectToHost(address, port);
    // Each state change is checked anew: a refusal ends in the unconnected state and leaves the
    // loop at once. The socket is held by reference, so it must outlive this coroutine.
    while (socket.state() == QAbstractSocket::HostLookupState || socket.state() == QAbstractSocket::ConnectingState) {
        auto changed = qCoro(&socket, &QAbstractSocket::stateChanged);
        co_await changed;
    }
    co_return socket.state() == QAbstractSocket::ConnectedState;
}

LoopbackListener::LoopbackListener(QObject *parent) : QObject(parent) { }

LoopbackListener::~LoopbackListener() = default;

// The length is given explicitly. The first byte is a control character, which cannot begin an
// HTTP method, so no real request is mistaken for this signal.
QByteArray LoopbackListener::shutdownSignal() { return QByteArray("\x01\x03\x03\x07", 4); }

bool LoopbackListener::isListening() const { return m_server && m_server->isListening(); }

// Both loopback addresses on `port` (0: a free one); IPv6 only where the machine has it.
bool LoopbackListener::listenOn(quint16 port)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        m_lastError = server->errorString();
        delete server;
        return false;
    }
    auto *server6 = new QTcpServer(this);
    if (!server6->listen(QHostAddress::LocalHostIPv6, server->serverPort())) {
        const bool taken = server6->serverError() == QAbstractSocket::AddressInUseError;
        m_lastError = server6->errorString();
        delete server6;
        server6 = nullptr;
        if (taken) {
            delete server;
            return false;
        }
    }
    m_server = server;
    m_server6 = server6;
    return true;
}

quint16 LoopbackListener::start(const LoopbackSettings &settings)
{
    if (m_server)
        throw LoopbackError(QStringLiteral("The listener is already started."));
    bool bound = false;
    if (settings.ports.empty()) {
        // A free IPv4 port may be someone's on IPv6: another one then.
        for (int attempt = 0; attempt < 8 && !bound; ++attempt)
            bound = listenOn(0);
    } else {
        for (quint16 p : settings.ports)
            if ((bound = listenOn(p)))
                break;
    }
    if (!bound)
        throw LoopbackError(m_lastError);
    m_port = m_server->serverPort();
    m_response = settings.response;
    for (QTcpServer *server : {m_server, m_server6}) {
        if (!server)
            continue;
        connect(server, &QTcpServer::newConnection, this, [this, server] { onNewConnection(server); });
        connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) { logError(server->errorString()); });
    }
    return m_port;
}

void LoopbackListener::onNewConnection(QTcpServer *server)
{
    while (server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (m_stopped) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        idle->start(kIdleLimitMs);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
    }
}

QByteArray LoopbackListener::page(const std::optional<QString> &response, const QString &host, quint16 port, const QByteArray &requestPath)
{
    const QByteArray script = "<script>fetch(\"http://" + host.toUtf8() + ':' + QByteArray::number(port)
        + "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
    if (!response)
        return statusPage(script, requestPath);
    QByteArray html = response->toUtf8();
    if (html.contains("<head>"))
        return html.replace("<head>", "<head>" + script);
    if (html.contains("<body>"))
        return html.replace("<body>", "<body>" + script);
    qWarning("Loopback response page has neither <head> nor <body>; the script goes first.");
    return "<head>" + script + "</head>" + html;
}

void LoopbackListener::handle(QTcpSocket *socket)
{
    // Read once; whatever did not arrive with the first read is not waited for.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray bytes = socket->read(kReadLimit);
    if (socket->error() != QAbstractSocket::UnknownSocketError && socket->error() != QAbstractSocket::RemoteHostClosedError)
        logError(socket->errorString());
    if (m_stopped) {
        socket->abort();
        return;
    }
    if (bytes.startsWith(shutdownSignal())) {
        socket->abort();
        stop();
        return;
    }
    const auto head = parseHead(bytes);
    if (!head) {
        socket->abort();
        return;
    }
    if (head->path == "/exit") {
        socket->abort();
        stop();
        return;
    }
    QString host = QStringLiteral("127.0.0.1");
    for (const auto &[name, value] : head->headers) {
        if (name == "Full-Url") {
            const QString received = QString::fromUtf8(value);
            socket->abort();
            stop();
            const QUrl url(received, QUrl::StrictMode);
            if (url.isValid() && !url.isRelative())
                emit urlReceived(received);
            else
                emit invalidUrl(url.isValid() ? QStringLiteral("relative URL without a base") : url.errorString());
            return;
        }
        if (name == "Host")
            host = value.startsWith("localhost") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    }
    if (head->path == "/cb")
        qWarning("Client fetched callback path but the request didn't contain the expected header.");
    const QByteArray body = page(m_response, host, m_port, head->path);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

void LoopbackListener::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_server)
        m_server->close();
    if (m_server6)
        m_server6->close();
    emit stopped();
}

QCoro::Task<void> LoopbackListener::cancel(quint16 port)
{
    QTcpSocket socket;
    auto connecting = connectSocket(socket, QHostAddress(QHostAddress::LocalHost), port);
    if (!co_await connecting)
        throw LoopbackError(socket.errorString());
    socket.write(shutdownSignal());
    // Closing writes what is pending first.
    socket.disconnectFromHost();
    // The socket is local to this coroutine; returning before it is fully closed would destroy it
    // and could lose the signal bytes.
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        auto changed = qCoro(&socket, &QAbstractSocket::stateChanged);
        co_await changed;
    }
}

} // namespace corvanta::host
