#pragma once

#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"

#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace corvanta::test {

// A store wired to the real connection lifecycle, with helpers that connect to real servers
// over stdio: the reference server and our small fixture server.
class PanelsFixture
{
public:
    PanelsFixture()
    {
        m_storage = std::make_unique<host::KeyValueStore>(m_dir.path());
        store = std::make_unique<ConnectionStore>(m_storage.get(), nullptr);
        waitTask(store->load());
        installConnectionLifecycle(*store);
        requester = std::make_unique<ActiveRequester>(store.get());
    }
    ~PanelsFixture()
    {
        requester.reset();
        for (const QString &id : ConnectionRegistry::instance().ids())
            waitTask(closeConnection(id));
        store.reset();
    }

    QString addStdio(const QString &name, const QString &args, const Json &env = Json::object())
    {
        const QString id = store->addConfig(name);
        store->updateConfig(id, {{"stdio", {{"command", "node"}, {"args", toStd(args)}, {"env", env}}}});
        return id;
    }
    QString addEverything(const QString &name = QStringLiteral("Everything"))
    {
        return addStdio(name, "\"" + everythingServerScript() + "\" stdio");
    }
    // Capabilities replace the fixture's default ones when given.
    QString addFixture(const QString &name, const Json &capabilities = nullptr)
    {
        Json env = Json::object();
        if (!capabilities.is_null())
            env["PANELS_CAPS"] = capabilities.dump();
        return addStdio(name, "\"" + fixturePath("panels-server.js") + "\"", env);
    }

    // Makes the configuration active and connects it; fails the test when it does not connect.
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

    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<ActiveRequester> requester;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<host::KeyValueStore> m_storage;
};

} // namespace corvanta::test
