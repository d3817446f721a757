#pragma once

#include "core/Error.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta::host {

class UrlOpenError : public Error
{
public:
    using Error::Error;
};

// Opens a URL with the system's default handler (the browser for http and https).
class UrlOpener
{
public:
    // Checks the text exactly as given against the open-URL policy, then hands it to the
    // desktop; does not wait for the opened application. Throws UrlOpenError.
    static QCoro::Task<void> open(QString url, std::optional<QString> application = std::nullopt);
};

} // namespace corvanta::host
