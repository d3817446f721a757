#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QFileDialog;

namespace corvanta {

// The folders a configuration shares with its server as roots: a list with a folder picker.
class RootsEditor : public QWidget
{
    Q_OBJECT
public:
    RootsEditor(std::function<void(const QStringList &)> changed, QWidget *parent = nullptr);

    // Folders pushed by the host; nothing is reported back.
    void setFolders(const QStringList &folders);
    QStringList folders() const { return m_folders; }
    void addFolder(const QString &folder); // as if picked
    void removeFolder(int row);

    // For a connection speaking 2026-07-28: roots are deprecated there, and changes to them are
    // not announced.
    void setModern(bool modern);
    QLabel *modernNote() const { return m_modernNote; }
    QLabel *deprecatedBadge() const { return m_deprecated; }
    static QString modernNoteText();

    QListWidget *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    // Why the last folder picked was refused; hidden when none was.
    QLabel *refusal() const { return m_refusal; }
    // The picker while it is open, for tests.
    QFileDialog *dialog() const { return m_dialog; }

private:
    void pick();
    void refresh();

    std::function<void(const QStringList &)> m_changed;
    QStringList m_folders;
    QListWidget *m_list;
    QPushButton *m_add;
    QPushButton *m_remove;
    QLabel *m_refusal;
    QWidget *m_modernRow;
    QLabel *m_modernNote;
    QLabel *m_deprecated;
    QFileDialog *m_dialog = nullptr;
};

} // namespace corvanta
