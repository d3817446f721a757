#pragma once

#include "connections/ConfigImport.h"
#include "ui/common/LatestRequest.h"
#include "ui/workspace/ModalOverlay.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace corvanta {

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

} // namespace corvanta
