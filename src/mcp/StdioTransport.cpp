#include "mcp/StdioTransport.h"

#include "core/ValidationReport.h"
#include "mcp/JsonRpc.h"
#include "mcp/MessageText.h"

#include <QCoroSignal>
#include <QFutureWatcher>
#include <QPointer>

#include <algorithm>
#include <cstring>

namespace corvanta::mcp {

namespace {

QCoro::Task<void> killQuietly(host::ProcessLauncher *launcher, quint32 child)
{
    try {
        co_await launcher->kill(child);
    } catch (...) {
        // Called as the transport goes away or after it failed: nobody is left to tell.
    }
}

} // namespace

StdioTransport::StdioTransport(StdioOptions options, host::ProcessLauncher *launcher)
    : m_options(std::move(options)), m_launcher(launcher ? launcher : &host::ProcessLauncher::instance())
{
    onstderr = m_options.onStderr;
}

StdioTransport::~StdioTransport()
{
    // The transport owns its child: a forgotten connection must not leave a server running.
    if (m_child)
        killQuietly(m_launcher, *m_child);
}

QCoro::Task<void> StdioTransport::start()
{
    if (m_started)
        throw Error(std::string("OlvaneStdioTransport already started. Each connection needs its own transport."));
    m_started = true;

    host::SpawnOptions spawn;
    spawn.cwd = m_options.cwd;
    if (m_options.env) {
        spawn.envMode = host::SpawnOptions::Env::Merge;
        spawn.env = *m_options.env;
    }
    QPointer<StdioTransport> self(this);
    host::ProcessSink sink = [self](const host::ProcessEvent &event) {
        if (self)
            self->handleProcessEvent(event);
    };
    host::ProcessLauncher *launcher = m_launcher;
    const quint32 child = co_await launcher->spawn(m_options.command, m_options.args, spawn, std::move(sink));
    if (!self || self->m_closed) {
        // Closed while the process was being created (or it has ended already).
        killQuietly(launcher, child);
        co_return;
    }
    m_child = child;
}

QCoro::Task<void> StdioTransport::send(Json message, SendOptions)
{
    if (!m_child)
        throw Error(std::string("OlvaneStdioTransport not started — call start() first."));
    // Compact JSON escapes line breaks inside strings, so this is exactly one line.
    std::string line = dumpJson(message);
    line.push_back('\n');
    std::exception_ptr failure;
    try {
        co_await m_launcher->write(*m_child, QByteArray(line.data(), qsizetype(line.size())));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A closed input almost always means the program is ending: let its end (and its last
    // standard error) arrive first, so callers see the connection close rather than a bare EPIPE.
    if (!m_closed) {
        auto ending = qCoro(this, &StdioTransport::ended, kEndAfterFailedWrite);
        co_await ending;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> StdioTransport::close()
{
    const std::optional<quint32> child = std::exchange(m_child, std::nullopt);
    QPointer<StdioTransport> self(this);
    if (child) {
        try {
            co_await m_launcher->kill(*child);
        } catch (...) {
            // Closure is reported all the same.
        }
    }
    if (self)
        reportClosed();
}

void StdioTransport::reportClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    m_child.reset();
    m_partial.clear();
    m_partialBytes = 0;
    m_waiting.clear();
    emit ended();
    if (onclose)
        onclose();
}

void StdioTransport::handleProcessEvent(const host::ProcessEvent &event)
{
    switch (event.kind) {
    case host::ProcessEvent::Kind::Stdout:
        if (!m_closed)
            handleStdout(event.data);
        break;
    case host::ProcessEvent::Kind::Stderr: {
        const QString text = m_stderrDecoder.decode(event.data);
        if (onstderr && !text.isEmpty())
            onstderr(text);
        break;
    }
    case host::ProcessEvent::Kind::Terminated:
        if (m_parsing)
            m_endedWhileParsing = true;
        else
            reportClosed();
        break;
    case host::ProcessEvent::Kind::Error:
        if (onerror)
            onerror(Error(event.error));
        break;
    }
}

void StdioTransport::handleStdout(const QByteArray &chunk)
{
    if (m_parsing)
        m_waiting.push_back(chunk); // read once the line before is delivered
    else
        readChunk(chunk);
}

bool StdioTransport::readChunk(const QByteArray &chunk)
{
    QPointer<StdioTransport> self(this);
    const char *data = chunk.constData();
    const std::size_t size = std::size_t(chunk.size());
    std::size_t pos = 0;
    while (pos < size) {
        const void *lf = std::memchr(data + pos, '\n', size - pos);
        if (!lf) {
            m_partial.append(pos == 0 ? chunk : chunk.sliced(qsizetype(pos)));
            m_partialBytes += size - pos;
            return true;
        }
        const std::size_t end = std::size_t(static_cast<const char *>(lf) - data);
        const std::size_t length = m_partialBytes + (end - pos);
        if (length >= kBackgroundParseBytes) {
            QByteArrayList pieces = std::exchange(m_partial, {});
            m_partialBytes = 0;
            // The launcher ends a chunk after its first line feed, so the chunk is taken as it is;
            // the line feed goes with the trimmed white space.
            pieces.append(pos == 0 && end + 1 == size ? chunk : chunk.sliced(qsizetype(pos), qsizetype(end - pos)));
            if (end + 1 < size)
                m_waiting.push_front(chunk.sliced(qsizetype(end + 1)));
            parseInBackground(std::move(pieces));
            return false;
        }
        if (m_partial.isEmpty()) {
            handleLine(std::string_view(data + pos, end - pos)); // a line that came whole is read in place
        } else {
            std::string line;
            line.reserve(length);
            for (const QByteArray &piece : std::as_const(m_partial))
                line.append(piece.constData(), std::size_t(piece.size()));
            line.append(data + pos, end - pos);
            m_partial.clear();
            m_partialBytes = 0;
            handleLine(line);
        }
        if (!self || m_closed)
            return false;
        pos = end + 1;
    }
    return true;
}

void StdioTransport::parseInBackground(QByteArrayList pieces)
{
    m_parsing = true;
    auto *watcher = new QFutureWatcher<ParsedText>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        ParsedText parsed = watcher->future().takeResult();
        if (m_closed)
            return;
        QPointer<StdioTransport> self(this);
        try {
            if (parsed.failure)
                std::rethrow_exception(parsed.failure);
            // The message checks share their compiled schemas: they stay on this thread.
            validateMessage(parsed.value);
            deliver(std::move(parsed.value));
        } catch (const Error &e) {
            if (onerror)
                onerror(e);
        } catch (const std::exception &e) {
            if (onerror)
                onerror(Error(std::string(e.what())));
        }
        if (self && !m_closed)
            resumeAfterParse();
    });
    watcher->setFuture(parseMessageTextInBackground(std::move(pieces)));
}

void StdioTransport::resumeAfterParse()
{
    m_parsing = false;
    while (!m_waiting.empty()) {
        const QByteArray chunk = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!readChunk(chunk))
            return; // closed, gone, or parsing the next long line
    }
    if (std::exchange(m_endedWhileParsing, false))
        reportClosed();
}

void StdioTransport::handleLine(std::string_view raw)
{
    const std::string_view line = trimSpace(raw);
    if (line.empty())
        return;
    Json message;
    try {
        message = parseMessageText(line);
        validateMessage(message);
    } catch (const Error &e) {
        if (onerror)
            onerror(e);
        return;
    }
    deliver(std::move(message));
}

void StdioTransport::deliver(Json message)
{
    if (onmessage)
        onmessage(message);
}

QStringList tokenizeArgs(const QString &line)
{
    QStringList args;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype close = line.indexOf(c, i + 1);
            if (close >= 0) {
                args.append(line.mid(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        if (isTrimSpace(c.unicode())) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && !isTrimSpace(line[i].unicode()))
            ++i;
        args.append(line.mid(start, i - start));
    }
    return args;
}

QString joinArgs(const QStringList &args)
{
    QStringList parts;
    parts.reserve(args.size());
    for (const QString &arg : args) {
        const bool startsQuoted = arg.startsWith(u'"') || arg.startsWith(u'\'');
        const bool hasBlank = std::any_of(arg.begin(), arg.end(), [](QChar c) { return isTrimSpace(c.unicode()); });
        if (!arg.isEmpty() && !startsQuoted && !hasBlank) {
            parts.append(arg);
            continue;
        }
        const QChar quote = arg.contains(u'"') ? QChar(u'\'') : QChar(u'"');
        parts.append(quote + arg + quote);
    }
    return parts.join(u' ');
}

} // namespace corvanta::mcp
