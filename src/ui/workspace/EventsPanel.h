#pragma once

#include "connections/EventLog.h"
#include "connections/NetworkLog.h"
#include "ui/workspace/EventRow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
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
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;
class ConnectionStore;
class NetworkPanel;

namespace ui {
class EmptyState;
class IconLabel;
class JsonViewer;
class Spinner;
} // namespace ui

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
    // Rows shown anew for other records per pass: a flood of new records (or a saved session
    // read in) replaces every drawn row, and each costs its JSON text.
    static constexpr int kReusesPerPass = 20;

    static const QStringList &levels();

    EventsPanel(ConnectionStore *store, ActiveRequester *requester, std::function<void()> closeAction = {}, QWidget *parent = nullptr);
    ~EventsPanel() override;

    int recordCount() const { return int(m_records.size()); }
    const std::deque<EventRecord> &records() const { return m_records; }
    int visibleCount() const { return m_visibleCount; }
    int drawnCount() const;
    // Records that pass the method filter and the search; all of them when neither is set.
    int shownCount() const { return m_shownCount; }
    int hiddenCount() const { return shownCount() - drawnCount(); }
    bool isReady() const { return m_ready; }
    QString level() const { return m_level; }
    bool hasLogging() const { return m_hasLogging; }
    std::optional<QString> liveId() const { return m_liveId; }

    // Draws what has arrived so far at once, without waiting for the next redraw.
    void flush();
    void clear();
    void loadOlder();
    void pickLevel(const QString &level);

    // Reading older records stops the list from following new ones; they are counted instead.
    bool isPaused() const { return !m_followBottom; }
    int newWhilePaused() const { return m_newWhilePaused; }
    // Back to the newest record, following again.
    void jumpToNewest();
    // Only records the search finds: see EventQuery for its terms (method:, dir:, error, text).
    void setSearch(const QString &text);
    QString search() const { return m_search; }
    // Records of hidden methods are not drawn (periodic noise such as ping or progress).
    void setMethodHidden(const QString &method, bool hidden);
    QSet<QString> hiddenMethods() const { return m_hiddenMethods; }
    // Every method among the held records and the hidden ones, sorted.
    QStringList knownMethods() const;
    // Whether the record mentions the text, ignoring case.
    static bool mentions(const EventRecord &record, const QString &text);

    // Widgets, for tests and screenshots.
    QLabel *countLabel() const { return m_count; }
    QComboBox *levelSelector() const { return m_levelBox; }
    // "logging deprecated" beside the search when the connection speaks 2026-07-28 and offers logging.
    QLabel *levelDeprecatedBadge() const { return m_levelDeprecated; }
    QToolButton *clearButton() const { return m_clear; }
    // Swaps the events for the HTTP exchanges of the connection and back.
    QToolButton *networkToggle() const { return m_networkToggle; }
    NetworkPanel *networkPanel() const { return m_network; }
    void showNetwork(bool on);
    QToolButton *closeButton() const { return m_close; }
    // "Save session…" and "Open session…"; the network rows have a button with the same menu.
    QToolButton *sessionButton() const { return m_sessionButton; }
    QMenu *sessionMenu() const { return m_sessionMenu; }
    // Whether there is a live connection whose session can be saved.
    bool canSaveSession() const;
    // Ask for a file, then save the active connection's session to it or open it.
    void askSaveSession();
    void askOpenSession();
    // Writes the active connection's records and network rows as a session file, and for HTTP the
    // exchanges beside it as HAR (the same name ending in .har). Returns what went wrong, if anything.
    std::optional<QString> saveSession(const QString &path);
    // The HAR file saveSession() writes beside `path`.
    static QString harPathFor(const QString &path);
    // Shows the given logs instead of the active connection's, read-only: nothing to clear, no level.
    void showSession(std::shared_ptr<EventLog> log, NetworkLogPtr network);
    bool isReadOnly() const { return m_readOnly; }
    QPushButton *loadOlderButton() const { return m_older; }
    QPushButton *newEventsButton() const { return m_newButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *methodFilterButton() const { return m_filterButton; }
    // "3 new ↓"
    static QString newEventsText(int count);
    QScrollArea *body() const { return m_scroll; }
    ui::EmptyState *emptyState() const { return m_empty; }
    ui::Spinner *spinner() const { return m_spinner; }
    QList<EventRow *> rows() const { return {m_rows.begin(), m_rows.end()}; }

    // "Load 50 older · 120 hidden"
    static QString loadOlderText(int hidden);

signals:
    // "Open session…" was asked for and a file chosen; the window owner opens it.
    void openSessionRequested(const QString &path);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void startOver();
    std::function<void(const EventRecord &)> forwardTo(void (EventsPanel::*handler)(const EventRecord &));
    void accept(const EventRecord &record);
    void replace(const EventRecord &record);
    void scheduleRedraw();
    void redraw();
    void drawRows(const std::vector<const EventRecord *> &shown);
    void groupByCall(std::vector<const EventRecord *> &shown);
    void refreshCapabilities();
    void applyTheme();
    void scrollToBottomSoon();
    void postLowPriority(int kind);
    bool passes(const EventRecord &record);
    bool filtering() const { return !m_search.isEmpty() || !m_hiddenMethods.isEmpty(); }
    void refreshNewButton();
    void placeNewButton();
    void onScrolled(int value);

    QPointer<ConnectionStore> m_store;
    QPointer<ActiveRequester> m_requester;
    std::function<void()> m_closeAction;
    std::optional<QString> m_liveId;
    std::function<void()> m_unsubscribe;
    bool m_readOnly = false;
    std::shared_ptr<EventLog> m_sessionLog; // read-only: the saved records shown
    std::deque<EventRecord> m_records;
    std::deque<EventRecord> m_pending; // arrived, not yet taken into the records
    bool m_ready = false;
    int m_visibleCount = kPage;
    QString m_level = QStringLiteral("info");
    bool m_hasLogging = false;
    bool m_followBottom = true;
    bool m_rowsStale = false; // records changed while hidden
    int m_newWhilePaused = 0;
    int m_shownCount = 0;
    QString m_search;
    EventQuery m_query;
    QSet<QString> m_hiddenMethods;
    QHash<qint64, bool> m_searchHits; // per record id, for the current search
    QHash<qint64, EventRow::GroupPart> m_groupParts; // per record id, of the records drawn in a group
    QTimer m_searchTimer;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;

    QLabel *m_count = nullptr;
    QComboBox *m_levelBox = nullptr;
    QLabel *m_levelDeprecated = nullptr;
    QToolButton *m_clear = nullptr;
    QToolButton *m_networkToggle = nullptr;
    NetworkPanel *m_network = nullptr;
    QWidget *m_tools = nullptr;
    QFrame *m_rule = nullptr;
    QToolButton *m_close = nullptr;
    QToolButton *m_sessionButton = nullptr;
    QMenu *m_sessionMenu = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    ui::Spinner *m_spinner = nullptr;
    QWidget *m_spinnerRow = nullptr;
    ui::EmptyState *m_empty = nullptr;
    QPushButton *m_older = nullptr;
    QPushButton *m_newButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_filterButton = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    std::deque<EventRow *> m_rows; // drawn, oldest first
    std::vector<EventRow *> m_spare; // out of the layout, waiting to be reused
};

} // namespace corvanta
