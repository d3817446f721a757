#pragma once

// Needs corvanta_connections linked in (header only, so the support library stays below it).

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <memory>

namespace corvanta::test {

// Settings of a connector that asks the user about sampling and elicitation, as the app does.
inline ConnectorSettings askingSettings()
{
    ConnectorSettings settings;
    settings.serverRequests = {true, ElicitationPolicy::Ask};
    return settings;
}

// A connection store over a private folder, wired to a connector of its own (real transports
// unless the settings say otherwise), with helpers that add and connect stdio configurations
// for real servers: the reference server and the fixture servers of tests/fixtures.
class StoreFixture
{
public:
    explicit StoreFixture(ConnectorSettings settings = {})
    {
        connector = std::make_unique<Connector>(std::move(settings));
        m_storage = std::make_unique<host::KeyValueStore>(m_dir.path());
        store = std::make_unique<ConnectionStore>(m_storage.get(), nullptr);
        waitTask(store->load());
        connector->attach(*store);
        requester = std::make_unique<ActiveRequester>(store.get());
    }
    ~StoreFixture()
    {
        requester.reset();
        for (const QString &id : connector->registry().ids())
            waitTask(connector->closeConnection(id));
        store.reset();
        connector.reset();
    }
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    QString addStdio(
        const QString &name, const QString &command, const QString &args, const Json &env = Json::object(), const QString &cwd = {})
    {
        const QString id = store->addConfig(name);
        Json stdio = {{"command", toStd(command)}, {"args", toStd(args)}, {"env", env}};
        if (!cwd.isEmpty())
            stdio["cwd"] = toStd(cwd);
        store->updateConfig(id, {{"stdio", stdio}});
        return id;
    }
    QString addEverything(const QString &name = QStringLiteral("Everything"))
    {
        return addStdio(name, QStringLiteral("node"), "\"" + everythingServerScript() + "\" stdio");
    }
    // node running a script of tests/fixtures, with more arguments after it.
    QString addFixtureServer(const QString &name, const QString &script, const QString &moreArgs = {}, const Json &env = Json::object())
    {
        QString args = "\"" + fixturePath(script) + "\"";
        if (!moreArgs.isEmpty())
            args += ' ' + moreArgs;
        return addStdio(name, QStringLiteral("node"), args, env);
    }

    // Makes the configuration active and connects it; false (with the reason logged) when it does not connect.
    bool connect(const QString &id)
    {
        store->setActiveConfig(id);
        waitTask(store->connect(id));
        const ConnectionRuntime rt = store->runtime(id);
        if (rt.status != ConnectionStatus::Connected) {
            qWarning("not connected: %s", qPrintable(rt.error.value_or(QString())));
            return false;
        }
        return true;
    }
    QString liveId(const QString &id) const { return store->runtime(id).connectionId.value_or(QString()); }

    std::unique_ptr<Connector> connector;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<ActiveRequester> requester;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<host::KeyValueStore> m_storage;
};

} // namespace corvanta::test
