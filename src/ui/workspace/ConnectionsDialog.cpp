#include "ui/workspace/ConnectionsDialog.h"

#include "connections/ConnectionStore.h"
#include "ui/common/Badge.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/TopBar.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace corvanta {

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kTransportRole = Qt::UserRole + 1;
constexpr int kConnectedRole = Qt::UserRole + 2;

QPushButton *outlineButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", "outline");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Server icon, name cut to one line, green dot when connected, transport badge.
class ConnectionItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString name = opt.text;
        opt.text.clear();
        opt.icon = QIcon();
        if (QStyle *style = opt.widget ? opt.widget->style() : nullptr)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const auto &t = ui::Theme::instance().tokens();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QRect r = opt.rect.adjusted(10, 0, -8, 0);
        const qreal dpr = opt.widget ? opt.widget->devicePixelRatioF() : 1.0;
        painter->drawPixmap(
            QRect(r.left(), r.center().y() - 7, 14, 14), ui::iconPixmap(QStringLiteral("server"), t.mutedForeground, 14, dpr));
        r.setLeft(r.left() + 22);
        // Badge at the right.
        QFont small = opt.font;
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
        small.setWeight(QFont::Medium);
        const QFontMetrics sm(small);
        const QString badge = index.data(kTransportRole).toString();
        const int bw = sm.horizontalAdvance(badge) + 12;
        const QRect badgeRect(r.right() - bw, r.center().y() - 8, bw, 16);
        QPainterPath pill;
        pill.addRoundedRect(badgeRect, 7, 7);
        painter->fillPath(pill, t.muted);
        painter->setFont(small);
        painter->setPen(t.mutedForeground);
        painter->drawText(badgeRect, Qt::AlignCenter, badge);
        r.setRight(badgeRect.left() - 8);
        if (index.data(kConnectedRole).toBool()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(t.success);
            painter->drawEllipse(QPointF(r.right() - 3, r.center().y() + 0.5), 3.5, 3.5);
            r.setRight(r.right() - 14);
        }
        painter->setFont(opt.font);
        painter->setPen(t.foreground);
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, opt.fontMetrics.elidedText(name, Qt::ElideRight, r.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        return QSize(100, std::max(s.height(), 34)); // width follows the list, never the name
    }
};

// A menu entry drawn in the destructive colour.
QWidgetAction *destructiveAction(const QString &text, QMenu *menu)
{
    auto *action = new QWidgetAction(menu);
    action->setText(text);
    auto *row = new QPushButton(text, menu);
    row->setObjectName(QStringLiteral("DestructiveMenuRow"));
    const auto &t = ui::Theme::instance().tokens();
    row->setIcon(ui::icon(QStringLiteral("trash-2"), t.destructive));
    row->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; border-radius: 4px; padding: 5px 10px; }"
                                      "QPushButton:hover { background: %2; }")
                           .arg(t.destructive.name(), t.muted.name()));
    QObject::connect(row, &QPushButton::clicked, action, [action, menu] {
        menu->close();
        action->trigger();
    });
    action->setDefaultWidget(row);
    return action;
}

} // namespace

// ---- NameDialog ----

NameDialog::NameDialog(QWidget *host) : ModalOverlay(host)
{
    setObjectName(QStringLiteral("NameDialog"));
    panel()->setAccessibleName(QStringLiteral("New connection"));
    auto *col = new QVBoxLayout(panel());
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("New connection"), panel());
    title->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600; background: transparent;"));
    col->addWidget(title);
    col->addSpacing(4);
    auto *label = new QLabel(QStringLiteral("Name"), panel());
    label->setStyleSheet(QStringLiteral("font-size: 9pt; font-weight: 500; background: transparent;"));
    col->addWidget(label);
    m_input = new QLineEdit(panel());
    m_input->setObjectName(QStringLiteral("NameInput"));
    m_input->setPlaceholderText(QStringLiteral("My MCP server"));
    label->setBuddy(m_input);
    col->addWidget(m_input);
    col->addSpacing(8);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = outlineButton(QStringLiteral("Cancel"), panel());
    m_create = new QPushButton(QStringLiteral("Create"), panel());
    m_create->setProperty("variant", "solid");
    m_create->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    col->addLayout(buttons);
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) { m_create->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_input, &QLineEdit::returnPressed, this, &NameDialog::submit);
    connect(m_create, &QPushButton::clicked, this, &NameDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, &NameDialog::close);
    m_create->setEnabled(false);
}

QSize NameDialog::panelSize(const QSize &hostSize) const
{
    return QSize(std::min(400, hostSize.width() - 32), panel()->sizeHint().height());
}

void NameDialog::opened()
{
    m_input->clear();
    m_create->setEnabled(false);
    m_input->setFocus(Qt::OtherFocusReason);
}

void NameDialog::submit()
{
    const QString name = m_input->text().trimmed();
    if (name.isEmpty())
        return;
    close();
    emit submitted(name);
}

// ---- ImportDialog ----

ImportDialog::ImportDialog(QWidget *host, QString home) : ModalOverlay(host), m_home(std::move(home))
{
    setObjectName(QStringLiteral("ImportDialog"));
    panel()->setAccessibleName(QStringLiteral("Import connections"));
    auto *col = new QVBoxLayout(panel());
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Import connections"), panel());
    title->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 600; background: transparent;"));
    col->addWidget(title);
    auto *hint = new QLabel(QStringLiteral("Servers from the configuration files of other MCP clients. Each one chosen "
                                           "becomes a new connection."),
        panel());
    hint->setWordWrap(true);
    hint->setProperty("muted", true);
    hint->setProperty("small", true);
    col->addWidget(hint);
    auto *sources = new QHBoxLayout();
    sources->setSpacing(8);
    m_fromFile = outlineButton(QStringLiteral("Open file…"), panel());
    m_fromFile->setObjectName(QStringLiteral("ImportFromFile"));
    m_fromClipboard = outlineButton(QStringLiteral("Paste from clipboard"), panel());
    m_fromClipboard->setObjectName(QStringLiteral("ImportFromClipboard"));
    sources->addWidget(m_fromFile);
    sources->addWidget(m_fromClipboard);
    sources->addStretch(1);
    col->addLayout(sources);
    m_list = new QListWidget(panel());
    m_list->setObjectName(QStringLiteral("ImportList"));
    m_list->setUniformItemSizes(true);
    col->addWidget(m_list, 1);
    m_summary = new QLabel(panel());
    m_summary->setObjectName(QStringLiteral("ImportSummary"));
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setProperty("small", true);
    m_summary->setProperty("muted", true);
    m_summary->setMaximumHeight(120);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(m_summary);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = outlineButton(QStringLiteral("Cancel"), panel());
    m_import = new QPushButton(QStringLiteral("Import"), panel());
    m_import->setObjectName(QStringLiteral("ImportChosen"));
    m_import->setProperty("variant", "solid");
    m_import->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(cancel);
    buttons->addWidget(m_import);
    col->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &ImportDialog::close);
    // Closing (Cancel, Escape, the backdrop) ends a read that is still going.
    connect(this, &ModalOverlay::openChanged, this, [this](bool open) {
        if (!open)
            cancelScan();
    });
    connect(m_fromFile, &QPushButton::clicked, this, &ImportDialog::pickFile);
    connect(m_fromClipboard, &QPushButton::clicked, this, &ImportDialog::scanClipboard);
    connect(m_import, &QPushButton::clicked, this, [this] {
        const auto servers = chosen();
        if (servers.isEmpty())
            return;
        close();
        emit importRequested(servers);
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const int i = item->data(Qt::UserRole).toInt();
        if (i >= 0 && i < int(m_checked.size()))
            m_checked[i] = item->checkState() == Qt::Checked;
        m_import->setEnabled(!chosen().isEmpty());
    });
    const auto paint = [this] {
        const auto &t = ui::Theme::instance().tokens();
        m_fromFile->setIcon(ui::icon(QStringLiteral("folder-open"), t.foreground));
        m_fromClipboard->setIcon(ui::icon(QStringLiteral("clipboard"), t.foreground));
        m_list->setStyleSheet(
            QStringLiteral("QListWidget { border: 1px solid %1; border-radius: 8px; padding: 4px; }"
                           "QListWidget::indicator { width: 14px; height: 14px; border: 1px solid %2; border-radius: 4px; background: %3; }"
                           "QListWidget::indicator:checked { background: %4; border-color: %4; }")
                .arg(t.border.name(), t.input.name(), t.background.name(), t.primary.name()));
    };
    paint();
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, paint);
}

QSize ImportDialog::panelSize(const QSize &hostSize) const
{
    return QSize(std::min(560, hostSize.width() - 32), std::min(520, hostSize.height() - 32));
}

void ImportDialog::scanUsualFiles()
{
    const QStringList files = usualServerListFiles(m_home, qEnvironmentVariable("APPDATA"));
    startScan([files](const std::atomic<bool> *cancelled) {
        QList<ImportScan> scans;
        for (const QString &path : files)
            scans.append(scanServerListFile(path, cancelled));
        if (scans.isEmpty()) {
            ImportScan none;
            none.error = QStringLiteral("No configuration files of other MCP clients were found. Open a file or paste "
                                        "its text from the clipboard.");
            scans.append(none);
        }
        return scans;
    });
}

void ImportDialog::scanFile(const QString &path)
{
    startScan([path](const std::atomic<bool> *cancelled) { return QList<ImportScan>{scanServerListFile(path, cancelled)}; });
}

void ImportDialog::scanClipboard()
{
    // The text is shared, not copied; turning megabytes of it into UTF-8 is the worker's job.
    const QString text = QGuiApplication::clipboard()->text();
    const QString source = QStringLiteral("The clipboard");
    startScan([text, source](const std::atomic<bool> *) {
        const QByteArray bytes = text.toUtf8();
        return QList<ImportScan>{scanServerList(std::string_view(bytes.constData(), std::size_t(bytes.size())), source)};
    });
}

void ImportDialog::scanText(const QByteArray &text, const QString &source)
{
    startScan([text, source](const std::atomic<bool> *) {
        return QList<ImportScan>{scanServerList(std::string_view(text.constData(), std::size_t(text.size())), source)};
    });
}

void ImportDialog::cancelScan()
{
    if (m_scanCancel)
        m_scanCancel->store(true);
    m_scanCancel.reset();
    m_scan.start();
    m_scanning = false;
}

void ImportDialog::startScan(ScanWork work)
{
    cancelScan();
    const auto ticket = m_scan.start();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_scanCancel = cancelled;
    m_scanning = true;
    m_list->clear();
    m_summary->setText(QStringLiteral("Reading…"));
    m_import->setEnabled(false);
    auto *watcher = new QFutureWatcher<QList<ImportScan>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        if (!ticket.current())
            return;
        m_scanning = false;
        try {
            // Taken, not copied: a long list holds megabytes.
            setScans(watcher->future().takeResult());
        } catch (const std::exception &e) {
            ImportScan failed;
            failed.error = QString::fromUtf8(e.what());
            setScans({failed});
        }
        emit scanned();
    });
    // The flag is shared: the read may outlive the dialog, and ends soon after it goes.
    watcher->setFuture(QtConcurrent::run([work = std::move(work), cancelled] { return work(cancelled.get()); }));
}

ImportDialog::~ImportDialog() { cancelScan(); }

void ImportDialog::pickFile()
{
    auto *dialog =
        new QFileDialog(this, QStringLiteral("Import from a file"), m_home, QStringLiteral("JSON files (*.json *.jsonc);;All files (*)"));
    dialog->setObjectName(QStringLiteral("ImportFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            scanFile(path);
    });
    dialog->open();
}

void ImportDialog::setScans(QList<ImportScan> scans)
{
    m_scans = std::move(scans);
    m_checked.assign(std::size_t(serverCount()), true);
    render();
}

int ImportDialog::serverCount() const
{
    int n = 0;
    for (const ImportScan &scan : m_scans)
        n += int(scan.servers.size());
    return n;
}

void ImportDialog::setChecked(int server, bool checked)
{
    if (server >= 0 && server < int(m_checked.size()))
        m_checked[std::size_t(server)] = checked; // its row may not be listed yet
    // Rows are listed in server order: the server's row is at its own index once listed.
    if (QListWidgetItem *item = m_list->item(server))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_import->setEnabled(!chosen().isEmpty());
}

QList<ImportedServer> ImportDialog::chosen() const
{
    QList<ImportedServer> out;
    int i = 0;
    for (const ImportScan &scan : m_scans)
        for (const ImportedServer &server : scan.servers)
            if (m_checked[std::size_t(i++)])
                out.append(server);
    return out;
}

QString ImportDialog::summary() const { return m_summary->text(); }

void ImportDialog::render()
{
    const QSignalBlocker block(m_list);
    m_list->clear();
    m_pendingRows.clear();
    ++m_renderGeneration;
    QStringList lines;
    for (int s = 0; s < int(m_scans.size()); ++s) {
        const ImportScan &scan = m_scans[s];
        if (!scan.error.isEmpty())
            lines.append(scan.error);
        if (!scan.servers.isEmpty() && !scan.source.isEmpty())
            lines.append(QStringLiteral("%1: %2 servers").arg(scan.source).arg(scan.servers.size()));
        for (const QString &note : scan.notes)
            lines.append(QStringLiteral("• ") + note);
        for (int i = 0; i < int(scan.servers.size()); ++i) {
            m_pendingRows.push_back({s, i});
            for (const QString &note : scan.servers[i].notes)
                lines.append(QStringLiteral("• %1: %2").arg(scan.servers[i].name, note));
        }
    }
    // A summary of a thousand notes is cut; the list itself holds every server.
    if (lines.size() > 40) {
        const qsizetype more = lines.size() - 40;
        lines = lines.mid(0, 40);
        lines.append(QStringLiteral("… and %1 more notes").arg(more));
    }
    m_summary->setText(lines.join(QLatin1Char('\n')));
    m_import->setEnabled(serverCount() > 0);
    m_import->setText(serverCount() > 0 ? QStringLiteral("Import") : QStringLiteral("Nothing to import"));
    addRows(m_renderGeneration, 0);
}

void ImportDialog::addRows(quint64 generation, int from)
{
    if (generation != m_renderGeneration)
        return;
    // Thousands of rows go in a few hundred per event-loop turn, so the window keeps answering.
    constexpr int kRowsPerTurn = 400;
    const QSignalBlocker block(m_list);
    const int to = std::min(int(m_pendingRows.size()), from + kRowsPerTurn);
    for (int row = from; row < to; ++row) {
        const auto [s, i] = m_pendingRows[std::size_t(row)];
        const ImportedServer &server = m_scans[s].servers[i];
        const Json &p = server.patch;
        const QString transport = toQString(stringMember(p, "transport").value_or("stdio"));
        const Json *stdio = member(p, "stdio");
        const Json *http = member(p, "http");
        QString detail;
        if (transport == QLatin1String("stdio") && stdio)
            detail = toQString(stringMember(*stdio, "command").value_or("")) + QLatin1Char(' ')
                + toQString(stringMember(*stdio, "args").value_or(""));
        else if (http)
            detail = toQString(stringMember(*http, "url").value_or(""));
        // Made whole before it joins the list: each change of a listed item is a signal more.
        auto *item = new QListWidgetItem(
            QStringLiteral("%1  ·  %2  ·  %3")
                .arg(server.name.isEmpty() ? QStringLiteral("Untitled") : server.name, transportLabel(transport), detail.left(200)));
        item->setData(Qt::UserRole, row);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_checked[std::size_t(row)] ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(detail.left(2000));
        m_list->addItem(item);
    }
    if (to < int(m_pendingRows.size()))
        QTimer::singleShot(0, this, [this, generation, to] { addRows(generation, to); });
}

// ---- ConnectionsDialog ----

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
        m_undo->setStyleSheet(QStringLiteral("padding: 2px 8px; font-weight: 600;"));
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
        m_importButton = outlineButton(QStringLiteral("Import…"), m_left);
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
        m_headerTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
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
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { select(item->data(kIdRole).toString()); });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QListWidgetItem *item = m_list->itemAt(pos);
        if (!item)
            return;
        QMenu *menu = contextMenu(item->data(kIdRole).toString());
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

void ConnectionsDialog::resizeEvent(QResizeEvent *event)
{
    if (event)
        ModalOverlay::resizeEvent(event);
    const bool wide = width() >= 768;
    m_left->setVisible(wide);
    m_rule->setVisible(wide);
}

void ConnectionsDialog::opened()
{
    m_lastActive = m_store->activeConfigId();
    select(m_lastActive.value_or(QString()));
    resizeEvent(nullptr);
    m_list->setFocus(Qt::OtherFocusReason);
}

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
        setIfChanged(kIdRole, id);
        setIfChanged(kTransportRole, transportLabel(c.transport()));
        setIfChanged(kConnectedRole, m_store->runtime(id).status == ConnectionStatus::Connected);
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
    m_left->setStyleSheet(QStringLiteral("#ConnectionsColumn { background: %1; border-top-left-radius: 10px; "
                                         "border-bottom-left-radius: 10px; }")
                              .arg(t.sidebar.name()));
    m_left->setAttribute(Qt::WA_StyledBackground);
    m_undoBar->setStyleSheet(QStringLiteral("#UndoBar { background: %1; border-radius: 8px; }").arg(t.muted.name()));
    m_list->viewport()->update();
}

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
    const auto &t = ui::Theme::instance().tokens();
    m_notice->setText(text);
    m_notice->setStyleSheet(QStringLiteral("color: %1;").arg((error ? t.destructive : t.mutedForeground).name()));
    m_notice->show();
    m_noticeTimer.start();
}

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
    const QString name = configs[index].displayName();
    guarded([this, id] { m_store->removeConfig(id); });
    m_undoText->setText(QStringLiteral("Deleted ") + name + QStringLiteral(" ·"));
    m_undoText->setToolTip(name.left(4000));
    m_undoBar->show();
    m_undoTimer.start();
}

void ConnectionsDialog::undoRemove()
{
    m_undoTimer.stop();
    m_undoBar->hide();
    if (!m_removed)
        return;
    const Removed removed = std::move(*m_removed);
    m_removed.reset();
    guarded([this, &removed] { m_store->restoreConfig(removed.config, removed.index, removed.wasActive); });
    if (!removed.wasActive)
        select(removed.config.id());
}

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

void ConnectionsDialog::openImport()
{
    if (!m_importDialog) {
        m_importDialog = new ImportDialog(parentWidget(), m_importHome);
        connect(m_importDialog, &ImportDialog::importRequested, this, &ConnectionsDialog::addImported);
    }
    m_importDialog->scanUsualFiles();
    m_importDialog->open();
}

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
