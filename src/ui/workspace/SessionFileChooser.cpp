#include "ui/workspace/SessionFileChooser.h"

#include <QFileDialog>

namespace corvanta {

namespace {

SessionFileChooser &chooserSlot()
{
    static SessionFileChooser chooser;
    return chooser;
}

} // namespace

void setSessionFileChooser(SessionFileChooser chooser) { chooserSlot() = std::move(chooser); }

QString chooseSessionFile(QWidget *parent, bool saving)
{
    if (chooserSlot())
        return chooserSlot()(parent, saving);
    if (saving)
        return QFileDialog::getSaveFileName(
            parent, QStringLiteral("Save session"), QStringLiteral("session.jsonl"), QStringLiteral("Sessions (*.jsonl)"));
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("Open session"), QString(), QStringLiteral("Sessions (*.jsonl);;All files (*)"));
}

} // namespace corvanta
