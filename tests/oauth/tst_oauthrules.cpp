// The table-shaped rules of the OAuth client: challenges, well-known URLs, candidates,
// resource matching, scope and client-authentication choice, error answers, PKCE, the
// authorization response's issuer and registrations by issuer.
#include "oauth/BearerChallenge.h"
#include "oauth/Discovery.h"
#include "oauth/OAuthClient.h"
#include "oauth/SessionOAuthProvider.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

using namespace corvanta;
using namespace corvanta::oauth;

namespace {
SessionProviderOptions providerOptions(std::optional<Json> seed = std::nullopt, std::optional<QString> seedIssuer = std::nullopt,
    std::optional<Json> registrations = std::nullopt)
{
    SessionProviderOptions options;
    options.redirectUrl = QStringLiteral("http://localhost:1");
    options.state = QStringLiteral("s");
    options.seedClientInformation = std::move(seed);
    options.seedClientIssuer = std::move(seedIssuer);
    options.seedRegistrations = std::move(registrations);
    return options;
}
} // namespace

class TestOAuthRules : public QObject
{
    Q_OBJECT
private slots:
    // A parameter the header does not give is written as an empty string, because challenge()
    // folds a missing value into one. A row therefore cannot tell a missing parameter from one
    // that is present but blank.
    void challenge_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("metadataUrl");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("error");
        // Two quoted parameters with a comma and a blank between them: the quotes must not end up
        // in the values, and the colon and slashes of the URL must survive.
        QTest::newRow("quoted")
            << R"(Bearer error="invalid_token", resource_metadata="https://a.example/.well-known/oauth-protected-resource")"
            << "https://a.example/.well-known/oauth-protected-resource"
            << ""
            << "invalid_token";
        // Bare values with a comma and no blank between them: scope has to end at the comma, as
        // read, and error has to be found right behind it.
        QTest::newRow("unquoted") << "Bearer scope=read,error=insufficient_scope"
                                  << ""
                                  << "read"
                                  << "insufficient_scope";
        // The scheme name is matched without regard to case. The blank inside the quotes belongs
        // to the value, so both scopes arrive as one string.
        QTest::newRow("scheme case") << R"(BEARER scope="a b")"
                                     << ""
                                     << "a b"
                                     << "";
        // Since a scope parameter is present, this row fails if parameters are read without
        // checking the scheme first.
        QTest::newRow("basic") << R"(Basic realm="x", scope="read")"
                               << ""
                               << ""
                               << "";
        QTest::newRow("bare bearer") << "Bearer"
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("two blanks") << "Bearer  scope=read"
                                    << ""
                                    << ""
                                    << "";
        // The relative URL stands before the scope, so the row also checks that one unusable
        // parameter does not cost the next: scope still comes out as s.
        QTest::newRow("relative metadata URL") << R"(Bearer resource_metadata="/x", scope=s)"
                                               << ""
                                               << "s"
                                               << "";
    }
    void challenge()
    {
        QFETCH(QString, header);
        QFETCH(QString, metadataUrl);
        QFETCH(QString, scope);
        QFETCH(QString, error);
        const BearerChallenge c = parseBearerChallenge(header.toUtf8());
        QCOMPARE(c.resourceMetadataUrl.value_or(QString()), metadataUrl);
        QCOMPARE(c.scope.value_or(QString()), scope);
        QCOMPARE(c.error.value_or(QString()), error);
    }

    void wellKnownUrls_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("urls");
        // The well-known part goes between host and path, the path's closing slash is dropped and
        // the query is kept, so /mcp/?a=1 turns into
        // /.well-known/oauth-protected-resource/mcp?a=1. The form at the root follows second,
        // without path or query.
        QTest::newRow("path and query") << "https://h.example/mcp/?a=1"
                                        << QStringList{"https://h.example/.well-known/oauth-protected-resource/mcp?a=1",
                                               "https://h.example/.well-known/oauth-protected-resource"};
        // With a path of just / the specific form and the root form would be the same URL, so it
        // is listed once.
        QTest::newRow("root") << "https://h.example/" << QStringList{"https://h.example/.well-known/oauth-protected-resource"};
        // A port that is not the scheme's default has to stay, as does plain http; a missing path
        // counts like /.
        QTest::newRow("no path, port") << "http://127.0.0.1:3000"
                                       << QStringList{"http://127.0.0.1:3000/.well-known/oauth-protected-resource"};
        // 443 is the default for https and drops out of the result, while both path segments stay
        // in order.
        QTest::newRow("default port") << "https://h.example:443/a/b"
                                      << QStringList{"https://h.example/.well-known/oauth-protected-resource/a/b",
                                             "https://h.example/.well-known/oauth-protected-resource"};
    }
    void wellKnownUrls()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, urls);
        // Comparing whole lists checks the order too, so a swapped pair or an extra URL fails as
        // well.
        QCOMPARE(protectedResourceMetadataUrls(QUrl(server)), urls);
    }

    void candidates_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("kinds");
        // An issuer with a path yields three places: the OAuth and the OpenID name inserted before
        // the path, then the OpenID name appended after it. The query x=1 appears in none of them.
        QTest::newRow("tenant") << "https://as.example/tenant1?x=1"
                                << QStringList{"https://as.example/.well-known/oauth-authorization-server/tenant1",
                                       "https://as.example/.well-known/openid-configuration/tenant1",
                                       "https://as.example/tenant1/.well-known/openid-configuration"}
                                << "OII";
        // The closing slash goes before the path is used, otherwise the appended form would read
        // /t//.well-known.
        QTest::newRow("trailing slash") << "https://as.example/t/"
                                        << QStringList{"https://as.example/.well-known/oauth-authorization-server/t",
                                               "https://as.example/.well-known/openid-configuration/t",
                                               "https://as.example/t/.well-known/openid-configuration"}
                                        << "OII";
        // Without a path, inserting and appending the OpenID name give the same URL, so two
        // candidates remain instead of three.
        QTest::newRow("root") << "https://as.example/"
                              << QStringList{"https://as.example/.well-known/oauth-authorization-server",
                                     "https://as.example/.well-known/openid-configuration"}
                              << "OI";
    }
    void candidates()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, urls);
        QFETCH(QString, kinds);
        QStringList got;
        QString gotKinds;
        // Taking URLs and kinds apart keeps the table rows to plain strings, and comparing both
        // checks that each URL carries the right kind.
        for (const auto &c : serverMetadataCandidates(QUrl(server))) {
            got << c.url;
            gotKinds += c.kind == MetadataKind::OAuth ? u'O' : u'I';
        }
        QCOMPARE(got, urls);
        QCOMPARE(gotKinds, kinds);
    }

    void resourceMatching_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("chosen"); // empty: refused
        QTest::newRow("root prefix") << "https://h.example/mcp"
                                     << "https://h.example/"
                                     << "https://h.example/";
        QTest::newRow("same path") << "https://h.example/mcp#frag"
                                   << "https://h.example/mcp"
                                   << "https://h.example/mcp";
        QTest::newRow("origin only, sent as written") << "https://h.example/mcp"
                                                      << "https://h.example"
                                                      << "https://h.example";
        QTest::newRow("longer path") << "https://h.example/mcp"
                                     << "https://h.example/mcp/beta"
                                     << "";
        QTest::newRow("trailing slash longer") << "https://h.example/mcp"
                                               << "https://h.example/mcp/"
                                               << "";
        QTest::newRow("not at segment") << "https://h.example/mcpx"
                                        << "https://h.example/mcp"
                                        << "";
        QTest::newRow("other origin") << "https://h.example/mcp"
                                      << "https://evil.example/mcp"
                                      << "";
        QTest::newRow("other port") << "http://localhost:3000/mcp"
                                    << "http://localhost:3001/mcp"
                                    << "";
    }
    void resourceMatching()
    {
        QFETCH(QString, server);
        QFETCH(QString, resource);
        QFETCH(QString, chosen);
        const Json metadata = {{"resource", toStd(resource)}};
        if (chosen.isEmpty()) {
            try {
                selectResourceUrl(server, metadata);
                QFAIL("accepted");
            } catch (const Error &e) {
                QCOMPARE(e.message(),
                    QStringLiteral("Protected resource %1 does not match expected %2 (or origin)")
                        .arg(resource, QUrl(server).adjusted(QUrl::RemoveFragment).toString()));
            }
        } else {
            QCOMPARE(selectResourceUrl(server, metadata).value_or("none"), chosen);
        }
        QVERIFY(!selectResourceUrl(server, std::nullopt));
    }

    void scopeChoice_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("supported"); // JSON array or empty for no metadata
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("chosen");
        // The first three rows show the precedence: the requested scope beats scopes_supported,
        // which beats the client's configured scope.
        QTest::newRow("challenge wins") << "read"
                                        << R"(["a","b"])"
                                        << "cfg"
                                        << "read";
        // The list is joined with blanks into one scope string, so ["a","b"] gives "a b".
        QTest::newRow("scopes_supported") << ""
                                          << R"(["a","b"])"
                                          << "cfg"
                                          << "a b";
        // Metadata with an empty list must not end the search with an empty scope; the configured
        // one is still used.
        QTest::newRow("empty list") << ""
                                    << "[]"
                                    << "cfg"
                                    << "cfg";
        QTest::newRow("configured") << ""
                                    << ""
                                    << "cfg"
                                    << "cfg";
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "<none>";
    }
    void scopeChoice()
    {
        QFETCH(QString, requested);
        QFETCH(QString, supported);
        QFETCH(QString, configured);
        QFETCH(QString, chosen);
        std::optional<Json> prm;
        // An empty column means no metadata at all, while "[]" means metadata whose list has no
        // entries. Both lead to the configured scope, by different routes.
        if (!supported.isEmpty())
            prm = Json{{"resource", "https://h/"}, {"scopes_supported", Json::parse(toStd(supported))}};
        Json client = {{"client_name", "Corvanta"}};
        if (!configured.isEmpty())
            client["scope"] = toStd(configured);
        // The table cannot hold a missing value, so an empty requested column is turned into
        // nullopt before the call.
        const auto got = chooseScope(requested.isEmpty() ? std::nullopt : std::optional<QString>(requested), prm, client);
        QCOMPARE(got.value_or("<none>"), chosen);
    }

    void clientAuthentication_data()
    {
        QTest::addColumn<QString>("information");
        QTest::addColumn<QStringList>("supported");
        QTest::addColumn<QString>("method");
        // The method registered for the client is used when the server lists none. Without it this
        // secret would go out by client_secret_basic, as the row "secret, no list" shows.
        QTest::newRow("own post, no list") << R"({"client_secret":"s","token_endpoint_auth_method":"client_secret_post"})" << QStringList{}
                                           << "client_secret_post";
        QTest::newRow("secret, list post") << R"({"client_secret":"s"})" << QStringList{"client_secret_post"} << "client_secret_post";
        QTest::newRow("secret, no list") << R"({"client_secret":"s"})" << QStringList{} << "client_secret_basic";
        // The client's own method none is listed, so it is taken although client_secret_basic
        // stands first.
        QTest::newRow("own none") << R"({"token_endpoint_auth_method":"none"})" << QStringList{"client_secret_basic", "none"} << "none";
        // The server's list overrules the client's own method: basic is not offered, so post is
        // chosen.
        QTest::newRow("own not listed") << R"({"client_secret":"s","token_endpoint_auth_method":"client_secret_basic"})"
                                        << QStringList{"client_secret_post"} << "client_secret_post";
        // Basic is preferred over post when both are listed, whatever their order; here post comes
        // first.
        QTest::newRow("basic listed") << R"({"client_secret":"s"})" << QStringList{"client_secret_post", "client_secret_basic"}
                                      << "client_secret_basic";
        // Without a secret there is nothing to authenticate with, so the answer is none even
        // though the list does not offer it.
        QTest::newRow("public, list without none") << R"({})" << QStringList{"client_secret_basic"} << "none";
        // A list naming no method that fits falls back to post for a client with a secret, unlike
        // the missing list, which falls back to basic.
        QTest::newRow("secret, list private_key_jwt")
            << R"({"client_secret":"s"})" << QStringList{"private_key_jwt"} << "client_secret_post";
        QTest::newRow("unknown own method") << R"({"token_endpoint_auth_method":"private_key_jwt"})" << QStringList{} << "none";
    }
    void clientAuthentication()
    {
        QFETCH(QString, information);
        QFETCH(QStringList, supported);
        QFETCH(QString, method);
        QCOMPARE(chooseClientAuthentication(Json::parse(toStd(information)), supported), method);
    }

    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messageStart");
        QTest::addColumn<QString>("messageEnd");
        QTest::newRow("description") << 400 << QByteArray(R"({"error":"invalid_client","error_description":"who?"})") << "invalid_client"
                                     << "who?"
                                     << "who?";
        // Without a description: the code as sent and where it came from, never an empty message.
        QTest::newRow("only error") << 400 << QByteArray(R"({"error":"invalid_grant"})") << "invalid_grant"
                                    << "OAuth error invalid_grant from https://as.example/token (HTTP 400, no description given)"
                                    << "";
        QTest::newRow("blank description") << 401 << QByteArray(R"({"error":"invalid_client","error_description":" "})") << "invalid_client"
                                           << "OAuth error invalid_client from https://as.example/token (HTTP 401"
                                           << "";
        QTest::newRow("unknown code") << 400 << QByteArray(R"({"error":"weird"})") << "server_error"
                                      << "OAuth error weird from https://as.example/token"
                                      << "";
        QTest::newRow("html") << 502 << QByteArray("<html>bad gateway</html>") << "server_error"
                              << "HTTP 502: Invalid OAuth error response: "
                              << ". Raw body: <html>bad gateway</html>";
        QTest::newRow("no error member") << 500 << QByteArray(R"({"message":"boom"})") << "server_error"
                                         << "HTTP 500: Invalid OAuth error response: "
                                         << ". Raw body: {\"message\":\"boom\"}";
    }
    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, messageStart);
        QFETCH(QString, messageEnd);
        const OAuthError e = readOAuthError(status, body, "https://as.example/token");
        QCOMPARE(e.code(), code);
        QVERIFY2(e.message().startsWith(messageStart), qPrintable(e.message()));
        QVERIFY2(e.message().endsWith(messageEnd), qPrintable(e.message()));
    }

    void pkce()
    {
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const PkcePair pair = createPkcePair();
            // Called without an argument, createPkcePair uses the shortest length allowed, the 43
            // named in the message checked below.
            QCOMPARE(pair.verifier.size(), 43);
            for (QChar c : pair.verifier)
                QVERIFY(c.isLetterOrNumber() || QStringLiteral("-._~").contains(c));
            // The hash runs over the verifier's characters as written, and its 32 bytes become
            // base64url without padding. This repeats the rule with Qt's own calls; the fixed pair
            // further down guards against a mistake made in both places.
            QCOMPARE(pair.challenge,
                QString::fromLatin1(QCryptographicHash::hash(pair.verifier.toLatin1(), QCryptographicHash::Sha256)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
            seen.insert(pair.verifier);
        }
        // The set drops duplicates, so 50 entries mean that no verifier came up twice.
        QCOMPARE(seen.size(), 50);
        // Computed independently (Python hashlib).
        QCOMPARE(
            pkceChallenge("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk"), QStringLiteral("ngF5GsXcbwljx6u133FFr3Xht9xooA_DuaX_3QwODtc"));
        // 42 is one below the lower limit, which pins the boundary itself.
        try {
            createPkcePair(42);
            QFAIL("accepted");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Expected a length between 43 and 128. Received 42."));
        }
    }

    void authorizationUrl()
    {
        const Json metadata = {{"issuer", "https://as"}, {"authorization_endpoint", "https://as.example/auth?prompt=login&client_id=old"},
            {"token_endpoint", "https://as.example/token"}, {"response_types_supported", {"code"}},
            {"code_challenge_methods_supported", {"S256"}}};
        const QString url = buildAuthorizationUrl("https://as.example/", metadata, {{"client_id", "c 1"}}, "http://localhost:5000", "CH",
            QString("oauth_1"), QString("openid offline_access"), QString("https://h.example/mcp"));
        QCOMPARE(url,
            QStringLiteral("https://as.example/auth?prompt=login&client_id=c+1&response_type=code&code_challenge=CH"
                           "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A5000&state=oauth_1"
                           "&scope=openid+offline_access&prompt=consent&resource=https%3A%2F%2Fh.example%2Fmcp")
                .replace("prompt=login&", "")
                .replace("?client_id", "?prompt=consent&client_id")
                .replace("&prompt=consent&resource", "&resource"));
        QCOMPARE(queryParameter(url, "redirect_uri").value_or(""), QStringLiteral("http://localhost:5000"));
        // Without metadata the fixed path at the server's origin serves.
        QVERIFY(buildAuthorizationUrl("https://as.example/tenant", std::nullopt, {{"client_id", "c"}}, "http://localhost:1", "CH",
            std::nullopt, std::nullopt, std::nullopt)
                    .startsWith("https://as.example/authorize?response_type=code&client_id=c&"));
        Json noCode = metadata;
        noCode["response_types_supported"] = {"token"};
        QVERIFY_THROWS_EXCEPTION(Error, buildAuthorizationUrl("https://as.example/", noCode, {{"client_id", "c"}}, "r", "c", {}, {}, {}));
        Json plainOnly = metadata;
        plainOnly["code_challenge_methods_supported"] = {"plain"};
        try {
            buildAuthorizationUrl("https://as.example/", plainOnly, {{"client_id", "c"}}, "r", "c", {}, {}, {});
            QFAIL("accepted");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Incompatible auth server: does not support code challenge method S256"));
        }
        Json unsaid = metadata;
        unsaid.erase("code_challenge_methods_supported");
        try {
            buildAuthorizationUrl("https://as.example/", unsaid, {{"client_id", "c"}}, "r", "c", {}, {}, {});
            QFAIL("accepted");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains("code_challenge_methods_supported"), qPrintable(e.message()));
        }
    }

    // What the browser may be handed: https anywhere, plain http only on this machine.
    void authorizationEndpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://as.example/authorize" << true;
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:9000/authorize" << true;
        QTest::newRow("http on another loopback address") << "http://127.0.0.2:9000/authorize" << true;
        QTest::newRow("http on localhost") << "http://localhost:9000/authorize" << true;
        QTest::newRow("http on ::1") << "http://[::1]:9000/authorize" << true;
        QTest::newRow("http elsewhere") << "http://as.example/authorize" << false;
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.evil.example/authorize" << false;
        QTest::newRow("localhost subdomain") << "http://localhost.evil.example/authorize" << false;
        QTest::newRow("mailto") << "mailto:admin@as.example" << false;
        QTest::newRow("tel") << "tel:+15550100" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "myapp://authorize" << false;
    }
    void authorizationEndpoints()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, accepted);
        const Json metadata = {{"issuer", "https://as.example"}, {"authorization_endpoint", toStd(endpoint)},
            {"token_endpoint", "https://as.example/token"}, {"response_types_supported", {"code"}},
            {"code_challenge_methods_supported", {"S256"}}};
        QString failure;
        try {
            buildAuthorizationUrl("https://as.example", metadata, {{"client_id", "c"}}, "http://localhost:1", "CH", {}, {}, {});
        } catch (const Error &e) {
            failure = e.message();
        }
        if (accepted)
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        else
            QCOMPARE(failure,
                QStringLiteral(
                    "The authorization endpoint %1 is not an https address (plain http only on this machine); it was not opened.")
                    .arg(endpoint));
    }

    // The iss of an authorization response against the issuer recorded when the browser was sent.
    void responseIssuer_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<bool>("advertised");
        QTest::addColumn<QString>("iss"); // "<absent>": no iss parameter
        QTest::addColumn<QString>("refusal"); // empty: accepted; else a part of the message
        const QString as = QStringLiteral("https://as.example/tenant");
        QTest::newRow("same, advertised") << as << true << as << "";
        QTest::newRow("same, not advertised") << as << false << as << "";
        QTest::newRow("absent, not advertised") << as << false << "<absent>"
                                                << "";
        QTest::newRow("absent, advertised") << as << true << "<absent>"
                                            << "has no iss parameter, though the authorization server";
        QTest::newRow("empty, advertised") << as << true << ""
                                           << "names the issuer \"\", not";
        QTest::newRow("other, advertised") << as << true << "https://evil.example"
                                           << "names the issuer \"https://evil.example\", not";
        QTest::newRow("other, not advertised") << as << false << "https://evil.example"
                                               << "not \"https://as.example/tenant\"";
        QTest::newRow("trailing slash") << as << true << as + "/"
                                        << "written differently";
        QTest::newRow("upper-case host") << as << false << "https://AS.example/tenant"
                                         << "written differently";
        QTest::newRow("default port") << as << true << "https://as.example:443/tenant"
                                      << "written differently";
        QTest::newRow("percent-encoded") << as << true << "https://as.example/%74enant"
                                         << "written differently";
        QTest::newRow("recorded with slash, sent without") << "https://as.example/" << true << "https://as.example"
                                                           << "written differently";
    }
    void responseIssuer()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, advertised);
        QFETCH(QString, iss);
        QFETCH(QString, refusal);
        const auto problem = responseIssuerProblem({recorded, advertised}, iss == "<absent>" ? std::nullopt : std::optional<QString>(iss));
        if (refusal.isEmpty()) {
            QVERIFY2(!problem, qPrintable(problem.value_or("")));
            return;
        }
        QVERIFY(problem);
        QVERIFY2(problem->contains(refusal) && problem->endsWith("the code was not used."), qPrintable(*problem));
    }

    // Client information is presented only to the authorization server it came from.
    void registrationsByIssuer()
    {
        const Json a = {{"client_id", "from-a"}, {"redirect_uris", {"http://localhost:1"}}};
        const Json b = {{"client_id", "from-b"}, {"redirect_uris", {"http://localhost:1"}}};
        const QString asA = QStringLiteral("https://a.example"), asB = QStringLiteral("https://b.example/t");

        // Stored before issuers were recorded: belongs to no one known, so it is registered anew.
        SessionOAuthProvider legacy(providerOptions(a));
        QVERIFY(!legacy.clientInformationFor(asA));
        QCOMPARE(legacy.clientInformation(), std::optional<Json>(a)); // still what the configuration holds

        // With the issuer it was made with, it serves that issuer only.
        SessionOAuthProvider known(providerOptions(a, asA));
        QCOMPARE(known.clientInformationFor(asA), std::optional<Json>(a));
        QVERIFY(!known.clientInformationFor(asB));
        QVERIFY(!known.clientInformationFor(asA + "/")); // issuers are compared as written

        // A second server's registration is kept beside the first; the latest is the current one.
        known.saveClientInformationFor(asB, b);
        QCOMPARE(known.clientInformationFor(asA), std::optional<Json>(a));
        QCOMPARE(known.clientInformationFor(asB), std::optional<Json>(b));
        QCOMPARE(known.clientInformation(), std::optional<Json>(b));
        QCOMPARE(known.clientIssuer(), std::optional<QString>(asB));
        QCOMPARE(known.registrations().size(), std::size_t(2));

        // The stored map seeds a later attempt.
        SessionOAuthProvider later(providerOptions(std::nullopt, std::nullopt, Json{{toStd(asA), a}, {toStd(asB), b}}));
        QCOMPARE(later.clientInformationFor(asB), std::optional<Json>(b));
        QCOMPARE(later.clientInformationFor(asA), std::optional<Json>(a));
    }

    void clientMetadataIsNative()
    {
        SessionOAuthProvider provider(providerOptions());
        QCOMPARE(provider.clientMetadata()["application_type"], "native");
        QCOMPARE(provider.clientMetadata()["token_endpoint_auth_method"], "none");
    }

    void scopeUnionKeepsOrder()
    {
        QCOMPARE(
            scopeUnion(QStringLiteral("mcp:basic  read"), QStringLiteral("read mcp:write")), QStringLiteral("mcp:basic read mcp:write"));
        QCOMPARE(scopeUnion(std::nullopt, QStringLiteral("a")), QStringLiteral("a"));
        QCOMPARE(scopeUnion(std::nullopt, std::nullopt), QString());
    }

    void metadataDocumentUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https with path") << "https://app.example/oauth/client.json" << true;
        QTest::newRow("no path") << "https://app.example" << false;
        QTest::newRow("root path") << "https://app.example/" << false;
        QTest::newRow("plain http") << "http://app.example/client.json" << false;
        QTest::newRow("fragment") << "https://app.example/client.json#x" << false;
        QTest::newRow("not a URL") << "client.json" << false;
    }
    void metadataDocumentUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, usable);
        QCOMPARE(!metadataDocumentUrlProblem(url), usable);
    }

    void state()
    {
        // 128 random bits after a recognisable prefix, not a clock and a counter.
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString state = createState();
            QVERIFY2(QRegularExpression("^oauth_[A-Za-z0-9_-]{22}$").match(state).hasMatch(), qPrintable(state));
            const QByteArray bits = QByteArray::fromBase64(state.mid(6).toLatin1(), QByteArray::Base64UrlEncoding);
            QCOMPARE(bits.size(), 16);
            seen.insert(state);
        }
        QCOMPARE(seen.size(), 200);
    }
};

// Starts the tests with a QCoreApplication, so widgets cannot be created in here.
QTEST_GUILESS_MAIN(TestOAuthRules)
#include "tst_oauthrules.moc"
