#pragma once

#include "connections/EventLog.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;
class ConnectionStore;

namespace ui {
class EmptyState;
class IconLabel;
class JsonViewer;
class Spinner;
} // namespace ui

// One record of the event log as a bordered card: direction, method, level, time, message and
// its JSON parts. The card and its first line are painted, so a row costs little more than its
// JSON blocks. A row can be given another record of the same shape, so rows are reused.
class EventRow : public QWidget
{
    Q_OBJECT
public:
    // Larger bodies show their start only: the views show results whole.
    static constexpr std::size_t kBodyPreviewBytes = 256u << 10;

    explicit EventRow(const EventRecord &record, QWidget *parent = nullptr);

    // Which parts a record shows; rows of equal shape hold the same widgets.
    static int shapeOf(const EventRecord &record);
    int shape() const { return m_shape; }
    // Shows another record of the same shape; nothing happens when it is the shown one.
    void setRecord(const EventRecord &record);
    // Shows a changed version of the shown record (a body that gave way to a preview).
    void showRecordAgain(const EventRecord &record);
    qint64 recordId() const { return m_id; }

    QString methodText() const { return m_method; }
    QString levelText() const { return m_level; } // empty without a level badge
    QString timeText() const { return m_time; }
    QString messageText() const; // empty without a message
    QString directionIcon() const;
    QList<ui::JsonViewer *> viewers() const;
    // Where the first line's parts are drawn, in row coordinates (for tests and hit checks).
    QRect levelBadgeRect() const;
    QRect timeRect() const;

    // Local wall-clock time with seconds, in the user's locale.
    static QString formatTime(qint64 ts);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Line
    {
        QRect icon, method, level, time;
    };
    Line lineGeometry() const;
    void refreshAccessibleText();

    qint64 m_id = -1;
    qint64 m_ts = 0;
    int m_shape = 0;
    QString m_direction;
    QString m_method;
    QString m_level;
    QString m_time;
    QLabel *m_message = nullptr;
    ui::JsonViewer *m_params = nullptr;
    ui::JsonViewer *m_request = nullptr;
    ui::JsonViewer *m_response = nullptr;
    ui::JsonViewer *m_error = nullptr;
};

// The live event log of the active connection: newest at the bottom, 50 drawn at first, with the
// server's log level settable and the log clearable.
class EventsPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPage = 50;
    static constexpr int kMaxRecords = int(EventLog::kCapacity);
    // Records arriving faster than this are drawn together.
    static constexpr int kRedrawIntervalMs = 50;
    // New rows made per pass; more follow in the next pass.
    static constexpr int kRowsPerPass = 10;

    static const QStringList &levels();

    EventsPanel(ConnectionStore *store, ActiveRequester *requester, std::function<void()> closeAction = {}, QWidget *parent = nullptr);
    ~EventsPanel() override;

    int recordCount() const { return int(m_records.size()); }
    const std::deque<EventRecord> &records() const { return m_records; }
    int visibleCount() const { return m_visibleCount; }
    int drawnCount() const;
    int hiddenCount() const { return recordCount() - drawnCount(); }
    bool isReady() const { return m_ready; }
    QString level() const { return m_level; }
    bool hasLogging() const { return m_hasLogging; }
    std::optional<QString> liveId() const { return m_liveId; }

    // Draws what has arrived so far at once, without waiting for the next redraw.
    void flush();
    void clear();
    void loadOlder();
    void pickLevel(const QString &level);

    // Widgets, for tests and screenshots.
    QLabel *countLabel() const { return m_count; }
    QComboBox *levelSelector() const { return m_levelBox; }
    QToolButton *clearButton() const { return m_clear; }
    QToolButton *closeButton() const { return m_close; }
    QPushButton *loadOlderButton() const { return m_older; }
    QScrollArea *body() const { return m_scroll; }
    ui::EmptyState *emptyState() const { return m_empty; }
    ui::Spinner *spinner() const { return m_spinner; }
    QList<EventRow *> rows() const { return {m_rows.begin(), m_rows.end()}; }

    // "Load 50 older · 120 hidden"
    static QString loadOlderText(int hidden);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void accept(const EventRecord &record);
    void replace(const EventRecord &record);
    void scheduleRedraw();
    void redraw();
    void drawRows();
    void refreshCapabilities();
    void applyTheme();
    void scrollToBottomSoon();
    void postLowPriority(int kind);

    QPointer<ConnectionStore> m_store;
    QPointer<ActiveRequester> m_requester;
    std::function<void()> m_closeAction;
    std::optional<QString> m_liveId;
    std::function<void()> m_unsubscribe;
    std::deque<EventRecord> m_records;
    std::deque<EventRecord> m_pending; // arrived, not yet taken into the records
    bool m_ready = false;
    int m_visibleCount = kPage;
    QString m_level = QStringLiteral("info");
    bool m_hasLogging = false;
    bool m_followBottom = true;
    bool m_rowsStale = false; // records changed while hidden
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;

    QLabel *m_count = nullptr;
    QComboBox *m_levelBox = nullptr;
    QToolButton *m_clear = nullptr;
    QToolButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    ui::Spinner *m_spinner = nullptr;
    QWidget *m_spinnerRow = nullptr;
    ui::EmptyState *m_empty = nullptr;
    QPushButton *m_older = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    std::deque<EventRow *> m_rows; // drawn, oldest first
    std::vector<EventRow *> m_spare; // out of the layout, waiting to be reused
};

} // namespace corvanta
