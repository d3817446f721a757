#pragma once

#include "core/Json.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace corvanta {

// Edits a text-to-text record as rows of key and value. Rows stay on screen as typed; the record
// handed to `changed` leaves out rows with a blank key, and a later key wins over an earlier one.
class KeyValueEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowsPerPass = 20;
    static constexpr int kPage = 100;

    KeyValueEditor(const Json &record, std::function<void(const Json &)> changed, bool secret, QWidget *parent = nullptr);

    int rowCount() const { return int(m_rows.size()); }
    // Rows with widgets on screen (the record's first rows, a page at a time, and added ones).
    int shownRowCount() const { return m_shown + rowCount() - m_headCount; }
    QPushButton *showMoreButton() const { return m_showMore; }
    void setRow(int row, const QString &key, const QString &value); // as if typed
    void addRow();
    void removeRow(int row);
    QLineEdit *keyInput(int row) const;
    QLineEdit *valueInput(int row) const;
    QPushButton *addButton() const { return m_add; }
    // The record the rows make.
    Json record() const;

private:
    struct Row
    {
        QString key;
        QString value;
        QPointer<QWidget> widget;
    };
    void showMore();
    QWidget *makeRow(int row);
    void emitChanged();

    std::function<void(const Json &)> m_changed;
    bool m_secret;
    std::vector<Row> m_rows;
    int m_shown = 0; // rows of the record with widgets
    int m_headCount = 0; // rows that came with the record (the rest were added here)
    int m_limit = kPage;
    QVBoxLayout *m_rowsLayout;
    QVBoxLayout *m_tailLayout;
    QPushButton *m_showMore;
    QPushButton *m_add;
    QTimer *m_more;
};

} // namespace corvanta
