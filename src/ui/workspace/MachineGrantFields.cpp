#include "ui/workspace/MachineGrantFields.h"

#include "connections/ConnectionConfig.h"
#include "ui/common/ChevronComboBox.h"
#include "ui/workspace/FormParts.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvanta {

namespace {

struct FieldSpec
{
    const char *member;
    const char *label;
    const char *placeholder;
    bool secret;
    // The modes that use it.
    std::initializer_list<AuthMode> modes;
};

const std::initializer_list<FieldSpec> &fieldSpecs()
{
    static const std::initializer_list<FieldSpec> specs = {
        {"clientId", "Client ID", "my-service", false, {AuthMode::ClientCredentials, AuthMode::PrivateKeyJwt, AuthMode::Enterprise}},
        {"clientSecret", "Client secret", "", true, {AuthMode::ClientCredentials, AuthMode::Enterprise}},
        {"privateKey", "Private key (PEM)", "-----BEGIN PRIVATE KEY-----", true, {AuthMode::PrivateKeyJwt}},
        {"privateKeyFile", "…or private key file", "/path/to/key.pem", false, {AuthMode::PrivateKeyJwt}},
        {"signingAlgorithm", "Signing algorithm (optional)", "ES256 or RS256", false, {AuthMode::PrivateKeyJwt}},
        {"assertion", "Assertion (JWT)", "eyJ…", true, {AuthMode::WorkloadIdentity, AuthMode::Enterprise}},
        {"assertionFile", "…or assertion file", "/var/run/secrets/token", false, {AuthMode::WorkloadIdentity, AuthMode::Enterprise}},
        {"idpTokenEndpoint", "IdP token endpoint", "https://idp.example.com/token", false, {AuthMode::Enterprise}},
        {"idpClientId", "Client ID at the IdP", "", false, {AuthMode::Enterprise}},
        {"idpClientSecret", "Client secret at the IdP (optional)", "", true, {AuthMode::Enterprise}},
    };
    return specs;
}

void syncText(QLineEdit *input, const QString &text)
{
    // A field being typed in keeps what the user typed.
    if (!input->hasFocus() && input->text() != text)
        input->setText(text);
}

} // namespace

MachineGrantFields::MachineGrantFields(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MachineGrantFields"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    for (const FieldSpec &spec : fieldSpecs()) {
        const QString member = QString::fromLatin1(spec.member);
        QLineEdit *input = form::lineInput(QString::fromUtf8(spec.placeholder), true, this);
        input->setObjectName(QStringLiteral("Machine_") + member);
        if (spec.secret)
            input->setEchoMode(QLineEdit::Password);
        QWidget *field = form::labelled(QString::fromUtf8(spec.label), input, this);
        col->addWidget(field);
        m_inputs.insert(member, input);
        m_fields.insert(member, field);
        connect(input, &QLineEdit::textEdited, this, [this] { emit edited(current()); });
    }
    m_secretMethod = new ui::ChevronComboBox(this);
    m_secretMethod->setObjectName(QStringLiteral("SecretMethodBox"));
    m_secretMethod->addItem(QStringLiteral("As the server lists"), QString());
    m_secretMethod->addItem(QStringLiteral("HTTP Basic (client_secret_basic)"), QStringLiteral("client_secret_basic"));
    m_secretMethod->addItem(QStringLiteral("In the body (client_secret_post)"), QStringLiteral("client_secret_post"));
    m_secretMethodField = form::labelled(QStringLiteral("Client authentication"), m_secretMethod, this);
    col->addWidget(m_secretMethodField);
    connect(m_secretMethod, &QComboBox::activated, this, [this] { emit edited(current()); });
}

void MachineGrantFields::display(const ConnectionConfig &config)
{
    const AuthMode mode = config.authMode();
    const Json *stored = config.machine();
    for (const FieldSpec &spec : fieldSpecs()) {
        const QString member = QString::fromLatin1(spec.member);
        m_fields.value(member)->setVisible(std::find(spec.modes.begin(), spec.modes.end(), mode) != spec.modes.end());
        const auto value = stored ? stringMember(*stored, spec.member) : std::nullopt;
        syncText(m_inputs.value(member), value ? toQString(*value) : QString());
    }
    m_secretMethodField->setVisible(mode == AuthMode::ClientCredentials);
    const auto method = stored ? stringMember(*stored, "secretMethod") : std::nullopt;
    const QSignalBlocker block(m_secretMethod);
    m_secretMethod->setCurrentIndex(std::max(0, m_secretMethod->findData(method ? toQString(*method) : QString())));
}

Json MachineGrantFields::current() const
{
    Json machine = Json::object();
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it)
        if (!it.value()->text().isEmpty())
            machine[toStd(it.key())] = toStd(it.value()->text());
    if (const QString method = m_secretMethod->currentData().toString(); !method.isEmpty())
        machine["secretMethod"] = toStd(method);
    return machine;
}

} // namespace corvanta
