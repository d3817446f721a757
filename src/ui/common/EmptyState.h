#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace corvanta::ui {

// What a view shows where it has nothing to show: a centred muted title and an optional hint.
class EmptyState : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 160;
    static constexpr int kPadding = 32;
    static constexpr int kHintMaximumWidth = 448;

    explicit EmptyState(const QString &title, const QString &hint = {}, QWidget *parent = nullptr);

    QString title() const;
    QString hint() const;
    void setTitle(const QString &title);
    void setHint(const QString &hint); // an empty hint is not shown

private:
    QLabel *m_title;
    QLabel *m_hint;
};

} // namespace corvanta::ui
