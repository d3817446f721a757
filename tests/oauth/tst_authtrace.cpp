// The authorization recorder's masking: every kind of text a step keeps loses its secrets and
// nothing else.
#include "oauth/AuthTrace.h"

#include <QtTest>

using namespace corvanta;
using namespace corvanta::oauth;

class TestAuthTrace : public QObject
{
    Q_OBJECT
private slots:
    void masksSecrets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString m = QString::fromUtf8(kMasked);
        QTest::newRow("bearer keeps its scheme") << "header:Authorization"
                                                 << "Bearer at-123"
                                                 << "Bearer " + m;
        QTest::newRow("basic keeps its scheme") << "header:authorization"
                                                << "Basic Y2xpZW50OnNlY3JldA=="
                                                << "Basic " + m;
        QTest::newRow("dpop proof") << "header:DPoP"
                                    << "eyJhbGciOi.payload.sig" << m;
        QTest::newRow("cookie") << "header:Cookie"
                                << "sid=abc" << m;
        QTest::newRow("set-cookie") << "header:set-cookie"
                                    << "sid=abc; HttpOnly" << m;
        QTest::newRow("plain header kept") << "header:Content-Type"
                                           << "application/json"
                                           << "application/json";
        QTest::newRow("challenge kept") << "header:www-authenticate"
                                        << "Bearer error=\"invalid_token\""
                                        << "Bearer error=\"invalid_token\"";
        QTest::newRow("token form") << "body"
                                    << "grant_type=authorization_code&code=code-7&code_verifier=abcdef&client_id=c1"
                                    << "grant_type=authorization_code&code=" + m + "&code_verifier=" + m + "&client_id=c1";
        QTest::newRow("assertion form")
            << "body"
            << "grant_type=client_credentials&client_assertion_type=jwt&client_assertion=eyJ.x.y&client_secret=s3"
            << "grant_type=client_credentials&client_assertion_type=jwt&client_assertion=" + m + "&client_secret=" + m;
        QTest::newRow("exchange form") << "body"
                                       << "subject_token=id.jag.sig&actor_token=a&scope=read"
                                       << "subject_token=" + m + "&actor_token=" + m + "&scope=read";
        QTest::newRow("token answer") << "body"
                                      << R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer"})"
                                      << "{\n  \"access_token\": \"" + m + "\",\n  \"refresh_token\": \"" + m
                + "\",\n  \"token_type\": \"Bearer\"\n}";
        QTest::newRow("nested private key") << "json"
                                            << R"({"jwk":{"kty":"EC","d":"secret-d","x":"pub"}})"
                                            << "{\n  \"jwk\": {\n    \"kty\": \"EC\",\n    \"d\": \"" + m
                + "\",\n    \"x\": \"pub\"\n  }\n}";
        QTest::newRow("registration secret") << "json"
                                             << R"({"client_id":"c","client_secret":"s3cret"})"
                                             << "{\n  \"client_id\": \"c\",\n  \"client_secret\": \"" + m + "\"\n}";
        QTest::newRow("broken json still masked") << "body"
                                                  << R"({"access_token": "at-9", )"
                                                  << "{\"access_token\": \"" + m + "\", ";
        QTest::newRow("html untouched") << "body"
                                        << "<html><body>Not JSON</body></html>"
                                        << "<html><body>Not JSON</body></html>";
        QTest::newRow("callback url") << "url"
                                      << "http://localhost:5/?code=abc&state=s1&iss=http%3A%2F%2Fa"
                                      << "http://localhost:5/?code=" + m + "&state=s1&iss=http%3A%2F%2Fa";
        QTest::newRow("implicit fragment") << "url"
                                           << "http://localhost:5/#access_token=at-2&token_type=Bearer"
                                           << "http://localhost:5/#access_token=" + m + "&token_type=Bearer";
        QTest::newRow("url without query") << "url"
                                           << "http://127.0.0.1:9/token"
                                           << "http://127.0.0.1:9/token";
        QTest::newRow("error text") << "text"
                                    << "token endpoint said refresh_token=rt-5 is bad"
                                    << "token endpoint said refresh_token=" + m + " is bad";
    }
    void masksSecrets()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(maskSecrets(kind, text), expected);
    }
};

QTEST_GUILESS_MAIN(TestAuthTrace)
#include "tst_authtrace.moc"
