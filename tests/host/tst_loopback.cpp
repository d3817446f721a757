#include "host/LoopbackListener.h"
#include "host/UrlOpener.h"

#include "TestSupport.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QCoro/QCoroAbstractSocket>

using namespace corvanta;
using corvanta::host::LoopbackListener;

namespace {

// Sends `request` as one write and collects everything until the listener closes the connection.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray request, QString host = QStringLiteral("127.0.0.1"))
{
    // The parameters are taken by value, so the coroutine owns its copies while it is suspended; a
    // reference to a caller's temporary could dangle by then.
    QTcpSocket socket;
    auto connecting = host::connectSocket(socket, QHostAddress(host), port);
    if (!co_await connecting)
        throw Error(socket.errorString());
    socket.write(request);
    QByteArray answer;
    // Each wait lasts at most five seconds. It ends without success on a timeout or when the other
    // side closes, and the readAll after the loop collects bytes that came in together with the
    // close.
    while (socket.state() == QAbstractSocket::ConnectedState) {
        auto reading = qCoro(socket).waitForReadyRead(5000);
        if (!co_await reading)
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    co_return answer;
}

// The last line break ends the header block, so each header passed in extra must bring its own
// "\r\n".
QByteArray get(const QByteArray &path, const QByteArray &host, const QByteArray &extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/html\r\n" + extra + "\r\n";
}

// The page: the script that repeats its address first, then how the authorization went, with
// nothing loaded from anywhere else.
void checkPage(const QByteArray &answer, const char *host, quint16 port, const QByteArray &heading, const QByteArray &detail = {})
{
    const qsizetype split = answer.indexOf("\r\n\r\n");
    QVERIFY2(split > 0, answer.constData());
    const QByteArray head = answer.left(split + 2), body = answer.mid(split + 4);
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"), head.constData());
    const QByteArray script = "<script>fetch(\"http://" + QByteArray(host) + ":" + QByteArray::number(port)
        + "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
    QVERIFY2(body.contains("<head>" + script), body.constData());
    QVERIFY2(body.contains("<h1>" + heading + "</h1>"), body.constData());
    QVERIFY2(body.contains(detail), body.mid(body.indexOf("<h1>")).constData());
    QCOMPARE(body.count("http"), 1);
    QVERIFY(!body.contains(" src=") && !body.contains("<link") && !body.contains("url(") && !body.contains("@import"));
}

} // namespace

class TestLoopback : public QObject
{
    Q_OBJECT
public slots:
    // Must be a slot to serve as URL handler, and a public one because Qt Test runs private slots
    // as test cases.
    void browse(const QUrl &url) { m_opened << url.toString(); }

private slots:
    void bindsLoopbackOnly()
    {
        LoopbackListener listener;
        const quint16 port = listener.start();
        QVERIFY(port > 0);
        QVERIFY(listener.isListening());
        // Every other address of this machine refuses the port.
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            // Loopback addresses are meant to answer, and only IPv4 addresses are tried. On a
            // machine with no other IPv4 address the loop checks nothing.
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            // The refused connection appears as the Error that exchange() throws when connecting
            // fails.
            QVERIFY_THROWS_EXCEPTION(Error, test::waitTask(exchange(port, get("/", "x"), address.toString())));
        }
        // A port in use is refused with the system's text; the next one in the list is taken.
        LoopbackListener second;
        QVERIFY_THROWS_EXCEPTION(host::LoopbackError, second.start({{port}, std::nullopt}));
        LoopbackListener third;
        // The first entry is still taken by listener, so start() moves on to 0, which lets the
        // system choose a free port.
        QVERIFY(third.start({{port, 0}, std::nullopt}) != port);
    }

    // The redirect names "localhost", which a browser may try over IPv6 first: the listener
    // answers there too, and a port whose ::1 side another program holds is not taken.
    void holdsBothLoopbackAddresses()
    {
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
        LoopbackListener listener;
        const quint16 port = listener.start({{squatter.serverPort(), 0}, std::nullopt});
        QVERIFY(port != squatter.serverPort());
        checkPage(test::waitTask(exchange(port, get("/?code=abc&state=oauth_1", "localhost:" + QByteArray::number(port)), "::1")),
            "localhost", port, "Authorization succeeded", "You can close this tab");
        LoopbackListener refused;
        QVERIFY_THROWS_EXCEPTION(host::LoopbackError, refused.start({{squatter.serverPort()}, std::nullopt}));
    }

    void browserRoundTrip()
    {
        LoopbackListener listener;
        const quint16 port = listener.start();
        QSignalSpy received(&listener, &LoopbackListener::urlReceived);
        QSignalSpy stopped(&listener, &LoopbackListener::stopped);
        const QByteArray host = "localhost:" + QByteArray::number(port);

        checkPage(test::waitTask(exchange(port, get("/?code=abc&state=oauth_1", host))), "localhost", port, "Authorization succeeded",
            "You can close this tab");
        // A refusal says so, in the server's words (never as markup), or by its code.
        checkPage(test::waitTask(
                      exchange(port, get("/?error=access_denied&error_description=%3Cb%3Ebold%3C%2Fb%3E+said+no&state=oauth_1", host))),
            "localhost", port, "Authorization failed", "&lt;b&gt;bold&lt;/b&gt; said no<br>You can close this tab");
        checkPage(
            test::waitTask(exchange(port, get("/?error=access_denied", host))), "localhost", port, "Authorization failed", "access_denied");
        // The favicon and a "/cb" without the header get the page too; listening goes on.
        checkPage(test::waitTask(exchange(port, get("/favicon.ico", host))), "localhost", port, "Please return to the app.");
        checkPage(test::waitTask(exchange(port, get("/cb", host))), "localhost", port, "Please return to the app.");
        // Any Host other than localhost… gives a script that fetches from 127.0.0.1.
        checkPage(test::waitTask(exchange(port, get("/", "127.0.0.1:" + QByteArray::number(port)))), "127.0.0.1", port,
            "Please return to the app.");
        // Unparseable requests are closed without an answer.
        QCOMPARE(test::waitTask(exchange(port, "hello\r\n\r\n")), QByteArray());
        QCOMPARE(test::waitTask(exchange(port, "GET / HTTP/1.1\r\nHost: x\r\n")), QByteArray());
        QByteArray many = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 33; ++i)
            many += "X-" + QByteArray::number(i) + ": y\r\n";
        QCOMPARE(test::waitTask(exchange(port, many + "\r\n")), QByteArray());
        QCOMPARE(received.size(), 0);

        const QString full = QStringLiteral("http://localhost:%1/?code=abc&state=oauth_1").arg(port);
        QCOMPARE(test::waitTask(exchange(port, get("/cb", host, "Full-Url: " + full.toUtf8() + "\r\n"))), QByteArray());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.front().front().toString(), full);
        QCOMPARE(stopped.size(), 1);
        // Stopped: nothing more is accepted, so a second report cannot happen.
        QVERIFY(!listener.isListening());
        QVERIFY_THROWS_EXCEPTION(Error, test::waitTask(exchange(port, get("/cb", host, "Full-Url: http://localhost/?code=x\r\n"))));
        QCOMPARE(received.size(), 1);
    }

    void invalidUrlAndExit()
    {
        LoopbackListener listener;
        const quint16 port = listener.start();
        QSignalSpy invalid(&listener, &LoopbackListener::invalidUrl);
        QSignalSpy received(&listener, &LoopbackListener::urlReceived);
        // A path without scheme and host is no full address, so it must go out through invalidUrl
        // with a text, and never through urlReceived.
        test::waitTask(exchange(port, get("/cb", "localhost", "Full-Url: /only/a/path\r\n")));
        QCOMPARE(invalid.size(), 1);
        QVERIFY(!invalid.front().front().toString().isEmpty());
        QCOMPARE(received.size(), 0);

        LoopbackListener other;
        const quint16 otherPort = other.start();
        QSignalSpy stopped(&other, &LoopbackListener::stopped);
        // A plain request for "/exit" ends the listening, with no header needed.
        test::waitTask(exchange(otherPort, get("/exit", "localhost")));
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!other.isListening());
    }

    void cancelStopsAndFailsTwice()
    {
        LoopbackListener listener;
        const quint16 port = listener.start();
        QSignalSpy stopped(&listener, &LoopbackListener::stopped);
        QSignalSpy received(&listener, &LoopbackListener::urlReceived);
        test::waitTask(LoopbackListener::cancel(port));
        QTRY_COMPARE(stopped.size(), 1);
        QCOMPARE(received.size(), 0);
        QVERIFY(!listener.isListening());
        QVERIFY_THROWS_EXCEPTION(host::LoopbackError, test::waitTask(LoopbackListener::cancel(port)));

        LoopbackListener next;
        const quint16 nextPort = next.start();
        QVERIFY(nextPort > 0);
        checkPage(test::waitTask(exchange(nextPort, get("/", "localhost"))), "localhost", nextPort, "Please return to the app.");
    }

    void customPage_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("expected");
        const QString s =
            QStringLiteral("<script>fetch(\"http://localhost:%1/cb\",{headers:{\"Full-Url\":window.location.href}})</script>");
        // The script goes directly after the opening tag, so it comes before whatever else the
        // head contains.
        QTest::newRow("head") << "<html><head></head><body>ok</body></html>"
                              << "<html><head>" + s + "</head><body>ok</body></html>";
        QTest::newRow("body only") << "<body>ok</body>"
                                   << "<body>" + s + "ok</body>";
        // With neither tag present, a head holding the script is put in front and the text itself
        // stays as it was.
        QTest::newRow("neither") << "ok"
                                 << "<head>" + s + "</head>ok";
    }
    void customPage()
    {
        QFETCH(QString, response);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromUtf8(LoopbackListener::page(response, "localhost", 7)), expected.arg(7));
    }

    void openUrlPolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // An empty error means that the link must be opened; otherwise the column holds the exact
        // message.
        QTest::newRow("https") << "https://example.com/a?b=1" << QString();
        QTest::newRow("file") << "file:///etc/passwd"
                              << "Not allowed to open url file:///etc/passwd";
        // The scheme check is case-sensitive, and the message repeats the address as it was given.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/"
                                           << "Not allowed to open url HTTPS://example.com/";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "Not allowed to open url javascript:alert(1)";
    }
    void openUrlPolicy()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        m_opened.clear();
        // Sends permitted https links to browse(), so the test records them and no real browser
        // starts.
        QDesktopServices::setUrlHandler("https", this, "browse");
        QString failure;
        // The refusal is caught here so that the handler is removed in either case. The
        // comparisons come after that, since a failing QCOMPARE returns at once and would leave
        // the handler registered.
        try {
            test::waitTask(host::UrlOpener::open(url));
        } catch (const Error &e) {
            failure = e.message();
        }
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(failure, error);
        QCOMPARE(m_opened, error.isEmpty() ? QStringList{url} : QStringList{});
        // Naming an application is always refused.
        QVERIFY_THROWS_EXCEPTION(Error, test::waitTask(host::UrlOpener::open(url, QStringLiteral("firefox"))));
    }

private:
    // Links that reached browse(); openUrlPolicy() clears the list for each row.
    QStringList m_opened;
};

// QDesktopServices needs a GUI application object, so the variant without one will not do here.
QTEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
