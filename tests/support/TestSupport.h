#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace corvanta::test {

// Points HOME and the XDG folders at a private temporary folder for the life of the object,
// so no test touches the user's data, keyring or settings.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString dataHome() const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

QString sourceDir();
QString binaryDir();
QString fixturePath(const QString &name);
// node_modules/... inside the source tree.
QString nodeModulePath(const QString &relative);
// The reference server's entry script.
QString everythingServerScript();

} // namespace corvanta::test
