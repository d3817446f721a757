#pragma once

#include "connections/Collection.h"

#include <QPushButton>

#include <functional>

namespace corvanta {

class ActiveRequester;

namespace ui {

// Asks where to save: the path, or empty when the user gave up. `suggested` is the connection's
// last collection file (empty when it has none). Tests replace the file dialog through this.
using CollectionFileChooser = std::function<QString(QWidget *parent, const QString &suggested)>;
void setCollectionFileChooser(CollectionFileChooser chooser);
QString chooseCollectionFile(QWidget *parent, const QString &suggested);

// Appends the call, with the default assertion "succeeds" when it has none, to the collection
// file; a missing file becomes a new collection. Throws CollectionError.
void appendToCollectionFile(const QString &path, CollectionCall call);

// "Save call": asks for the file (the active connection's last one offered first), appends the
// call and remembers the file on the connection. `call` gives the call as it was sent.
class SaveCallButton : public QPushButton
{
    Q_OBJECT
public:
    SaveCallButton(ActiveRequester *requester, CollectionCall call, QWidget *parent = nullptr);
    // The file of the last save, empty before; the error of a failed one.
    const QString &savedPath() const { return m_savedPath; }
    const QString &error() const { return m_error; }
    void save();

signals:
    void saved(const QString &path);

private:
    ActiveRequester *m_requester;
    CollectionCall m_call;
    QString m_savedPath;
    QString m_error;
};

} // namespace ui
} // namespace corvanta
