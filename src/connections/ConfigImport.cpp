#include "connections/ConfigImport.h"

#include "mcp/StdioTransport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvanta {

namespace {

// The parser recurses per nesting level; deeper text is refused before it is parsed.
constexpr int kMaxDepth = 256;

// A single pass with a counter, so it needs no recursion itself. Brackets inside strings do not
// count. With the limit at 256, the 256th open level still passes and the 257th is refused.
bool nestsTooDeep(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A string is taken without its quotes, anything else as JSON text: the number 8080 becomes 8080
// and true becomes true.
QString textOf(const Json &value) { return value.is_string() ? toQString(value.get<std::string>()) : toQString(dumpJson(value)); }

QString quoted(const QString &name) { return QStringLiteral("\"") + name + QStringLiteral("\""); }

// A text-to-text object; other values become their JSON text.
Json textRecord(const Json &value)
{
    Json out = Json::object();
    // A value that is not an object gives an empty record. Callers can therefore walk the result
    // and read its values as strings without checking.
    if (!value.is_object())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = toStd(textOf(it.value()));
    return out;
}

// A given type, compared without regard to case, wins over the address; one that is not known is
// imported anyway and leaves a note. Without a type only the path of the address counts, so
// /sse?key=1 is still taken as sse.
QString remoteTransport(const Json &entry, const QString &url, QStringList &notes)
{
    const auto type = stringMember(entry, "type");
    if (type) {
        const QString t = toQString(*type).toLower();
        if (t == QLatin1String("sse"))
            return QStringLiteral("sse");
        if (t == QLatin1String("http") || t == QLatin1String("streamable-http") || t == QLatin1String("streamablehttp")
            || t == QLatin1String("streamable_http"))
            return QStringLiteral("streamable-http");
        notes.append(QStringLiteral("unknown type \"%1\", imported as Streamable HTTP").arg(toQString(*type)));
        return QStringLiteral("streamable-http");
    }
    // Without a type, clients take an address ending in /sse for the older transport.
    return QUrl(url).path().endsWith(QLatin1String("/sse")) ? QStringLiteral("sse") : QStringLiteral("streamable-http");
}

// Converts one entry, or returns nothing and puts the reason into skipped. A textual command is
// tried before the url, so an entry with both becomes a stdio server and its url is listed among
// the ignored keys.
std::optional<ImportedServer> importEntry(const QString &name, const Json &entry, QStringList &skipped)
{
    if (!entry.is_object()) {
        skipped.append(QStringLiteral("%1: not a server entry, skipped").arg(quoted(name)));
        return std::nullopt;
    }
    ImportedServer server;
    server.name = name;
    server.patch["name"] = toStd(name);
    QStringList ignored;
    const Json *command = member(entry, "command");
    const Json *url = member(entry, "url");
    if (command && command->is_string()) {
        Json stdio = {{"command", command->get<std::string>()}, {"args", ""}, {"env", Json::object()}};
        QStringList args;
        // A list holds one argument per element, blanks included, while a single string has to be
        // split into arguments first.
        if (const Json *list = member(entry, "args"); list && list->is_array())
            for (const Json &arg : *list)
                args.append(textOf(arg));
        else if (list && list->is_string())
            args = mcp::tokenizeArgs(toQString(list->get<std::string>()));
        const QString line = mcp::joinArgs(args);
        // The configuration keeps its arguments as one line that is split again later. Splitting
        // the joined line here shows whether the original list survives; if not, the server is
        // still imported, with a note.
        if (mcp::tokenizeArgs(line) != args)
            server.notes.append(QStringLiteral("an argument holds both kinds of quote and blanks; check the arguments"));
        stdio["args"] = toStd(line);
        if (const Json *env = member(entry, "env"))
            stdio["env"] = textRecord(*env);
        if (const auto cwd = stringMember(entry, "cwd"); cwd && !cwd->empty())
            stdio["cwd"] = *cwd;
        server.patch["transport"] = "stdio";
        server.patch["stdio"] = std::move(stdio);
        // Collects the keys that were not used, so the note below can name them. A type of "stdio"
        // only confirms the choice made here and is not reported; another type next to a command
        // is.
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const std::string &k = it.key();
            if (k != "command" && k != "args" && k != "env" && k != "cwd" && !(k == "type" && it.value() == "stdio"))
                ignored.append(toQString(k));
        }
    } else if (url && url->is_string()) {
        const QString address = toQString(url->get<std::string>());
        server.patch["transport"] = toStd(remoteTransport(entry, address, server.notes));
        Json http = {{"url", toStd(address)}, {"headers", Json::object()}, {"authMode", "none"}};
        const Json headers = member(entry, "headers") ? textRecord(*member(entry, "headers")) : Json::object();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // The value can be read as a string because textRecord() has turned the header values
            // into text.
            const QString value = toQString(it.value().get<std::string>()).trimmed();
            // A bearer token is a secret: it goes where secrets are kept, not into the headers.
            if (toQString(it.key()).compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0
                && value.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive) && http["authMode"] == "none") {
                // Changing authMode also closes this branch, so only the first matching header
                // becomes the token. Another one, spelled with different case, stays among the
                // headers.
                http["authMode"] = "bearer";
                // "Bearer " is 7 characters long, so mid(7) starts at the token, and trimming
                // drops extra blanks. A value of just "Bearer" does not get here, since the
                // trimmed text lacks the blank.
                http["bearerToken"] = toStd(value.mid(7).trimmed());
                server.notes.append(QStringLiteral("Authorization header kept as the bearer token"));
                continue;
            }
            http["headers"][it.key()] = it.value();
        }
        server.patch["http"] = std::move(http);
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const std::string &k = it.key();
            if (k != "url" && k != "headers" && k != "type")
                ignored.append(toQString(k));
        }
    } else {
        skipped.append(QStringLiteral("%1: neither a command nor a url, skipped").arg(quoted(name)));
        return std::nullopt;
    }
    if (!ignored.isEmpty())
        server.notes.append(QStringLiteral("ignored: ") + ignored.join(QStringLiteral(", ")));
    return server;
}

// Recognises a bare map of servers without a key around it. One member that has neither a command
// nor a url rules the object out, which keeps unrelated JSON from being taken for a server list.
bool looksLikeServerMap(const Json &object)
{
    if (!object.is_object() || object.empty())
        return false;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().is_object() || !(it.value().contains("command") || it.value().contains("url")))
            return false;
    return true;
}

} // namespace

ImportScan scanServerList(std::string_view text, const QString &source)
{
    ImportScan scan;
    scan.source = source;
    // Must come before the parser, which would otherwise recurse into the text.
    if (nestsTooDeep(text)) {
        scan.error = QStringLiteral("%1 is nested too deeply to be a server list.").arg(source);
        return scan;
    }
    Json root;
    try {
        // The last two arguments make the parser throw on errors, which the handler below needs,
        // and skip comments, which some clients allow in these files.
        root = Json::parse(text, nullptr, true, true);
    } catch (const Json::parse_error &e) {
        scan.error = QStringLiteral("%1 is not JSON (error at byte %2).").arg(source).arg(qulonglong(e.byte));
        return scan;
    }
    // Points into root, so root has to stay alive and unchanged while the list is in use.
    const Json *list = nullptr;
    // The shapes are tried from the most specific to the bare map, and the first match is used. An
    // empty object under "mcpServers" therefore ends in the error below, even if "servers" is
    // filled.
    if (const Json *m = member(root, "mcpServers"); m && m->is_object())
        list = m;
    else if (const Json *s = member(root, "servers"); s && s->is_object())
        list = s;
    else if (const Json *mcp = member(root, "mcp"); mcp && member(*mcp, "servers") && member(*mcp, "servers")->is_object())
        list = member(*mcp, "servers");
    else if (looksLikeServerMap(root))
        list = &root;
    if (!list || list->empty()) {
        scan.error = QStringLiteral("No MCP servers found in %1.").arg(source);
        return scan;
    }
    if (member(root, "inputs"))
        scan.notes.append(QStringLiteral("\"inputs\" are not imported; ${input:…} values stay as written"));
    QStringList skipped;
    for (auto it = list->begin(); it != list->end(); ++it)
        if (auto server = importEntry(toQString(it.key()), it.value(), skipped))
            scan.servers.append(std::move(*server));
    // The reasons are added before the check for an empty result, so a scan that skipped all its
    // entries reports both the error and the causes.
    scan.notes.append(skipped);
    if (scan.servers.isEmpty())
        scan.error = QStringLiteral("No MCP servers found in %1.").arg(source);
    return scan;
}

// Candidates for several platforms are listed together, and the file check drops those that do not
// exist here. The result keeps the order of the candidates.
QStringList usualServerListFiles(const QString &home, const QString &roamingAppData)
{
    QStringList candidates = {
        home + QStringLiteral("/.config/Claude/claude_desktop_config.json"),
        home + QStringLiteral("/Library/Application Support/Claude/claude_desktop_config.json"),
        home + QStringLiteral("/.claude.json"),
        home + QStringLiteral("/.cursor/mcp.json"),
        home + QStringLiteral("/.codeium/windsurf/mcp_config.json"),
        home + QStringLiteral("/.config/Code/User/mcp.json"),
        home + QStringLiteral("/Library/Application Support/Code/User/mcp.json"),
    };
    // With an empty folder the paths would start at the root of the drive, so they are left out.
    if (!roamingAppData.isEmpty()) {
        candidates.append(roamingAppData + QStringLiteral("/Claude/claude_desktop_config.json"));
        candidates.append(roamingAppData + QStringLiteral("/Code/User/mcp.json"));
    }
    QStringList found;
    for (const QString &path : std::as_const(candidates))
        if (QFileInfo(path).isFile())
            found.append(QDir::cleanPath(path));
    return found;
}

namespace {

struct ReadOutcome
{
    QByteArray bytes;
    QString error; // empty when the whole file was read
};

// Never waits on the file for long: opened without blocking (a named pipe with no writer would
// hold open() for ever), then polled in short steps so the limits and `cancelled` apply.
ReadOutcome readBounded(const QString &path, const QString &shown, const std::atomic<bool> *cancelled, int timeoutMs)
{
    ReadOutcome out;
    const QString tooLarge = QStringLiteral("%1 is larger than %2 MB; it was not read.").arg(shown).arg(kImportSizeLimit / (1024 * 1024));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.error = QStringLiteral("Could not read %1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        return out;
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (cancelled && cancelled->load()) {
            out.error = QStringLiteral("Reading %1 was cancelled.").arg(shown);
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            out.bytes.append(buffer.data(), qsizetype(n));
            if (out.bytes.size() > kImportSizeLimit) {
                out.error = tooLarge;
                break;
            }
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            out.error = QStringLiteral("Could not read %1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            out.error = QStringLiteral("%1 did not end within %2 s; it was not read.").arg(shown).arg(timeoutMs / 1000.0);
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, int(std::min<qint64>(left, 100)));
    }
    ::close(fd);
    if (!out.error.isEmpty())
        out.bytes.clear();
    return out;
}

} // namespace

ImportScan scanServerListFile(const QString &path, const std::atomic<bool> *cancelled, int timeoutMs)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (file.size() > kImportSizeLimit) {
        ImportScan scan;
        scan.source = shown;
        scan.error = QStringLiteral("%1 is larger than %2 MB; it was not read.").arg(shown).arg(kImportSizeLimit / (1024 * 1024));
        return scan;
    }
    ReadOutcome read = readBounded(path, shown, cancelled, timeoutMs);
    if (!read.error.isEmpty()) {
        ImportScan scan;
        scan.source = shown;
        scan.error = read.error;
        return scan;
    }
    return scanServerList(std::string_view(read.bytes.constData(), std::size_t(read.bytes.size())), shown);
}

ServerExport exportServerEntry(const ConnectionConfig &config)
{
    ServerExport out;
    Json entry = Json::object();
    const TransportKind transport = config.transportKind();
    if (transport == TransportKind::Stdio) {
        entry["command"] = toStd(config.command());
        Json args = Json::array();
        for (const QString &arg : mcp::tokenizeArgs(config.args()))
            args.push_back(toStd(arg));
        entry["args"] = std::move(args);
        const Json *env = member(config.stdio(), "env");
        if (env && env->is_object() && !env->empty()) {
            Json keys = Json::object();
            QStringList names;
            for (auto it = env->begin(); it != env->end(); ++it) {
                keys[it.key()] = "";
                names.append(toQString(it.key()));
            }
            entry["env"] = std::move(keys);
            out.leftOut.append(QStringLiteral("environment values (") + names.join(QStringLiteral(", ")) + QStringLiteral(")"));
        }
        if (const auto cwd = config.cwd(); cwd && !cwd->isEmpty())
            entry["cwd"] = toStd(*cwd);
    } else {
        entry["type"] = transport == TransportKind::Sse ? "sse" : "http";
        entry["url"] = toStd(config.url());
        if (const Json *headers = member(config.http(), "headers"); headers && headers->is_object() && !headers->empty()) {
            Json kept = Json::object();
            for (auto it = headers->begin(); it != headers->end(); ++it) {
                // Credentials typed as a plain header are secrets all the same.
                if (toQString(it.key()).trimmed().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
                    out.leftOut.append(QStringLiteral("the ") + toQString(it.key()) + QStringLiteral(" header"));
                else
                    kept[it.key()] = it.value();
            }
            if (!kept.empty())
                entry["headers"] = std::move(kept);
        }
        const auto token = config.bearerToken();
        if (config.authMode() == AuthMode::Bearer && token && !token->trimmed().isEmpty())
            out.leftOut.append(QStringLiteral("bearer token"));
        if (config.oauth())
            out.leftOut.append(QStringLiteral("OAuth tokens and client registration"));
    }
    const QString name = config.name().isEmpty() ? QStringLiteral("untitled") : config.name();
    out.document = {{"mcpServers", {{toStd(name), std::move(entry)}}}};
    return out;
}

} // namespace corvanta
