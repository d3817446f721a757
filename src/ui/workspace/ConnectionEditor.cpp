#include "ui/workspace/ConnectionEditor.h"

#include "ui/workspace/AuthorizationView.h"
#include "ui/workspace/ClientRegistrationFields.h"
#include "ui/workspace/MachineGrantFields.h"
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
#include "ui/workspace/DeprecatedBadge.h"
#include "ui/workspace/FormParts.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace corvanta {

namespace {

// Puts text into an input without counting as the user's edit, and never under the user's cursor.
void syncText(QLineEdit *input, const QString &text)
{
    // `setText` moves the cursor to the end and clears the undo history, so equal text is left
    // untouched.
    if (input->text() == text || input->hasFocus())
        return;
    const QSignalBlocker block(input);
    input->setText(text);
}

} // namespace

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
        title->setObjectName(QStringLiteral("EditorPlaceholderTitle"));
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
    // Top to bottom; each section makes its fields and stores their edits.
    buildHeader(col);
    buildTransportChoice(col);
    buildStdioSection(col);
    buildHttpSection(col);
    buildCommonSection(col);
}

// The name, the Test button and the message of the last test.
void ConnectionEditor::buildHeader(QVBoxLayout *col)
{
    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    m_name = new QLineEdit(m_form);
    m_name->setObjectName(QStringLiteral("EditorName"));
    m_name->setPlaceholderText(QStringLiteral("Untitled connection"));
    m_testButton = form::outlineButton(QStringLiteral("Test"), m_form);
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
        m_messageIcon->setObjectName(QStringLiteral("TestMessageIcon"));
        m_messageText = new QLabel(m_messageBox);
        m_messageText->setObjectName(QStringLiteral("TestMessageText"));
        m_messageText->setTextFormat(Qt::PlainText);
        m_messageText->setWordWrap(true);
        m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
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

    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { storeTop("name", toStd(text)); });
    connect(m_testButton, &QPushButton::clicked, this, &ConnectionEditor::test);
}

// Changing the transport changes only `transport`: the other transports' settings stay stored.
void ConnectionEditor::buildTransportChoice(QVBoxLayout *col)
{
    m_transport = new ui::ChevronComboBox(m_form);
    m_transport->setObjectName(QStringLiteral("TransportBox"));
    m_transport->setPlaceholderText(QStringLiteral("Select transport"));
    m_transport->addItem(QStringLiteral("STDIO (local process)"), QStringLiteral("stdio"));
    m_transport->addItem(QStringLiteral("SSE"), QStringLiteral("sse"));
    m_transport->setItemData(1, deprecationText(Deprecated::SseTransport), Qt::ToolTipRole);
    m_transport->addItem(QStringLiteral("Streamable HTTP"), QStringLiteral("streamable-http"));
    // The protocol revision the connection speaks: Auto asks the server which one it knows.
    m_protocol = new ui::ChevronComboBox(m_form);
    m_protocol->setObjectName(QStringLiteral("ProtocolBox"));
    m_protocol->addItem(QStringLiteral("Auto"), QString::fromLatin1(mcp::eraChoiceName(mcp::EraChoice::Auto)));
    m_protocol->addItem(QStringLiteral("2025-11-25"), QString::fromLatin1(mcp::eraChoiceName(mcp::EraChoice::Legacy)));
    m_protocol->addItem(QStringLiteral("2026-07-28"), QString::fromLatin1(mcp::eraChoiceName(mcp::EraChoice::Modern)));
    m_protocol->setItemData(0, QStringLiteral("Asks the server with server/discover and falls back to initialize"), Qt::ToolTipRole);
    m_protocol->setItemData(1, QStringLiteral("The initialize handshake (2025-11-25 and older revisions)"), Qt::ToolTipRole);
    m_protocol->setItemData(2, QStringLiteral("Stateless requests of the 2026-07-28 revision"), Qt::ToolTipRole);

    auto *row = new QWidget(m_form);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    auto *transportField = form::labelled(QStringLiteral("Transport"), m_transport, row);
    // SSE still works but is on its way out: the mark says what to use instead.
    m_sseDeprecated = makeDeprecatedBadge(Deprecated::SseTransport, transportField);
    if (auto *heading = transportField->layout()->itemAt(0)->widget()) {
        auto *head = new QHBoxLayout();
        head->setSpacing(6);
        transportField->layout()->removeWidget(heading);
        static_cast<QVBoxLayout *>(transportField->layout())->insertLayout(0, head);
        head->addWidget(heading);
        head->addWidget(m_sseDeprecated);
        head->addStretch(1);
    }
    rowLayout->addWidget(transportField, 3);
    rowLayout->addWidget(form::labelled(QStringLiteral("Protocol"), m_protocol, row), 2);
    col->addWidget(row);

    connect(m_protocol, &QComboBox::activated, this,
        [this](int index) { storeTop(kProtocolKey, toStd(m_protocol->itemData(index).toString())); });
    connect(m_transport, &QComboBox::activated, this,
        [this](int index) { storeTop("transport", toStd(m_transport->itemData(index).toString())); });
}

// Local process: command, arguments, working directory, environment.
void ConnectionEditor::buildStdioSection(QVBoxLayout *col)
{
    m_stdioSection = new QWidget(m_form);
    auto *s = new QVBoxLayout(m_stdioSection);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(16);
    m_command = form::lineInput(QStringLiteral("npx"), true, m_stdioSection);
    m_command->setObjectName(QStringLiteral("CommandInput"));
    s->addWidget(form::labelled(QStringLiteral("Command"), m_command, m_stdioSection));
    m_args = form::lineInput(QStringLiteral("-y @modelcontextprotocol/server-everything"), true, m_stdioSection);
    m_args->setObjectName(QStringLiteral("ArgsInput"));
    s->addWidget(form::labelled(QStringLiteral("Arguments"), m_args, m_stdioSection));
    auto *cwdRow = new QWidget(m_stdioSection);
    auto *cr = new QHBoxLayout(cwdRow);
    cr->setContentsMargins(0, 0, 0, 0);
    cr->setSpacing(6);
    m_cwd = form::lineInput(QStringLiteral("/path/to/server"), false, cwdRow);
    m_cwd->setObjectName(QStringLiteral("CwdInput"));
    m_cwdPick = form::outlineButton(QString(), cwdRow);
    m_cwdPick->setObjectName(QStringLiteral("CwdPicker"));
    m_cwdPick->setToolTip(QStringLiteral("Choose a folder"));
    m_cwdPick->setAccessibleName(QStringLiteral("Choose a folder"));
    cr->addWidget(m_cwd, 1);
    cr->addWidget(m_cwdPick);
    s->addWidget(form::labelled(QStringLiteral("Working directory (optional)"), cwdRow, m_stdioSection));
    // The environment's editor is made for each configuration shown (rebuildKeyValueEditors).
    auto *envBox = new QWidget(m_stdioSection);
    m_envSlot = new QVBoxLayout(envBox);
    m_envSlot->setContentsMargins(0, 0, 0, 0);
    s->addWidget(form::labelled(QStringLiteral("Environment variables"), envBox, m_stdioSection));
    col->addWidget(m_stdioSection);

    connect(m_command, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("stdio", "command", toStd(t)); });
    connect(m_args, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("stdio", "args", toStd(t)); });
    connect(m_cwd, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("stdio", "cwd", t.isEmpty() ? Json() : Json(toStd(t))); });
    connect(m_cwdPick, &QPushButton::clicked, this, &ConnectionEditor::pickFolder);
}

// Remote server (SSE and Streamable HTTP): URL, authentication, the OAuth settings, headers.
void ConnectionEditor::buildHttpSection(QVBoxLayout *col)
{
    m_httpSection = new QWidget(m_form);
    auto *s = new QVBoxLayout(m_httpSection);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(16);
    m_url = form::lineInput(QStringLiteral("https://example.com/mcp"), true, m_httpSection);
    m_url->setObjectName(QStringLiteral("UrlInput"));
    s->addWidget(form::labelled(QStringLiteral("Server URL"), m_url, m_httpSection));
    m_auth = new ui::ChevronComboBox(m_httpSection);
    m_auth->setObjectName(QStringLiteral("AuthBox"));
    m_auth->setPlaceholderText(QStringLiteral("Select auth mode"));
    m_auth->addItem(QStringLiteral("None"), QStringLiteral("none"));
    m_auth->addItem(QStringLiteral("Bearer token"), QStringLiteral("bearer"));
    m_auth->addItem(QStringLiteral("OAuth 2.1"), QStringLiteral("oauth"));
    m_auth->addItem(QStringLiteral("OAuth 2.1 with DPoP"), authModeText(AuthMode::OAuthDpop));
    m_auth->addItem(QStringLiteral("Client credentials (secret)"), authModeText(AuthMode::ClientCredentials));
    m_auth->addItem(QStringLiteral("Client credentials (private key JWT)"), authModeText(AuthMode::PrivateKeyJwt));
    m_auth->addItem(QStringLiteral("Workload identity (JWT bearer)"), authModeText(AuthMode::WorkloadIdentity));
    m_auth->addItem(QStringLiteral("Enterprise-managed (ID-JAG)"), authModeText(AuthMode::Enterprise));
    s->addWidget(form::labelled(QStringLiteral("Authentication"), m_auth, m_httpSection));
    // Said where secrets are typed: without a credential store they would silently vanish at exit.
    m_secretsNotice = new QLabel(QStringLiteral("No system credential store is reachable: tokens are kept only until "
                                                "Corvanta closes, never written to disk."),
        m_httpSection);
    m_secretsNotice->setObjectName(QStringLiteral("SecretsNotice"));
    m_secretsNotice->setWordWrap(true);
    m_secretsNotice->setProperty("small", true);
    m_secretsNotice->setProperty("muted", true);
    s->addWidget(m_secretsNotice);
    m_bearer = form::lineInput(QStringLiteral("sk-…"), true, m_httpSection);
    m_bearer->setObjectName(QStringLiteral("BearerInput"));
    m_bearer->setEchoMode(QLineEdit::Password);
    m_bearerField = form::labelled(QStringLiteral("Bearer token"), m_bearer, m_httpSection);
    s->addWidget(m_bearerField);

    buildOAuthSection(s);
    m_machine = new MachineGrantFields(m_httpSection);
    s->addWidget(m_machine);
    connect(m_machine, &MachineGrantFields::edited, this, [this](const Json &machine) { storeField("http", "machine", machine); });

    // The headers' editor is made for each configuration shown (rebuildKeyValueEditors).
    auto *headersBox = new QWidget(m_httpSection);
    m_headersSlot = new QVBoxLayout(headersBox);
    m_headersSlot->setContentsMargins(0, 0, 0, 0);
    s->addWidget(form::labelled(QStringLiteral("Headers"), headersBox, m_httpSection));
    col->addWidget(m_httpSection);

    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &t) { storeField("http", "url", toStd(t)); });
    connect(m_auth, &QComboBox::activated, this,
        [this](int index) { storeField("http", "authMode", toStd(m_auth->itemData(index).toString())); });
    connect(m_bearer, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("http", "bearerToken", t.isEmpty() ? Json() : Json(toStd(t))); });
}

// Within the HTTP section, shown for OAuth: scope, consent on every authorize, the authorization's state.
void ConnectionEditor::buildOAuthSection(QVBoxLayout *httpLayout)
{
    m_oauthSection = new QWidget(m_httpSection);
    auto *o = new QVBoxLayout(m_oauthSection);
    o->setContentsMargins(0, 0, 0, 0);
    o->setSpacing(16);
    m_scope = form::lineInput(QStringLiteral("read write"), true, m_oauthSection);
    m_scope->setObjectName(QStringLiteral("ScopeInput"));
    o->addWidget(form::labelled(QStringLiteral("Scope (optional)"), m_scope, m_oauthSection));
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
    m_registration = new ClientRegistrationFields(m_oauthSection);
    o->addWidget(form::labelled(QStringLiteral("Client registration"), m_registration, m_oauthSection));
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
    m_authorizedIcon->setObjectName(QStringLiteral("AuthorizedIcon"));
    m_authorizedIcon->setGeometry(6, 3, 11, 11);
    // Tokens and the client registration go together: a registration for a redirect address
    // the server no longer takes is otherwise a dead end.
    m_clearTokens = form::outlineButton(QStringLiteral("Clear authorization"), m_authorizedRow);
    m_clearTokens->setObjectName(QStringLiteral("ClearTokens"));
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
    auto *debug = form::outlineButton(QStringLiteral("Debug authorization…"), m_oauthSection);
    debug->setObjectName(QStringLiteral("DebugAuthorizationButton"));
    debug->setToolTip(QStringLiteral("Run the authorization step by step, with each request and what was checked"));
    o->addWidget(debug, 0, Qt::AlignLeft);
    connect(debug, &QPushButton::clicked, this, [this] { openAuthorizationView(m_store, m_id, window()); });
    httpLayout->addWidget(m_oauthSection);

    connect(m_scope, &QLineEdit::textEdited, this,
        [this](const QString &t) { storeField("http", "scope", t.isEmpty() ? Json() : Json(toStd(t))); });
    connect(m_consent, &QCheckBox::clicked, this, [this](bool on) { storeField("http", "forceConsent", on); });
    connect(m_clearTokens, &QPushButton::clicked, this, [this] { storeField("http", "oauth", Json()); });
    connect(m_registration, &ClientRegistrationFields::edited, this,
        [this](const Json &registration) { storeField("http", "clientRegistration", registration); });
}

// What applies to every transport: roots, timeouts, and what the last test found.
void ConnectionEditor::buildCommonSection(QVBoxLayout *col)
{
    m_roots = new RootsEditor(
        [this](const QStringList &folders) {
            Json list = Json::array();
            for (const QString &folder : folders)
                list.push_back(toStd(folder));
            storeTop("roots", list);
        },
        m_form);
    col->addWidget(form::labelled(QStringLiteral("Roots"), m_roots, m_form));
    m_timeouts = new TimeoutFields(m_form);
    col->addWidget(form::labelled(QStringLiteral("Timeouts"), m_timeouts, m_form));
    connect(m_timeouts, &TimeoutFields::edited, this, [this](const char *key, const Json &value) { storeTop(key, value); });

    // What the connection offers the server beyond the core protocol; each on unless switched off.
    auto *extensions = new QWidget(m_form);
    extensions->setObjectName(QStringLiteral("ExtensionsRow"));
    auto *boxes = new QVBoxLayout(extensions);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(6);
    for (const KnownExtension &known : knownExtensions()) {
        const QString name = toQString(std::string(known.name));
        auto *box = new QCheckBox(QString::fromLatin1(known.label) + QStringLiteral(" (") + name + QStringLiteral(")"), extensions);
        box->setObjectName(QStringLiteral("ExtensionBox"));
        box->setProperty("extension", name);
        boxes->addWidget(box);
        m_extensions.append(box);
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
            const ConnectionConfig *config = m_store->config(m_id);
            if (!config || config->extensionEnabled(toStd(name)) == on)
                return;
            const Json *stored = member(config->json, kExtensionsKey);
            Json switches = stored && stored->is_object() ? *stored : Json::object();
            switches[toStd(name)] = on;
            storeTop(kExtensionsKey, switches);
        });
    }
    col->addWidget(form::labelled(QStringLiteral("Extensions"), extensions, m_form));

    m_info = new ConnectionInfoBlock(m_form);
    col->addWidget(m_info);
    col->addStretch(1);
}

// Icons are rendered in a fixed colour, so each theme change must make them again. The final call
// does the same for the icon and text colour of the test message.
void ConnectionEditor::restyle()
{
    const auto &t = ui::Theme::instance().tokens();
    m_placeholderIcon->setPixmap(ui::iconPixmap(QStringLiteral("cable"), t.mutedForeground, 32, devicePixelRatioF()));
    // A busy button is left alone; `showTestState` sets its icon again once the test is over.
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

// Changes one member of a section by copying the section, editing the copy and sending all of it
// through `storeTop`. A null value removes the member: {"command": "npx", "cwd": "/a"} with a null
// `cwd` becomes {"command": "npx"}. A section that is missing or no object starts out empty.
void ConnectionEditor::storeField(const char *section, const char *name, const Json &value)
{
    // Read again on every call, so that an edit builds on the current state of the section and
    // doesn't undo earlier ones.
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

// A key/value editor reads its record only in its constructor, so showing another configuration
// means making new editors. Without a configuration the old ones are still deleted and none take
// their place.
void ConnectionEditor::rebuildKeyValueEditors()
{
    delete m_env;
    delete m_headers;
    // Cleared before the early return below, which would otherwise leave pointers to deleted
    // editors for the next call to delete again.
    m_env = nullptr;
    m_headers = nullptr;
    const ConnectionConfig *config = m_store->config(m_id);
    if (!config)
        return;
    const Json *env = member(config->stdio(), "env");
    // The editor hands back its full record on each change, which replaces the stored `env`. The
    // `true` flag masks the values on screen.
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
    m_sseDeprecated->setVisible(config->transportKind() == TransportKind::Sse);
    {
        const QSignalBlocker block(m_protocol);
        m_protocol->setCurrentIndex(m_protocol->findData(QString::fromLatin1(mcp::eraChoiceName(config->protocolEra()))));
    }
    const bool stdio = config->transportKind() == TransportKind::Stdio;
    m_stdioSection->setVisible(stdio);
    m_httpSection->setVisible(!stdio);
    syncText(m_command, config->command());
    syncText(m_args, config->args());
    syncText(m_cwd, config->cwd().value_or(QString()));
    syncText(m_url, config->url());
    m_roots->setFolders(config->roots());
    m_roots->setModern(speaksModern(*config));
    const AuthMode mode = config->authMode();
    {
        const QSignalBlocker block(m_auth);
        m_auth->setCurrentIndex(m_auth->findData(authModeText(mode)));
    }
    m_bearerField->setVisible(mode == AuthMode::Bearer);
    m_oauthSection->setVisible(mode == AuthMode::OAuth || mode == AuthMode::OAuthDpop);
    m_machine->setVisible(isMachineMode(mode));
    m_machine->display(*config);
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
    m_registration->display(*config);
    m_timeouts->display(*config);
    for (QCheckBox *box : std::as_const(m_extensions)) {
        const QSignalBlocker quiet(box);
        box->setChecked(config->extensionEnabled(toStd(box->property("extension").toString())));
    }
    const Json *info = config->info();
    m_info->setVisible(info && info->is_object());
    m_info->setConnection(m_store, config->id());
    if (info && info->is_object())
        m_info->setSnapshot(*info);
}

bool ConnectionEditor::speaksModern(const ConnectionConfig &config) const
{
    if (config.protocolEra() == mcp::EraChoice::Modern)
        return true;
    const ConnectionRuntime rt = m_store->runtime(config.id());
    if (rt.status == ConnectionStatus::Connected)
        return mcp::isModernVersion(toStd(rt.protocolVersion));
    // Otherwise what the last connection or test spoke.
    const Json *info = config.info();
    const auto spoken = info ? stringMember(*info, "protocolVersion") : std::nullopt;
    return spoken && mcp::isModernVersion(*spoken);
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
    // The text's colour follows the box's look.
    m_messageText->style()->unpolish(m_messageText);
    m_messageText->style()->polish(m_messageText);
    m_messageHint->setText(ok ? QString() : m_testHint);
    m_messageHint->setVisible(!ok && !m_testHint.isEmpty());
}

// Opens the dialog without waiting for it: the choice arrives later through the signal, and the
// dialog deletes itself on closing.
void ConnectionEditor::pickFolder()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Working directory"), m_cwd->text());
    dialog->setObjectName(QStringLiteral("CwdDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Remembers which configuration the dialog was opened for. If another one is shown when the
    // choice arrives, the folder is dropped and not written to the wrong configuration.
    const QString id = m_id;
    connect(dialog, &QFileDialog::fileSelected, this, [this, id](const QString &folder) {
        if (id != m_id || folder.isEmpty())
            return;
        // Setting the text by code emits no `textEdited`, so the folder has to be stored
        // explicitly in the next line.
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
