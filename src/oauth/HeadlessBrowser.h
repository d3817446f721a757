#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace corvanta::oauth {

// Does what a browser does with an authorization URL whose server answers at once (no
// sign-in page): follows its redirects, loads the loopback page and makes the request the page's
// script makes, to "/cb" with the page's own address in "Full-Url". For the command line without
// a browser. Every address visited is appended to `visited`.
QCoro::Task<void> followAuthorization(QString url, std::shared_ptr<QStringList> visited = {});

} // namespace corvanta::oauth
