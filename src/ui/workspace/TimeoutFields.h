#pragma once

#include "core/Json.h"

#include <QWidget>

class QCheckBox;
class QSpinBox;

namespace corvanta {

struct ConnectionConfig;

// The request timeouts of one connection: the wait for an answer, whether progress restarts it,
// and an optional limit on the whole wait.
class TimeoutFields : public QWidget
{
    Q_OBJECT
public:
    explicit TimeoutFields(QWidget *parent = nullptr);

    // Shows the configuration's values without reporting them as edits.
    void display(const ConnectionConfig &config);

    QSpinBox *requestTimeoutInput() const { return m_request; }
    QCheckBox *resetOnProgressBox() const { return m_reset; }
    QSpinBox *maxTotalInput() const { return m_maxTotal; }

signals:
    // A top-level configuration member to store; null removes the limit.
    void edited(const char *key, const Json &value);

private:
    QSpinBox *m_request;
    QCheckBox *m_reset;
    QSpinBox *m_maxTotal;
};

} // namespace corvanta
