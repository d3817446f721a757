#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace corvanta::test {

// Stands in for the system browser in OAuth tests: follows the authorization server's
// redirects, loads the loopback page and makes the request its script makes, to "/cb" with the
// page's own address in "Full-Url". Every address it visits is appended to `visited`.
QCoro::Task<void> browseAuthorization(QString url, std::shared_ptr<QStringList> visited = {});

} // namespace corvanta::test
