#include "ui/workspace/ClientRegistrationFields.h"

#include "connections/ConnectionConfig.h"
#include "ui/common/ChevronComboBox.h"
#include "ui/workspace/FormParts.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QString textMember(const Json *record, const char *name)
{
    const auto value = record ? stringMember(*record, name) : std::nullopt;
    return value ? toQString(*value) : QString();
}

void syncText(QLineEdit *input, const QString &text)
{
    // A field being typed in keeps what the user typed.
    if (!input->hasFocus() && input->text() != text)
        input->setText(text);
}

} // namespace

ClientRegistrationFields::ClientRegistrationFields(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ClientRegistrationFields"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    m_mode = new ui::ChevronComboBox(this);
    m_mode->setObjectName(QStringLiteral("RegistrationModeBox"));
    m_mode->addItem(QStringLiteral("Automatic"), QString::fromLatin1(kRegistrationAutomatic));
    m_mode->addItem(QStringLiteral("Pre-registered client"), QString::fromLatin1(kRegistrationPreRegistered));
    m_mode->addItem(QStringLiteral("Client ID metadata document"), QString::fromLatin1(kRegistrationMetadataDocument));
    m_mode->setAccessibleName(QStringLiteral("Client registration"));
    col->addWidget(m_mode);

    m_preRegistered = new QWidget(this);
    auto *pre = new QVBoxLayout(m_preRegistered);
    pre->setContentsMargins(0, 0, 0, 0);
    pre->setSpacing(12);
    m_clientId = form::lineInput(QStringLiteral("my-client-id"), true, m_preRegistered);
    m_clientId->setObjectName(QStringLiteral("ClientIdInput"));
    pre->addWidget(form::labelled(QStringLiteral("Client ID"), m_clientId, m_preRegistered));
    m_clientSecret = form::lineInput(QString(), true, m_preRegistered);
    m_clientSecret->setObjectName(QStringLiteral("ClientSecretInput"));
    m_clientSecret->setEchoMode(QLineEdit::Password);
    pre->addWidget(form::labelled(QStringLiteral("Client secret (optional)"), m_clientSecret, m_preRegistered));
    m_issuer = form::lineInput(QStringLiteral("https://auth.example.com"), true, m_preRegistered);
    m_issuer->setObjectName(QStringLiteral("ClientIssuerInput"));
    m_issuer->setToolTip(QStringLiteral("The client id is sent to this authorization server only"));
    pre->addWidget(form::labelled(QStringLiteral("Authorization server it belongs to (optional)"), m_issuer, m_preRegistered));
    col->addWidget(m_preRegistered);

    m_documentUrl = form::lineInput(QStringLiteral("https://example.com/oauth/client.json"), true, this);
    m_documentUrl->setObjectName(QStringLiteral("DocumentUrlInput"));
    m_documentField = form::labelled(QStringLiteral("Metadata document URL"), m_documentUrl, this);
    col->addWidget(m_documentField);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("RegistrationNote"));
    m_note->setWordWrap(true);
    m_note->setProperty("muted", true);
    m_note->setProperty("small", true);
    col->addWidget(m_note);

    connect(m_mode, &QComboBox::activated, this, [this] {
        showMode();
        emit edited(current());
    });
    for (QLineEdit *input : {m_clientId, m_clientSecret, m_issuer, m_documentUrl})
        connect(input, &QLineEdit::textEdited, this, [this] { emit edited(current()); });
    showMode();
}

Json ClientRegistrationFields::current() const
{
    const QString mode = m_mode->currentData().toString();
    Json registration = Json::object();
    const auto put = [&registration](const char *name, const QString &text) {
        if (!text.trimmed().isEmpty())
            registration[name] = toStd(text.trimmed());
    };
    // What the other choices hold is kept: switching back finds it again.
    put("clientId", m_clientId->text());
    put("clientSecret", m_clientSecret->text());
    put("issuer", m_issuer->text());
    put("metadataDocumentUrl", m_documentUrl->text());
    if (mode == QLatin1String(kRegistrationAutomatic) && registration.empty())
        return nullptr;
    registration["mode"] = toStd(mode);
    return registration;
}

void ClientRegistrationFields::showMode()
{
    const QString mode = m_mode->currentData().toString();
    m_preRegistered->setVisible(mode == QLatin1String(kRegistrationPreRegistered));
    m_documentField->setVisible(mode == QLatin1String(kRegistrationMetadataDocument));
    if (mode == QLatin1String(kRegistrationPreRegistered))
        m_note->setText(QStringLiteral("For authorization servers that do not register clients themselves: the client id (and "
                                       "secret) you registered there, with this redirect address allowed: http://localhost (any "
                                       "port)."));
    else if (mode == QLatin1String(kRegistrationMetadataDocument))
        m_note->setText(QStringLiteral("Your own client metadata document, an https address whose client_id is that same address. "
                                       "Used where the authorization server accepts such documents."));
    else
        m_note->setText(QStringLiteral("Corvanta identifies itself with a client metadata document where the authorization server "
                                       "accepts one, and otherwise registers with it."));
}

void ClientRegistrationFields::display(const ConnectionConfig &config)
{
    const Json *stored = config.clientRegistration();
    const QString mode = textMember(stored, "mode");
    {
        const QSignalBlocker block(m_mode);
        const int index = m_mode->findData(mode.isEmpty() ? QString::fromLatin1(kRegistrationAutomatic) : mode);
        m_mode->setCurrentIndex(index < 0 ? 0 : index);
    }
    syncText(m_clientId, textMember(stored, "clientId"));
    syncText(m_clientSecret, textMember(stored, "clientSecret"));
    syncText(m_issuer, textMember(stored, "issuer"));
    syncText(m_documentUrl, textMember(stored, "metadataDocumentUrl"));
    showMode();
}

} // namespace corvanta
