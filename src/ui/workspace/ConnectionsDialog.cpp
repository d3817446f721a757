#include "ui/workspace/ConnectionsDialog.h"

#include "connections/ConnectionStore.h"
#include "ui/common/Badge.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionItemDelegate.h"
#include "ui/workspace/FormParts.h"
#include "ui/workspace/TopBar.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace corvanta {

namespace {

// A menu entry drawn in the destructive colour.
QWidgetAction *destructiveAction(const QString &text, QMenu *menu)
{
    auto *action = new QWidgetAction(menu);
    action->setText(text);
    auto *row = new QPushButton(text, menu);
    row->setObjectName(QStringLiteral("DestructiveMenuRow"));
    const auto &t = ui::Theme::instance().tokens();
    row->setIcon(ui::icon(QStringLiteral("trash-2"), t.destructive));
    QObject::connect(row, &QPushButton::clicked, action, [action, menu] {
        menu->close();
        action->trigger();
    });
    action->setDefaultWidget(row);
    return action;
}

} // namespace

ConnectionsDialog::ConnectionsDialog(ConnectionStore *store, QWidget *host)
    : ModalOverlay(host), m_store(store), m_importHome(QDir::homePath())
{
    setObjectName(QStringLiteral("ConnectionsDialog"));
    panel()->setAccessibleName(QStringLiteral("Connections"));
    panel()->setAccessibleDescription(QStringLiteral("Manage your MCP connections here."));
    auto *row = new QHBoxLayout(panel());
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    m_left = new QWidget(panel());
    m_left->setObjectName(QStringLiteral("ConnectionsColumn"));
    m_left->setFixedWidth(256);
    m_left->setAttribute(Qt::WA_StyledBackground);
    {
        auto *col = new QVBoxLayout(m_left);
        col->setContentsMargins(12, 12, 12, 12);
        col->setSpacing(8);
        m_new = new QPushButton(QStringLiteral("New"), m_left);
        m_new->setObjectName(QStringLiteral("NewConnection"));
        m_new->setProperty("variant", "solid");
        m_new->setCursor(Qt::PointingHandCursor);
        col->addWidget(m_new);
        m_list = new QListWidget(m_left);
        m_list->setObjectName(QStringLiteral("ConnectionsList"));
        m_list->setItemDelegate(new ConnectionItemDelegate(m_list));
        m_list->setUniformItemSizes(true);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setContextMenuPolicy(Qt::CustomContextMenu);
        m_list->setMouseTracking(true);
        col->addWidget(m_list, 1);
        m_empty = new QLabel(QStringLiteral("No saved connections yet."), m_left);
        m_empty->setProperty("muted", true);
        m_empty->setProperty("small", true);
        m_empty->setWordWrap(true);
        col->addWidget(m_empty);
        m_undoBar = new QWidget(m_left);
        m_undoBar->setObjectName(QStringLiteral("UndoBar"));
        m_undoBar->setAttribute(Qt::WA_StyledBackground);
        auto *ub = new QHBoxLayout(m_undoBar);
        ub->setContentsMargins(10, 6, 6, 6);
        ub->setSpacing(4);
        m_undoText = new ui::ElidedLabel(m_undoBar);
        m_undoText->setObjectName(QStringLiteral("UndoText"));
        m_undoText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_undo = new QPushButton(QStringLiteral("Undo"), m_undoBar);
        m_undo->setObjectName(QStringLiteral("UndoButton"));
        m_undo->setCursor(Qt::PointingHandCursor);
        ub->addWidget(m_undoText, 1);
        ub->addWidget(m_undo);
        m_undoBar->hide();
        col->addWidget(m_undoBar);
        m_notice = new QLabel(m_left);
        m_notice->setObjectName(QStringLiteral("DialogNotice"));
        m_notice->setWordWrap(true);
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setProperty("small", true);
        m_notice->setMaximumHeight(140);
        m_notice->hide();
        col->addWidget(m_notice);
        m_importButton = form::outlineButton(QStringLiteral("Import…"), m_left);
        m_importButton->setObjectName(QStringLiteral("ImportButton"));
        col->addWidget(m_importButton);
    }
    row->addWidget(m_left);
    m_rule = new QFrame(panel());
    m_rule->setProperty("vline", true);
    row->addWidget(m_rule);

    auto *right = new QWidget(panel());
    {
        auto *col = new QVBoxLayout(right);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto *header = new QWidget(right);
        header->setObjectName(QStringLiteral("DialogHeader"));
        header->setFixedHeight(48);
        auto *hr = new QHBoxLayout(header);
        hr->setContentsMargins(20, 0, 10, 0);
        hr->setSpacing(8);
        m_headerTitle = new ui::ElidedLabel(header);
        m_headerTitle->setObjectName(QStringLiteral("DialogHeaderTitle"));
        m_headerTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_headerBadge = ui::makeBadge(QString(), ui::BadgeLook::Muted, header);
        m_close = new QToolButton(header);
        m_close->setObjectName(QStringLiteral("DialogClose"));
        m_close->setAccessibleName(QStringLiteral("Close"));
        m_close->setToolTip(QStringLiteral("Close"));
        m_close->setProperty("variant", "icon");
        m_close->setCursor(Qt::PointingHandCursor);
        hr->addWidget(m_headerTitle, 1);
        hr->addWidget(m_headerBadge);
        hr->addSpacing(8);
        hr->addWidget(m_close);
        col->addWidget(header);
        auto *rule = new QFrame(right);
        rule->setProperty("hline", true);
        col->addWidget(rule);
        m_editor = new ConnectionEditor(store, right);
        col->addWidget(m_editor, 1);
    }
    row->addWidget(right, 1);

    m_nameDialog = new NameDialog(host);
    connect(
        m_nameDialog, &NameDialog::submitted, this, [this](const QString &name) { guarded([this, name] { m_store->addConfig(name); }); });
    connect(m_new, &QPushButton::clicked, m_nameDialog, &NameDialog::open);
    connect(m_importButton, &QPushButton::clicked, this, &ConnectionsDialog::openImport);
    connect(m_close, &QToolButton::clicked, this, &ConnectionsDialog::close);
    connect(m_undo, &QPushButton::clicked, this, &ConnectionsDialog::undoRemove);
    connect(m_list, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { select(item->data(ConnectionItemDelegate::kIdRole).toString()); });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QListWidgetItem *item = m_list->itemAt(pos);
        if (!item)
            return;
        QMenu *menu = contextMenu(item->data(ConnectionItemDelegate::kIdRole).toString());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    m_undoTimer.setSingleShot(true);
    m_undoTimer.setInterval(kUndoMilliseconds);
    connect(&m_undoTimer, &QTimer::timeout, this, [this] {
        m_removed.reset();
        m_undoBar->hide();
    });
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(kUndoMilliseconds);
    connect(&m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);
    connect(store, &ConnectionStore::changed, this, &ConnectionsDialog::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &ConnectionsDialog::restyle);
    restyle();
    m_lastActive = store->activeConfigId();
    m_selected = m_lastActive.value_or(QString());
    refresh();
}

// Below 768 px the panel takes 80 % of the host's height and, from 640 up, at most 448 px of
// width: a host of 600 gives 568, one of 700 gives 448. From 768 the height is 600 and the width
// is capped at 900, or at 1000 from 1024 up: 800 gives 768, 1200 gives 1000.
QSize ConnectionsDialog::panelSize(const QSize &host) const
{
    const int w = host.width();
    if (w < 768) {
        int width = w - 32;
        if (w >= 640)
            width = std::min(width, 448);
        return QSize(width, int(host.height() * 0.8));
    }
    return QSize(std::min(w - 32, w >= 1024 ? 1000 : 900), 600);
}

// Hides the list column and its rule below 768 px, the same limit as in panelSize(), leaving the
// editor the whole panel. opened() passes null to apply just this part, without handing an event
// to the base class.
void ConnectionsDialog::resizeEvent(QResizeEvent *event)
{
    if (event)
        ModalOverlay::resizeEvent(event);
    const bool wide = width() >= 768;
    m_left->setVisible(wide);
    m_rule->setVisible(wide);
}

// Starts from the active connection each time, whatever was selected when the dialog was last
// closed. It also catches up with store changes that refresh() skipped in the meantime.
void ConnectionsDialog::opened()
{
    m_lastActive = m_store->activeConfigId();
    select(m_lastActive.value_or(QString()));
    resizeEvent(nullptr);
    m_list->setFocus(Qt::OtherFocusReason);
}

// Shows a connection in the editor, list and header. It leaves m_lastActive alone, so looking at
// another connection is not mistaken for a change of the active one. An empty id stands for no
// selection.
void ConnectionsDialog::select(const QString &id)
{
    m_selected = id;
    m_editor->setConfigId(id);
    refreshList();
    refreshHeader();
}

void ConnectionsDialog::refresh()
{
    if (!isOpen())
        return; // opening reads everything afresh
    // Selection follows the active connection whenever the store's active id changes.
    if (m_store->activeConfigId() != m_lastActive) {
        m_lastActive = m_store->activeConfigId();
        m_selected = m_lastActive.value_or(QString());
        m_editor->setConfigId(m_selected);
    }
    refreshList();
    refreshHeader();
}

void ConnectionsDialog::refreshList()
{
    const auto &configs = m_store->configs();
    const QSignalBlocker block(m_list);
    // Items are reused; only a change in count makes or drops any.
    while (m_list->count() > configs.size())
        delete m_list->takeItem(m_list->count() - 1);
    QListWidgetItem *selected = nullptr;
    for (int i = 0; i < configs.size(); ++i) {
        const ConnectionConfig &c = configs[i];
        // A new row is filled before it joins the list: each change of a listed item is a
        // signal and a layout more, thousands of them after an import.
        const bool fresh = i >= m_list->count();
        QListWidgetItem *item = fresh ? new QListWidgetItem() : m_list->item(i);
        const QString id = c.id();
        const QString name = c.displayName();
        if (item->text() != name) {
            item->setText(name);
            item->setToolTip(name.left(4000));
        }
        // Only what changed: each change of an item makes the view redo its layout.
        const auto setIfChanged = [item](int role, const QVariant &value) {
            if (item->data(role) != value)
                item->setData(role, value);
        };
        setIfChanged(ConnectionItemDelegate::kIdRole, id);
        setIfChanged(ConnectionItemDelegate::kTransportRole, transportLabel(c.transport()));
        setIfChanged(ConnectionItemDelegate::kConnectedRole, m_store->runtime(id).status == ConnectionStatus::Connected);
        if (fresh)
            m_list->addItem(item);
        if (id == m_selected)
            selected = item;
    }
    if (m_list->currentItem() != selected)
        m_list->setCurrentItem(selected);
    if (!selected && !m_list->selectedItems().isEmpty())
        m_list->clearSelection();
    m_empty->setVisible(configs.isEmpty());
    m_list->setVisible(!configs.isEmpty());
}

// With no matching connection the title falls back to the untitled text and the badge is hidden.
// The pointer into the store is not kept beyond this method.
void ConnectionsDialog::refreshHeader()
{
    const ConnectionConfig *c = m_store->config(m_selected);
    m_headerTitle->setText(c && !c->name().isEmpty() ? c->name() : QStringLiteral("Untitled connection"));
    m_headerTitle->update();
    m_headerBadge->setVisible(c != nullptr);
    if (c)
        m_headerBadge->setText(transportLabel(c->transport()));
}

void ConnectionsDialog::restyle()
{
    const auto &t = ui::Theme::instance().tokens();
    m_new->setIcon(ui::icon(QStringLiteral("plus"), t.primaryForeground));
    m_importButton->setIcon(ui::icon(QStringLiteral("import"), t.foreground));
    m_close->setIcon(ui::icon(QStringLiteral("x"), t.mutedForeground));
    m_undo->setIcon(ui::icon(QStringLiteral("undo-2"), t.foreground));
    m_list->viewport()->update();
}

// Runs a store change and turns an exception into an error notice. Most callers are slots, and an
// exception must not escape from a slot into Qt's event loop. Statements after the throwing one
// inside the callback are skipped.
void ConnectionsDialog::guarded(const std::function<void()> &change)
{
    try {
        change();
    } catch (const std::exception &e) {
        showNotice(QString::fromUtf8(e.what()), true);
    }
}

void ConnectionsDialog::showNotice(const QString &text, bool error)
{
    m_notice->setText(text);
    m_notice->setProperty("tone", error ? "error" : "muted");
    m_notice->style()->unpolish(m_notice);
    m_notice->style()->polish(m_notice);
    m_notice->show();
    m_noticeTimer.start();
}

// Builds the menu but neither shows nor deletes it; the caller does that. The actions capture the
// id by value, since the row it came from may stand for another connection by the time an entry is
// chosen.
QMenu *ConnectionsDialog::contextMenu(const QString &id)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ConnectionMenu"));
    const auto &t = ui::Theme::instance().tokens();
    QAction *dup = menu->addAction(ui::icon(QStringLiteral("copy"), t.foreground), QStringLiteral("Duplicate"));
    QAction *copy = menu->addAction(ui::icon(QStringLiteral("braces"), t.foreground), QStringLiteral("Copy as JSON"));
    menu->addSeparator();
    QWidgetAction *del = destructiveAction(QStringLiteral("Delete"), menu);
    menu->addAction(del);
    connect(dup, &QAction::triggered, this, [this, id] { duplicate(id); });
    connect(copy, &QAction::triggered, this, [this, id] { copyAsJson(id); });
    connect(del, &QAction::triggered, this, [this, id] { remove(id); });
    return menu;
}

void ConnectionsDialog::duplicate(const QString &id)
{
    guarded([this, id] { m_store->duplicateConfig(id); });
}

// Takes the connection out of the store and offers Undo for a limited time. The original position
// and whether it was active are saved with it. There is room for one: a second deletion replaces
// the first, which can then no longer be undone. An unknown id does nothing.
void ConnectionsDialog::remove(const QString &id)
{
    const auto &configs = m_store->configs();
    qsizetype index = -1;
    for (qsizetype i = 0; i < configs.size(); ++i)
        if (configs[i].id() == id)
            index = i;
    if (index < 0)
        return;
    // Kept with its secrets so that Undo can put it back as it was.
    m_removed = Removed{configs[index], index, m_store->activeConfigId() == id};
    // Read while index still points at this entry.
    const QString name = configs[index].displayName();
    guarded([this, id] { m_store->removeConfig(id); });
    m_undoText->setText(QStringLiteral("Deleted ") + name + QStringLiteral(" ·"));
    m_undoText->setToolTip(name.left(4000));
    m_undoBar->show();
    // Starts the full time anew, also when the bar was still up from an earlier deletion.
    m_undoTimer.start();
}

void ConnectionsDialog::undoRemove()
{
    // Stopped first, as the timeout would clear the same saved connection.
    m_undoTimer.stop();
    m_undoBar->hide();
    if (!m_removed)
        return;
    // Moved into a local and cleared before the store is called, so the saved entry is used up and
    // a repeated Undo finds nothing.
    const Removed removed = std::move(*m_removed);
    m_removed.reset();
    guarded([this, &removed] { m_store->restoreConfig(removed.config, removed.index, removed.wasActive); });
    // A connection that was not active does not change the active id, so refresh() would not move
    // the selection to it. For one that was active, selection is left to refresh().
    if (!removed.wasActive)
        select(removed.config.id());
}

// Puts one connection on the clipboard as JSON. What the export left out is listed in the notice,
// so the user knows what to fill in again after pasting it elsewhere.
void ConnectionsDialog::copyAsJson(const QString &id)
{
    const ConnectionConfig *config = m_store->config(id);
    if (!config)
        return;
    const ServerExport exported = exportServerEntry(*config);
    QGuiApplication::clipboard()->setText(toQString(dumpJson(exported.document, 2)));
    QString text = QStringLiteral("Copied %1 as JSON.").arg(config->displayName().left(80));
    if (!exported.leftOut.isEmpty())
        text += QStringLiteral(" Left out: ") + exported.leftOut.join(QStringLiteral("; ")) + QLatin1Char('.');
    showNotice(text);
}

// The import dialog is made on first use and then kept, so m_importHome is read just once. The
// scan is repeated on each opening to pick up changed files, and it starts before open() so that
// the old results are already gone when the dialog appears.
void ConnectionsDialog::openImport()
{
    if (!m_importDialog) {
        m_importDialog = new ImportDialog(parentWidget(), m_importHome);
        connect(m_importDialog, &ImportDialog::importRequested, this, &ConnectionsDialog::addImported);
    }
    m_importDialog->scanUsualFiles();
    m_importDialog->open();
}

// Hands over the patches in one addConfigs() call instead of one call per server. The count comes
// from the ids the store returns; if it throws, the success notice is skipped and guarded() shows
// the error instead.
void ConnectionsDialog::addImported(const QList<ImportedServer> &servers)
{
    QList<Json> patches;
    patches.reserve(servers.size());
    for (const ImportedServer &server : servers)
        patches.append(server.patch);
    guarded([this, &patches] {
        const auto ids = m_store->addConfigs(patches);
        showNotice(QStringLiteral("Imported %1 connections.").arg(ids.size()));
    });
}

} // namespace corvanta
