#pragma once

#include "StoreFixture.h"

#include "connections/Connector.h"

#include <QtTest>

namespace corvanta::test {

// The store fixture with the panels' own fixture server.
class PanelsFixture : public StoreFixture
{
public:
    // Capabilities replace the fixture's default ones when given.
    QString addFixture(const QString &name, const Json &capabilities = nullptr)
    {
        Json env = Json::object();
        if (!capabilities.is_null())
            env["PANELS_CAPS"] = capabilities.dump();
        return addFixtureServer(name, QStringLiteral("panels-server.js"), {}, env);
    }

    // The records of one method in the connection's event log, oldest first.
    std::vector<EventRecord> records(const QString &liveId, const QString &method) const
    {
        std::vector<EventRecord> out;
        for (const EventRecord &r : connector->snapshotEvents(liveId))
            if (r.method == method)
                out.push_back(r);
        return out;
    }
};

} // namespace corvanta::test
