#pragma once

#include "connections/CollectionCheck.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace corvanta {

class ConnectionRegistry;

// One saved call as it ran: the answer and each assertion judged.
struct CallRun
{
    std::size_t index = 0; // in the collection
    CallAnswer answer;
    std::vector<AssertionResult> results;
    bool passed() const;
};

struct CollectionRun
{
    std::vector<CallRun> calls;
    qint64 elapsedMs = 0;
    std::size_t assertionCount() const;
    std::size_t failedCount() const;
};

// The connection went away during a run: what is left cannot be judged.
class ConnectionLostError : public Error
{
public:
    using Error::Error;
};

// Runs the calls in order on a live connection, each after the one before has answered; tools are
// listed once first, for their output schemas and to tell a call to a tool the server lacks
// (that call is not sent). `onCall` hears of each call as it ends; without `keepResults` the
// answers' results are dropped after it (what was judged stays). Throws ConnectionLostError when
// the connection closes.
QCoro::Task<CollectionRun> runCollection(const ConnectionRegistry &registry, QString liveId, std::shared_ptr<const Collection> collection,
    std::function<void(const CallRun &)> onCall = {}, bool keepResults = true);

// The same for one call, as a view runs it; `tools` is a tools/list result's tools, or null to list them.
QCoro::Task<CallRun> runCollectionCall(const ConnectionRegistry &registry, QString liveId, CollectionCall call, Json tools = {});

} // namespace corvanta
