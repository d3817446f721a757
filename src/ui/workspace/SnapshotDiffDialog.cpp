#include "ui/workspace/SnapshotDiffDialog.h"

#include "ui/common/Badge.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QString kindWord(ServerChange::Kind kind)
{
    switch (kind) {
    case ServerChange::Added:
        return QStringLiteral("added");
    case ServerChange::Removed:
        return QStringLiteral("removed");
    case ServerChange::Changed:
        break;
    }
    return QStringLiteral("changed");
}

} // namespace

SnapshotDiffDialog::SnapshotDiffDialog(const QString &snapshotPath, std::vector<ServerChange> changes, QWidget *parent)
    : QDialog(parent), m_changes(std::move(changes))
{
    setObjectName(QStringLiteral("SnapshotDiffDialog"));
    setWindowTitle(QStringLiteral("Compare with snapshot"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 12);
    col->setSpacing(10);
    std::size_t breaking = 0;
    for (const ServerChange &c : m_changes)
        breaking += c.breaking.isEmpty() ? 0 : 1;
    auto *summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("DiffSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setText(m_changes.empty() ? QStringLiteral("The server offers the same as %1.").arg(QFileInfo(snapshotPath).fileName())
                                       : QStringLiteral("%1 change(s) since %2, %3 breaking.")
                                             .arg(m_changes.size())
                                             .arg(QFileInfo(snapshotPath).fileName())
                                             .arg(breaking));
    col->addWidget(summary);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("DiffList"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const ServerChange &change : m_changes) {
        auto *row = new QFrame(list);
        row->setObjectName(QStringLiteral("DiffRow"));
        row->setProperty("breaking", !change.breaking.isEmpty());
        auto *rowCol = new QVBoxLayout(row);
        rowCol->setContentsMargins(0, 0, 0, 0);
        rowCol->setSpacing(2);
        auto *head = new QHBoxLayout;
        head->setSpacing(6);
        const ui::BadgeLook look = change.kind == ServerChange::Added ? ui::BadgeLook::Success
            : change.kind == ServerChange::Removed                    ? ui::BadgeLook::Warning
                                                                      : ui::BadgeLook::Outline;
        head->addWidget(ui::makeBadge(kindWord(change.kind), look, row), 0, Qt::AlignTop);
        auto *what = new QLabel(QStringLiteral("%1 \"%2\"").arg(change.category, change.name)
                + (change.what.isEmpty() || change.what == kindWord(change.kind) ? QString() : QStringLiteral(": ") + change.what),
            row);
        what->setObjectName(QStringLiteral("DiffWhat"));
        what->setTextFormat(Qt::PlainText);
        what->setWordWrap(true);
        head->addWidget(what, 1);
        if (!change.breaking.isEmpty()) {
            QLabel *badge = ui::makeBadge(QStringLiteral("breaking"), ui::BadgeLook::Warning, row);
            badge->setObjectName(QStringLiteral("BreakingBadge"));
            head->addWidget(badge, 0, Qt::AlignTop);
        }
        rowCol->addLayout(head);
        if (!change.breaking.isEmpty()) {
            auto *why = new QLabel(change.breaking, row);
            why->setObjectName(QStringLiteral("DiffBreaking"));
            why->setTextFormat(Qt::PlainText);
            why->setWordWrap(true);
            why->setProperty("error", true);
            rowCol->addWidget(why);
        }
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    col->addWidget(buttons);
    resize(560, 400);
}

} // namespace corvanta
