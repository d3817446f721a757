#include "host/UrlOpener.h"

#include "host/HostPermissionPolicy.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace corvanta::host {

QCoro::Task<void> UrlOpener::open(QString url, std::optional<QString> application)
{
    if (!HostPermissionPolicy::isOpenUrlAllowed(url, application)) {
        QString message = QStringLiteral("Not allowed to open url ") + url;
        if (application)
            message += QStringLiteral(" with ") + *application;
        throw UrlOpenError(message);
    }
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A terminal program has no desktop integration of its own: the platform's opener does it,
        // with its output kept out of ours.
#if defined(Q_OS_MACOS)
        const QString program = QStringLiteral("open");
        const QStringList arguments{url};
#elif defined(Q_OS_WIN)
        const QString program = QStringLiteral("rundll32");
        const QStringList arguments{QStringLiteral("url.dll,FileProtocolHandler"), url};
#else
        const QString program = QStringLiteral("xdg-open");
        const QStringList arguments{url};
#endif
        QProcess opener;
        opener.setProgram(program);
        opener.setArguments(arguments);
        opener.setStandardInputFile(QProcess::nullDevice());
        opener.setStandardOutputFile(QProcess::nullDevice());
        opener.setStandardErrorFile(QProcess::nullDevice());
        if (!opener.startDetached())
            throw UrlOpenError(QStringLiteral("The system could not open %1: %2 could not be started").arg(url, program));
        co_return;
    }
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
        throw UrlOpenError(QStringLiteral("The system could not open ") + url);
    co_return;
}

} // namespace corvanta::host
