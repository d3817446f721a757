#include "oauth/HeadlessBrowser.h"

#include "host/HostHttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <QCoro/QCoroNetworkReply>
#include <QUrl>

namespace corvanta::oauth {

QCoro::Task<void> followAuthorization(QString url, std::shared_ptr<QStringList> visited)
{
    const host::FetchFn fetch = host::hostFetch();
    for (int hop = 0; hop < 10; ++hop) {
        if (visited)
            visited->append(url);
        host::FetchOptions options;
        options.maxRedirections = 0;
        auto request = fetch(url, options);
        const host::FetchResponsePtr response = co_await request;
        auto reading = response->text();
        const QString body = co_await reading;
        if (response->status >= 300 && response->status <= 399) {
            url = QUrl(url).resolved(QUrl(QString::fromUtf8(response->header("location").value_or(QByteArray())))).toString();
            continue;
        }
        // The loopback page: run what its script does.
        static const QRegularExpression script(
            QStringLiteral("fetch\\(\"([^\"]+)\",\\{headers:\\{\"Full-Url\":window\\.location\\.href\\}\\}\\)"));
        const auto match = script.match(body);
        if (!match.hasMatch())
            co_return; // an ordinary page: the browser just shows it
        if (visited)
            visited->append(match.captured(1));
        // Sent with Qt directly: the header's name must keep its case, as a browser's fetch keeps it.
        QNetworkAccessManager manager;
        QNetworkRequest callback(QUrl(match.captured(1)));
        callback.setRawHeader("Full-Url", url.toUtf8());
        QNetworkReply *reply = manager.get(callback);
        co_await qCoro(reply).waitForFinished(); // the listener closes it without an answer
        reply->deleteLater();
        co_return;
    }
}

} // namespace corvanta::oauth
