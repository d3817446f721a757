#include "ui/features/AssertionEditor.h"

#include "core/SchemaRegex.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <utility>

namespace corvanta::ui {

namespace {

constexpr std::array<std::pair<AssertionKind, const char *>, 8> kKinds = {{
    {AssertionKind::Succeeds, "succeeds"},
    {AssertionKind::Fails, "fails (with an error code)"},
    {AssertionKind::Equals, "value at a JSON path equals"},
    {AssertionKind::Matches, "text at a JSON path matches a regular expression"},
    {AssertionKind::Exists, "something exists at a JSON path"},
    {AssertionKind::OutputSchema, "valid against the output schema"},
    {AssertionKind::Within, "finishes within N ms"},
    {AssertionKind::Contains, "text contains"},
}};

bool takesPath(AssertionKind kind)
{
    return kind == AssertionKind::Equals || kind == AssertionKind::Matches || kind == AssertionKind::Exists;
}

bool takesValue(AssertionKind kind)
{
    return kind != AssertionKind::Succeeds && kind != AssertionKind::Exists && kind != AssertionKind::OutputSchema;
}

// A string is shown bare unless the bare text would read back as another value ("42", "true").
QString valueText(const CollectionAssertion &assertion)
{
    const Json &value = assertion.expected;
    if (value.is_null())
        return {};
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        if (assertion.kind != AssertionKind::Equals || (!text.empty() && !parseJson(text)))
            return toQString(text);
    }
    return toQString(value.dump());
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("small", true);
    label->setProperty("muted", true);
    return label;
}

} // namespace

AssertionEditor::AssertionEditor(const std::optional<CollectionAssertion> &start, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("assertionEditor"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("assertionKind"));
    for (const auto &[kind, text] : kKinds)
        m_kind->addItem(QString::fromUtf8(text), int(kind));
    grid->addWidget(fieldLabel(QStringLiteral("Check"), this), 0, 0);
    grid->addWidget(m_kind, 0, 1);
    m_pathLabel = fieldLabel(QStringLiteral("JSON path"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("assertionPath"));
    m_path->setPlaceholderText(QStringLiteral("/content/0/text"));
    grid->addWidget(m_pathLabel, 1, 0);
    grid->addWidget(m_path, 1, 1);
    m_valueLabel = fieldLabel(QString(), this);
    m_value = new QLineEdit(this);
    m_value->setObjectName(QStringLiteral("assertionValue"));
    grid->addWidget(m_valueLabel, 2, 0);
    grid->addWidget(m_value, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    m_hint = fieldLabel(QString(), this);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("assertionProblem"));
    m_error->setProperty("error", true);
    m_error->setProperty("small", true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelAssertion"));
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("saveAssertion"));
    m_save->setProperty("variant", QStringLiteral("solid"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    if (start) {
        m_startKind = start->kind;
        m_extra = start->extra;
        m_path->setText(toQString(start->path));
        m_value->setText(valueText(*start));
        setKind(start->kind);
    } else {
        setKind(AssertionKind::Succeeds);
    }
    connect(m_kind, &QComboBox::currentIndexChanged, this, &AssertionEditor::showFieldsOfKind);
    // Signals queued: the card holding the editor is rebuilt when the file is written.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (const auto made = assertion())
            QMetaObject::invokeMethod(
                this, [this, assertion = *made] { emit accepted(assertion); }, Qt::QueuedConnection);
    });
    connect(m_cancel, &QPushButton::clicked, this,
        [this] { QMetaObject::invokeMethod(this, &AssertionEditor::cancelled, Qt::QueuedConnection); });
    connect(m_path, &QLineEdit::returnPressed, m_save, &QPushButton::click);
    connect(m_value, &QLineEdit::returnPressed, m_save, &QPushButton::click);
}

AssertionKind AssertionEditor::kind() const { return AssertionKind(m_kind->currentData().toInt()); }

void AssertionEditor::setKind(AssertionKind kind)
{
    m_kind->setCurrentIndex(m_kind->findData(int(kind)));
    showFieldsOfKind();
}

void AssertionEditor::showFieldsOfKind()
{
    const AssertionKind k = kind();
    m_pathLabel->setVisible(takesPath(k));
    m_path->setVisible(takesPath(k));
    m_valueLabel->setVisible(takesValue(k));
    m_value->setVisible(takesValue(k));
    QString label, hint, placeholder;
    switch (k) {
    case AssertionKind::Succeeds:
        hint = QStringLiteral("Passes when a result comes back (for a tool: without isError).");
        break;
    case AssertionKind::Fails:
        label = QStringLiteral("Error code");
        placeholder = QStringLiteral("-32602");
        hint = QStringLiteral("Passes on an error answer with this code; leave it empty for any error, a tool's isError included.");
        break;
    case AssertionKind::Equals:
        label = QStringLiteral("Value");
        placeholder = QStringLiteral("Echo: hello");
        hint = QStringLiteral("A JSON value (42, true, \"42\", {…}); text that is no JSON is taken as a string.");
        break;
    case AssertionKind::Matches:
        label = QStringLiteral("Pattern");
        placeholder = QStringLiteral("^Echo: .+$");
        hint = QStringLiteral("A regular expression, searched anywhere in the text at the path.");
        break;
    case AssertionKind::Exists:
        hint = QStringLiteral("A JSON Pointer into the result; empty is the whole result.");
        break;
    case AssertionKind::OutputSchema:
        hint = QStringLiteral("Checks structuredContent against the tool's outputSchema.");
        break;
    case AssertionKind::Within:
        label = QStringLiteral("Milliseconds");
        placeholder = QStringLiteral("1000");
        hint = QStringLiteral("Passes when the answer comes within this many milliseconds.");
        break;
    case AssertionKind::Contains:
        label = QStringLiteral("Text");
        placeholder = QStringLiteral("hello");
        hint = QStringLiteral("Passes when the answer's text (its text blocks, messages or contents) holds this.");
        break;
    }
    m_valueLabel->setText(label);
    m_value->setPlaceholderText(placeholder);
    m_hint->setText(hint);
    m_error->hide();
}

std::optional<CollectionAssertion> AssertionEditor::assertion()
{
    const AssertionKind k = kind();
    const QString value = m_value->text();
    const auto fail = [this](const QString &why) {
        m_problem = why;
        m_error->setText(why);
        m_error->show();
        return std::nullopt;
    };
    Json json = Json::object();
    json["kind"] = std::string(assertionKindName(k));
    if (takesPath(k))
        json["path"] = m_path->text().trimmed().toStdString();
    switch (k) {
    case AssertionKind::Fails:
        if (!value.trimmed().isEmpty()) {
            bool ok = false;
            const qint64 code = value.trimmed().toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("The error code is a whole number, such as -32602."));
            json["code"] = code;
        }
        break;
    case AssertionKind::Equals:
        if (value.isEmpty())
            return fail(QStringLiteral("Give the value to compare with."));
        if (auto parsed = parseJson(value.toStdString()))
            json["value"] = std::move(*parsed);
        else
            json["value"] = value.toStdString();
        break;
    case AssertionKind::Matches:
        if (value.isEmpty())
            return fail(QStringLiteral("Give the pattern."));
        if (const auto error = schema::Regex::compileError(value.toStdString()))
            return fail(QStringLiteral("The pattern is no regular expression: ") + toQString(*error));
        json["pattern"] = value.toStdString();
        break;
    case AssertionKind::Within: {
        bool ok = false;
        const double ms = value.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(ms) || ms < 0)
            return fail(QStringLiteral("Give the milliseconds as a number, 0 or more."));
        if (ms == std::floor(ms) && ms < 1e15)
            json["ms"] = qint64(ms);
        else
            json["ms"] = ms;
        break;
    }
    case AssertionKind::Contains:
        if (value.isEmpty())
            return fail(QStringLiteral("Give the text to look for."));
        json["text"] = value.toStdString();
        break;
    default:
        break;
    }
    CollectionAssertion made;
    try {
        made = assertionFromJson(json);
    } catch (const CollectionError &e) {
        return fail(e.message());
    }
    if (m_startKind == k)
        made.extra = m_extra;
    m_problem.clear();
    m_error->hide();
    return made;
}

} // namespace corvanta::ui
