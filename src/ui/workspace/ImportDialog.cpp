#include "ui/workspace/ImportDialog.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/FormParts.h"
#include "ui/workspace/TopBar.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace corvanta {

ImportDialog::ImportDialog(QWidget *host, QString home) : ModalOverlay(host), m_home(std::move(home))
{
    setObjectName(QStringLiteral("ImportDialog"));
    panel()->setAccessibleName(QStringLiteral("Import connections"));
    auto *col = new QVBoxLayout(panel());
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Import connections"), panel());
    title->setObjectName(QStringLiteral("ImportDialogTitle"));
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
    m_fromFile = form::outlineButton(QStringLiteral("Open file…"), panel());
    m_fromFile->setObjectName(QStringLiteral("ImportFromFile"));
    m_fromClipboard = form::outlineButton(QStringLiteral("Paste from clipboard"), panel());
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
    auto *cancel = form::outlineButton(QStringLiteral("Cancel"), panel());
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

} // namespace corvanta
