#include "ui/features/ListFilter.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace corvanta::ui {

namespace {
void appendText(QString &out, const Json &item, const char *key)
{
    const Json *value = member(item, key);
    if (!value || !value->is_string())
        return;
    out += toQString(value->get_ref<const std::string &>()).toCaseFolded();
    // Keeps a match from running from one field into the next.
    out += QChar(0x1F);
}
} // namespace

QString filterHaystack(const Json &item)
{
    QString out;
    appendText(out, item, "name");
    appendText(out, item, "title");
    appendText(out, item, "description");
    return out;
}

QString filterNeedle(const QString &typed) { return typed.trimmed().toCaseFolded(); }

ListFilter::ListFilter(const QString &noun, QWidget *parent) : QWidget(parent), m_noun(noun)
{
    setObjectName(QStringLiteral("listFilter"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("listFilterEdit"));
    m_edit->setPlaceholderText(QStringLiteral("Filter ") + noun);
    m_edit->setAccessibleName(QStringLiteral("Filter ") + noun);
    // The window's Find keys bring the focus here.
    m_edit->setToolTip(QStringLiteral("Filter ") + noun + QStringLiteral(" (")
        + QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText) + QLatin1Char(')'));
    m_edit->setClearButtonEnabled(true);
    m_edit->setFocusPolicy(Qt::StrongFocus);
    m_edit->setFixedHeight(kInputHeight);
    QAction *search = m_edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    const auto paint = [search] { search->setIcon(icon(QStringLiteral("search"), Theme::instance().tokens().mutedForeground)); };
    paint();
    connect(&Theme::instance(), &Theme::changed, this, paint);
    m_edit->installEventFilter(this);
    column->addWidget(m_edit);

    m_noMatch = new QLabel(this);
    m_noMatch->setObjectName(QStringLiteral("listFilterNoMatch"));
    m_noMatch->setProperty("muted", true);
    m_noMatch->setProperty("small", true);
    m_noMatch->setTextFormat(Qt::PlainText);
    m_noMatch->setContentsMargins(6, 0, 6, 0);
    m_noMatch->setText(QStringLiteral("No ") + noun + QStringLiteral(" match"));
    m_noMatch->hide();
    column->addWidget(m_noMatch);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString needle = filterNeedle(text);
        if (needle == m_needle)
            return;
        m_needle = needle;
        emit needleChanged(m_needle);
    });
}

void ListFilter::setShownCount(int shown, int total) { m_noMatch->setVisible(shown == 0 && total > 0 && !m_needle.isEmpty()); }

bool ListFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape && !m_edit->text().isEmpty()) {
            m_edit->clear();
            return true;
        }
        if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit listRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvanta::ui
