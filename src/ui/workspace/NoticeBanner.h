#pragma once

#include <QWidget>

class QLabel;

namespace corvanta {

// A full-width strip under the top bar, shown while it has a text.
class NoticeBanner : public QWidget
{
    Q_OBJECT
public:
    enum class Tone { Error, Warning };
    NoticeBanner(Tone tone, const QString &objectName, QWidget *parent = nullptr);
    QString text() const;
    QString hint() const;

protected:
    // An empty text hides the strip.
    void setText(const QString &text);
    // The next step, on a line of its own below the text; empty hides it.
    void setHint(const QString &hint);

private:
    QLabel *m_label;
    QLabel *m_hint;
};

} // namespace corvanta
