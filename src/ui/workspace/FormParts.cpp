#include "ui/workspace/FormParts.h"

#include "ui/common/Theme.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvanta::form {

QLabel *label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("formLabel", true);
    return label;
}

QWidget *labelled(const QString &text, QWidget *input, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(label(text, box));
    input->setParent(box);
    col->addWidget(input);
    return box;
}

QLineEdit *lineInput(const QString &placeholder, bool monospace, QWidget *parent)
{
    auto *input = new QLineEdit(parent);
    input->setPlaceholderText(placeholder);
    if (monospace)
        input->setFont(ui::Theme::monospaceFont());
    return input;
}

QPushButton *outlineButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", "outline");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QString withKeys(const QString &tip, const QKeySequence &keys)
{
    return tip + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

} // namespace corvanta::form
