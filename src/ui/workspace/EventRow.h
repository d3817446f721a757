#pragma once

#include "connections/EventLog.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

namespace corvanta {

namespace ui {
class JsonViewer;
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

    // How far the rows of a call's group are drawn in from the call's own row.
    static constexpr int kGroupIndent = 16;
    // A call that had rounds of input or task polls heads its group; those rows are its members,
    // drawn indented under it.
    enum class GroupPart { None, Head, Member };

    explicit EventRow(const EventRecord &record, QWidget *parent = nullptr);

    // Which parts a record shows; rows of equal shape hold the same widgets.
    static int shapeOf(const EventRecord &record);
    int shape() const { return m_shape; }
    // Shows another record of the same shape; nothing happens when it is the shown one.
    void setRecord(const EventRecord &record);
    // Shows a changed version of the shown record (a body that gave way to a preview).
    void showRecordAgain(const EventRecord &record);
    qint64 recordId() const { return m_id; }
    void setGroupPart(GroupPart part);
    GroupPart groupPart() const { return m_groupPart; }

    QString methodText() const { return m_method; }
    QString levelText() const { return m_level; } // empty without a level badge
    QString timeText() const { return m_time; }
    // "184 ms" beside a request answered in that time; empty otherwise.
    QString durationText() const { return m_duration; }
    static QString formatDuration(qint64 ms);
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
        QRect icon, method, level, duration, time;
    };
    Line lineGeometry() const;
    void refreshAccessibleText();
    void refreshLabel();

    qint64 m_id = -1;
    qint64 m_ts = 0;
    int m_shape = 0;
    EventDirection m_direction = EventDirection::System;
    QString m_method; // as shown: the head of a group says only its method
    QString m_labelled; // with its round or task
    QString m_plain;
    GroupPart m_groupPart = GroupPart::None;
    QString m_level;
    QString m_time;
    QString m_duration;
    QLabel *m_message = nullptr;
    ui::JsonViewer *m_params = nullptr;
    ui::JsonViewer *m_request = nullptr;
    ui::JsonViewer *m_response = nullptr;
    ui::JsonViewer *m_error = nullptr;
};

} // namespace corvanta
