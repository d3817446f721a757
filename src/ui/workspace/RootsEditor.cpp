#include "ui/workspace/RootsEditor.h"

#include "connections/ServerRequests.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/DeprecatedBadge.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvanta {

RootsEditor::RootsEditor(std::function<void(const QStringList &)> changed, QWidget *parent) : QWidget(parent), m_changed(std::move(changed))
{
    setObjectName(QStringLiteral("RootsEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_modernRow = new QWidget(this);
    {
        auto *row = new QHBoxLayout(m_modernRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_deprecated = makeDeprecatedBadge(Deprecated::Roots, m_modernRow);
        m_modernNote = new QLabel(modernNoteText(), m_modernRow);
        m_modernNote->setObjectName(QStringLiteral("RootsModernNote"));
        m_modernNote->setProperty("muted", true);
        m_modernNote->setProperty("small", true);
        m_modernNote->setWordWrap(true);
        row->addWidget(m_deprecated, 0, Qt::AlignTop);
        row->addWidget(m_modernNote, 1);
    }
    m_modernRow->setVisible(false);
    column->addWidget(m_modernRow);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("RootsList"));
    m_list->setMaximumHeight(110);
    column->addWidget(m_list);
    auto *hint = new QLabel(QStringLiteral("None: the server is told no folders."), this);
    hint->setObjectName(QStringLiteral("RootsHint"));
    hint->setProperty("muted", true);
    hint->setProperty("small", true);
    column->addWidget(hint);
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("RootsRefusal"));
    m_refusal->setProperty("small", true);
    m_refusal->setWordWrap(true);
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setVisible(false);
    column->addWidget(m_refusal);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_add = new QPushButton(QStringLiteral("Add folder"), this);
    m_add->setObjectName(QStringLiteral("AddRootButton"));
    m_add->setProperty("variant", QStringLiteral("outline"));
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_remove->setObjectName(QStringLiteral("RemoveRootButton"));
    m_remove->setProperty("variant", QStringLiteral("outline"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &RootsEditor::pick);
    connect(m_remove, &QPushButton::clicked, this, [this] { removeFolder(m_list->currentRow()); });
    connect(m_list, &QListWidget::currentRowChanged, this, &RootsEditor::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &RootsEditor::refresh);
    m_list->setVisible(false);
    refresh();
}

QString RootsEditor::modernNoteText()
{
    return QStringLiteral("2026-07-28 has no roots/list_changed: changes are not announced, the server sees them when it next asks.");
}

void RootsEditor::setModern(bool modern) { m_modernRow->setVisible(modern); }

void RootsEditor::setFolders(const QStringList &folders)
{
    // An equal list leaves the widget untouched, so a host that pushes back what it was just told
    // doesn't clear the user's selected row.
    if (folders == m_folders)
        return;
    m_folders = folders;
    m_list->clear();
    m_list->addItems(folders);
    refresh();
}

void RootsEditor::addFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const auto problem = rootFolderProblem(folder);
    m_refusal->setText(problem.value_or(QString()));
    m_refusal->setVisible(problem.has_value());
    if (problem || m_folders.contains(folder))
        return;
    m_folders.append(folder);
    m_list->addItem(folder);
    refresh();
    m_changed(m_folders);
}

void RootsEditor::removeFolder(int row)
{
    // currentRow() is -1 when no row is current, so such a call ends here without a report.
    if (row < 0 || row >= m_folders.size())
        return;
    // The data goes first: taking the item can move the current row, which calls refresh(), and
    // that must see the shortened list.
    m_folders.removeAt(row);
    // takeItem() passes ownership to the caller, so the item has to be deleted here.
    delete m_list->takeItem(row);
    refresh();
    m_changed(m_folders);
}

void RootsEditor::pick()
{
    if (m_dialog)
        return;
    m_dialog = new QFileDialog(this, QStringLiteral("Root folder"));
    m_dialog->setObjectName(QStringLiteral("RootDialog"));
    m_dialog->setFileMode(QFileDialog::Directory);
    m_dialog->setOption(QFileDialog::ShowDirsOnly);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &QFileDialog::fileSelected, this, &RootsEditor::addFolder);
    // The dialog deletes itself on closing, whether a folder was chosen or not. Clearing the
    // pointer lets pick() open a new one and keeps dialog() from returning a dangling pointer.
    connect(m_dialog, &QObject::destroyed, this, [this] { m_dialog = nullptr; });
    // open() returns at once; the chosen folder arrives later through fileSelected.
    m_dialog->open();
}

void RootsEditor::refresh()
{
    const auto &t = ui::Theme::instance().tokens();
    m_add->setIcon(ui::icon(QStringLiteral("folder-plus"), t.foreground));
    m_list->setVisible(!m_folders.isEmpty());
    m_remove->setVisible(!m_folders.isEmpty());
    m_remove->setEnabled(m_list->currentRow() >= 0);
    if (auto *hint = findChild<QLabel *>(QStringLiteral("RootsHint")))
        hint->setVisible(m_folders.isEmpty());
}

} // namespace corvanta
