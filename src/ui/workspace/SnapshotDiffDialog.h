#pragma once

#include "connections/ServerSnapshot.h"

#include <QDialog>

#include <vector>

namespace corvanta {

// The differences from a snapshot file to the connected server: what was added, removed or
// changed, with where, breaking changes marked.
class SnapshotDiffDialog : public QDialog
{
    Q_OBJECT
public:
    SnapshotDiffDialog(const QString &snapshotPath, std::vector<ServerChange> changes, QWidget *parent = nullptr);
    const std::vector<ServerChange> &changes() const { return m_changes; }

private:
    std::vector<ServerChange> m_changes;
};

} // namespace corvanta
