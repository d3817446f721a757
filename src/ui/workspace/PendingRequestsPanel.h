#pragma once

#include "ui/workspace/PendingRequestCard.h"

#include <QMap>
#include <QSet>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QScrollArea;
class QVBoxLayout;

namespace corvanta {

// Every pending server request as a card, oldest first. A card lives as long as its request,
// so what the user has typed survives switching views.
class PendingRequestsPanel : public QWidget
{
    Q_OBJECT
public:
    // Cards laid out at once; later requests get theirs as earlier ones are answered.
    static constexpr int kMaxCards = 20;
    // Cards built per event-loop turn, so that a burst of requests never holds the window up.
    static constexpr int kCardsPerTurn = 4;

    explicit PendingRequestsPanel(PendingRequests &requests, PendingRequestCard::UrlOpener openUrl = {}, QWidget *parent = nullptr);

    PendingRequestCard *card(qint64 id) const { return m_cards.value(id); }
    QList<PendingRequestCard *> cards() const { return m_cards.values(); }
    // A request whose card stands elsewhere (beside the call that caused it) gets none here;
    // handed back, it gets one again.
    void hostElsewhere(qint64 id, bool elsewhere);
    // Tells whether a connection speaks 2026-07-28, for the marks of what that revision deprecates.
    void setModernTest(std::function<bool(const QString &connectionId)> modern) { m_modern = std::move(modern); }

signals:
    // No card is left to show and none waits.
    void emptied();

private:
    void add(qint64 id);
    void remove(qint64 id);
    void fill();
    void refreshHeader();

    PendingRequests &m_requests;
    PendingRequestCard::UrlOpener m_openUrl;
    QLabel *m_header;
    QLabel *m_empty;
    QLabel *m_more;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QMap<qint64, PendingRequestCard *> m_cards;
    QSet<qint64> m_elsewhere;
    QTimer *m_fillTimer;
    std::function<bool(const QString &)> m_modern;
};

} // namespace corvanta
