#pragma once

#include "ui/features/AppSurface.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <algorithm>

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace corvanta::ui {

class AppPage;

// What the page's script sees of Corvanta: two calls in, one signal out.
class BridgePort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    std::function<void(const QString &)> onPost;
    std::function<void(const QString &, const QString &, qint64)> onOversize;
    std::function<void(const QString &)> onWindow;

    // At most a batch's worth a call; a longer list is cut.
    Q_INVOKABLE void postBatch(const QStringList &texts)
    {
        for (qsizetype i = 0; i < std::min<qsizetype>(texts.size(), kMaxBatch) && onPost; ++i)
            onPost(texts[i]);
    }
    static constexpr qsizetype kMaxBatch = 64;
    Q_INVOKABLE void refuseOversize(const QString &method, const QString &id, double bytes)
    {
        if (onOversize)
            onOversize(method, id, qint64(bytes));
    }

    // The page's window.open, which the engine refuses anyway, tells the App log.
    Q_INVOKABLE void windowRefused(const QString &url)
    {
        if (onWindow)
            onWindow(url);
    }

signals:
    void deliver(const QStringList &texts);
};

// An app in its own off-the-record profile: its document from a private scheme, no other
// request but what its policy allows, no navigation, no windows, no downloads, no permissions.
class WebAppSurface : public QWidget, public AppSurface
{
    Q_OBJECT
public:
    WebAppSurface(AppSurfaceSpec spec, QWidget *parent);
    ~WebAppSurface() override;

    QWidget *widget() override { return this; }
    void toApp(const QString &text) override;
    void runScript(const QString &script, std::function<void(const QVariant &)> done) override;
    void setBackground(const QColor &color) override;

private:
    AppSurfaceSpec m_spec;
    QWebEngineProfile *m_profile = nullptr;
    AppPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebChannel *m_channel = nullptr;
    QPointer<BridgePort> m_port;
    // What goes to the app in this turn of the event loop, delivered in one crossing.
    QStringList m_outbox;
};

class WebAppSurfaceFactory : public QObject, public AppSurfaceFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CorvantaAppSurfaceFactory_iid)
    Q_INTERFACES(corvanta::ui::AppSurfaceFactory)
public:
    QString unavailable() const override;
    AppSurface *create(AppSurfaceSpec spec, QWidget *parent) override;
};

} // namespace corvanta::ui
