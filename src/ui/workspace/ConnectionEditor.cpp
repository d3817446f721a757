#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/RootsEditor.h"
#include "ui/workspace/TimeoutFields.h"

#include "connections/ConnectionHints.h"
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "ui/common/Badge.h"
#include "ui/common/ChevronComboBox.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 9pt; font-weight: 500;"));
    return label;
}

QWidget *labelled(const QString &label, QWidget *input, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(fieldLabel(label, box));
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

// Puts text into an input without counting as the user's edit, and never under the user's cursor.
void syncText(QLineEdit *input, const QString &text)
{
    if (input->text() == text || input->hasFocus())
        return;
    const QSignalBlocker block(input);
    input->setText(text);
}

QString jsonText(const Json &object, std::string_view key)
{
    const auto value = stringMember(object, key);
    return value ? toQString(*value) : QString();
}

} // namespace

// ---- KeyValueEditor ----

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
    m_showMore->setStyleSheet(QStringLiteral("padding: 2px 8px; font-size: 9pt;"));
    m_showMore->hide();
    col->addWidget(m_showMore, 0, Qt::AlignLeft);
    m_tailLayout = region();
    m_add = outlineButton(QStringLiteral("Add"), this);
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
    auto *key = lineInput(QStringLiteral("KEY"), true, w);
    auto *value = lineInput(QStringLiteral("value"), true, w);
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

// ---- ConnectionInfoBlock ----

ConnectionInfoBlock::ConnectionInfoBlock(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectionInfoBlock"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *rule = new QFrame(this);
    rule->setProperty("hline", true);
    col->addWidget(rule);
    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    m_icon = new QLabel(this);
    auto *title = new QLabel(QStringLiteral("Connection info"), this);
    title->setStyleSheet(QStringLiteral("font-weight: 500;"));
    m_testedAt = new QLabel(this);
    m_testedAt->setObjectName(QStringLiteral("LastVerified"));
    m_testedAt->setProperty("muted", true);
    m_testedAt->setStyleSheet(QStringLiteral("font-size: 10px;"));
    head->addWidget(m_icon);
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(m_testedAt);
    col->addLayout(head);
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("InfoBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    m_box = new QVBoxLayout(box);
    m_box->setContentsMargins(14, 12, 14, 12);
    m_box->setSpacing(8);
    col->addWidget(box);
    const auto paint = [this, box] {
        const auto &t = ui::Theme::instance().tokens();
        m_icon->setPixmap(ui::iconPixmap(QStringLiteral("boxes"), t.mutedForeground, 16, devicePixelRatioF()));
        box->setStyleSheet(QStringLiteral("#InfoBox { background: %1; border-radius: 8px; }").arg(t.muted.name()));
    };
    paint();
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, paint);
}

QString ConnectionInfoBlock::title() const
{
    const Json *info = member(m_snapshot, "serverInfo");
    const QString t = info ? jsonText(*info, "title") : QString();
    const QString n = info ? jsonText(*info, "name") : QString();
    return !t.isEmpty() ? t : !n.isEmpty() ? n : QStringLiteral("Connected server");
}

QString ConnectionInfoBlock::testedAtText() const { return m_testedAt->text(); }

QStringList ConnectionInfoBlock::capabilityNames() const
{
    QStringList out;
    if (const Json *caps = member(m_snapshot, "capabilities"); caps && caps->is_object())
        for (auto it = caps->begin(); it != caps->end(); ++it)
            out.append(toQString(it.key()));
    return out;
}

QString ConnectionInfoBlock::instructionsText() const { return jsonText(m_snapshot, "instructions"); }

void ConnectionInfoBlock::setSnapshot(const Json &snapshot)
{
    if (snapshot == m_snapshot && m_content)
        return;
    m_snapshot = snapshot;
    const Json *testedAt = member(snapshot, "testedAt");
    const qint64 ms = testedAt && testedAt->is_number() ? testedAt->get<qint64>() : 0;
    m_testedAt->setText(QStringLiteral("Last verified ") + QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat));
    delete m_content;
    m_content = new QWidget(this);
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    const Json *info = member(snapshot, "serverInfo");
    const QString name = info ? jsonText(*info, "name") : QString();
    const QString titleText = info ? jsonText(*info, "title") : QString();
    const QString version = info ? jsonText(*info, "version") : QString();
    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    auto *heading = new QLabel(title(), m_content);
    heading->setObjectName(QStringLiteral("InfoTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-weight: 500; background: transparent;"));
    head->addWidget(heading, 1);
    if (!version.isEmpty())
        head->addWidget(ui::makeBadge(QStringLiteral("v") + version, ui::BadgeLook::Muted, m_content), 0, Qt::AlignTop);
    col->addLayout(head);
    if (!titleText.isEmpty() && !name.isEmpty()) {
        auto *sub = new QLabel(name, m_content);
        sub->setTextFormat(Qt::PlainText);
        sub->setProperty("muted", true);
        sub->setProperty("small", true);
        col->addWidget(sub);
    }
    col->addSpacing(4);
    col->addWidget(ui::makeSectionHeading(QStringLiteral("Capabilities"), m_content));
    const QStringList caps = capabilityNames();
    if (caps.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("None advertised."), m_content);
        none->setProperty("muted", true);
        none->setProperty("small", true);
        col->addWidget(none);
    } else {
        // Badges flow in rows of a few; a flow layout is not worth it for a handful.
        auto *grid = new QVBoxLayout();
        grid->setSpacing(4);
        QHBoxLayout *row = nullptr;
        int used = 0;
        for (const QString &cap : caps) {
            if (!row || used >= 6) {
                row = new QHBoxLayout();
                row->setSpacing(4);
                row->addStretch(1);
                grid->addLayout(row);
                used = 0;
            }
            row->insertWidget(row->count() - 1, ui::makeBadge(cap, ui::BadgeLook::Outline, m_content));
            ++used;
        }
        col->addLayout(grid);
    }
    const QString instructions = instructionsText();
    if (!instructions.isEmpty()) {
        col->addSpacing(4);
        col->addWidget(ui::makeSectionHeading(QStringLiteral("Instructions"), m_content));
        auto *text = new QLabel(instructions, m_content);
        text->setObjectName(QStringLiteral("InfoInstructions"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setProperty("muted", true);
        text->setFont(ui::Theme::monospaceFont());
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(text);
    }
    m_box->addWidget(m_content);
}

// ---- ConnectionEditor ----

ConnectionEditor::ConnectionEditor(ConnectionStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("ConnectionEditor"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Placeholder when no configuration has the id.
    m_placeholder = new QWidget(m_pages);
    m_placeholder->setObjectName(QStringLiteral("EditorPlaceholder"));
    {
        auto *col = new QVBoxLayout(m_placeholder);
        col->setContentsMargins(32, 32, 32, 32);
        col->setSpacing(8);
        m_placeholderIcon = new QLabel(m_placeholder);
        m_placeholderIcon->setAlignment(Qt::AlignCenter);
        auto *title = new QLabel(QStringLiteral("Manage your MCP connections"), m_placeholder);
        title->setStyleSheet(QStringLiteral("font-weight: 500;"));
        title->setAlignment(Qt::AlignCenter);
        auto *hint = new QLabel(m_placeholder);
        hint->setObjectName(QStringLiteral("EditorPlaceholderHint"));
        hint->setTextFormat(Qt::RichText);
        hint->setText(QStringLiteral("Select a connection on the left to edit it, or create a new one. Then switch to "
                                     "<span style=\"font-weight:500\">Explore</span> to connect and inspect its tools, "
                                     "resources and prompts."));
        hint->setProperty("muted", true);
        hint->setProperty("small", true);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setMaximumWidth(420);
        col->addStretch(1);
        col->addWidget(m_placeholderIcon);
        col->addWidget(title);
        col->addWidget(hint, 0, Qt::AlignHCenter);
        col->addStretch(1);
    }
    m_pages->addWidget(m_placeholder);

    auto *scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("EditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *canvas = new QWidget(scroll);
    // Never squeezed below its natural height: the area scrolls instead.
    canvas->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(24, 24, 24, 24);
    m_form = new QWidget(canvas);
    m_form->setObjectName(QStringLiteral("EditorForm"));
    m_form->setMaximumWidth(672);
    centre->addStretch(0);
    centre->addWidget(m_form, 1);
    centre->addStretch(0);
    scroll->setWidget(canvas);
    m_pages->addWidget(scroll);
    build();

    connect(store, &ConnectionStore::changed, this, &ConnectionEditor::refresh);
    // The notice about secrets kept in memory follows the credential store as it comes and goes.
    connect(store, &ConnectionStore::secretsPersistenceChanged, this, &ConnectionEditor::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &ConnectionEditor::restyle);
    restyle();
    refresh();
}

void ConnectionEditor::build()
{
    auto *col = new QVBoxLayout(m_form);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);

    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    m_name = new QLineEdit(m_form);
    m_name->setObjectName(QStringLiteral("EditorName"));
    m_name->setPlaceholderText(QStringLiteral("Untitled connection"));
    m_name->setStyleSheet(
        QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; font-size: 15pt; font-weight: 600; }"));
    m_testButton = outlineButton(QStringLiteral("Test"), m_form);
    m_testButton->setObjectName(QStringLiteral("TestButton"));
    top->addWidget(m_name, 1);
    top->addWidget(m_testButton);
    col->addLayout(top);

    m_messageBox = new QFrame(m_form);
    m_messageBox->setObjectName(QStringLiteral("TestMessage"));
    {
        auto *row = new QHBoxLayout(m_messageBox);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        m_messageIcon = new QLabel(m_messageBox);
        m_messageIcon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        m_messageText = new QLabel(m_messageBox);
        m_messageText->setObjectName(QStringLiteral("TestMessageText"));
        m_messageText->setTextFormat(Qt::PlainText);
        m_messageText->setWordWrap(true);
        m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_messageText->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        m_messageHint = new QLabel(m_messageBox);
        m_messageHint->setObjectName(QStringLiteral("TestMessageHint"));
        m_messageHint->setTextFormat(Qt::PlainText);
        m_messageHint->setWordWrap(true);
        m_messageHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_messageHint->hide();
        auto *texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(m_messageText);
        texts->addWidget(m_messageHint);
        row->addWidget(m_messageIcon, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
    }
    m_messageBox->hide();
    col->addWidget(m_messageBox);

    m_transport = new ui::ChevronComboBox(m_form);
    m_transport->setObjectName(QStringLiteral("TransportBox"));
    m_transport->setPlaceholderText(QStringLiteral("Select transport"));
    m_transport->addItem(QStringLiteral("STDIO (local process)"), QStringLiteral("stdio"));
    m_transport->addItem(QStringLiteral("SSE"), QStringLiteral("sse"));
    m_transport->addItem(QStringLiteral("Streamable HTTP"), QStringLiteral("streamable-http"));
    col->addWidget(labelled(QStringLiteral("Transport"), m_transport, m_form));

    // Local process.
    m_stdioSection = new QWidget(m_form);
    {
        auto *s = new QVBoxLayout(m_stdioSection);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(16);
        m_command = lineInput(QStringLiteral("npx"), true, m_stdioSection);
        m_command->setObjectName(QStringLiteral("CommandInput"));
        s->addWidget(labelled(QStringLiteral("Command"), m_command, m_stdioSection));
        m_args = lineInput(QStringLiteral("-y @modelcontextprotocol/server-everything"), true, m_stdioSection);
        m_args->setObjectName(QStringLiteral("ArgsInput"));
        s->addWidget(labelled(QStringLiteral("Arguments"), m_args, m_stdioSection));
        auto *cwdRow = new QWidget(m_stdioSection);
        auto *cr = new QHBoxLayout(cwdRow);
        cr->setContentsMargins(0, 0, 0, 0);
        cr->setSpacing(6);
        m_cwd = lineInput(QStringLiteral("/path/to/server"), false, cwdRow);
        m_cwd->setObjectName(QStringLiteral("CwdInput"));
        m_cwdPick = outlineButton(QString(), cwdRow);
        m_cwdPick->setObjectName(QStringLiteral("CwdPicker"));
        m_cwdPick->setToolTip(QStringLiteral("Choose a folder"));
        m_cwdPick->setAccessibleName(QStringLiteral("Choose a folder"));
        cr->addWidget(m_cwd, 1);
        cr->addWidget(m_cwdPick);
        s->addWidget(labelled(QStringLiteral("Working directory (optional)"), cwdRow, m_stdioSection));
        auto *envBox = new QWidget(m_stdioSection);
        m_envSlot = new QVBoxLayout(envBox);
        m_envSlot->setContentsMargins(0, 0, 0, 0);
        s->addWidget(labelled(QStringLiteral("Environment variables"), envBox, m_stdioSection));
    }
    col->addWidget(m_stdioSection);

    // Remote server.
    m_httpSection = new QWidget(m_form);
    {
        auto *s = new QVBoxLayout(m_httpSection);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(16);
        m_url = lineInput(QStringLiteral("https://example.com/mcp"), true, m_httpSection);
        m_url->setObjectName(QStringLiteral("UrlInput"));
        s->addWidget(labelled(QStringLiteral("Server URL"), m_url, m_httpSection));
        m_auth = new ui::ChevronComboBox(m_httpSection);
        m_auth->setObjectName(QStringLiteral("AuthBox"));
        m_auth->setPlaceholderText(QStringLiteral("Select auth mode"));
        m_auth->addItem(QStringLiteral("None"), QStringLiteral("none"));
        m_auth->addItem(QStringLiteral("Bearer token"), QStringLiteral("bearer"));
        m_auth->addItem(QStringLiteral("OAuth 2.1"), QStringLiteral("oauth"));
        s->addWidget(labelled(QStringLiteral("Authentication"), m_auth, m_httpSection));
        // Said where secrets are typed: without a credential store they would silently vanish at exit.
        m_secretsNotice = new QLabel(QStringLiteral("No system credential store is reachable: tokens are kept only until "
                                                    "Corvanta closes, never written to disk."),
            m_httpSection);
        m_secretsNotice->setObjectName(QStringLiteral("SecretsNotice"));
        m_secretsNotice->setWordWrap(true);
        m_secretsNotice->setProperty("small", true);
        m_secretsNotice->setProperty("muted", true);
        s->addWidget(m_secretsNotice);
        m_bearer = lineInput(QStringLiteral("sk-…"), true, m_httpSection);
        m_bearer->setObjectName(QStringLiteral("BearerInput"));
        m_bearer->setEchoMode(QLineEdit::Password);
        m_bearerField = labelled(QStringLiteral("Bearer token"), m_bearer, m_httpSection);
        s->addWidget(m_bearerField);

        m_oauthSection = new QWidget(m_httpSection);
        auto *o = new QVBoxLayout(m_oauthSection);
        o->setContentsMargins(0, 0, 0, 0);
        o->setSpacing(16);
        m_scope = lineInput(QStringLiteral("read write"), true, m_oauthSection);
        m_scope->setObjectName(QStringLiteral("ScopeInput"));
        o->addWidget(labelled(QStringLiteral("Scope (optional)"), m_scope, m_oauthSection));
        // A check box's own text does not wrap: the text is a label beside it.
        auto *consentRow = new QWidget(m_oauthSection);
        auto *cr = new QHBoxLayout(consentRow);
        cr->setContentsMargins(0, 0, 0, 0);
        cr->setSpacing(8);
        m_consent = new QCheckBox(consentRow);
        m_consent->setObjectName(QStringLiteral("ConsentBox"));
        const QString consentText =
            QStringLiteral("Ask which account/workspace to use on every authorize. Keep this on to connect this server to a "
                           "different workspace than your other connections.");
        m_consent->setAccessibleName(consentText);
        auto *consentLabel = new QLabel(consentText, consentRow);
        consentLabel->setWordWrap(true);
        consentLabel->setProperty("small", true);
        consentLabel->setBuddy(m_consent);
        cr->addWidget(m_consent, 0, Qt::AlignTop);
        cr->addWidget(consentLabel, 1);
        o->addWidget(consentRow);
        m_authorizedRow = new QWidget(m_oauthSection);
        m_authorizedRow->setObjectName(QStringLiteral("AuthorizedRow"));
        auto *ar = new QHBoxLayout(m_authorizedRow);
        ar->setContentsMargins(0, 0, 0, 0);
        ar->setSpacing(8);
        m_authorizedBadge = ui::makeBadge(QStringLiteral("Authorized"), ui::BadgeLook::Success, m_authorizedRow);
        m_authorizedBadge->setObjectName(QStringLiteral("AuthorizedBadge"));
        // The key sits inside the pill, before the word.
        m_authorizedBadge->setContentsMargins(13, 0, 0, 0);
        m_authorizedIcon = new QLabel(m_authorizedBadge);
        m_authorizedIcon->setStyleSheet(QStringLiteral("background: transparent;"));
        m_authorizedIcon->setGeometry(6, 3, 11, 11);
        // Tokens and the client registration go together: a registration for a redirect address
        // the server no longer takes is otherwise a dead end.
        m_clearTokens = outlineButton(QStringLiteral("Clear authorization"), m_authorizedRow);
        m_clearTokens->setObjectName(QStringLiteral("ClearTokens"));
        m_clearTokens->setStyleSheet(QStringLiteral("padding: 3px 10px; font-size: 9pt;"));
        ar->addWidget(m_authorizedBadge);
        ar->addWidget(m_clearTokens);
        ar->addStretch(1);
        o->addWidget(m_authorizedRow);
        m_authorizeHint = new QLabel(QStringLiteral("Connecting opens your browser to authorize. Tokens are then saved for future "
                                                    "requests."),
            m_oauthSection);
        m_authorizeHint->setObjectName(QStringLiteral("AuthorizeHint"));
        m_authorizeHint->setWordWrap(true);
        m_authorizeHint->setProperty("muted", true);
        m_authorizeHint->setProperty("small", true);
        o->addWidget(m_authorizeHint);
        s->addWidget(m_oauthSection);

        auto *headersBox = new QWidget(m_httpSection);
        m_headersSlot = new QVBoxLayout(headersBox);
        m_headersSlot->setContentsMargins(0, 0, 0, 0);
        s->addWidget(labelled(QStringLiteral("Headers"), headersBox, m_httpSection));
    }
    col->addWidget(m_httpSection);

    // Roots apply to every transport.
    m_roots = new RootsEditor(
        [this](const QStringList &folders) {
            Json list = Json::array();
            for (const QString &folder : folders)
                list.push_back(toStd(folder));
            storeTop("roots", list);
        },
        m_form);
    col->addWidget(labelled(QStringLiteral("Roots"), m_roots, m_form));
    // Timeouts apply to every transport.
    m_timeouts = new TimeoutFields(m_form);
    col->addWidget(labelled(QStringLiteral("Timeouts"), m_timeouts, m_form));
    connect(m_timeouts, &TimeoutFields::edited, this, [this](const char *key, const Json &value) { storeTop(key, value); });

    m_info = new ConnectionInfoBlock(m_form);
    col->addWidget(m_info);
    col->addStretch(1);

    // Edits go to the store as they are typed.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { storeTop("name", toStd(text)); });
    connect(m_transport, &QComboBox::activated, this,
        [this](int index) { storeTop("transport", toStd(m_transport->itemData(index).toString())); });
    connect(m_command, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("stdio", "command", toStd(t)); });
    connect(m_args, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("stdio", "args", toStd(t)); });
    connect(m_cwd, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("stdio", "cwd", t.isEmpty() ? Json() : Json(toStd(t))); });
    connect(m_cwdPick, &QPushButton::clicked, this, &ConnectionEditor::pickFolder);
    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("http", "url", toStd(t)); });
    connect(m_auth, &QComboBox::activated, this,
        [this](int index) { storeField("http", "authMode", toStd(m_auth->itemData(index).toString())); });
    connect(m_bearer, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("http", "bearerToken", t.isEmpty() ? Json() : Json(toStd(t))); });
    connect(m_scope, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("http", "scope", t.isEmpty() ? Json() : Json(toStd(t))); });
    connect(m_consent, &QCheckBox::clicked, this, [this](bool on) { storeField("http", "forceConsent", on); });
    connect(m_clearTokens, &QPushButton::clicked, this, [this] { storeField("http", "oauth", Json()); });
    connect(m_testButton, &QPushButton::clicked, this, &ConnectionEditor::test);
}

void ConnectionEditor::restyle()
{
    const auto &t = ui::Theme::instance().tokens();
    m_placeholderIcon->setPixmap(ui::iconPixmap(QStringLiteral("cable"), t.mutedForeground, 32, devicePixelRatioF()));
    if (!ui::Spinner::isBusy(m_testButton))
        m_testButton->setIcon(ui::icon(QStringLiteral("plug"), t.foreground));
    m_cwdPick->setIcon(ui::icon(QStringLiteral("folder-open"), t.foreground));
    m_authorizedIcon->setPixmap(ui::iconPixmap(QStringLiteral("key-round"), t.success, 11, devicePixelRatioF()));
    showTestState();
}

void ConnectionEditor::setConfigId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    // A running test keeps going, but its message belongs to the configuration it tested.
    m_test.drop();
    m_testState = TestState::Idle;
    m_testMessage.clear();
    m_testHint.clear();
    refresh();
}

bool ConnectionEditor::showsPlaceholder() const { return m_pages->currentWidget() == m_placeholder; }

void ConnectionEditor::storeTop(const char *field, const Json &value)
{
    try {
        m_store->updateConfig(m_id, Json{{field, value}});
    } catch (const std::exception &e) {
        m_testState = TestState::Error;
        m_testMessage = QString::fromUtf8(e.what());
        m_testHint.clear();
        showTestState();
    }
}

void ConnectionEditor::storeField(const char *section, const char *name, const Json &value)
{
    const ConnectionConfig *config = m_store->config(m_id);
    if (!config)
        return;
    const Json *current = member(config->json, section);
    Json copy = current && current->is_object() ? *current : Json::object();
    if (value.is_null())
        copy.erase(name);
    else
        copy[name] = value;
    storeTop(section, copy);
}

void ConnectionEditor::rebuildKeyValueEditors()
{
    delete m_env;
    delete m_headers;
    m_env = nullptr;
    m_headers = nullptr;
    const ConnectionConfig *config = m_store->config(m_id);
    if (!config)
        return;
    const Json *env = member(config->stdio(), "env");
    m_env = new KeyValueEditor(
        env ? *env : Json::object(), [this](const Json &record) { storeField("stdio", "env", record); }, true, m_stdioSection);
    m_env->setObjectName(QStringLiteral("EnvEditor"));
    m_envSlot->addWidget(m_env);
    const Json *headers = member(config->http(), "headers");
    m_headers = new KeyValueEditor(
        headers ? *headers : Json::object(), [this](const Json &record) { storeField("http", "headers", record); }, false, m_httpSection);
    m_headers->setObjectName(QStringLiteral("HeadersEditor"));
    m_headersSlot->addWidget(m_headers);
}

void ConnectionEditor::refresh()
{
    const ConnectionConfig *config = m_store->config(m_id);
    if (!config) {
        m_pages->setCurrentWidget(m_placeholder);
        if (!m_builtFor.isEmpty()) {
            m_builtFor.clear();
            rebuildKeyValueEditors();
        }
        return;
    }
    m_pages->setCurrentWidget(m_pages->widget(1));
    if (m_builtFor != m_id) {
        m_builtFor = m_id;
        rebuildKeyValueEditors();
        for (QLineEdit *input : {m_name, m_command, m_args, m_cwd, m_url, m_bearer, m_scope})
            input->clearFocus();
        showTestState();
    }
    syncText(m_name, config->name());
    const QString transport = config->transport();
    {
        const QSignalBlocker block(m_transport);
        m_transport->setCurrentIndex(m_transport->findData(transport));
    }
    const bool stdio = config->transportKind() == TransportKind::Stdio;
    m_stdioSection->setVisible(stdio);
    m_httpSection->setVisible(!stdio);
    syncText(m_command, config->command());
    syncText(m_args, config->args());
    syncText(m_cwd, config->cwd().value_or(QString()));
    syncText(m_url, config->url());
    m_roots->setFolders(config->roots());
    const AuthMode mode = config->authMode();
    {
        const QSignalBlocker block(m_auth);
        m_auth->setCurrentIndex(m_auth->findData(authModeText(mode)));
    }
    m_bearerField->setVisible(mode == AuthMode::Bearer);
    m_oauthSection->setVisible(mode == AuthMode::OAuth);
    m_secretsNotice->setVisible(mode != AuthMode::None && !m_store->secretsPersistent());
    syncText(m_bearer, config->bearerToken().value_or(QString()));
    syncText(m_scope, config->scope().value_or(QString()));
    {
        const QSignalBlocker block(m_consent);
        m_consent->setChecked(config->forceConsent());
    }
    const Json *oauth = config->oauth();
    const bool authorized = oauth && oauth->is_object() && oauth->contains("tokens");
    m_authorizedRow->setVisible(oauth && oauth->is_object() && !oauth->empty());
    m_authorizedBadge->setVisible(authorized);
    m_authorizeHint->setVisible(!authorized);
    m_timeouts->display(*config);
    const Json *info = config->info();
    m_info->setVisible(info && info->is_object());
    if (info && info->is_object())
        m_info->setSnapshot(*info);
}

void ConnectionEditor::showTestState()
{
    const bool testing = m_testState == TestState::Testing;
    ui::Spinner::setBusy(m_testButton, testing);
    if (!testing && !ui::Spinner::isBusy(m_testButton))
        m_testButton->setIcon(ui::icon(QStringLiteral("plug"), ui::Theme::instance().tokens().foreground));
    const bool shown = m_testState == TestState::Ok || m_testState == TestState::Error;
    m_messageBox->setVisible(shown);
    if (!shown)
        return;
    const bool ok = m_testState == TestState::Ok;
    const auto &t = ui::Theme::instance().tokens();
    m_messageBox->setProperty("box", ok ? "success" : "error");
    m_messageBox->style()->unpolish(m_messageBox);
    m_messageBox->style()->polish(m_messageBox);
    m_messageIcon->setPixmap(ui::iconPixmap(
        ok ? QStringLiteral("circle-check") : QStringLiteral("circle-x"), ok ? t.success : t.destructive, 16, devicePixelRatioF()));
    m_messageText->setText(m_testMessage);
    m_messageText->setStyleSheet(
        QStringLiteral("background: transparent; border: none; color: %1;").arg((ok ? t.success : t.destructive).name()));
    m_messageHint->setText(ok ? QString() : m_testHint);
    m_messageHint->setVisible(!ok && !m_testHint.isEmpty());
    m_messageHint->setStyleSheet(
        QStringLiteral("background: transparent; border: none; color: %1; font-weight: 600;").arg(t.foreground.name()));
}

void ConnectionEditor::pickFolder()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Working directory"), m_cwd->text());
    dialog->setObjectName(QStringLiteral("CwdDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString id = m_id;
    connect(dialog, &QFileDialog::fileSelected, this, [this, id](const QString &folder) {
        if (id != m_id || folder.isEmpty())
            return;
        m_cwd->setText(folder);
        storeField("stdio", "cwd", toStd(folder));
    });
    dialog->open();
}

void ConnectionEditor::test()
{
    const ConnectionConfig *config = m_store->config(m_id);
    if (!config || m_testState == TestState::Testing)
        return;
    m_testState = TestState::Testing;
    m_testMessage.clear();
    m_testHint.clear();
    showTestState();
    [](QPointer<ConnectionEditor> self, QPointer<ConnectionStore> store, ConnectionConfig tested,
        ui::LatestRequest::Ticket ticket) -> QCoro::Task<void> {
        const QString id = tested.id();
        bool ok = false;
        QString message;
        QString hint;
        const ConnectionConfig attempted = tested;
        try {
            QPointer<Connector> connector = store ? store->connector() : nullptr;
            if (!connector)
                throw Error(QStringLiteral("Not connected"));
            auto attempt = connector->connectConfig(std::move(tested));
            const ConnectResult result = co_await attempt;
            if (!connector)
                throw Error(QStringLiteral("Not connected"));
            auto closing = connector->closeConnection(result.connectionId);
            co_await closing;
            // Written into the configuration as it is now; a deleted one gets nothing.
            if (store)
                store->recordOutcome(id, result);
            const auto name = stringMember(result.serverInfo, "name");
            message = name && !name->empty() ? QStringLiteral("Connected to ") + toQString(*name) : QStringLiteral("Connection OK");
            ok = true;
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
            hint = connectionHint(attempted, e);
        } catch (...) {
            message = QStringLiteral("Unknown error");
        }
        if (!self)
            co_return;
        if (ticket.current() && self->m_id == id) {
            self->m_testState = ok ? TestState::Ok : TestState::Error;
            self->m_testMessage = message;
            self->m_testHint = hint;
            self->showTestState();
            emit self->testFinished();
        }
        emit self->testEnded(id);
    }(QPointer<ConnectionEditor>(this), QPointer<ConnectionStore>(m_store), *config, m_test.start());
}

} // namespace corvanta
