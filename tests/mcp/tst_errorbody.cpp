// How an HTTP error answer reads in a failure: bodies as they stand, web pages folded to their
// status line and first words.
#include "mcp/HttpTransportSupport.h"

#include <QtTest>

using namespace corvanta;

namespace {

class StaticResponse : public host::FetchResponse
{
public:
    bool hasBody() const override { return false; }
    QCoro::Task<std::optional<QByteArray>> read() override { co_return std::nullopt; }
    void cancel() override { }
};

} // namespace

class TestErrorBody : public QObject
{
    Q_OBJECT
private slots:
    void errorBodies_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("html");
        const QString nginx = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                              "Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
        QTest::newRow("plain text stays") << QByteArray("text/plain") << "no such session\nsecond line"
                                          << "no such session\nsecond line" << false;
        QTest::newRow("json stays") << QByteArray("application/json") << R"({"error":"<b>"})"
                                    << R"({"error":"<b>"})" << false;
        QTest::newRow("nginx page") << QByteArray("text/html") << nginx << "HTTP 502 Bad Gateway: 502 Bad Gateway nginx" << true;
        // Recognised by its start when the server names no type; scripts, styles and comments say nothing.
        QTest::newRow("untyped page") << QByteArray()
                                      << "<!DOCTYPE html><html><head><style>p{}</style></head><body><script>x()</script>"
                                         "<!-- hidden --><p>Use &lt;b&gt; &amp; &quot;c&quot;</p></body></html>"
                                      << "HTTP 502 Bad Gateway: Use <b> & \"c\"" << true;
        QTest::newRow("only a title") << QByteArray("text/html; charset=utf-8") << "<html><head><title>Gone fishing</title></head></html>"
                                      << "HTTP 502 Bad Gateway: Gone fishing" << true;
        QTest::newRow("empty page") << QByteArray("text/html") << "<html></html>"
                                    << "HTTP 502 Bad Gateway" << true;
        QTest::newRow("long page") << QByteArray("text/html") << "<p>" + QString("word ").repeated(100) + "</p>"
                                   << "HTTP 502 Bad Gateway: " + QString("word ").repeated(32).trimmed() + "…" << true;
    }
    void errorBodies()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, body);
        QFETCH(QString, shown);
        QFETCH(bool, html);
        StaticResponse response;
        response.status = 502;
        response.statusText = "Bad Gateway";
        if (!contentType.isEmpty())
            response.headers.append({"content-type", contentType});
        const mcp::ErrorBody folded = mcp::errorBody(response, body);
        QCOMPARE(folded.text, shown);
        QCOMPARE(folded.html, html);
    }
};

QTEST_GUILESS_MAIN(TestErrorBody)
#include "tst_errorbody.moc"
