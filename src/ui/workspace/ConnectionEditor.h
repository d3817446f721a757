#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace corvanta {

class ConnectionStore;
class RootsEditor;
class TimeoutFields;

// Edits a text-to-text record as rows of key and value. Rows stay on screen as typed; the record
// handed to `changed` leaves out rows with a blank key, and a later key wins over an earlier one.
class KeyValueEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowsPerPass = 20;
    static constexpr int kPage = 100;

    KeyValueEditor(const Json &record, std::function<void(const Json &)> changed, bool secret, QWidget *parent = nullptr);

    int rowCount() const { return int(m_rows.size()); }
    // Rows with widgets on screen (the record's first rows, a page at a time, and added ones).
    int shownRowCount() const { return m_shown + rowCount() - m_headCount; }
    QPushButton *showMoreButton() const { return m_showMore; }
    void setRow(int row, const QString &key, const QString &value); // as if typed
    void addRow();
    void removeRow(int row);
    QLineEdit *keyInput(int row) const;
    QLineEdit *valueInput(int row) const;
    QPushButton *addButton() const { return m_add; }
    // The record the rows make.
    Json record() const;

private:
    struct Row
    {
        QString key;
        QString value;
        QPointer<QWidget> widget;
    };
    void showMore();
    QWidget *makeRow(int row);
    void emitChanged();

    std::function<void(const Json &)> m_changed;
    bool m_secret;
    std::vector<Row> m_rows;
    int m_shown = 0; // rows of the record with widgets
    int m_headCount = 0; // rows that came with the record (the rest were added here)
    int m_limit = kPage;
    QVBoxLayout *m_rowsLayout;
    QVBoxLayout *m_tailLayout;
    QPushButton *m_showMore;
    QPushButton *m_add;
    QTimer *m_more;
};

// What the server reported at the last successful connection or test.
class ConnectionInfoBlock : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionInfoBlock(QWidget *parent = nullptr);
    void setSnapshot(const Json &snapshot);
    const Json &snapshot() const { return m_snapshot; }
    QString title() const;
    QString testedAtText() const;
    QStringList capabilityNames() const;
    QString instructionsText() const;

private:
    Json m_snapshot;
    QWidget *m_content = nullptr;
    QLabel *m_icon;
    QLabel *m_testedAt;
    QVBoxLayout *m_box;
};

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
    QWidget *authorizedRow() const { return m_authorizedRow; }
    QPushButton *clearTokensButton() const { return m_clearTokens; }
    QLabel *authorizeHint() const { return m_authorizeHint; }
    KeyValueEditor *headersEditor() const { return m_headers; }
    ConnectionInfoBlock *infoBlock() const { return m_info; }
    RootsEditor *rootsEditor() const { return m_roots; }
    TimeoutFields *timeoutFields() const { return m_timeouts; }
    QWidget *stdioSection() const { return m_stdioSection; }
    QWidget *httpSection() const { return m_httpSection; }

signals:
    // The message of a test is shown (the editor still shows the tested configuration).
    void testFinished();
    // A test has ended, whatever the editor shows now.
    void testEnded(const QString &configId);

private:
    void build();
    void rebuildKeyValueEditors();
    void refresh();
    void storeField(const char *section, const char *member, const Json &value);
    void storeTop(const char *field, const Json &value);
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
    QLineEdit *m_scope;
    QCheckBox *m_consent;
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
    QLabel *m_placeholderIcon;
};

} // namespace corvanta
