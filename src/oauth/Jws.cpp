#include "oauth/Jws.h"

#include "core/Error.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace corvanta::oauth {

namespace {

struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct SigFree
{
    void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
struct BnFree
{
    void operator()(BIGNUM *b) const { BN_free(b); }
};

std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

QByteArray bnParam(EVP_PKEY *key, const char *name, int width = 0)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        throw Error(QStringLiteral("The key's public part cannot be read"));
    std::unique_ptr<BIGNUM, BnFree> bn(raw);
    QByteArray out(width > 0 ? width : BN_num_bytes(bn.get()), '\0');
    if (width > 0)
        BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char *>(out.data()), width);
    else
        BN_bn2bin(bn.get(), reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

bool isP256(EVP_PKEY *key)
{
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1
        && (qstrcmp(group, "prime256v1") == 0 || qstrcmp(group, "P-256") == 0);
}

} // namespace

QByteArray base64Url(const QByteArray &bytes) { return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); }

SigningKey SigningKey::fromPem(const QByteArray &pem, const QString &algorithm)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    EVP_PKEY *raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!raw)
        throw Error(QStringLiteral("The private key is not a PEM private key (PKCS#8 or traditional)"));
    SigningKey key;
    key.m_key = own(raw);
    const int type = EVP_PKEY_get_base_id(raw);
    const QString implied = type == EVP_PKEY_EC ? QStringLiteral("ES256") : type == EVP_PKEY_RSA ? QStringLiteral("RS256") : QString();
    key.m_algorithm = algorithm.isEmpty() ? implied : algorithm;
    if (key.m_algorithm == QLatin1String("ES256") && !(type == EVP_PKEY_EC && isP256(raw)))
        throw Error(QStringLiteral("ES256 needs a P-256 EC private key"));
    if (key.m_algorithm == QLatin1String("RS256") && type != EVP_PKEY_RSA)
        throw Error(QStringLiteral("RS256 needs an RSA private key"));
    if (key.m_algorithm != QLatin1String("ES256") && key.m_algorithm != QLatin1String("RS256"))
        throw Error(QStringLiteral("Signing algorithm %1 is not supported (ES256 or RS256)")
                        .arg(key.m_algorithm.isEmpty() ? QStringLiteral("of this key") : key.m_algorithm));
    return key;
}

SigningKey SigningKey::generateP256()
{
    EVP_PKEY *raw = EVP_EC_gen("P-256");
    if (!raw)
        throw Error(QStringLiteral("A P-256 key could not be generated"));
    SigningKey key;
    key.m_key = own(raw);
    key.m_algorithm = QStringLiteral("ES256");
    return key;
}

Json SigningKey::publicJwk() const
{
    if (m_algorithm == QLatin1String("ES256"))
        return Json{{"kty", "EC"}, {"crv", "P-256"}, {"x", base64Url(bnParam(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32)).toStdString()},
            {"y", base64Url(bnParam(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32)).toStdString()}};
    return Json{{"kty", "RSA"}, {"n", base64Url(bnParam(m_key.get(), OSSL_PKEY_PARAM_RSA_N)).toStdString()},
        {"e", base64Url(bnParam(m_key.get(), OSSL_PKEY_PARAM_RSA_E)).toStdString()}};
}

QByteArray SigningKey::sign(const QByteArray &input) const
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()))
            != 1)
        throw Error(QStringLiteral("Signing failed"));
    QByteArray signature(qsizetype(length), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
            reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()))
        != 1)
        throw Error(QStringLiteral("Signing failed"));
    signature.resize(qsizetype(length));
    if (m_algorithm != QLatin1String("ES256"))
        return signature;
    // OpenSSL writes ECDSA signatures as DER; JWS wants the two 32-byte integers side by side.
    const auto *der = reinterpret_cast<const unsigned char *>(signature.constData());
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &der, long(signature.size())));
    if (!sig)
        throw Error(QStringLiteral("Signing failed"));
    QByteArray raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char *>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char *>(raw.data()) + 32, 32);
    return raw;
}

QString signJwt(const SigningKey &key, Json header, const Json &claims)
{
    header["alg"] = key.algorithm().toStdString();
    const QByteArray input =
        base64Url(QByteArray::fromStdString(dumpJson(header))) + '.' + base64Url(QByteArray::fromStdString(dumpJson(claims)));
    return QString::fromLatin1(input + '.' + base64Url(key.sign(input)));
}

QString randomJwtId()
{
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()), reinterpret_cast<quint32 *>(bytes.data() + 16));
    return QString::fromLatin1(base64Url(bytes));
}

} // namespace corvanta::oauth
