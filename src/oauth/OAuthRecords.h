#pragma once

#include "core/Json.h"
#include "core/ValidationReport.h"

#include <QString>
#include <QUrl>

#include <optional>

// Records of what authorization servers and protected resources answer, and the URL helpers
// the OAuth code shares.
namespace corvanta::oauth {

// Absolute URL or none.
std::optional<QUrl> parseAbsoluteUrl(const QString &text);
// "scheme://host[:port]" with a default port left out.
QString originOf(const QUrl &url);
// The URL's text with the path "/" added when it has none, as a browser writes it.
QString hrefOf(const QUrl &url);

namespace records {
const check::Rule &protectedResourceMetadata();
const check::Rule &authorizationServerMetadata();
const check::Rule &openIdProviderMetadata();
const check::Rule &clientInformation();
const check::Rule &tokens();
const check::Rule &oauthErrorAnswer();
} // namespace records

} // namespace corvanta::oauth
