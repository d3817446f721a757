#pragma once

#include "ui/workspace/ModalOverlay.h"

class QLineEdit;
class QPushButton;

namespace corvanta {

// Asks for the name of a new connection.
class NameDialog : public ModalOverlay
{
    Q_OBJECT
public:
    explicit NameDialog(QWidget *host);
    QLineEdit *input() const { return m_input; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void submitted(const QString &name);

protected:
    QSize panelSize(const QSize &hostSize) const override;
    void opened() override;

private:
    void submit();
    QLineEdit *m_input;
    QPushButton *m_create;
    QPushButton *m_cancel;
};

} // namespace corvanta
