#include "ui/features/JsonField.h"

#include "ui/common/Theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace corvanta::ui {

namespace {

// A handle under the text area's lower right corner that changes its height when dragged.
class HeightGrip : public QWidget
{
public:
    HeightGrip(QWidget *target, int minimumHeight, QWidget *parent) : QWidget(parent), m_target(target), m_minimum(minimumHeight)
    {
        setFixedSize(14, 8);
        setCursor(Qt::SizeVerCursor);
        setToolTip(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::instance().tokens().mutedForeground, 1));
        p.drawLine(QPointF(2, 2.5), QPointF(12, 2.5));
        p.drawLine(QPointF(5, 5.5), QPointF(9, 5.5));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        m_startY = e->globalPosition().y();
        m_startHeight = m_target->height();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const int h = std::max(m_minimum, int(m_startHeight + e->globalPosition().y() - m_startY));
        m_target->setFixedHeight(h);
    }

private:
    QWidget *m_target;
    int m_minimum;
    qreal m_startY = 0;
    int m_startHeight = 0;
};

QString parseMessage(const std::exception &e)
{
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    QString message = QString::fromUtf8(e.what());
    if (message.startsWith(u'[')) {
        const qsizetype close = message.indexOf(QLatin1String("] "));
        if (close > 0)
            message = message.mid(close + 2);
    }
    return message.trimmed();
}

} // namespace

void JsonTextArea::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Replaces the selection (or inserts at the caret); the caret ends after the spaces.
        textCursor().insertText(QStringLiteral("  "));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

JsonField::JsonField(const QString &label, const Json *value, bool isArray, QWidget *parent) : QWidget(parent), m_isArray(isArray)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_editor = new JsonTextArea(this);
    m_editor->setAccessibleName(label);
    // Tab moves on to the next field, as everywhere else in the form.
    m_editor->setTabChangesFocus(true);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setProperty("jsonEditor", true);
    QFont mono(Theme::monospaceFont().family());
    mono.setPixelSize(13);
    const int rowsHeight = int(std::ceil(QFontMetricsF(mono).lineSpacing() * kVisibleRows)) + 2 * 6 + 2 * 1 + 8;
    m_editor->setFixedHeight(rowsHeight);
    column->addWidget(m_editor);
    auto *grip = new HeightGrip(m_editor, rowsHeight / 3, this);
    column->addWidget(grip, 0, Qt::AlignRight);
    column->setSpacing(0);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setProperty("error", true);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &JsonField::onTextChanged);
    reset(value);
}

QString JsonField::initialText(const Json *value, bool isArray)
{
    if (!value)
        return isArray ? QStringLiteral("[]") : QStringLiteral("{}");
    return toQString(dumpJson(*value, 2));
}

QString JsonField::text() const { return m_editor->toPlainText(); }

void JsonField::reset(const Json *value)
{
    m_resetting = true;
    m_editor->setPlainText(initialText(value, m_isArray));
    m_resetting = false;
    setError(QString());
}

void JsonField::onTextChanged()
{
    if (m_resetting)
        return;
    const QString text = m_editor->toPlainText();
    if (text.trimmed().isEmpty()) {
        setError(QString());
        emit valueChanged(std::nullopt);
        return;
    }
    const std::string utf8 = text.toStdString();
    try {
        Json parsed = Json::parse(utf8);
        setError(QString());
        emit valueChanged(std::move(parsed));
    } catch (const Json::exception &e) {
        const QString message = parseMessage(e);
        setError(message.isEmpty() ? QStringLiteral("Invalid JSON") : message);
    }
}

void JsonField::setError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
    const bool invalid = !error.isEmpty();
    if (m_editor->property("invalid").toBool() != invalid) {
        m_editor->setProperty("invalid", invalid);
        m_editor->style()->unpolish(m_editor);
        m_editor->style()->polish(m_editor);
    }
}

} // namespace corvanta::ui
