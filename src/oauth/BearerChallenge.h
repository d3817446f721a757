#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvanta::oauth {

// What a `WWW-Authenticate` Bearer challenge tells the client.
struct BearerChallenge
{
    std::optional<QString> resourceMetadataUrl; // an absolute URL
    std::optional<QString> scope;
    std::optional<QString> error;
};

// Empty for an absent header, another scheme, or a bare "Bearer".
BearerChallenge parseBearerChallenge(const std::optional<QByteArray> &header);

} // namespace corvanta::oauth
