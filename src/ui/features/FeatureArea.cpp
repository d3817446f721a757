#include "ui/features/FeatureArea.h"

#include "connections/ConnectionStore.h"
#include "mcp/TaskState.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace corvanta {

namespace {
// The tasks extension (2026-07-28) stands for the `tasks` capability.
bool hasExtension(const Json &capabilities, const char *capability)
{
    const Json *extensions = member(capabilities, "extensions");
    return std::string_view(capability) == "tasks" && extensions && extensions->is_object()
        && extensions->contains(std::string(mcp::kTasksExtension));
}
} // namespace

const std::array<FeatureArea::Feature, 5> &FeatureArea::features()
{
    static const std::array<Feature, 5> table = {{
        {"tools", "Tools", "wrench", "tools"},
        {"resources", "Resources", "file-text", "resources"},
        {"prompts", "Prompts", "message-square", "prompts"},
        {"tasks", "Tasks", "list-tree", "tasks"},
        {"collections", "Collections", "inbox", nullptr},
    }};
    return table;
}

QStringList FeatureArea::availableFeatures(const Json &capabilities)
{
    QStringList out;
    if (!capabilities.is_object())
        return out;
    for (const Feature &f : features())
        if (f.capability && (capabilities.contains(f.capability) || hasExtension(capabilities, f.capability)))
            out.append(QString::fromLatin1(f.id));
    // Saved calls need something to call.
    for (const Feature &f : features())
        if (!f.capability && !out.isEmpty())
            out.append(QString::fromLatin1(f.id));
    return out;
}

FeatureArea::FeatureArea(ConnectionStore *store, ActiveRequester *requester, ViewFactory factory, QWidget *parent)
    : QWidget(parent), m_store(store), m_requester(requester), m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("FeatureArea"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);

    m_connecting = new QWidget(m_states);
    m_connecting->setObjectName(QStringLiteral("ConnectingState"));
    {
        auto *col = new QVBoxLayout(m_connecting);
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(new ui::Spinner(16, m_connecting));
        auto *text = new QLabel(QStringLiteral("Connecting to the server…"), m_connecting);
        text->setProperty("muted", true);
        row->addWidget(text);
        row->addStretch(1);
        col->addStretch(1);
        col->addLayout(row);
        col->addStretch(1);
    }
    m_notConnected = new QWidget(m_states);
    m_notConnected->setObjectName(QStringLiteral("NotConnectedState"));
    {
        auto *col = new QVBoxLayout(m_notConnected);
        col->setSpacing(8);
        auto *iconLabel = new QLabel(m_notConnected);
        iconLabel->setObjectName(QStringLiteral("NotConnectedIcon"));
        iconLabel->setAlignment(Qt::AlignCenter);
        auto *title = new QLabel(QStringLiteral("Not connected"), m_notConnected);
        QFont f = title->font();
        f.setWeight(QFont::Medium);
        title->setFont(f);
        title->setAlignment(Qt::AlignCenter);
        auto *hint =
            new QLabel(QStringLiteral("Press Connect above. Tools, resources and prompt instructions will show here."), m_notConnected);
        hint->setProperty("muted", true);
        hint->setProperty("small", true);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setFixedWidth(384); // a fixed width lets the label wrap and size its height
        col->addStretch(1);
        col->addWidget(iconLabel, 0, Qt::AlignHCenter);
        col->addWidget(title, 0, Qt::AlignHCenter);
        // Centred through stretches, not alignment, so the wrapped label gets the height it needs.
        auto *hintRow = new QHBoxLayout();
        hintRow->addStretch(1);
        hintRow->addWidget(hint);
        hintRow->addStretch(1);
        col->addLayout(hintRow);
        col->addStretch(1);
        const auto paintIcon = [iconLabel, this] {
            QColor c = ui::Theme::instance().tokens().mutedForeground;
            c.setAlphaF(0.5);
            iconLabel->setPixmap(ui::iconPixmap(QStringLiteral("unplug"), c, 36, devicePixelRatioF()));
        };
        paintIcon();
        connect(&ui::Theme::instance(), &ui::Theme::changed, iconLabel, paintIcon);
    }
    m_connectedPage = new QWidget(m_states);
    m_connectedLayout = new QVBoxLayout(m_connectedPage);
    m_connectedLayout->setContentsMargins(0, 0, 0, 0);
    m_connectedLayout->setSpacing(0);
    auto *tabRow = new QWidget(m_connectedPage);
    tabRow->setObjectName(QStringLiteral("FeatureTabs"));
    tabRow->setAttribute(Qt::WA_StyledBackground);
    auto *tabLayout = new QHBoxLayout(tabRow);
    tabLayout->setContentsMargins(12, 0, 12, 0);
    m_tabs = new QTabBar(tabRow);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setIconSize(QSize(15, 15));
    // Five tabs do not fit beside the events panel at the smallest size: their words shorten
    // rather than the last tab being cut off.
    m_tabs->setElideMode(Qt::ElideRight);
    m_tabs->setUsesScrollButtons(false);
    tabLayout->addWidget(m_tabs, 1);
    m_connectedLayout->addWidget(tabRow);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_updatingTabs || index < 0)
            return;
        m_selected = m_tabs->tabData(index).toString();
        refresh();
    });

    m_states->addWidget(m_connecting);
    m_states->addWidget(m_notConnected);
    m_states->addWidget(m_connectedPage);
    connect(store, &ConnectionStore::changed, this, &FeatureArea::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &FeatureArea::refresh);
    refresh();
}

QString FeatureArea::shownFeature() const
{
    if (m_available.contains(m_selected))
        return m_selected;
    return m_available.isEmpty() ? QStringLiteral("tools") : m_available.first();
}

void FeatureArea::refresh()
{
    const auto activeId = m_store->activeConfigId();
    const ConnectionRuntime rt = activeId ? m_store->runtime(*activeId) : ConnectionRuntime{};
    const auto &t = ui::Theme::instance().tokens();

    if (rt.status != ConnectionStatus::Connected) {
        // Leaving "connected" discards the view with all its state.
        if (m_view) {
            delete m_view;
            m_view = nullptr;
            m_viewConnection.reset();
        }
        const bool busy = rt.status == ConnectionStatus::Connecting || rt.status == ConnectionStatus::Authorizing;
        m_states->setCurrentWidget(busy ? m_connecting : m_notConnected);
        return;
    }

    m_available = availableFeatures(rt.capabilities);
    const QString shown = shownFeature();
    m_updatingTabs = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const Feature &f : features()) {
        if (!m_available.contains(QString::fromLatin1(f.id)))
            continue;
        const int index = m_tabs->addTab(ui::icon(QString::fromLatin1(f.icon), t.foreground), QString::fromLatin1(f.label));
        m_tabs->setTabData(index, QString::fromLatin1(f.id));
        if (shown == QLatin1String(f.id))
            m_tabs->setCurrentIndex(index);
    }
    m_tabs->parentWidget()->setVisible(m_tabs->count() > 0);
    m_updatingTabs = false;
    m_states->setCurrentWidget(m_connectedPage);
    // A tab bar changed while hidden tells its row of its new height only when asked.
    m_tabs->updateGeometry();

    if (!m_view || m_viewFeature != shown || m_viewConnection != rt.connectionId)
        showView(shown);
    m_viewConnection = rt.connectionId;
}

void FeatureArea::showView(const QString &feature)
{
    delete m_view;
    m_view = m_factory ? m_factory(feature, m_requester, m_connectedPage) : nullptr;
    if (!m_view)
        m_view = new ui::EmptyState(feature, QString(), m_connectedPage);
    m_view->setObjectName(feature + QStringLiteral("View"));
    m_viewFeature = feature;
    m_connectedLayout->addWidget(m_view, 1);
}

} // namespace corvanta
