#include "ui/workspace/PendingRequestsPanel.h"

#include "ui/common/Badge.h"

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanta {

PendingRequestsPanel::PendingRequestsPanel(PendingRequests &requests, PendingRequestCard::UrlOpener openUrl, QWidget *parent)
    : QWidget(parent), m_requests(requests), m_openUrl(std::move(openUrl))
{
    setObjectName(QStringLiteral("PendingRequestsPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("PendingRequestsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    m_header = ui::makeSectionHeading(QString(), content);
    m_header->setObjectName(QStringLiteral("PendingRequestsHeader"));
    column->addWidget(m_header);
    m_empty = new QLabel(QStringLiteral("No server is waiting for an answer."), content);
    m_empty->setProperty("muted", true);
    column->addWidget(m_empty);
    m_list = new QWidget(content);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(14);
    column->addWidget(m_list);
    m_more = new QLabel(content);
    m_more->setObjectName(QStringLiteral("PendingRequestsMore"));
    m_more->setProperty("muted", true);
    column->addWidget(m_more);
    column->addStretch(1);
    scroll->setWidget(content);

    m_fillTimer = new QTimer(this);
    m_fillTimer->setSingleShot(true);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &PendingRequestsPanel::fill);
    auto &model = m_requests;
    connect(&model, &PendingRequests::added, this, [this] {
        refreshHeader();
        if (m_cards.size() < kMaxCards)
            m_fillTimer->start();
    });
    connect(&model, &PendingRequests::removed, this, &PendingRequestsPanel::remove);
    fill();
}

void PendingRequestsPanel::hostElsewhere(qint64 id, bool elsewhere)
{
    if (elsewhere) {
        m_elsewhere.insert(id);
        if (PendingRequestCard *card = m_cards.take(id)) {
            card->hide();
            card->deleteLater();
        }
    } else {
        m_elsewhere.remove(id);
    }
    refreshHeader();
    m_fillTimer->start();
}

void PendingRequestsPanel::add(qint64 id)
{
    const PendingRequest *request = m_requests.find(id);
    if (!request || m_cards.contains(id) || m_elsewhere.contains(id))
        return;
    if (m_cards.size() >= kMaxCards) {
        refreshHeader();
        return;
    }
    auto *card = new PendingRequestCard(m_requests, *request, m_openUrl, m_list);
    card->setModern(m_modern && m_modern(request->connectionId));
    m_listLayout->addWidget(card);
    m_cards.insert(id, card);
    // A card goes by itself once answered or dismissed; one that ended stays until then.
    connect(card, &PendingRequestCard::closing, this, [this](qint64 gone) {
        m_cards.remove(gone);
        refreshHeader();
        m_fillTimer->start();
        if (m_cards.isEmpty() && m_requests.count() == 0)
            emit emptied();
    });
    refreshHeader();
}

void PendingRequestsPanel::remove(qint64 id)
{
    m_elsewhere.remove(id);
    refreshHeader();
    m_fillTimer->start();
}

void PendingRequestsPanel::fill()
{
    int built = 0;
    for (const PendingRequest &item : m_requests.items()) {
        if (m_cards.size() >= kMaxCards)
            break;
        if (m_cards.contains(item.id) || m_elsewhere.contains(item.id))
            continue;
        if (built == kCardsPerTurn) {
            m_fillTimer->start(); // the rest on the next turn
            break;
        }
        add(item.id);
        ++built;
    }
    refreshHeader();
}

void PendingRequestsPanel::refreshHeader()
{
    // Cards that ended stay shown, but no longer wait.
    int count = 0;
    for (PendingRequestCard *card : std::as_const(m_cards))
        count += card->isEnded() ? 0 : 1;
    const int total = m_requests.count() - int(m_elsewhere.size());
    m_header->setText(total == 1 ? QStringLiteral("1 pending request") : QStringLiteral("%1 pending requests").arg(total));
    const int beside = int(m_elsewhere.size());
    m_empty->setText(beside == 0 ? QStringLiteral("No server is waiting for an answer.")
            : beside == 1        ? QStringLiteral("1 request waits beside the tool call that caused it.")
                                 : QStringLiteral("%1 requests wait beside the tool calls that caused them.").arg(beside));
    m_empty->setVisible(total == 0 && m_cards.isEmpty());
    m_more->setText(QStringLiteral("%1 more wait behind these; they appear as you answer.").arg(total - count));
    m_more->setVisible(total > count);
}

} // namespace corvanta
