#pragma once

#include "core/Json.h"

#include <QMap>
#include <QWidget>

class QComboBox;
class QLineEdit;

namespace corvanta {

struct ConnectionConfig;

// The settings of a machine-to-machine auth mode (http.machine): the client, its secret or
// private key, the workload's or the user's assertion, the enterprise IdP. Only the fields the
// shown mode uses are visible; secrets are masked.
class MachineGrantFields : public QWidget
{
    Q_OBJECT
public:
    explicit MachineGrantFields(QWidget *parent = nullptr);

    // Shows the configuration's mode and settings without reporting them as an edit.
    void display(const ConnectionConfig &config);
    // The input for a member of http.machine ("clientId", "clientSecret", …).
    QLineEdit *input(const QString &member) const { return m_inputs.value(member); }
    QComboBox *secretMethodBox() const { return m_secretMethod; }

signals:
    // The configuration's http.machine to store.
    void edited(const Json &machine);

private:
    Json current() const;

    QMap<QString, QLineEdit *> m_inputs;
    QMap<QString, QWidget *> m_fields;
    QComboBox *m_secretMethod;
    QWidget *m_secretMethodField;
};

} // namespace corvanta
