#pragma once

#include "connections/ConfigImport.h"
#include "connections/ConnectionConfig.h"
#include "ui/workspace/ImportDialog.h"
#include "ui/workspace/ModalOverlay.h"
#include "ui/workspace/NameDialog.h"

#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;

namespace corvanta {

class ConnectionStore;
class ConnectionEditor;

// The modal in which the user manages the saved connections.
class ConnectionsDialog : public ModalOverlay
{
    Q_OBJECT
public:
    static constexpr int kUndoMilliseconds = 10000;

    ConnectionsDialog(ConnectionStore *store, QWidget *host);

    QString selectedId() const { return m_selected; }
    void select(const QString &id);
    ConnectionEditor *editor() const { return m_editor; }
    QListWidget *list() const { return m_list; }
    QWidget *leftColumn() const { return m_left; }
    QLabel *emptyLine() const { return m_empty; }
    QLabel *headerTitle() const { return m_headerTitle; }
    QLabel *headerBadge() const { return m_headerBadge; }
    QPushButton *newButton() const { return m_new; }
    QPushButton *importButton() const { return m_importButton; }
    NameDialog *nameDialog() const { return m_nameDialog; }
    ImportDialog *importDialog() const { return m_importDialog; }
    QWidget *undoBar() const { return m_undoBar; }
    QLabel *undoText() const { return m_undoText; }
    QPushButton *undoButton() const { return m_undo; }
    QLabel *notice() const { return m_notice; }

    // The item's context menu (the caller shows it).
    QMenu *contextMenu(const QString &id);
    void duplicate(const QString &id);
    void remove(const QString &id);
    void undoRemove();
    void copyAsJson(const QString &id);
    void openImport();
    void addImported(const QList<ImportedServer> &servers);

    // Where the import dialog looks for the other clients' files.
    void setImportHome(const QString &home) { m_importHome = home; }

protected:
    QSize panelSize(const QSize &hostSize) const override;
    void opened() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void refreshList();
    void refreshHeader();
    void restyle();
    void showNotice(const QString &text, bool error = false);
    // Runs a store change; a failure to save shows in the dialog instead of escaping the slot.
    void guarded(const std::function<void()> &change);

    ConnectionStore *m_store;
    QString m_selected;
    std::optional<QString> m_lastActive;
    QWidget *m_left;
    QWidget *m_rule;
    QPushButton *m_new;
    QPushButton *m_importButton;
    QListWidget *m_list;
    QLabel *m_empty;
    QLabel *m_headerTitle;
    QLabel *m_headerBadge;
    QToolButton *m_close;
    ConnectionEditor *m_editor;
    NameDialog *m_nameDialog;
    ImportDialog *m_importDialog = nullptr;
    QString m_importHome;
    QWidget *m_undoBar;
    QLabel *m_undoText;
    QPushButton *m_undo;
    QLabel *m_notice;
    QTimer m_undoTimer;
    QTimer m_noticeTimer;
    struct Removed
    {
        ConnectionConfig config;
        qsizetype index = 0;
        bool wasActive = false;
    };
    std::optional<Removed> m_removed;
};

} // namespace corvanta
