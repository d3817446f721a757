#include "ui/workspace/KeyValueEditor.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/FormParts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

KeyValueEditor::KeyValueEditor(const Json &record, std::function<void(const Json &)> changed, bool secret, QWidget *parent)
    : QWidget(parent), m_changed(std::move(changed)), m_secret(secret)
{
    setObjectName(QStringLiteral("KeyValueEditor"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    const auto region = [this, col] {
        auto *rows = new QWidget(this);
        auto *layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        col->addWidget(rows);
        return layout;
    };
    m_rowsLayout = region();
    m_showMore = new QPushButton(this);
    m_showMore->setObjectName(QStringLiteral("KeyValueShowMore"));
    m_showMore->setCursor(Qt::PointingHandCursor);
    m_showMore->hide();
    col->addWidget(m_showMore, 0, Qt::AlignLeft);
    m_tailLayout = region();
    m_add = form::outlineButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("KeyValueAdd"));
    m_add->setIcon(ui::icon(QStringLiteral("plus"), ui::Theme::instance().tokens().foreground));
    col->addWidget(m_add, 0, Qt::AlignLeft);
    connect(m_add, &QPushButton::clicked, this, &KeyValueEditor::addRow);
    connect(m_showMore, &QPushButton::clicked, this, [this] {
        m_limit += kPage;
        showMore();
    });
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, [this] {
        const auto &t = ui::Theme::instance().tokens();
        m_add->setIcon(ui::icon(QStringLiteral("plus"), t.foreground));
        for (QToolButton *remove : findChildren<QToolButton *>(QStringLiteral("KeyValueRemove")))
            remove->setIcon(ui::icon(QStringLiteral("x"), t.mutedForeground));
    });
    if (record.is_object())
        for (auto it = record.begin(); it != record.end(); ++it)
            m_rows.push_back({toQString(it.key()),
                it.value().is_string() ? toQString(it.value().get<std::string>()) : toQString(dumpJson(it.value())), nullptr});
    m_headCount = int(m_rows.size());
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, &KeyValueEditor::showMore);
    showMore();
}

// Rows of the record are shown a page at a time, made a batch per event-loop turn: a layout of
// thousands of rows would hold the GUI thread for seconds. Rows added here go below, always shown.
void KeyValueEditor::showMore()
{
    const int target = std::min(m_headCount, m_limit);
    const int end = std::min(target, m_shown + kRowsPerPass);
    for (; m_shown < end; ++m_shown)
        m_rowsLayout->addWidget(makeRow(m_shown));
    if (m_shown < target)
        m_more->start();
    const int hidden = m_headCount - m_shown;
    m_showMore->setVisible(m_shown >= target && hidden > 0);
    m_showMore->setText(QStringLiteral("Show %1 more (%2 not shown)").arg(std::min(hidden, kPage)).arg(hidden));
}

QWidget *KeyValueEditor::makeRow(int row)
{
    auto *w = new QWidget(this);
    auto *line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto *key = form::lineInput(QStringLiteral("KEY"), true, w);
    auto *value = form::lineInput(QStringLiteral("value"), true, w);
    key->setObjectName(QStringLiteral("KeyInput"));
    value->setObjectName(QStringLiteral("ValueInput"));
    key->setText(m_rows[row].key);
    value->setText(m_rows[row].value);
    QToolButton *reveal = nullptr;
    if (m_secret) {
        value->setEchoMode(QLineEdit::Password);
        // Masked against a glance over the shoulder, not against its owner.
        reveal = new QToolButton(w);
        reveal->setObjectName(QStringLiteral("KeyValueReveal"));
        reveal->setProperty("variant", "icon");
        reveal->setCheckable(true);
        reveal->setCursor(Qt::PointingHandCursor);
        const auto show = [reveal, value](bool shown) {
            value->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            const QString tip = shown ? QStringLiteral("Hide value") : QStringLiteral("Show value");
            reveal->setToolTip(tip);
            reveal->setAccessibleName(tip);
            reveal->setIcon(
                ui::icon(shown ? QStringLiteral("eye-off") : QStringLiteral("eye"), ui::Theme::instance().tokens().mutedForeground));
        };
        show(false);
        connect(reveal, &QToolButton::toggled, w, show);
    }
    auto *remove = new QToolButton(w);
    remove->setObjectName(QStringLiteral("KeyValueRemove"));
    remove->setAccessibleName(QStringLiteral("Remove"));
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setProperty("variant", "icon");
    remove->setIcon(ui::icon(QStringLiteral("x"), ui::Theme::instance().tokens().mutedForeground));
    remove->setCursor(Qt::PointingHandCursor);
    line->addWidget(key, 2);
    line->addWidget(value, 3);
    if (reveal)
        line->addWidget(reveal);
    line->addWidget(remove);
    m_rows[row].widget = w;
    // Rows move when an earlier one is removed: find the row by its widget, not by its number.
    const auto indexOf = [this, w] {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].widget == w)
                return int(i);
        return -1;
    };
    connect(key, &QLineEdit::textEdited, this, [this, indexOf](const QString &text) {
        if (const int i = indexOf(); i >= 0) {
            m_rows[i].key = text;
            emitChanged();
        }
    });
    connect(value, &QLineEdit::textEdited, this, [this, indexOf](const QString &text) {
        if (const int i = indexOf(); i >= 0) {
            m_rows[i].value = text;
            emitChanged();
        }
    });
    connect(remove, &QToolButton::clicked, this, [this, indexOf] {
        if (const int i = indexOf(); i >= 0)
            removeRow(i);
    });
    return w;
}

QLineEdit *KeyValueEditor::keyInput(int row) const
{
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[row].widget)
        return nullptr;
    return m_rows[row].widget->findChild<QLineEdit *>(QStringLiteral("KeyInput"));
}

QLineEdit *KeyValueEditor::valueInput(int row) const
{
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[row].widget)
        return nullptr;
    return m_rows[row].widget->findChild<QLineEdit *>(QStringLiteral("ValueInput"));
}

void KeyValueEditor::setRow(int row, const QString &key, const QString &value)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_rows[row].key = key;
    m_rows[row].value = value;
    if (QLineEdit *k = keyInput(row))
        k->setText(key);
    if (QLineEdit *v = valueInput(row))
        v->setText(value);
    emitChanged();
}

void KeyValueEditor::addRow()
{
    m_rows.push_back({});
    m_tailLayout->addWidget(makeRow(int(m_rows.size()) - 1));
    if (QLineEdit *k = keyInput(int(m_rows.size()) - 1))
        k->setFocus();
    emitChanged();
}

void KeyValueEditor::removeRow(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    if (row < m_headCount) {
        --m_headCount;
        if (m_rows[row].widget)
            --m_shown;
    }
    if (m_rows[row].widget) {
        m_rows[row].widget->hide();
        m_rows[row].widget->deleteLater();
    }
    m_rows.erase(m_rows.begin() + row);
    if (!m_more->isActive())
        showMore(); // refreshes the count of rows not shown
    emitChanged();
}

Json KeyValueEditor::record() const
{
    Json out = Json::object();
    for (const Row &row : m_rows)
        if (!row.key.trimmed().isEmpty())
            out[toStd(row.key)] = toStd(row.value); // a later row overrides an earlier one
    return out;
}

void KeyValueEditor::emitChanged()
{
    if (m_changed)
        m_changed(record());
}
} // namespace corvanta
