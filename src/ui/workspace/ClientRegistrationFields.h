#pragma once

#include "core/Json.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

namespace corvanta {

struct ConnectionConfig;

// How an OAuth connection gets its client id: automatically (a client ID metadata document where
// the authorization server takes one, else dynamic registration), a client registered by hand
// with the authorization server, or the user's own metadata document.
class ClientRegistrationFields : public QWidget
{
    Q_OBJECT
public:
    explicit ClientRegistrationFields(QWidget *parent = nullptr);

    // Shows the configuration's choice without reporting it as an edit.
    void display(const ConnectionConfig &config);

    QComboBox *modeBox() const { return m_mode; }
    QLineEdit *clientIdInput() const { return m_clientId; }
    QLineEdit *clientSecretInput() const { return m_clientSecret; }
    QLineEdit *issuerInput() const { return m_issuer; }
    QLineEdit *documentUrlInput() const { return m_documentUrl; }
    QLabel *note() const { return m_note; }

signals:
    // The configuration's http.clientRegistration to store; null: automatic, nothing given.
    void edited(const Json &registration);

private:
    Json current() const;
    void showMode();

    QComboBox *m_mode;
    QWidget *m_preRegistered;
    QLineEdit *m_clientId;
    QLineEdit *m_clientSecret;
    QLineEdit *m_issuer;
    QWidget *m_documentField;
    QLineEdit *m_documentUrl;
    QLabel *m_note;
};

} // namespace corvanta
