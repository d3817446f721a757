// Signed JWTs the client makes: private_key_jwt client assertions (ES256, RS256) and DPoP proofs,
// their headers and claims read back and their signatures verified with libcrypto here.
#include "oauth/Dpop.h"
#include "oauth/Jws.h"
#include "oauth/MachineGrants.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace corvanta;
using namespace corvanta::oauth;

namespace {

using KeyPtr = std::shared_ptr<EVP_PKEY>;

KeyPtr generate(const QString &algorithm)
{
    return KeyPtr(algorithm == QLatin1String("ES256") ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048), EVP_PKEY_free);
}

QByteArray privatePem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, length);
    BIO_free(bio);
    return pem;
}

QByteArray fromB64(const QString &text)
{
    return QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

struct Parts
{
    Json header;
    Json claims;
    QByteArray input;
    QByteArray signature;
};

Parts split(const QString &jwt)
{
    const QStringList pieces = jwt.split(QLatin1Char('.'));
    if (pieces.size() != 3)
        return {};
    return {*parseJson(fromB64(pieces[0]).toStdString()), *parseJson(fromB64(pieces[1]).toStdString()),
        (pieces[0] + QLatin1Char('.') + pieces[1]).toLatin1(), fromB64(pieces[2])};
}

// Verifies a JWS signature (r||s for ES256) with the public half of `key`.
bool verifies(EVP_PKEY *key, const QString &algorithm, const Parts &parts)
{
    QByteArray signature = parts.signature;
    if (algorithm == QLatin1String("ES256")) {
        if (signature.size() != 64)
            return false;
        ECDSA_SIG *sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr),
            BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr));
        unsigned char *der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        signature = QByteArray(reinterpret_cast<const char *>(der), length);
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
               reinterpret_cast<const unsigned char *>(parts.input.constData()), size_t(parts.input.size()))
            == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// The P-256 public key a JWK names.
KeyPtr fromJwk(const Json &jwk)
{
    const QByteArray point =
        QByteArray(1, '\x04') + fromB64(toQString(jwk.value("x", std::string()))) + fromB64(toQString(jwk.value("y", std::string())));
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size()));
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return KeyPtr(key, EVP_PKEY_free);
}

class StaticResponse : public host::FetchResponse
{
public:
    bool hasBody() const override { return false; }
    QCoro::Task<std::optional<QByteArray>> read() override { co_return std::nullopt; }
    void cancel() override { }
};

} // namespace

class TestProofs : public QObject
{
    Q_OBJECT
private slots:
    void assertion_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("asked"); // empty: the key's own
        QTest::newRow("ES256") << "ES256"
                               << "ES256";
        QTest::newRow("RS256") << "RS256"
                               << "RS256";
        QTest::newRow("EC key, algorithm implied") << "ES256"
                                                   << "";
    }
    void assertion()
    {
        QFETCH(QString, algorithm);
        QFETCH(QString, asked);
        const KeyPtr key = generate(algorithm);
        MachineGrant grant;
        grant.kind = MachineGrant::Kind::PrivateKeyJwt;
        grant.clientId = QStringLiteral("svc-1");
        grant.privateKeyPem = privatePem(key.get());
        grant.signingAlgorithm = asked;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString first =
            oauth::clientAssertion(grant, {QStringLiteral("https://as.example"), QStringLiteral("https://as.example/token")}, now);
        const Parts parts = split(first);
        QCOMPARE(QString::fromStdString(dumpJson(parts.header)), QStringLiteral("{\"typ\":\"JWT\",\"alg\":\"%1\"}").arg(algorithm));
        QCOMPARE(parts.claims.value("iss", ""), "svc-1");
        QCOMPARE(parts.claims.value("sub", ""), "svc-1");
        QCOMPARE(parts.claims["aud"], (Json{"https://as.example", "https://as.example/token"}));
        QCOMPARE(split(oauth::clientAssertion(
                           grant, {QStringLiteral("https://as.example/token"), QStringLiteral("https://as.example/token")}, now))
                     .claims["aud"],
            Json("https://as.example/token"));
        QCOMPARE(parts.claims.value("iat", qint64(0)), now);
        QCOMPARE(parts.claims.value("exp", qint64(0)), now + kClientAssertionLifetimeSeconds);
        QVERIFY(verifies(key.get(), algorithm, parts));
        // Each assertion is its own: a replayed one is refused.
        QVERIFY(
            split(oauth::clientAssertion(grant, {QStringLiteral("https://as.example"), QStringLiteral("https://as.example/token")}, now))
                .claims["jti"]
            != parts.claims["jti"]);
        // A signature over other claims does not verify.
        Parts forged = parts;
        forged.input = forged.input.left(forged.input.size() - 1) + 'A';
        QVERIFY(!verifies(key.get(), algorithm, forged));
    }

    void keyProblems_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("message");
        QTest::newRow("not PEM") << QByteArray("-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n-----END PRIVATE KEY-----\n") << ""
                                 << "The private key is not a PEM private key (PKCS#8 or traditional)";
        QTest::newRow("RSA key for ES256") << privatePem(generate("RS256").get()) << "ES256"
                                           << "ES256 needs a P-256 EC private key";
        QTest::newRow("EC key for RS256") << privatePem(generate("ES256").get()) << "RS256"
                                          << "RS256 needs an RSA private key";
        QTest::newRow("HS256") << privatePem(generate("ES256").get()) << "HS256"
                               << "Signing algorithm HS256 is not supported (ES256 or RS256)";
    }
    void keyProblems()
    {
        QFETCH(QByteArray, pem);
        QFETCH(QString, algorithm);
        QFETCH(QString, message);
        try {
            SigningKey::fromPem(pem, algorithm);
            QFAIL("the key was taken");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void dpopProof()
    {
        DpopProver prover;
        const QString token = QStringLiteral("at-123");
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Parts parts = split(prover.proof("POST", QStringLiteral("https://rs.example:8443/mcp?x=1#f"), token));
        QCOMPARE(parts.header.value("typ", ""), "dpop+jwt");
        QCOMPARE(parts.header.value("alg", ""), "ES256");
        const Json jwk = parts.header.value("jwk", Json::object());
        QCOMPARE(jwk.value("kty", ""), "EC");
        QCOMPARE(jwk.value("crv", ""), "P-256");
        QVERIFY2(!jwk.contains("d"), "the private key went into the proof");
        QCOMPARE(jwk, prover.publicJwk());
        QVERIFY(verifies(fromJwk(jwk).get(), "ES256", parts));
        QCOMPARE(parts.claims.value("htm", ""), "POST");
        QCOMPARE(parts.claims.value("htu", ""), "https://rs.example:8443/mcp");
        QVERIFY(parts.claims.value("iat", qint64(0)) >= before && parts.claims.value("iat", qint64(0)) <= before + 5);
        QCOMPARE(QString::fromStdString(parts.claims.value("ath", "")),
            QString::fromLatin1(base64Url(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256))));
        QVERIFY(!parts.claims.contains("nonce"));

        // A token request's proof carries no ath; each proof has its own jti; a nonce is its origin's.
        prover.saveNonce(QStringLiteral("https://as.example/token"), QStringLiteral("n-1"));
        const Parts atServer = split(prover.proof("POST", QStringLiteral("https://as.example/token")));
        QVERIFY(!atServer.claims.contains("ath"));
        QCOMPARE(atServer.claims.value("nonce", ""), "n-1");
        QVERIFY(atServer.claims["jti"] != parts.claims["jti"]);
        QVERIFY(!split(prover.proof("GET", QStringLiteral("https://rs.example:8443/mcp"), token)).claims.contains("nonce"));
        // Another connection proves another key.
        QVERIFY(DpopProver().publicJwk() != prover.publicJwk());
    }

    void dpopNonceRetry_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QStringList>("nonces");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("lastNonce"); // the nonce claim of the last proof sent
        QTest::newRow("a new nonce: once more with it") << QList<int>{400, 200} << QStringList{"n-1", ""} << 2 << "n-1";
        QTest::newRow("refused again: no further round") << QList<int>{400, 400, 200} << QStringList{"n-1", "n-2", ""} << 2 << "n-1";
        QTest::newRow("no nonce: no retry") << QList<int>{400, 200} << QStringList{"", ""} << 1 << "";
        QTest::newRow("a nonce with success: kept, no retry") << QList<int>{200, 200} << QStringList{"n-1", ""} << 1 << "";
    }
    void dpopNonceRetry()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QStringList, nonces);
        QFETCH(int, requests);
        QFETCH(QString, lastNonce);
        auto prover = std::make_shared<DpopProver>();
        auto proofs = std::make_shared<QStringList>();
        host::FetchFn scripted = [statuses, nonces, proofs](QString, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
            for (const auto &[name, value] : options.headers)
                if (name == "DPoP")
                    proofs->append(QString::fromLatin1(value));
            auto response = std::make_shared<StaticResponse>();
            const qsizetype round = proofs->size() - 1;
            response->status = statuses.value(round, 200);
            if (!nonces.value(round).isEmpty())
                response->headers.append({"dpop-nonce", nonces.value(round).toLatin1()});
            co_return response;
        };
        host::FetchOptions options;
        options.method = "POST";
        auto fetching = dpopTokenFetch(scripted, prover)(QStringLiteral("http://127.0.0.1:9/token"), options);
        test::waitTask(std::move(fetching));
        QCOMPARE(proofs->size(), requests);
        QCOMPARE(QString::fromStdString(split(proofs->back()).claims.value("nonce", "")), lastNonce);
    }
};

QTEST_GUILESS_MAIN(TestProofs)
#include "tst_proofs.moc"
