#pragma once

#include "connections/ConfigImport.h"
#include "connections/ConnectionConfig.h"
#include "ui/common/LatestRequest.h"
#include "ui/workspace/ModalOverlay.h"

#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace corvanta {

class ConnectionStore;
class ConnectionEditor;

// Asks for the name of a new connection.
class NameDialog : public ModalOverlay
{
    Q_OBJECT
public:
    explicit NameDialog(QWidget *host);
    QLineEdit *input() const { return m_input; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void submitted(const QString &name);

protected:
    QSize panelSize(const QSize &hostSize) const override;
    void opened() override;

private:
    void submit();
    QLineEdit *m_input;
    QPushButton *m_create;
    QPushButton *m_cancel;
};

// Shows the servers found in other MCP clients' files with a checkbox each.
class ImportDialog : public ModalOverlay
{
    Q_OBJECT
public:
    ImportDialog(QWidget *host, QString home);
    ~ImportDialog() override;

    // Scans run off the GUI thread (a pasted text may be megabytes); only the latest one shows.
    // The clients' usual files; the dialog opens with what they hold.
    void scanUsualFiles();
    void scanFile(const QString &path);
    void scanClipboard();
    void scanText(const QByteArray &text, const QString &source);
    bool isScanning() const { return m_scanning; }

    const QList<ImportScan> &scans() const { return m_scans; }
    int serverCount() const;
    void setChecked(int server, bool checked);
    QList<ImportedServer> chosen() const;
    QString summary() const;
    QPushButton *importButton() const { return m_import; }

signals:
    void importRequested(const QList<ImportedServer> &servers);
    void scanned();

protected:
    QSize panelSize(const QSize &hostSize) const override;

private:
    using ScanWork = std::function<QList<ImportScan>(const std::atomic<bool> *cancelled)>;
    void startScan(ScanWork work);
    // Stops the running scan: its files stop being read and its result is dropped.
    void cancelScan();
    void setScans(QList<ImportScan> scans);
    void render();
    void addRows(quint64 generation, int from);
    void pickFile();

    QString m_home;
    ui::LatestRequest m_scan;
    bool m_scanning = false;
    // Set to end the running scan's reads.
    std::shared_ptr<std::atomic<bool>> m_scanCancel;
    QList<ImportScan> m_scans;
    std::vector<bool> m_checked;
    // The rows still to be listed (scan, server) and the render they belong to.
    std::vector<std::pair<int, int>> m_pendingRows;
    quint64 m_renderGeneration = 0;
    QListWidget *m_list;
    QLabel *m_summary;
    QPushButton *m_import;
    QPushButton *m_fromFile;
    QPushButton *m_fromClipboard;
};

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
