#include "connections/ConnectionRegistry.h"

namespace corvanta {

void ConnectionRegistry::insert(std::shared_ptr<LiveConnection> connection) { m_connections.insert(connection->id, std::move(connection)); }

} // namespace corvanta
