#include "ui/appview/WebAppSurface.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <unistd.h>

// Qt's own hook for the context the web engine shares its textures through; the application
// does not create one at start-up, so that a window without apps never loads GL for it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace corvanta::ui {

namespace {

const QByteArray kScheme = QByteArrayLiteral("corvanta-app");
const QString kHost = QStringLiteral("app");

QUrl documentUrl() { return QUrl(QStringLiteral("corvanta-app://app/index.html")); }

void registerSchemeOnce()
{
    static const bool done = [] {
        QWebEngineUrlScheme scheme(kScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    Q_UNUSED(done);
}

// Serves the app's document and nothing else.
class DocumentHandler : public QWebEngineUrlSchemeHandler
{
public:
    DocumentHandler(QByteArray html, QObject *parent) : QWebEngineUrlSchemeHandler(parent), m_html(std::move(html)) { }
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        if (url.host() != kHost || url.path() != QLatin1String("/index.html")) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *body = new QBuffer(job);
        body->setData(m_html);
        body->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html; charset=utf-8"), body);
    }

private:
    QByteArray m_html;
};

class Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    Interceptor(const AppSurfaceSpec *spec, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_spec(spec) { }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String(kScheme) && url.host() == kHost)
            return;
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about"))
            return;
        const auto type = info.resourceType();
        const bool connect = type == QWebEngineUrlRequestInfo::ResourceTypeXhr || type == QWebEngineUrlRequestInfo::ResourceTypePing
            || type == QWebEngineUrlRequestInfo::ResourceTypeCspReport;
        const bool frame = type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
        if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && m_spec->allowRequest
            && m_spec->allowRequest(url.toString(), connect, frame))
            return;
        info.block(true);
        if (m_spec->note)
            m_spec->note(QStringLiteral("request"), QStringLiteral("Blocked: ") + url.toString());
    }

private:
    const AppSurfaceSpec *m_spec;
};

} // namespace

// Stays on its document: every other navigation, window and permission is refused.
class AppPage : public QWebEnginePage
{
public:
    AppPage(const AppSurfaceSpec *spec, QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent), m_spec(spec)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
            note(QStringLiteral("permission"), QStringLiteral("Refused a permission request (%1)").arg(int(feature)));
        });
        connect(this, &QWebEnginePage::renderProcessTerminated, this, [this](RenderProcessTerminationStatus, int code) {
            note(QStringLiteral("page"), QStringLiteral("The app's page ended (exit code %1).").arg(code));
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && !m_loaded && url == documentUrl()) {
            m_loaded = true;
            return true;
        }
        if (!isMainFrame
            && (url.scheme() == QLatin1String("about") || (m_spec->allowRequest && m_spec->allowRequest(url.toString(), false, true))))
            return true;
        note(QStringLiteral("navigation"), QStringLiteral("Refused navigation to ") + url.toString());
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override
    {
        note(QStringLiteral("window"), QStringLiteral("Refused to open a window"));
        return nullptr;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line, const QString &) override
    {
        if (level == InfoMessageLevel)
            return;
        note(QStringLiteral("console"), message + QStringLiteral(" (line %1)").arg(line));
    }

private:
    void note(const QString &what, const QString &text)
    {
        if (m_spec->note)
            m_spec->note(what, text);
    }
    const AppSurfaceSpec *m_spec;
    bool m_loaded = false;
};

WebAppSurface::WebAppSurface(AppSurfaceSpec spec, QWidget *parent) : QWidget(parent), m_spec(std::move(spec))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Off the record: nothing the app stores outlives the view or reaches another app.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new Interceptor(&m_spec, m_profile));
    m_profile->installUrlSchemeHandler(kScheme, new DocumentHandler(m_spec.html.toUtf8(), m_profile));
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest *download) {
        download->cancel();
        if (m_spec.note)
            m_spec.note(QStringLiteral("download"), QStringLiteral("Refused a download of ") + download->url().toString());
    });
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);

    QString script;
    for (const QString &path : {QStringLiteral(":/qtwebchannel/qwebchannel.js"), QStringLiteral(":/corvanta/appview/bridge.js")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            script += QString::fromUtf8(file.readAll()) + QLatin1Char('\n');
    }
    script.replace(QStringLiteral("__CORVANTA_MAX_BYTES__"), QString::number(m_spec.maxMessageBytes));
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("corvanta-bridge"));
    bridge.setSourceCode(script);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    m_profile->scripts()->insert(bridge);

    m_page = new AppPage(&m_spec, m_profile, nullptr);
    m_page->setBackgroundColor(m_spec.background);
    m_port = new BridgePort(this);
    m_port->onPost = [this](const QString &text) {
        if (m_spec.fromApp)
            m_spec.fromApp(text);
    };
    m_port->onWindow = [this](const QString &url) {
        if (m_spec.note)
            m_spec.note(QStringLiteral("window"), QStringLiteral("Refused to open a window on ") + url);
    };
    m_port->onOversize = [this](const QString &method, const QString &id, qint64 bytes) {
        if (m_spec.oversize)
            m_spec.oversize(method, id, bytes);
    };
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("corvantaBridge"), m_port);
    m_page->setWebChannel(m_channel);

    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPage(m_page);
    layout->addWidget(m_view);
    m_view->setUrl(documentUrl());
}

WebAppSurface::~WebAppSurface()
{
    // The page goes before its profile.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void WebAppSurface::toApp(const QString &text)
{
    m_outbox.append(text);
    if (m_outbox.size() > 1)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_port)
            emit m_port->deliver(std::exchange(m_outbox, {}));
    });
}

void WebAppSurface::runScript(const QString &script, std::function<void(const QVariant &)> done)
{
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [done = std::move(done)](const QVariant &value) {
        if (done)
            done(value);
    });
}

void WebAppSurface::setBackground(const QColor &color) { m_page->setBackgroundColor(color); }

QString WebAppSurfaceFactory::unavailable() const
{
    // The engine ends the whole process when its sandbox cannot start, as it cannot for root.
    // Turning the sandbox off is the user's choice to make, not ours.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
        && !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
        return QStringLiteral("Apps cannot run while Corvanta runs as root: the web engine's sandbox refuses to start "
                              "(set QTWEBENGINE_DISABLE_SANDBOX=1 to run them without it).");
    return {};
}

AppSurface *WebAppSurfaceFactory::create(AppSurfaceSpec spec, QWidget *parent)
{
    if (!unavailable().isEmpty())
        return nullptr;
    registerSchemeOnce();
    if (!QOpenGLContext::globalShareContext()) {
        auto *context = new QOpenGLContext(qApp);
        if (!context->create()) {
            // The engine cannot render without it (the offscreen platform has none).
            delete context;
            return nullptr;
        }
        qt_gl_set_global_share_context(context);
    }
    return new WebAppSurface(std::move(spec), parent);
}

} // namespace corvanta::ui
