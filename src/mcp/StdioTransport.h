#pragma once

#include "host/ProcessLauncher.h"
#include "mcp/MessageTransport.h"

#include <QByteArrayList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace corvanta::mcp {

struct StdioOptions
{
    QString command;
    QStringList args;
    std::optional<QString> cwd;
    std::optional<QMap<QString, QString>> env; // added to the inherited environment
    std::function<void(const QString &text)> onStderr;
};

// Runs a local server program and exchanges newline-delimited JSON-RPC over its standard
// input and output. Serves one connection attempt: started once, never restarted.
class StdioTransport : public QObject, public MessageTransport
{
    Q_OBJECT
public:
    explicit StdioTransport(StdioOptions options, host::ProcessLauncher *launcher = nullptr);
    ~StdioTransport() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(Json message, SendOptions options = {}) override;
    QCoro::Task<void> close() override;

    // Standard-error output, decoded, one text per data report.
    std::function<void(const QString &text)> onstderr;

    // The launcher's reports for the child; public so that tests can feed exact chunks.
    void handleProcessEvent(const host::ProcessEvent &event);

    std::optional<quint32> childId() const { return m_child; }

    // How long a failed write waits for the program's end before it fails on its own.
    static constexpr std::chrono::milliseconds kEndAfterFailedWrite{2000};

signals:
    // The program ended (or the transport was closed).
    void ended();

private:
    void handleStdout(const QByteArray &chunk);
    // Handles the complete lines of one chunk and keeps the rest. False when it stopped early: the
    // transport closed or went away, or a long line went to be parsed (what follows it then waits).
    bool readChunk(const QByteArray &chunk);
    void handleLine(std::string_view line);
    void deliver(Json message);
    void parseInBackground(QByteArrayList pieces);
    void resumeAfterParse();
    void reportClosed();

    StdioOptions m_options;
    host::ProcessLauncher *m_launcher;
    std::optional<quint32> m_child;
    bool m_started = false;
    bool m_closed = false;
    // The standard-output line in progress, in the pieces it came in (none holds a line feed):
    // kept as they are, so a line of megabytes is joined once, on the worker that parses it.
    QByteArrayList m_partial;
    std::size_t m_partialBytes = 0;
    // A line of megabytes is parsed off the GUI thread; the chunks after it wait in m_waiting, and
    // the end of the process is reported after them, so order is kept.
    bool m_parsing = false;
    bool m_endedWhileParsing = false;
    std::deque<QByteArray> m_waiting;
    QStringDecoder m_stderrDecoder{QStringDecoder::Utf8};
};

// Splits a saved argument line into program arguments: "double" and 'single' quoted runs
// group (without the quotes) where an argument begins; no escapes.
QStringList tokenizeArgs(const QString &line);
// The inverse for argument lists that come from elsewhere: one line that tokenizeArgs splits back
// into the same arguments. An argument that holds blanks (or starts with a quote) and both kinds of
// quote cannot be written so; the result then differs, which callers detect by splitting it again.
QString joinArgs(const QStringList &args);

} // namespace corvanta::mcp
