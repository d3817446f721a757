#pragma once

#include "core/Json.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvanta {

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

private:
    Json m_snapshot;
    QWidget *m_content = nullptr;
    QLabel *m_icon;
    QLabel *m_testedAt;
    QVBoxLayout *m_box;
};

} // namespace corvanta
