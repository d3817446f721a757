#pragma once

#include "connections/ResultCache.h"

#include "core/Json.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The list and detail columns of a feature view and the parts they are built of.
namespace corvanta::ui {

// A button of a side list: an icon, a title and an optional second line in small muted type,
// each cut to one line. The highlighted item has the accent background.
class SideListItem : public QAbstractButton
{
    Q_OBJECT
public:
    SideListItem(const QString &iconName, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    // A small icon at the right end marking a state of the item (empty: none), with its words for screen readers.
    void setMarkIcon(const QString &iconName, const QString &description = {});
    QString markIcon() const { return m_mark; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_title;
    QString m_subtitle;
    QString m_mark;
    bool m_highlighted = false;
};

// A feature view's list column narrows, down to kListMinWidth, before the detail column gets
// less than kDetailMinWidth: at the smallest window with the events panel open both stay usable.
constexpr int kListMinWidth = 200;
constexpr int kDetailMinWidth = 300;
int listWidthFor(int viewWidth, int preferredListWidth);
// Keeps `list` at listWidthFor(view's width) as `view` resizes.
void keepListWidth(QWidget *view, QWidget *list, int preferredListWidth);

// A detail page's title: the same size in every view; wraps at word boundaries.
QLabel *makeDetailTitle(const QString &text, QWidget *parent);

// The two columns of a feature view: a fixed-width list column, a vertical rule, and a detail
// column filling the rest. Both scroll vertically.
class ListDetailColumns : public QWidget
{
    Q_OBJECT
public:
    ListDetailColumns(int listWidth, QWidget *parent = nullptr);

    QWidget *list() const { return m_list; } // has a QVBoxLayout
    QScrollArea *detailArea() const { return m_detailArea; }
    QScrollArea *listArea() const { return m_listArea; }

private:
    QScrollArea *m_listArea;
    QScrollArea *m_detailArea;
    QWidget *m_list;
};

// Content centred in the available width, at most `maxWidth` wide, with padding around it.
class CentredColumn : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 768;
    static constexpr int kPadding = 24;
    explicit CentredColumn(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }

private:
    QVBoxLayout *m_column;
};

// The header row of a list column: a count line and an icon-only refresh button.
class ListHeader : public QWidget
{
    Q_OBJECT
public:
    explicit ListHeader(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;
    void setLoading(bool loading);
    QToolButton *refreshButton() const { return m_refresh; }
    QLabel *countLabel() const { return m_count; }
    // How the shown list came: "cached 12s ago" when from the cache, the server's caching hints
    // when it said the list stays fresh; nothing otherwise.
    void showServed(const std::optional<ResultCache::Served> &served);
    QLabel *cacheMarker() const { return m_cache; }
    static QString cacheMarkerText(const ResultCache::Served &served);

signals:
    void refreshRequested();

private:
    QLabel *m_count;
    QLabel *m_cache;
    QToolButton *m_refresh;
};

// A box with a red border and a lightly red-tinted background holding a message verbatim.
QFrame *makeErrorBox(const QString &message, QWidget *parent = nullptr);
// The small red line at the top of a list.
QLabel *makeErrorLine(QWidget *parent = nullptr);

// Removes and deletes every item of a layout, nested layouts included.
void clearLayout(QLayout *layout);

// Truthiness as a JSON-speaking server means it: not null, false, 0 or "".
bool isTruthy(const Json *value);

class ListFilter;

// The list column's standard parts: header with refresh, the filter, the error line, then the
// item rows. `noun` names the items in the filter ("prompts").
struct ListColumn
{
    ListHeader *header;
    ListFilter *filter;
    QLabel *errorLine;
    QVBoxLayout *items;
};
ListColumn buildListColumn(ListDetailColumns *columns, const QString &noun);

} // namespace corvanta::ui
