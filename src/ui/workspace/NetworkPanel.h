#pragma once

#include "connections/NetworkLog.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace corvanta {

class ActiveRequester;
class ConnectionStore;

namespace ui {
class CodeTextView;
class EmptyState;
} // namespace ui

// The rows of a network log: method, URL, status, duration.
class NetworkModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { MethodColumn, UrlColumn, StatusColumn, DurationColumn, ColumnCount };
    static constexpr int kStatusClassRole = Qt::UserRole + 1; // 2..5, 0 pending, -1 failed
    static constexpr int kMethodRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A row arrived (`added`) or changed; rows the log dropped go too.
    void apply(const NetworkRecord &record, bool added);
    void setRecords(std::vector<NetworkRecord> records);
    // Drops the rows older than `id` (the log let them go).
    void dropBefore(qint64 id);
    void clear();
    const NetworkRecord *record(int row) const { return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr; }

    // "200", "302 → /next", "reconnect", "failed", "…"
    static QString statusText(const NetworkRecord &record);
    static int statusClass(const NetworkRecord &record);

private:
    std::vector<NetworkRecord> m_rows;
};

// Rows of one status class and one method.
class NetworkFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // 0: every class.
    void setStatusClass(int statusClass);
    // Empty: every method.
    void setMethod(const QString &method);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_class = 0;
    QString m_method;
};

// The HTTP traffic of the active connection: one row per exchange, the selected one's headers and
// body below.
class NetworkPanel : public QWidget
{
    Q_OBJECT
public:
    NetworkPanel(ConnectionStore *store, ActiveRequester *requester, QWidget *parent = nullptr);
    ~NetworkPanel() override;

    NetworkModel *model() const { return m_model; }
    NetworkFilter *filter() const { return m_filter; }
    QTreeView *list() const { return m_list; }
    ui::CodeTextView *detail() const { return m_detail; }
    QComboBox *statusFilter() const { return m_statusBox; }
    QComboBox *methodFilter() const { return m_methodBox; }
    QToolButton *saveHarButton() const { return m_saveHar; }
    // "Save session…" / "Open session…", its menu given by the events panel around it.
    QToolButton *sessionButton() const { return m_session; }
    // Shows the selected answer's body whole, when it was longer than its preview and still kept.
    QToolButton *fullBodyButton() const { return m_fullBody; }
    void showFullBody();
    // Said in place of a body that was not kept whole.
    static QString notKeptText(qint64 bytes);
    // Writes the shown log's exchanges as HAR; false (and says why) when it could not.
    bool saveHar(const QString &path);
    // Shown for connections without HTTP.
    ui::EmptyState *noHttp() const { return m_noHttp; }
    bool hasHttp() const { return m_log != nullptr; }

    // Follows the active connection's log.
    void follow();
    // The log shown, without a store (benchmarks, tests).
    void showLog(NetworkLogPtr log);
    // The selected row's request and response as text.
    static QString detailText(const NetworkRecord &record, const QByteArray *fullBody = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSelected();

    QPointer<ConnectionStore> m_store;
    QPointer<ActiveRequester> m_requester;
    NetworkLogPtr m_log;
    int m_token = -1;
    NetworkModel *m_model = nullptr;
    NetworkFilter *m_filter = nullptr;
    QStackedWidget *m_stack = nullptr;
    QTreeView *m_list = nullptr;
    ui::CodeTextView *m_detail = nullptr;
    QComboBox *m_statusBox = nullptr;
    QComboBox *m_methodBox = nullptr;
    QLabel *m_count = nullptr;
    QToolButton *m_saveHar = nullptr;
    QToolButton *m_session = nullptr;
    QBoxLayout *m_toolsLayout = nullptr;
    QWidget *m_filters = nullptr;
    QWidget *m_actions = nullptr;
    QToolButton *m_fullBody = nullptr;
    ui::EmptyState *m_noHttp = nullptr;
};

} // namespace corvanta
