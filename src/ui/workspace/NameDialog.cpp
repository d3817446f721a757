#include "ui/workspace/NameDialog.h"

#include "ui/workspace/FormParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta {

NameDialog::NameDialog(QWidget *host) : ModalOverlay(host)
{
    setObjectName(QStringLiteral("NameDialog"));
    panel()->setAccessibleName(QStringLiteral("New connection"));
    auto *col = new QVBoxLayout(panel());
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("New connection"), panel());
    title->setObjectName(QStringLiteral("NameDialogTitle"));
    col->addWidget(title);
    col->addSpacing(4);
    auto *label = new QLabel(QStringLiteral("Name"), panel());
    label->setObjectName(QStringLiteral("NameLabel"));
    col->addWidget(label);
    m_input = new QLineEdit(panel());
    m_input->setObjectName(QStringLiteral("NameInput"));
    m_input->setPlaceholderText(QStringLiteral("My MCP server"));
    label->setBuddy(m_input);
    col->addWidget(m_input);
    col->addSpacing(8);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = form::outlineButton(QStringLiteral("Cancel"), panel());
    m_create = new QPushButton(QStringLiteral("Create"), panel());
    m_create->setProperty("variant", "solid");
    m_create->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    col->addLayout(buttons);
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) { m_create->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_input, &QLineEdit::returnPressed, this, &NameDialog::submit);
    connect(m_create, &QPushButton::clicked, this, &NameDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, &NameDialog::close);
    m_create->setEnabled(false);
}

QSize NameDialog::panelSize(const QSize &hostSize) const
{
    return QSize(std::min(400, hostSize.width() - 32), panel()->sizeHint().height());
}

void NameDialog::opened()
{
    m_input->clear();
    m_create->setEnabled(false);
    m_input->setFocus(Qt::OtherFocusReason);
}

void NameDialog::submit()
{
    const QString name = m_input->text().trimmed();
    if (name.isEmpty())
        return;
    close();
    emit submitted(name);
}

} // namespace corvanta
