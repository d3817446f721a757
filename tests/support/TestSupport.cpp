#include "TestSupport.h"

#include <QDir>
#include <QFile>

namespace corvanta::test {

namespace {
const char *const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
{
    const QString root = m_dir.path();
    const QStringList subdirs = {QString(), "/data", "/config", "/cache", "/runtime"};
    for (int i = 0; i < 5; ++i) {
        const QString dir = root + subdirs[i];
        QDir().mkpath(dir);
        if (i == 4)
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_saved.append({kVars[i], qgetenv(kVars[i])});
        qputenv(kVars[i], QFile::encodeName(dir));
    }
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TempHome::dataHome() const { return m_dir.path() + "/data"; }

namespace detail {
void waitTimedOut(int timeoutMs)
{
    qFatal("a task did not finish within %d ms", timeoutMs);
}
} // namespace detail

QString sourceDir() { return QStringLiteral(CORVANTA_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(CORVANTA_BINARY_DIR); }
QString fixturePath(const QString &name) { return sourceDir() + "/tests/fixtures/" + name; }
QString nodeModulePath(const QString &relative) { return sourceDir() + "/node_modules/" + relative; }
QString everythingServerScript()
{
    return nodeModulePath("@modelcontextprotocol/server-everything/dist/index.js");
}

} // namespace corvanta::test
