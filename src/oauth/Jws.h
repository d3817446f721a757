#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

// Signed JWTs (compact JWS) for client assertions and proofs of possession: ES256 with a P-256
// key, RS256 with an RSA key.
namespace corvanta::oauth {

QByteArray base64Url(const QByteArray &bytes);

class SigningKey
{
public:
    // A PEM private key (PKCS#8 or traditional). `algorithm` "ES256" or "RS256"; empty: the one
    // the key's type implies. Throws Error naming what does not fit, never the key itself.
    static SigningKey fromPem(const QByteArray &pem, const QString &algorithm = {});
    // A fresh P-256 key, held in memory only.
    static SigningKey generateP256();

    const QString &algorithm() const { return m_algorithm; }
    // The public half as a JWK (kty, crv/x/y or n/e); never the private members.
    Json publicJwk() const;
    // The JWS signature of `input`: r||s for ECDSA, PKCS#1 v1.5 for RSA.
    QByteArray sign(const QByteArray &input) const;

private:
    std::shared_ptr<evp_pkey_st> m_key;
    QString m_algorithm;
};

// header.claims.signature; the header's `alg` is the key's.
QString signJwt(const SigningKey &key, Json header, const Json &claims);
// 128 bits from the system's CSPRNG, base64url.
QString randomJwtId();

} // namespace corvanta::oauth
