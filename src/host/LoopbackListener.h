#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

namespace corvanta::host {

// Connects without waiting out a time-out on refusal; false with socket.errorString() set.
QCoro::Task<bool> connectSocket(QTcpSocket &socket, const QHostAddress &address, quint16 port);

// Failures of the loopback listener; what() is the operating system's text.
class LoopbackError : public Error
{
public:
    using Error::Error;
};

struct LoopbackSettings
{
    std::vector<quint16> ports; // tried in order; empty: the system picks a free port
    std::optional<QString> response; // page shown instead of the default one
};

// Receives the browser's redirect after an authorization on 127.0.0.1: every request gets a
// page whose script repeats the page's own address to "/cb" in a "Full-Url" header; that
// second request is reported once and stops the listener.
class LoopbackListener : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackListener(QObject *parent = nullptr);
    ~LoopbackListener() override;

    // Binds 127.0.0.1 and returns the port; throws LoopbackError with the system's text. The same
    // port on ::1 is held too, where the machine has it: the redirect names "localhost", which a
    // browser may try over IPv6 first, and no other program may answer there.
    quint16 start(const LoopbackSettings &settings = {});
    quint16 port() const { return m_port; }
    bool isListening() const;

    // Sends the shutdown bytes to a listener on `port`; throws LoopbackError when nothing
    // listens there.
    static QCoro::Task<void> cancel(quint16 port);

    static QByteArray shutdownSignal();
    // The page answered for a request whose "Host" header chose `host`; the default page says
    // whether the redirect to `requestPath` carries a code or an error.
    static QByteArray page(const std::optional<QString> &response, const QString &host, quint16 port, const QByteArray &requestPath = {});

signals:
    void urlReceived(const QString &url);
    void invalidUrl(const QString &error);
    // The listening socket is closed (report, shutdown signal or "/exit").
    void stopped();

private:
    void onNewConnection(QTcpServer *server);
    void handle(QTcpSocket *socket);
    void stop();

    bool listenOn(quint16 port);

    QTcpServer *m_server = nullptr;
    QTcpServer *m_server6 = nullptr;
    quint16 m_port = 0;
    std::optional<QString> m_response;
    QString m_lastError;
    bool m_stopped = false;
};

} // namespace corvanta::host
