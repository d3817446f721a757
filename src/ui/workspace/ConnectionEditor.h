#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"
#include "ui/workspace/ConnectionInfoBlock.h"
#include "ui/workspace/KeyValueEditor.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace corvanta {

class ClientRegistrationFields;
class MachineGrantFields;
class ConnectionStore;
struct ConnectionConfig;
class RootsEditor;
class TimeoutFields;

// Edits one saved configuration; every change is stored at once. Can test the configuration.
class ConnectionEditor : public QWidget
{
    Q_OBJECT
public:
    enum class TestState { Idle, Testing, Ok, Error };

    explicit ConnectionEditor(ConnectionStore *store, QWidget *parent = nullptr);

    void setConfigId(const QString &id);
    QString configId() const { return m_id; }
    bool showsPlaceholder() const;

    TestState testState() const { return m_testState; }
    QString testMessage() const { return m_testMessage; }
    // The next step after a failed test, when the failure suggests one.
    QString testHint() const { return m_testHint; }
    void test();

    // For tests and screenshots.
    QLineEdit *nameInput() const { return m_name; }
    QPushButton *testButton() const { return m_testButton; }
    QFrame *messageBox() const { return m_messageBox; }
    QComboBox *transportBox() const { return m_transport; }
    QComboBox *protocolBox() const { return m_protocol; }
    QLabel *sseDeprecatedBadge() const { return m_sseDeprecated; }
    QLineEdit *commandInput() const { return m_command; }
    QLineEdit *argsInput() const { return m_args; }
    QLineEdit *cwdInput() const { return m_cwd; }
    QPushButton *cwdPicker() const { return m_cwdPick; }
    KeyValueEditor *envEditor() const { return m_env; }
    QLineEdit *urlInput() const { return m_url; }
    QComboBox *authBox() const { return m_auth; }
    QLineEdit *bearerInput() const { return m_bearer; }
    QLabel *secretsNotice() const { return m_secretsNotice; }
    QLineEdit *scopeInput() const { return m_scope; }
    QCheckBox *consentBox() const { return m_consent; }
    ClientRegistrationFields *registrationFields() const { return m_registration; }
    MachineGrantFields *machineFields() const { return m_machine; }
    QWidget *authorizedRow() const { return m_authorizedRow; }
    QPushButton *clearTokensButton() const { return m_clearTokens; }
    QLabel *authorizeHint() const { return m_authorizeHint; }
    KeyValueEditor *headersEditor() const { return m_headers; }
    ConnectionInfoBlock *infoBlock() const { return m_info; }
    RootsEditor *rootsEditor() const { return m_roots; }
    TimeoutFields *timeoutFields() const { return m_timeouts; }
    // One checkbox per extension Corvanta can advertise (objectName "ExtensionBox", property "extension").
    QList<QCheckBox *> extensionBoxes() const { return m_extensions; }
    QWidget *stdioSection() const { return m_stdioSection; }
    QWidget *httpSection() const { return m_httpSection; }

signals:
    // The message of a test is shown (the editor still shows the tested configuration).
    void testFinished();
    // A test has ended, whatever the editor shows now.
    void testEnded(const QString &configId);

private:
    // The form, a section at a time; each section makes its fields and stores their edits.
    void build();
    void buildHeader(QVBoxLayout *col);
    void buildTransportChoice(QVBoxLayout *col);
    void buildStdioSection(QVBoxLayout *col);
    void buildHttpSection(QVBoxLayout *col);
    void buildOAuthSection(QVBoxLayout *httpLayout);
    void buildCommonSection(QVBoxLayout *col);
    void rebuildKeyValueEditors();
    void refresh();
    void storeField(const char *section, const char *member, const Json &value);
    void storeTop(const char *field, const Json &value);
    // Whether the configuration speaks 2026-07-28: chosen so, or as it last connected.
    bool speaksModern(const ConnectionConfig &config) const;
    void showTestState();
    void restyle();
    void pickFolder();

    ConnectionStore *m_store;
    QString m_id;
    QString m_builtFor;
    TestState m_testState = TestState::Idle;
    QString m_testMessage;
    QString m_testHint;
    ui::LatestRequest m_test;

    QStackedWidget *m_pages;
    QWidget *m_placeholder;
    QWidget *m_form;
    QLineEdit *m_name;
    QPushButton *m_testButton;
    QFrame *m_messageBox;
    QLabel *m_messageIcon;
    QLabel *m_messageText;
    QLabel *m_messageHint;
    QComboBox *m_transport;
    QComboBox *m_protocol;
    QLabel *m_sseDeprecated;
    QWidget *m_stdioSection;
    QLineEdit *m_command;
    QLineEdit *m_args;
    QLineEdit *m_cwd;
    QPushButton *m_cwdPick;
    QVBoxLayout *m_envSlot;
    KeyValueEditor *m_env = nullptr;
    QWidget *m_httpSection;
    QLineEdit *m_url;
    QComboBox *m_auth;
    QWidget *m_bearerField;
    QLabel *m_secretsNotice;
    QLineEdit *m_bearer;
    QWidget *m_oauthSection;
    MachineGrantFields *m_machine;
    QLineEdit *m_scope;
    QCheckBox *m_consent;
    ClientRegistrationFields *m_registration;
    QWidget *m_authorizedRow;
    QLabel *m_authorizedBadge;
    QLabel *m_authorizedIcon;
    QPushButton *m_clearTokens;
    QLabel *m_authorizeHint;
    QVBoxLayout *m_headersSlot;
    KeyValueEditor *m_headers = nullptr;
    ConnectionInfoBlock *m_info;
    RootsEditor *m_roots;
    TimeoutFields *m_timeouts = nullptr;
    QList<QCheckBox *> m_extensions;
    QLabel *m_placeholderIcon;
};

} // namespace corvanta
