#pragma once

#include "core/Json.h"
#include "ui/workspace/SnapshotDiffDialog.h"

#include <QPointer>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class ConnectionStore;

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
    // The extensions the server declared (capabilities.extensions).
    QStringList extensionNames() const;
    QString instructionsText() const;
    // The protocol revision the connection spoke; empty when the snapshot does not say.
    QString protocolVersion() const;

    // "Compare with snapshot…" compares a snapshot file with this configuration's live server;
    // the button shows while it is connected.
    void setConnection(ConnectionStore *store, const QString &configId);
    QPushButton *compareButton() const { return m_compare; }
    // Asks for the snapshot file; tests replace the file dialog through this.
    using SnapshotFileChooser = std::function<QString(QWidget *parent)>;
    static void setSnapshotFileChooser(SnapshotFileChooser chooser);
    // The last comparison's dialog, while it is open; its error when the comparison failed.
    SnapshotDiffDialog *diffDialog() const { return m_dialog; }
    const QString &compareError() const { return m_compareError; }

private:
    void updateCompare();
    void compare();
    QCoro::Task<> runCompare(QString path);

    ConnectionStore *m_store = nullptr;
    QString m_configId;
    QPushButton *m_compare;
    QLabel *m_compareErrorLabel;
    QPointer<SnapshotDiffDialog> m_dialog;
    QString m_compareError;
    bool m_comparing = false;
    Json m_snapshot;
    QWidget *m_content = nullptr;
    QLabel *m_icon;
    QLabel *m_testedAt;
    QVBoxLayout *m_box;
};

} // namespace corvanta
