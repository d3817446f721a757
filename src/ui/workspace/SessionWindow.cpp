#include "ui/workspace/SessionWindow.h"

#include "ui/workspace/EventsPanel.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

SessionWindow *SessionWindow::open(const QString &path)
{
    auto *window = new SessionWindow(path);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

SessionWindow::SessionWindow(const QString &path, QWidget *parent)
    : QWidget(parent, Qt::Window), m_path(path), m_log(std::make_shared<EventLog>()), m_network(std::make_shared<NetworkLog>())
{
    setObjectName(QStringLiteral("SessionWindow"));
    setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" — saved session (read-only)"));
    resize(880, 600);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("sessionStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setContentsMargins(12, 8, 12, 0);
    m_status->setProperty("muted", true);
    m_status->setText(QStringLiteral("Reading %1…").arg(QFileInfo(path).fileName()));
    col->addWidget(m_status);
    m_events = new EventsPanel(nullptr, nullptr, {}, this);
    m_events->showSession(m_log, m_network);
    connect(m_events, &EventsPanel::openSessionRequested, this, [](const QString &other) { SessionWindow::open(other); });
    col->addWidget(m_events, 1);
    // The list, not the first button, has the focus when the window opens.
    m_events->body()->setFocus();

    m_reader = new SessionReader(path, this);
    connect(m_reader, &SessionReader::headerRead, this, [this](const Json &header) {
        m_header = header;
        // A connection over stdio has no HTTP rows to show.
        const auto transport = stringMember(header, "transport");
        m_events->networkToggle()->setVisible(!transport || *transport != "stdio");
    });
    connect(m_reader, &SessionReader::batchRead, this, [this](const std::shared_ptr<SessionReader::Batch> &batch) {
        try {
            take(*batch);
        } catch (const std::exception &e) {
            done(QString::fromUtf8(e.what()));
        }
    });
    connect(m_reader, &SessionReader::finished, this, &SessionWindow::done);
    m_reader->start();
}

SessionWindow::~SessionWindow() = default;

void SessionWindow::take(const SessionReader::Batch &batch)
{
    for (const EventRecord &record : batch.events)
        m_log->append(record, EventLog::Stamp::Kept);
    m_eventsRead += qint64(batch.events.size());
    for (const NetworkRecord &row : batch.network)
        m_network->append(row);
    m_read += qint64(batch.events.size() + batch.network.size());
    if (!m_loaded)
        m_status->setText(QStringLiteral("Reading %1… %2 records").arg(QFileInfo(m_path).fileName()).arg(m_read));
}

void SessionWindow::done(const QString &problem)
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_problem = problem;
    m_events->flush();
    QString text;
    if (problem.isEmpty()) {
        const auto connection = stringMember(m_header, "connection").value_or(std::string());
        const QDateTime saved =
            QDateTime::fromString(toQString(stringMember(m_header, "savedAt").value_or(std::string())), Qt::ISODateWithMs);
        text = QStringLiteral("%1 records · %2 · saved %3 · read-only")
                   .arg(m_read)
                   .arg(connection.empty() ? QFileInfo(m_path).fileName() : toQString(connection))
                   .arg(saved.isValid() ? QLocale().toString(saved.toLocalTime(), QLocale::ShortFormat)
                                        : QStringLiteral("at an unknown time"));
    } else {
        text = problem;
    }
    // The panels hold what they hold live: a longer recording shows its newest records.
    if (m_eventsRead > qint64(EventLog::kCapacity))
        text += QStringLiteral(" · the newest %1 events shown").arg(EventLog::kCapacity);
    m_status->setText(text);
    m_status->setProperty("muted", problem.isEmpty());
    m_status->setProperty("error", !problem.isEmpty());
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    emit loaded();
}

} // namespace corvanta
