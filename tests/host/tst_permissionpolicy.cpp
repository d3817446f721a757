#include "host/HostPermissionPolicy.h"

#include <QtTest>

using corvanta::host::HostPermissionPolicy;

class TestPermissionPolicy : public QObject
{
    Q_OBJECT
private slots:
    void httpUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https with path, query, fragment") << "https://example.com/a/b?x=1#frag" << true;
        QTest::newRow("http no port") << "http://localhost/mcp" << true;
        // Here port 80 is written out and must be treated like the row before it, where it is
        // implied.
        QTest::newRow("http default port") << "http://localhost:80/mcp" << true;
        QTest::newRow("development port") << "http://localhost:3000/mcp" << true;
        QTest::newRow("https explicit port") << "https://example.com:8443/mcp" << true;
        QTest::newRow("user info") << "https://user:pw@example.com/" << true;
        // Accepted here, whereas the link rule below refuses the same spelling.
        QTest::newRow("scheme in capitals") << "HTTPS://example.com/" << true;
        QTest::newRow("ws") << "ws://example.com/socket" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // Three slashes leave the host empty, so the right scheme alone is not enough.
        QTest::newRow("no host") << "http:///path" << false;
        // Without a scheme the text is not taken for a web address, though it looks like a host
        // name.
        QTest::newRow("not a url") << "example.com" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(HostPermissionPolicy::isHttpUrlAllowed(url), allowed);
    }

    void openUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("application");
        QTest::addColumn<bool>("allowed");
        // The null QString in the second column stands for no application.
        QTest::newRow("https") << "https://modelcontextprotocol.io/docs" << QString() << true;
        QTest::newRow("http") << "http://localhost:3000/" << QString() << true;
        QTest::newRow("mailto") << "mailto:dev@example.com" << QString() << true;
        QTest::newRow("tel") << "tel:+123" << QString() << true;
        QTest::newRow("file") << "file:///etc/passwd" << QString() << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << QString() << false;
        QTest::newRow("capital scheme") << "HTTPS://example.com" << QString() << false;
        // The address alone would pass, as the first row shows; naming an application is what
        // makes it fail.
        QTest::newRow("application named") << "https://example.com"
                                           << "firefox" << false;
    }
    void openUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, application);
        QFETCH(bool, allowed);
        // Tells null from empty: QString() becomes nullopt, while "" would count as a named
        // application.
        const std::optional<QString> app = application.isNull() ? std::nullopt : std::optional<QString>(application);
        QCOMPARE(HostPermissionPolicy::isOpenUrlAllowed(url, app), allowed);
    }
};

QTEST_GUILESS_MAIN(TestPermissionPolicy)
#include "tst_permissionpolicy.moc"
