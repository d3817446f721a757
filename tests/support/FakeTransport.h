#pragma once

// Header only: needs corvanta_mcp linked in (the support library stays below it).

#include "core/Error.h"
#include "core/Json.h"
#include "mcp/MessageTransport.h"

#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::test {

// A transport with a scripted server behind it, for lifecycle tests that need no real server:
// it answers requests from a table, or fails to start, or never answers, and can end the
// session from the server's side. Messages reach the session on a later turn of the event
// loop, as from a real transport.
class FakeTransport : public mcp::MessageTransport
{
public:
    // The initialize result it answers with unless the table says otherwise.
    static Json serverResult(const std::string &name = "fake-server")
    {
        return Json{{"capabilities", {{"tools", Json::object()}}}, {"serverInfo", {{"name", name}, {"version", "1.0.0"}}}};
    }

    FakeTransport()
    {
        results["initialize"] = serverResult();
        results["ping"] = Json::object();
        // As servers of the 2025 revision answer a method they do not know.
        errors["server/discover"] = Json{{"code", -32601}, {"message", "Method not found"}};
    }

    // Set before start: start fails with this text.
    std::optional<QString> startFailure;
    // Method → result object; a method with neither a result nor an error gets no answer.
    std::map<std::string, Json> results;
    // Method → JSON-RPC error object ({code, message}).
    std::map<std::string, Json> errors;
    // Every message the session sent, in order.
    std::vector<Json> sent;
    bool started = false;
    bool closed = false;

    QCoro::Task<void> start() override
    {
        if (startFailure)
            throw Error(*startFailure);
        if (started)
            throw Error(QStringLiteral("FakeTransport already started"));
        started = true;
        co_return;
    }

    QCoro::Task<void> send(Json message, mcp::SendOptions) override
    {
        if (closed)
            throw Error(QStringLiteral("Not connected"));
        sent.push_back(message);
        const Json *id = member(message, "id");
        const auto method = stringMember(message, "method");
        if (!id || !method)
            co_return; // a notification or an answer of ours
        Json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
        if (const auto error = errors.find(*method); error != errors.end()) {
            reply["error"] = error->second;
        } else if (const auto result = results.find(*method); result != results.end()) {
            reply["result"] = result->second;
            if (*method == "initialize")
                reply["result"]["protocolVersion"] = message["params"]["protocolVersion"];
        } else {
            co_return;
        }
        deliver(std::move(reply));
    }

    QCoro::Task<void> close() override
    {
        closeFromServer();
        co_return;
    }

    // The server ends the session: the transport reports closure, once.
    void closeFromServer()
    {
        if (closed)
            return;
        closed = true;
        std::weak_ptr<int> alive = m_alive;
        QTimer::singleShot(0, [this, alive] {
            if (!alive.expired() && onclose)
                onclose();
        });
    }

    // The names of the methods sent, in order (requests and notifications).
    std::vector<std::string> sentMethods() const
    {
        std::vector<std::string> out;
        for (const Json &m : sent)
            if (const auto method = stringMember(m, "method"))
                out.push_back(*method);
        return out;
    }

private:
    void deliver(Json message)
    {
        std::weak_ptr<int> alive = m_alive;
        QTimer::singleShot(0, [this, alive, message]() mutable {
            if (!alive.expired() && !closed && onmessage)
                onmessage(message);
        });
    }

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace corvanta::test
