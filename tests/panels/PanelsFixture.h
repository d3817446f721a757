#pragma once

#include "StoreFixture.h"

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
};

} // namespace corvanta::test
