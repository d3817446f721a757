#pragma once

#include <QAccessible>
#include <QHash>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace corvanta::ui {

// One row of a tool list: the text it shows and the tool name it selects. A tool that cannot be
// run is struck through, with the reason in its tooltip.
struct ToolListItem
{
    QString label;
    QString name;
    QString problem; // empty: the tool can be run
};

// The tools of a group as one-line items beside a thin rule. One painted widget rather than a
// button per tool, so that lists of a thousand tools appear at once.
class ToolItemList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kRowGap = 2;

    explicit ToolItemList(QWidget *parent = nullptr);
    ~ToolItemList() override;

    void setItems(std::vector<ToolListItem> items);
    // The rows of `source` named by `rows`, in that order: a filtered list without copying it.
    using Source = std::shared_ptr<const std::vector<ToolListItem>>;
    void setItems(Source source, std::vector<int> rows);
    void setSelectedName(const std::optional<QString> &name);

    int count() const { return int(m_rows.size()); }
    const ToolListItem &item(int row) const { return (*m_source)[size_t(m_rows[size_t(row)])]; }
    QRect itemRect(int row) const;
    int rowAt(const QPoint &pos) const;
    bool isHighlighted(int row) const;
    // Scrolls the enclosing scroll area so the row shows.
    void revealRow(int row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What a row's tooltip says of a tool that cannot be run.
    static QString problemText(const QString &problem);

    // The accessible interface of a row, made on first use and kept until the items change.
    QAccessibleInterface *rowAccessible(int row) const;

signals:
    void itemClicked(const QString &name);
    // Up on the first row or Down on the last: the next list along may take over (-1 up, +1 down).
    void edgeReached(int direction);
    // Enter on the selected tool: go to its fields. Ctrl+Enter: run it.
    void enterPressed();
    void runPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void setHovered(int row);
    void dropRowAccessibles();

    Source m_source = std::make_shared<const std::vector<ToolListItem>>();
    std::vector<int> m_rows;
    mutable QHash<int, QAccessible::Id> m_rowAccessibles;
    std::optional<QString> m_selected;
    int m_hovered = -1;
    int m_pressed = -1;
};

// A titled, collapsible group of tools ("Read", "Write"): a header with the label, a count badge
// and a chevron, and below it the tools while open. Hidden while it has no tools.
class ToolGroup : public QWidget
{
    Q_OBJECT
public:
    explicit ToolGroup(const QString &label, QWidget *parent = nullptr);

    void setTools(std::vector<ToolListItem> items);
    void setTools(ToolItemList::Source source, std::vector<int> rows);
    void setSelectedName(const std::optional<QString> &name) { m_list->setSelectedName(name); }

    QString label() const { return m_label; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    int toolCount() const { return m_list->count(); }

    QPushButton *header() const { return m_header; }
    QLabel *countBadge() const { return m_count; }
    ToolItemList *list() const { return m_list; }
    // Selects the first (direction +1) or last (-1) tool, opening the group, and gives the list focus.
    void enterFrom(int direction);
    // Angle of the chevron: 0 (pointing down) while open, -90 (pointing right) while closed.
    int chevronAngle() const { return m_open ? 0 : -90; }

signals:
    void toolClicked(const QString &name);

private:
    void refreshChevron();

    QString m_label;
    bool m_open = true;
    QPushButton *m_header;
    QLabel *m_count;
    QLabel *m_chevron;
    QWidget *m_body;
    ToolItemList *m_list;
};

} // namespace corvanta::ui
