#include "oauth/Dpop.h"

#include "oauth/OAuthProvider.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

namespace corvanta::oauth {

namespace {

QString originOf(const QString &url)
{
    const QUrl u(url);
    return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Sends `options` with a proof made by `prove`; an answer of `retryStatus` that brings a new
// nonce is sent once more with a fresh proof carrying it.
QCoro::Task<host::FetchResponsePtr> sendProved(
    host::FetchFn fetch, DpopProverPtr prover, QString url, host::FetchOptions options, std::function<QString()> prove, int retryStatus)
{
    for (int round = 0;; ++round) {
        host::FetchOptions sent = options;
        sent.headers.removeIf([](const auto &h) { return h.first.compare("DPoP", Qt::CaseInsensitive) == 0; });
        sent.headers.append({"DPoP", prove().toLatin1()});
        const std::optional<QString> used = prover->nonceFor(url);
        auto fetching = fetch(url, std::move(sent));
        host::FetchResponsePtr response = co_await fetching;
        const auto nonce = response->header("dpop-nonce");
        if (nonce && !nonce->isEmpty())
            prover->saveNonce(url, QString::fromLatin1(*nonce));
        if (round > 0 || response->status != retryStatus || !nonce || nonce->isEmpty() || used == QString::fromLatin1(*nonce))
            co_return response;
        response->cancel();
    }
}

} // namespace

DpopProver::DpopProver() : m_key(SigningKey::generateP256()) { }

QString DpopProver::proof(const QByteArray &method, const QString &url, const std::optional<QString> &accessToken) const
{
    Json claims = {{"jti", toStd(randomJwtId())}, {"htm", method.toStdString()}, {"htu", toStd(dpopTarget(url))},
        {"iat", QDateTime::currentSecsSinceEpoch()}};
    if (accessToken)
        claims["ath"] = base64Url(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256)).toStdString();
    if (const auto nonce = nonceFor(url))
        claims["nonce"] = toStd(*nonce);
    return signJwt(m_key, Json{{"typ", "dpop+jwt"}, {"jwk", m_key.publicJwk()}}, claims);
}

void DpopProver::saveNonce(const QString &url, const QString &nonce) { m_nonces.insert(originOf(url), nonce); }

std::optional<QString> DpopProver::nonceFor(const QString &url) const
{
    const auto it = m_nonces.constFind(originOf(url));
    return it == m_nonces.cend() ? std::nullopt : std::optional<QString>(*it);
}

QString dpopTarget(const QString &url) { return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded); }

host::FetchFn dpopTokenFetch(host::FetchFn fetch, DpopProverPtr prover)
{
    return [fetch, prover](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        const QByteArray method = options.method;
        auto sending = sendProved(
            fetch, prover, url, std::move(options), [prover, method, url] { return prover->proof(method, url); }, 400);
        co_return co_await sending;
    };
}

host::FetchFn dpopResourceFetch(host::FetchFn fetch, std::weak_ptr<OAuthProvider> provider)
{
    return [fetch, provider](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        const auto held = provider.lock();
        const DpopProverPtr prover = held ? held->dpopProver() : nullptr;
        const std::optional<Json> tokens = held ? held->tokens() : std::nullopt;
        const auto type = tokens ? stringMember(*tokens, "token_type") : std::nullopt;
        const auto token = tokens ? stringMember(*tokens, "access_token") : std::nullopt;
        const QByteArray bearer = token ? "Bearer " + QByteArray::fromStdString(*token) : QByteArray();
        const bool bound = prover && token && type && toQString(*type).compare(QLatin1String("DPoP"), Qt::CaseInsensitive) == 0
            && std::any_of(options.headers.begin(), options.headers.end(),
                [&](const auto &h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0 && h.second == bearer; });
        if (!bound) {
            auto plain = fetch(std::move(url), std::move(options));
            co_return co_await plain;
        }
        for (auto &header : options.headers)
            if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0)
                header.second = "DPoP " + QByteArray::fromStdString(*token);
        const QByteArray method = options.method;
        const QString accessToken = toQString(*token);
        auto sending = sendProved(
            fetch, prover, url, std::move(options), [prover, method, url, accessToken] { return prover->proof(method, url, accessToken); },
            401);
        co_return co_await sending;
    };
}

} // namespace corvanta::oauth
