#pragma once

#include "mcp/JsonRpc.h"
#include "mcp/MessageTransport.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

namespace corvanta::test {

// An in-memory peer: records what the session sends and answers requests from a script,
// one event-loop turn later, as a real transport would.
class ScriptedTransport : public mcp::MessageTransport
{
public:
    using Reply = std::function<std::optional<Json>(const Json &request)>; // nullopt: no answer

    QCoro::Task<void> start() override
    {
        ++startCalls;
        if (failStart)
            throw Error(std::string("spawn failed"));
        co_return;
    }

    QCoro::Task<void> send(Json message, mcp::SendOptions) override
    {
        if (failSend)
            throw Error(std::string("write failed"));
        sent.push_back(message);
        if (const Json *method = member(message, "method"); method && message.contains("id")) {
            auto it = replies.find(method->get<std::string>());
            if (it != replies.end()) {
                if (std::optional<Json> answer = it->second(message)) {
                    Json response = *answer;
                    QTimer::singleShot(0, [this, response]() mutable { deliver(std::move(response)); });
                }
            }
        }
        co_return;
    }

    QCoro::Task<void> close() override
    {
        ++closeCalls;
        if (onclose)
            onclose();
        co_return;
    }

    std::optional<QString> sessionId() const override { return session; }
    void setProtocolVersion(const QString &version) override { protocolVersion = version; }

    // Hands a message to the session as a transport does: checked first, bad ones reported.
    void deliver(Json message)
    {
        try {
            mcp::validateMessage(message);
        } catch (const Error &e) {
            if (onerror)
                onerror(e);
            return;
        }
        if (onmessage)
            onmessage(message);
    }

    // Answers `method` with {result} built from the request.
    void answer(const std::string &method, std::function<Json(const Json &request)> result)
    {
        replies[method] = [result](const Json &request) -> std::optional<Json> {
            return Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result(request)}};
        };
    }
    void answer(const std::string &method, Json result)
    {
        answer(method, [result](const Json &) { return result; });
    }

    std::vector<Json> sentWithMethod(const std::string &method) const
    {
        std::vector<Json> out;
        for (const Json &m : sent)
            if (m.value("method", std::string()) == method)
                out.push_back(m);
        return out;
    }
    // Responses (and errors) sent back to the server.
    std::vector<Json> answers() const
    {
        std::vector<Json> out;
        for (const Json &m : sent)
            if (!m.contains("method"))
                out.push_back(m);
        return out;
    }

    std::vector<Json> sent;
    std::map<std::string, Reply> replies;
    std::optional<QString> session;
    QString protocolVersion;
    bool failStart = false;
    bool failSend = false;
    int startCalls = 0;
    int closeCalls = 0;
};

// The message of the failure a task ends with, or "<no failure>".
template<typename T> std::string failureOf(QCoro::Task<T> &&task)
{
    try {
        waitTask(std::move(task), 30000);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no failure>";
}

} // namespace corvanta::test

namespace QTest {
template<> inline char *toString(const std::string &s) { return qstrdup(s.c_str()); }
template<> inline char *toString(const corvanta::Json &j) { return qstrdup(corvanta::dumpJson(j).c_str()); }
} // namespace QTest
