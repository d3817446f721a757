#pragma once

#include "core/Json.h"
#include "host/Fetch.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// Which authorization server protects an MCP server, and where its endpoints are.
namespace corvanta::oauth {

inline constexpr const char *kDiscoveryProtocolVersion = "2025-11-25";

enum class MetadataKind { OAuth, OpenId };
struct MetadataCandidate
{
    QString url;
    MetadataKind kind;
};

// The protected resource metadata locations tried for a server URL, path form first.
QStringList protectedResourceMetadataUrls(const QUrl &serverUrl);
// The authorization server metadata locations, in the order they are tried.
std::vector<MetadataCandidate> serverMetadataCandidates(const QUrl &authorizationServerUrl);

struct DiscoveryOutcome
{
    QString authorizationServerUrl;
    std::optional<Json> serverMetadata;
    std::optional<Json> resourceMetadata;
};

QCoro::Task<Json> discoverResourceMetadata(QString serverUrl, std::optional<QString> resourceMetadataUrl, host::FetchFn fetch);
// How the metadata's issuer must match the URL it was looked up under: exactly (RFC 8414), or
// by origin only, for an MCP server that is its own authorization server.
enum class IssuerMatch { Exact, Origin };
QCoro::Task<std::optional<Json>> discoverServerMetadata(
    QString authorizationServerUrl, host::FetchFn fetch, IssuerMatch match = IssuerMatch::Exact);
QCoro::Task<DiscoveryOutcome> discoverAuthorization(QString serverUrl, std::optional<QString> resourceMetadataUrl, host::FetchFn fetch);

// The `resource` to send, none, or a failure when the metadata names another resource.
std::optional<QString> selectResourceUrl(const QString &serverUrl, const std::optional<Json> &resourceMetadata);

// Parses an answer body as JSON; a failure names where it came from.
Json parseJsonAnswer(const QByteArray &body, const QString &url);

// Authorization documents and answers are small: a body past this is not read on.
inline constexpr qsizetype kMaxAnswerBytes = 1024 * 1024;
// The body of an answer from `url`; throws when it grows past kMaxAnswerBytes.
QCoro::Task<QByteArray> readAnswer(host::FetchResponsePtr response, QString url);

} // namespace corvanta::oauth
