#pragma once

#include "host/Fetch.h"
#include "oauth/Jws.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

// Proof of possession (DPoP, RFC 9449): one key per connection, a fresh signed proof per request.
namespace corvanta::oauth {

class OAuthProvider;

class DpopProver
{
public:
    // A fresh P-256 key, held in memory only.
    DpopProver();

    // A proof for `method` on `url` (its query and fragment left out); with `accessToken` the
    // proof carries its hash (`ath`), as a resource server asks. Carries the nonce last given by
    // the url's origin, if any.
    QString proof(const QByteArray &method, const QString &url, const std::optional<QString> &accessToken = std::nullopt) const;
    void saveNonce(const QString &url, const QString &nonce);
    std::optional<QString> nonceFor(const QString &url) const;
    Json publicJwk() const { return m_key.publicJwk(); }

private:
    SigningKey m_key;
    QHash<QString, QString> m_nonces; // by origin
};
using DpopProverPtr = std::shared_ptr<DpopProver>;

// The `htu` of a URL: scheme, authority and path.
QString dpopTarget(const QString &url);

// Token requests with a proof in the `DPoP` header; a 400 that brings a DPoP-Nonce is asked once more with it.
host::FetchFn dpopTokenFetch(host::FetchFn fetch, DpopProverPtr prover);
// Requests to the resource server: an access token the provider holds as DPoP-bound goes with the
// DPoP scheme and a proof that carries its hash; a 401 that brings a DPoP-Nonce is asked once more with it.
host::FetchFn dpopResourceFetch(host::FetchFn fetch, std::weak_ptr<OAuthProvider> provider);

} // namespace corvanta::oauth
