#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/DeprecatedBadge.h"

#include "connections/ServerRequests.h"
#include "core/JsonSchema.h"
#include "host/UrlOpener.h"
#include "mcp/McpError.h"
#include "ui/common/Badge.h"
#include "ui/features/SchemaForm.h"
#include "ui/common/IconLabel.h"
#include "ui/common/WrapLabel.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta {

namespace {

constexpr const char *kDefaultModel = "corvanta-manual";

// Message texts, names and addresses in a request come from the server, so they are laid out as
// plain text: markup appears as typed, and the text can be selected for copying.
QLabel *plainLabel(const QString &text, QWidget *parent, bool muted = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (muted)
        label->setProperty("muted", true);
    return label;
}

// A long text cut to what is worth laying out, saying how much was left out.
QString shownText(const QString &text)
{
    if (text.size() <= PendingRequestCard::kShownChars)
        return text;
    return text.left(PendingRequestCard::kShownChars)
        + QStringLiteral("\n… (%1 more characters)").arg(text.size() - PendingRequestCard::kShownChars);
}

// Prints the number as JSON writes it, so an integer such as 1000 gains no decimals or grouping.
// Anything but a number gives an empty string.
QString number(const Json &value) { return value.is_number() ? toQString(dumpJson(value)) : QString(); }

// "hints: a, b · intelligence 0.8 · speed 0.5 · cost 0.2"
QString preferencesText(const Json &prefs)
{
    QStringList parts;
    if (const Json *hints = member(prefs, "hints"); hints && hints->is_array()) {
        QStringList names;
        for (const Json &hint : *hints)
            if (const auto name = stringMember(hint, "name"))
                names << toQString(*name);
        if (!names.isEmpty())
            parts << QStringLiteral("hints: ") + names.join(QStringLiteral(", "));
    }
    // Naming std::pair in the first entry gives the list its element type, which the other two
    // entries follow.
    for (const auto &[key, label] :
        {std::pair{"intelligencePriority", "intelligence"}, {"speedPriority", "speed"}, {"costPriority", "cost"}})
        if (const Json *v = member(prefs, key); v && v->is_number())
            parts << QString::fromLatin1(label) + QLatin1Char(' ') + number(*v);
    return parts.join(QStringLiteral(" · "));
}

} // namespace

PendingRequestCard::PendingRequestCard(PendingRequests &requests, const PendingRequest &request, UrlOpener openUrl, QWidget *parent)
    : QFrame(parent), m_id(request.id), m_requests(&requests), m_openUrl(std::move(openUrl))
{
    if (!m_openUrl)
        m_openUrl = [](QString url) { return host::UrlOpener::open(std::move(url)); };
    setObjectName(QStringLiteral("PendingRequestCard"));
    setProperty("card", true);
    // Give input on a task's row looks for the cards of that task.
    setProperty("taskId", request.taskId());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    const bool sampling = request.isSampling();
    const bool url = !sampling && request.elicitationMode() == QLatin1String("url");
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(
        new ui::IconLabel(sampling ? QStringLiteral("bot") : QStringLiteral("inbox"), 16, ui::IconLabel::Tone::Foreground, this));
    auto *title = new QLabel(sampling ? QStringLiteral("Sampling request")
            : url                     ? QStringLiteral("Open a URL")
                                      : QStringLiteral("Elicitation request"),
        this);
    title->setObjectName(QStringLiteral("PendingRequestTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    if (sampling) {
        m_deprecated = makeDeprecatedBadge(Deprecated::Sampling, this);
        m_deprecated->hide();
        header->addWidget(m_deprecated);
        // Deprecated whatever the revision: a server asking for another server's context.
        const auto context = stringMember(request.params, "includeContext");
        if (context && (*context == "thisServer" || *context == "allServers")) {
            auto *badge = makeDeprecatedBadge(Deprecated::IncludeContext, this);
            badge->setText(QStringLiteral("includeContext deprecated"));
            badge->setObjectName(QStringLiteral("IncludeContextDeprecated"));
            header->addWidget(badge);
        }
    }
    // Narrow columns hold the card too: the server's name gives way first.
    if (!request.serverName.isEmpty())
        header->addWidget(ui::makeElidedBadge(request.serverName, ui::BadgeLook::Muted, this), 1);
    else
        header->addStretch(1);
    column->addLayout(header);
    auto *timing = new QHBoxLayout;
    timing->setSpacing(8);
    m_countdown = plainLabel(QString(), this, true);
    m_countdown->setObjectName(QStringLiteral("PendingRequestCountdown"));
    m_countdown->hide();
    timing->addWidget(m_countdown, 1);
    auto *received = plainLabel(QDateTime::fromMSecsSinceEpoch(request.receivedAt).toString(QStringLiteral("HH:mm:ss")), this, true);
    received->setToolTip(QStringLiteral("Received"));
    timing->addWidget(received, 0, Qt::AlignRight);
    column->addLayout(timing);

    m_endedLabel = plainLabel(QString(), this);
    m_endedLabel->setObjectName(QStringLiteral("PendingRequestEnded"));
    m_endedLabel->setProperty("error", true);
    m_endedLabel->hide();
    column->addWidget(m_endedLabel);

    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    column->addWidget(m_body);

    m_error = plainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("PendingRequestError"));
    m_error->setProperty("error", true);
    m_error->hide();
    column->addWidget(m_error);

    m_buttons = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    column->addWidget(m_buttons);

    if (sampling)
        buildSampling(request);
    else if (url)
        buildUrl(request);
    else
        buildForm(request);

    m_dismiss = addButton(QStringLiteral("Dismiss"), "outline", QStringLiteral("DismissButton"));
    m_dismiss->hide();
    connect(m_dismiss, &QPushButton::clicked, this, &PendingRequestCard::leave);

    // Ctrl+Enter answers from anywhere in the card, as it runs a tool from its form.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (!m_ended && m_primary && m_primary->isEnabled())
                m_primary->click();
        });
    }

    auto &model = requests;
    connect(&model, &PendingRequests::ended, this, [this](qint64 id, const QString &why) {
        if (id == m_id)
            end(why);
    });
    connect(&model, &PendingRequests::removed, this, [this](qint64 id) {
        if (id == m_id && !m_ended)
            leave();
    });

    m_deadline = request.deadline;
    if (m_deadline) {
        m_ticker = new QTimer(this);
        m_ticker->setInterval(1000);
        connect(m_ticker, &QTimer::timeout, this, &PendingRequestCard::tick);
        m_ticker->start();
        m_countdown->show();
        tick();
    }
}

QString PendingRequestCard::countdownText(qint64 msLeft)
{
    // Whole seconds, rounded up: "0:00" only once the time is out.
    const qint64 seconds = std::max<qint64>(0, (msLeft + 999) / 1000);
    return QStringLiteral("Times out in %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PendingRequestCard::tick()
{
    if (!m_deadline || m_ended)
        return;
    m_countdown->setText(countdownText(*m_deadline - QDateTime::currentMSecsSinceEpoch()));
}

void PendingRequestCard::focusAnswer()
{
    QWidget *target = m_answer;
    if (!target && m_form) {
        for (QWidget *w : m_form->findChildren<QWidget *>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled()) {
                target = w;
                break;
            }
        }
    }
    if (!target)
        target = m_primary;
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void PendingRequestCard::end(const QString &why)
{
    m_ended = true;
    if (m_ticker)
        m_ticker->stop();
    m_countdown->hide();
    m_endedLabel->setText(why);
    m_endedLabel->show();
    m_body->setEnabled(false);
    // Only the way out is left.
    for (QPushButton *button : m_buttons->findChildren<QPushButton *>())
        button->setVisible(button == m_dismiss);
    m_dismiss->setFocus(Qt::OtherFocusReason);
}

void PendingRequestCard::leave()
{
    emit closing(m_id);
    hide();
    deleteLater(); // it may be the sender of the answer that removed it
}

void PendingRequestCard::setModern(bool modern)
{
    if (m_deprecated)
        m_deprecated->setVisible(modern);
}

// Uses no state of the card. The text goes out exactly as typed, while model and stop reason are
// trimmed. With text "Hi", a blank model and " endTurn ", the result has role "assistant", a text
// content of "Hi", model "corvanta-manual" and stopReason "endTurn"; a blank stop reason leaves
// that key out.
Json PendingRequestCard::samplingResult(const QString &text, const QString &model, const QString &stopReason)
{
    Json result{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", toStd(text)}}},
        {"model", toStd(model.trimmed().isEmpty() ? QString::fromLatin1(kDefaultModel) : model.trimmed())}};
    if (!stopReason.trimmed().isEmpty())
        result["stopReason"] = toStd(stopReason.trimmed());
    return result;
}

QPushButton *PendingRequestCard::addButton(const QString &text, const char *variant, const QString &objectName)
{
    auto *button = new QPushButton(text, m_buttons);
    button->setObjectName(objectName);
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(32);
    // Beside a call in a narrow column the buttons give way rather than push the card wider.
    button->setMinimumWidth(48);
    m_buttons->layout()->addWidget(button);
    return button;
}

void PendingRequestCard::buildSampling(const PendingRequest &request)
{
    auto *body = static_cast<QVBoxLayout *>(m_body->layout());
    const Json &params = request.params;
    const Json &messages = params["messages"];
    body->addWidget(ui::makeSectionHeading(QStringLiteral("Messages"), m_body));
    const int shown = std::min<int>(int(messages.size()), kShownMessages);
    for (int i = 0; i < shown; ++i) {
        const Json &message = messages[std::size_t(i)];
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *role = ui::makeBadge(toQString(stringMember(message, "role").value_or("")), ui::BadgeLook::Outline, m_body);
        row->addWidget(role, 0, Qt::AlignTop);
        auto *text = plainLabel(shownText(samplingMessageText(message)), m_body);
        text->setObjectName(QStringLiteral("SamplingMessage"));
        row->addWidget(text, 1);
        body->addLayout(row);
    }
    if (int(messages.size()) > shown)
        body->addWidget(plainLabel(QStringLiteral("… and %1 more messages").arg(int(messages.size()) - shown), m_body, true));

    auto *facts = new QFormLayout;
    facts->setHorizontalSpacing(16);
    facts->setVerticalSpacing(6);
    if (const auto system = stringMember(params, "systemPrompt"))
        facts->addRow(plainLabel(QStringLiteral("System prompt"), m_body, true), plainLabel(shownText(toQString(*system)), m_body));
    if (const Json *prefs = member(params, "modelPreferences")) {
        const QString text = preferencesText(*prefs);
        if (!text.isEmpty())
            facts->addRow(plainLabel(QStringLiteral("Model preferences"), m_body, true), plainLabel(text, m_body));
    }
    facts->addRow(plainLabel(QStringLiteral("Max tokens"), m_body, true), plainLabel(number(params["maxTokens"]), m_body));
    if (const Json *t = member(params, "temperature"); t && t->is_number())
        facts->addRow(plainLabel(QStringLiteral("Temperature"), m_body, true), plainLabel(number(*t), m_body));
    body->addLayout(facts);

    body->addWidget(ui::makeSectionHeading(QStringLiteral("Assistant's answer"), m_body));
    m_answer = new QPlainTextEdit(m_body);
    m_answer->setObjectName(QStringLiteral("SamplingAnswer"));
    m_answer->setPlaceholderText(QStringLiteral("Write the reply the model would give"));
    m_answer->setFixedHeight(96);
    body->addWidget(m_answer);
    auto *settings = new QFormLayout;
    settings->setHorizontalSpacing(8);
    settings->setVerticalSpacing(6);
    settings->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_model = new QLineEdit(QString::fromLatin1(kDefaultModel), m_body);
    m_model->setObjectName(QStringLiteral("SamplingModel"));
    m_model->setMinimumWidth(80);
    const auto settingLabel = [this](const QString &text) {
        QLabel *label = plainLabel(text, m_body, true);
        label->setWordWrap(false);
        return label;
    };
    settings->addRow(settingLabel(QStringLiteral("Model")), m_model);
    m_stopReason = new QComboBox(m_body);
    m_stopReason->setObjectName(QStringLiteral("SamplingStopReason"));
    m_stopReason->setEditable(true);
    m_stopReason->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_stopReason->setMinimumContentsLength(8);
    m_stopReason->addItems({QStringLiteral("endTurn"), QStringLiteral("stopSequence"), QStringLiteral("maxTokens")});
    settings->addRow(settingLabel(QStringLiteral("Stop reason")), m_stopReason);
    body->addLayout(settings);

    QPushButton *reject = addButton(QStringLiteral("Reject"), "outline", QStringLiteral("RejectButton"));
    m_primary = addButton(QStringLiteral("Send"), "solid", QStringLiteral("SendButton"));
    connect(reject, &QPushButton::clicked, this, [this] {
        if (m_requests)
            m_requests->reject(m_id, kUserRejectedCode, QString::fromLatin1(kUserRejectedMessage));
    });
    connect(m_primary, &QPushButton::clicked, this,
        [this] { answer(samplingResult(m_answer->toPlainText(), m_model->text(), m_stopReason->currentText())); });
    connect(m_answer, &QPlainTextEdit::textChanged, this, &PendingRequestCard::refreshPrimary);
    refreshPrimary();
}

void PendingRequestCard::buildForm(const PendingRequest &request)
{
    auto *body = static_cast<QVBoxLayout *>(m_body->layout());
    const Json &schema = request.params["requestedSchema"];
    auto *message = plainLabel(shownText(toQString(stringMember(request.params, "message").value_or(""))), m_body);
    message->setObjectName(QStringLiteral("ElicitationMessage"));
    body->addWidget(message);
    m_form = new ui::SchemaForm(schema, elicitationDefaults(schema), m_body);
    m_form->setObjectName(QStringLiteral("ElicitationForm"));
    m_form->setUseTitles(true); // the server wrote its titles for the person answering
    body->addWidget(m_form);
    connect(m_form, &ui::SchemaForm::valuesChanged, this, &PendingRequestCard::refreshPrimary);
    // Accepted content must fit the requested schema (formats, lengths, ranges): the server
    // asked for exactly that, and a client that sends what it cannot take breaks the exchange.
    try {
        m_validator = schema::Validator::compile(schema);
    } catch (const std::exception &) {
        m_validator.reset(); // a schema we cannot compile: required fields are still checked
    }
    m_problems = plainLabel(QString(), m_body);
    m_problems->setObjectName(QStringLiteral("ElicitationProblems"));
    m_problems->setProperty("error", true);
    m_problems->hide();
    body->addWidget(m_problems);

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), "outline", QStringLiteral("CancelButton"));
    QPushButton *decline = addButton(QStringLiteral("Decline"), "outline", QStringLiteral("DeclineButton"));
    m_primary = addButton(QStringLiteral("Accept"), "solid", QStringLiteral("AcceptButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { answer(Json{{"action", "cancel"}}); });
    connect(decline, &QPushButton::clicked, this, [this] { answer(Json{{"action", "decline"}}); });
    connect(m_primary, &QPushButton::clicked, this, [this] { answer(Json{{"action", "accept"}, {"content", m_form->values()}}); });
    refreshPrimary();
}

// Sets neither m_form nor m_answer, so refreshPrimary has no rule for this kind and the open
// button is enabled from the start.
void PendingRequestCard::buildUrl(const PendingRequest &request)
{
    auto *body = static_cast<QVBoxLayout *>(m_body->layout());
    const QString url = toQString(stringMember(request.params, "url").value_or(""));
    body->addWidget(plainLabel(shownText(toQString(stringMember(request.params, "message").value_or(""))), m_body));
    auto *facts = new QFormLayout;
    facts->setHorizontalSpacing(16);
    // The host gets a row of its own, without scheme, port, path or query, so the destination can
    // be read even when the full address below is long.
    auto *host = plainLabel(QUrl(url).host(), m_body);
    host->setObjectName(QStringLiteral("ElicitationHost"));
    facts->addRow(plainLabel(QStringLiteral("Host"), m_body, true), host);
    auto *address = new ui::WrapLabel(url, m_body);
    address->setObjectName(QStringLiteral("ElicitationUrl"));
    address->setMonospace(true);
    facts->addRow(plainLabel(QStringLiteral("URL"), m_body, true), address);
    body->addLayout(facts);

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), "outline", QStringLiteral("CancelButton"));
    QPushButton *decline = addButton(QStringLiteral("Decline"), "outline", QStringLiteral("DeclineButton"));
    m_primary = addButton(QStringLiteral("Open in browser"), "solid", QStringLiteral("OpenUrlButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { answer(Json{{"action", "cancel"}}); });
    connect(decline, &QPushButton::clicked, this, [this] { answer(Json{{"action", "decline"}}); });
    connect(m_primary, &QPushButton::clicked, this, [this, url] { openAndAccept(url); });
}

QCoro::Task<void> PendingRequestCard::openAndAccept(QString url)
{
    QPointer<PendingRequestCard> self(this);
    const qint64 id = m_id;
    m_primary->setEnabled(false);
    try {
        auto opening = m_openUrl(url);
        co_await opening;
        if (self && m_requests)
            m_requests->answer(id, Json{{"action", "accept"}});
    } catch (const std::exception &e) {
        if (self) {
            m_error->setText(QString::fromUtf8(e.what()));
            m_error->show();
            m_primary->setEnabled(true);
        }
    }
}

void PendingRequestCard::answer(Json result)
{
    if (m_requests)
        m_requests->answer(m_id, std::move(result));
}

void PendingRequestCard::refreshPrimary()
{
    if (!m_primary)
        return;
    // Missing required fields come first: while there are some, the schema is not checked and the
    // tooltip lists them, as in "Required: name, email". After that the tooltip repeats the
    // problems, and it becomes empty when there are none.
    if (m_form) {
        const QStringList missing = m_form->missingRequired();
        // An empty required field is marked already; the rules broken by what was entered are
        // spelled out under the form.
        const QString problems = missing.isEmpty() ? formProblems() : QString();
        m_problems->setText(problems);
        m_problems->setVisible(!problems.isEmpty());
        m_primary->setEnabled(missing.isEmpty() && problems.isEmpty());
        m_primary->setToolTip(missing.isEmpty() ? problems : QStringLiteral("Required: ") + missing.join(QStringLiteral(", ")));
    } else if (m_answer) {
        // An answer of nothing but spaces or line breaks counts as empty.
        m_primary->setEnabled(!m_answer->toPlainText().trimmed().isEmpty());
    }
}

QString PendingRequestCard::formProblems() const
{
    // No compiled schema means no problems to report, so required fields alone then decide whether
    // Accept is enabled.
    if (!m_validator)
        return {};
    std::vector<schema::Violation> violations;
    try {
        violations = m_validator->validate(m_form->values());
    } catch (const std::exception &) {
        return {}; // a validation that cannot finish does not stand in the user's way
    }
    // In the order the fields are shown; "/email" names the field, its escapes undone.
    const QStringList fields = m_form->fieldNames();
    std::vector<std::pair<qsizetype, QString>> lines;
    for (const schema::Violation &violation : violations) {
        // A path is a JSON Pointer, so the leading slash goes first. "~1" has to be undone before
        // "~0": in the other order "~01", which stands for "~1", would wrongly end up as "/".
        QString path = toQString(violation.instancePath).mid(1);
        path.replace(QStringLiteral("~1"), QStringLiteral("/")).replace(QStringLiteral("~0"), QStringLiteral("~"));
        // Only the first segment names the form field, while the line keeps the full path. With
        // fields name, tags and email, "/tags/0" sorts at 1 and reads "tags/0: " plus the message.
        const qsizetype at = fields.indexOf(path.section(QLatin1Char('/'), 0, 0));
        const QString line = (path.isEmpty() ? QString() : path + QStringLiteral(": ")) + toQString(violation.message);
        // A violation of the whole object has an empty path, matches no field and sorts after the
        // others, without a prefix.
        lines.emplace_back(at < 0 ? fields.size() : at, line);
    }
    // Compares positions only; being stable, it keeps several problems of one field in the
    // validator's order.
    std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList text;
    // Identical lines are shown once, at their first place.
    for (const auto &line : lines)
        if (!text.contains(line.second))
            text << line.second;
    return text.join(QLatin1Char('\n'));
}

} // namespace corvanta
