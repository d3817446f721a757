#include "ui/features/AppPanel.h"

#include "connections/AppBridge.h"
#include "connections/RequestGateway.h"
#include "core/Error.h"
#include "ui/common/Badge.h"
#include "ui/common/Theme.h"
#include "ui/features/AppSurface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPluginLoader>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta::ui {

AppSurfaceFactory *appSurfaceFactory(QString *error)
{
    static AppSurfaceFactory *factory = nullptr;
    static QString failure;
    if (factory || !failure.isEmpty()) {
        if (error)
            *error = failure;
        return factory;
    }
    const QString app = QCoreApplication::applicationDirPath();
    const QStringList dirs = {app + QStringLiteral("/../lib/corvanta"), app, QStringLiteral(CORVANTA_APPVIEW_BUILD_DIR)};
    QStringList tried;
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).absoluteFilePath(QStringLiteral("corvanta_appview.so"));
        if (!QFile::exists(path))
            continue;
        auto *loader = new QPluginLoader(path, qApp);
        if (auto *made = qobject_cast<AppSurfaceFactory *>(loader->instance())) {
            factory = made;
            return factory;
        }
        tried << loader->errorString();
    }
    failure = tried.isEmpty() ? QStringLiteral("The app view is not installed (corvanta_appview.so).")
                              : QStringLiteral("The app view could not be loaded: ") + tried.join(QStringLiteral("; "));
    if (error)
        *error = failure;
    return nullptr;
}

namespace {

Json styleVariables()
{
    const ThemeTokens &t = Theme::instance().tokens();
    const auto c = [](const QColor &color) { return color.name(QColor::HexRgb).toStdString(); };
    return {
        {"--color-background-primary", c(t.background)},
        {"--color-background-secondary", c(t.card)},
        {"--color-background-tertiary", c(t.muted)},
        {"--color-text-primary", c(t.foreground)},
        {"--color-text-secondary", c(t.mutedForeground)},
        {"--color-text-danger", c(t.destructive)},
        {"--color-text-success", c(t.success)},
        {"--color-text-warning", c(t.warning)},
        {"--color-border-primary", c(t.border)},
        {"--color-ring-primary", c(t.primary)},
        {"--font-sans", "Inter, sans-serif"},
        {"--font-mono", "'JetBrains Mono', monospace"},
        {"--border-radius-md", "8px"},
    };
}

} // namespace

AppPanel::AppPanel(ActiveRequester *requester, Json tool, QString uri, Json arguments, SharedJson result, QWidget *parent)
    : QWidget(parent), m_requester(requester), m_tool(std::move(tool)), m_uri(std::move(uri)), m_arguments(std::move(arguments)),
      m_result(std::move(result))
{
    setObjectName(QStringLiteral("appPanel"));
    if (requester)
        m_connectionId = requester->connectionId();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_status = new QLabel(QStringLiteral("Loading the app…"), this);
    m_status->setObjectName(QStringLiteral("appStatus"));
    m_status->setProperty("muted", true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_surfaceSlot = new QWidget(this);
    m_surfaceSlot->setObjectName(QStringLiteral("appSurfaceSlot"));
    auto *slotLayout = new QVBoxLayout(m_surfaceSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_surfaceSlot);

    auto *logHeader = new QHBoxLayout;
    m_logToggle = new QToolButton(this);
    m_logToggle->setObjectName(QStringLiteral("appLogToggle"));
    m_logToggle->setText(QStringLiteral("App log"));
    m_logToggle->setCheckable(true);
    m_logToggle->setCursor(Qt::PointingHandCursor);
    logHeader->addWidget(m_logToggle);
    logHeader->addStretch(1);
    column->addLayout(logHeader);
    m_logView = new QListView(this);
    m_logView->setObjectName(QStringLiteral("appLog"));
    m_logView->setUniformItemSizes(true);
    m_logView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_logView->setMinimumHeight(160);
    m_logView->hide();
    column->addWidget(m_logView);
    connect(m_logToggle, &QToolButton::toggled, m_logView, &QWidget::setVisible);

    connect(&Theme::instance(), &Theme::changed, this, &AppPanel::pushHostContext);
    auto task = load();
    Q_UNUSED(task);
}

AppPanel::~AppPanel() = default;

void AppPanel::setToolCall(Json arguments, SharedJson result)
{
    m_arguments = std::move(arguments);
    m_result = std::move(result);
    if (m_bridge)
        m_bridge->setToolCall(m_arguments, m_result);
    if (m_cancelReason)
        m_bridge->cancelToolCall(*m_cancelReason);
}

void AppPanel::startToolCall(Json arguments)
{
    m_arguments = std::move(arguments);
    m_result.reset();
    m_cancelReason.reset();
    if (m_bridge)
        m_bridge->startToolCall(m_arguments);
}

void AppPanel::setToolResult(SharedJson result)
{
    m_result = std::move(result);
    m_cancelReason.reset();
    if (m_bridge)
        m_bridge->setToolResult(m_result);
}

void AppPanel::cancelToolCall(const QString &reason)
{
    if (m_result)
        return;
    m_cancelReason = reason;
    if (m_bridge)
        m_bridge->cancelToolCall(reason);
}

void AppPanel::retire()
{
    if (m_retiring)
        return;
    m_retiring = true;
    hide();
    if (!m_bridge) {
        deleteLater();
        return;
    }
    connect(m_bridge, &AppBridge::tornDown, this, &QObject::deleteLater);
    m_bridge->tearDown();
}

void AppPanel::setToolLookup(std::function<std::optional<Json>(const std::string &)> lookup)
{
    m_lookup = std::move(lookup);
    if (m_bridge)
        m_bridge->setToolLookup(m_lookup);
}

void AppPanel::fail(const QString &message)
{
    m_status->setText(message);
    m_status->setProperty("muted", QVariant());
    m_status->setProperty("error", true);
    m_status->show();
    emit failed(message);
}

void AppPanel::pushHostContext()
{
    if (!m_bridge)
        return;
    AppBridge::HostContext context;
    context.dark = Theme::instance().isDark();
    context.styles = styleVariables();
    context.width = std::max(width(), 320);
    context.maxHeight = kMaxHeight;
    m_bridge->setHostContext(context);
    if (m_surface)
        m_surface->setBackground(Theme::instance().tokens().background);
}

QCoro::Task<> AppPanel::load()
{
    QPointer<AppPanel> self(this);
    try {
        if (!m_requester)
            throw Error(QStringLiteral("Not connected to a server."));
        Json params = {{"uri", toStd(m_uri)}};
        auto task = m_requester->request(mcp::MethodId::ReadResource, params);
        const Json read = co_await task;
        if (!self)
            co_return;
        const AppResource resource = appResourceFrom(read, m_uri);
        QString error;
        AppSurfaceFactory *factory = appSurfaceFactory(&error);
        if (!factory)
            throw Error(error);
        if (const QString why = factory->unavailable(); !why.isEmpty())
            throw Error(why);

        m_bridge = new AppBridge(m_requester, m_tool, this);
        m_bridge->setToolLookup(m_lookup);
        m_logView->setModel(&m_bridge->log());
        pushHostContext();
        m_bridge->setToolCall(m_arguments, m_result);
        if (m_cancelReason)
            m_bridge->cancelToolCall(*m_cancelReason);

        AppSurfaceSpec spec;
        spec.html = withContentSecurityPolicy(resource.html, contentSecurityPolicy(resource.csp));
        spec.background = Theme::instance().tokens().background;
        spec.maxMessageBytes = AppBridge::kMaxMessageBytes;
        const Json csp = resource.csp;
        spec.allowRequest = [csp](const QString &url, bool connect, bool frame) {
            if (frame)
                return declaredOrigins(csp, "frameDomains").contains(QUrl(url).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString());
            return originAllowed(csp, url, connect);
        };
        QPointer<AppBridge> bridge(m_bridge);
        spec.fromApp = [bridge](const QString &text) {
            if (bridge)
                bridge->receive(text);
        };
        spec.oversize = [bridge](const QString &method, const QString &id, qint64 bytes) {
            if (bridge)
                bridge->refuseOversize(method, parseJson(toStd(id)).value_or(Json(nullptr)), bytes);
        };
        spec.note = [bridge](const QString &what, const QString &text) {
            if (bridge)
                bridge->notePage(what, text);
        };
        m_surface = factory->create(std::move(spec), m_surfaceSlot);
        if (!m_surface)
            throw Error(QStringLiteral("The app view cannot run on this display: it has no OpenGL."));
        QWidget *view = m_surface->widget();
        view->setObjectName(QStringLiteral("appView"));
        view->setFixedHeight(kInitialHeight);
        m_surfaceSlot->layout()->addWidget(view);
        AppSurface *surface = m_surface;
        connect(m_bridge, &AppBridge::send, view, [surface](const QString &text) { surface->toApp(text); });
        connect(m_bridge, &AppBridge::heightRequested, view,
            [view](int height) { view->setFixedHeight(std::clamp(height, kMinHeight, kMaxHeight)); });
        connect(m_bridge, &AppBridge::initialized, this, [this] {
            m_status->hide();
            emit appShown();
        });
    } catch (const std::exception &e) {
        if (self)
            self->fail(QString::fromUtf8(e.what()));
    }
}

} // namespace corvanta::ui
