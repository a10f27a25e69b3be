// brimble-devserver: the development resource, gate and HTTP DNS server, on loopback.
//
//   brimble-devserver --root DIR --config FILE [--port N] [--port-file FILE]
//                     [--domain NAME]... [--dns-answer TEXT] [--fault PATH=FAULT]...
//
// Serves the files of a resource-server folder; answers the gate query at
// /Vendrel/ServerInfo with the folder's enciphered gate answer, logging the deciphered "m"
// field; answers HTTP DNS queries at /d for the configured domains (all domains when none
// is given) with "127.0.0.1:PORT", enciphered as the real service does. Faults for chosen
// path prefixes: status:CODE, delay:SECONDS, drop (close without answer), corrupt (flip
// bytes of the body), cut:BYTES (reset the connection after that many bytes of the body),
// each optionally limited to the first N requests with "xN" (for example
// /res/a.txt=status:404x1). Files carry an ETag and answer "Range: bytes=FIRST-" (with
// If-Range) with the rest of the file.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevHttpServer.h"
#include "ToolSettings.h"
#include "codec/DataDecode.h"
#include "platform/engine/OptionTable.h"

namespace {

using brimble::DataDecode;
using brimble::dev::DevHttpServer;
using brimble::dev::DevRequest;
using brimble::dev::DevResponse;

struct Fault {
    std::string prefix;
    std::string kind;  // status, delay, drop, corrupt, cut
    // The status code or the seconds of delay; it stays 0 for drop and corrupt, which take no
    // value.
    double value = 0;
    // A positive count falls by one per matching request and stops at 0, where the rule is
    // skipped, so it never reaches -1 by counting. "x0" makes a rule that never fires.
    int remaining = -1;  // -1: every request
};

// Filled by the option loop and LoadKeys before the server is built. The handler then holds it by
// reference, and only the counts in `faults` change after that.
struct Config {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string portFile;
    std::vector<std::string> domains;
    // Empty means "this server"; that answer is built per query, because the port is not known
    // until Bind has run.
    std::string dnsAnswer;
    std::vector<Fault> faults;
    // keyProto deciphers the gate query's "m"; dplusKey is used both ways at /d, for the name
    // asked and for the answer.
    std::string keyProto, dplusKey;
    bool dplusEncrypt = true;
};

// Written by the signal handlers and polled by main. A handler may do very little, so it only sets
// this flag and the shutdown runs in main.
volatile std::sig_atomic_t g_stop = 0;
// One log line takes several writes to the stream, so the lock keeps lines from different threads
// whole. Log is also called with faultMutex held; the order is faultMutex first, then this one.
std::mutex g_logMutex;

void Log(const std::string& line) {
    std::lock_guard lock(g_logMutex);
    std::cerr << "devserver: " << line << std::endl;
}

constexpr const char* kHeader =
    "usage: brimble-devserver --root DIR --config FILE [--host ADDRESS] [--port N]\n"
    "       [--port-file FILE] [--domain NAME]... [--dns-answer TEXT] [--fault PATH=FAULT]...\n"
    "\n"
    "The development server, on loopback: serves the files of a resource-server folder (the\n"
    "packer's --server output), answers the gate query at /Vendrel/ServerInfo with the\n"
    "folder's enciphered gate answer, and answers HTTP DNS queries at /d.\n"
    "\n"
    "options:\n";

constexpr const char* kFooter =
    "\n"
    "exit status: 0 after SIGINT or SIGTERM; 1 when it cannot listen (an address that is not\n"
    "loopback, a port in use) or write the port file; 2 for bad options or a bad settings file.\n";

// PATH=FAULT into `f`: "" when it is one, otherwise what is wrong.
std::string ParseFault(const std::string& text, Fault& f) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "bad --fault '" + text + "': expected PATH=FAULT";
    f.prefix = text.substr(0, eq);
    std::string rest = text.substr(eq + 1);
    try {
        if (auto x = rest.rfind('x'); x != std::string::npos && x + 1 < rest.size() &&
                                      rest.find_first_not_of("0123456789", x + 1) == std::string::npos) {
            f.remaining = std::stoi(rest.substr(x + 1));
            rest = rest.substr(0, x);
        }
        auto colon = rest.find(':');
        f.kind = rest.substr(0, colon);
        if (f.kind == "status" || f.kind == "delay" || f.kind == "cut") {
            if (colon == std::string::npos) throw std::invalid_argument("missing value");
            std::size_t used = 0;
            std::string value = rest.substr(colon + 1);
            f.value = std::stod(value, &used);
            if (used != value.size()) throw std::invalid_argument("'" + value + "' is not a number");
            if (f.kind == "status" && (f.value < 100 || f.value > 599 || f.value != static_cast<int>(f.value)))
                throw std::invalid_argument("a status is a whole number from 100 to 599");
            if (f.kind == "delay" && !(f.value >= 0 && f.value <= 3600))
                throw std::invalid_argument("a delay is from 0 to 3600 seconds");
            if (f.kind == "cut" && !(f.value >= 0 && f.value == static_cast<double>(static_cast<std::int64_t>(f.value))))
                throw std::invalid_argument("a cut is a whole number of bytes");
        } else if (f.kind != "drop" && f.kind != "corrupt") {
            throw std::invalid_argument("unknown fault kind");
        } else if (colon != std::string::npos) {
            throw std::invalid_argument(f.kind + " takes no value");
        }
    } catch (const std::exception& e) {
        return "bad --fault '" + text + "': " + e.what();
    }
    return "";
}

std::string ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 65535)
        return "bad --port '" + text + "': expected a number from 0 to 65535";
    port = std::stoi(text);
    return "";
}

brimble::engine::OptionTable::Take Store(std::string& target) {
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

brimble::engine::OptionTable CommandLine(Config& cfg, std::string& configFile) {
    brimble::engine::OptionTable table("brimble-devserver", BRIMBLE_VERSION, kHeader, kFooter, {nullptr, true, true, 22});
    table.Value("--root", "DIR", "the resource-server folder to serve", Store(cfg.root));
    table.Value("--config", "FILE", "the host's settings file (the protocol key, the HTTP DNS key)", Store(configFile));
    table.Value("--host", "ADDRESS", "the loopback address to listen on (default 127.0.0.1)", Store(cfg.host));
    table.Value("--port", "N", "the port, 0 to 65535 (default 0: a free port)",
                [&cfg](const std::string& text) { return ParsePort(text, cfg.port); });
    table.Value("--port-file", "FILE", "write the port taken to FILE once listening", Store(cfg.portFile));
    table.Value("--domain", "NAME", "answer HTTP DNS for NAME (repeatable; default: every domain)",
                [&cfg](const std::string& name) {
                    cfg.domains.push_back(name);
                    return std::string();
                });
    table.Value("--dns-answer", "TEXT", "the HTTP DNS answer (default 127.0.0.1:PORT of this server)", Store(cfg.dnsAnswer));
    table.Value("--fault", "PATH=FAULT",
                "inject a fault on requests whose path starts with PATH:\n"
                "status:CODE | delay:SECONDS | drop | corrupt | cut:BYTES, optionally\n"
                "followed by xN for the first N requests only (/res/a.txt=status:404x1)",
                [&cfg](const std::string& text) {
                    Fault f;
                    std::string why = ParseFault(text, f);
                    if (why.empty()) cfg.faults.push_back(f);
                    return why;
                });
    return table;
}

// The keys of the settings file: "" when read, otherwise why not.
std::string LoadKeys(Config& cfg, const std::string& path) {
    try {
        auto settings = brimble::tools::LoadToolSettings(path);
        cfg.keyProto = settings.keyValueProto;
        cfg.dplusKey = settings.dplusKey;
        cfg.dplusEncrypt = settings.dplusEncrypt;
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Decides whether a request path may be appended to the root. The leading "/" keeps the result
// below the root instead of lengthening its name. Only a whole ".." segment is refused, so "/a..b"
// passes, and a NUL would cut the name short in the system calls.
bool SafePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::stringstream ss(path);
    std::string seg;
    while (std::getline(ss, seg, '/'))
        if (seg == "..") return false;
    return path.find('\\') == std::string::npos && path.find('\0') == std::string::npos;
}

// Returns false, with `out` untouched, when the path is missing, a folder or unreadable; the
// handler turns that into a 404. An empty file is a success with an empty body.
bool ReadFile(const std::string& file, std::string& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;  // folders are not served
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// What the request handler shares across the server's threads.
struct Served {
    Config cfg;
    std::mutex faultMutex;  // the faults' remaining counts
    int port = 0;           // the port taken, once listening
};

// The faults whose path prefix the request has: true when one of them answered it (a status
// or a drop); a delay is set on the response, a corruption in `corruptBody`.
bool ApplyFaults(Served& s, const DevRequest& req, DevResponse& res, bool& corruptBody) {
    std::lock_guard lock(s.faultMutex);
    for (auto& f : s.cfg.faults) {
        if (req.path.rfind(f.prefix, 0) != 0 || f.remaining == 0) continue;
        if (f.remaining > 0) --f.remaining;
        Log("fault " + f.kind + " on " + req.path);
        if (f.kind == "status") {
            res.status = static_cast<int>(f.value);
            res.body = "injected status";
            return true;
        }
        if (f.kind == "drop") {
            res.drop = true;
            return true;
        }
        if (f.kind == "delay") res.delaySeconds = f.value;
        if (f.kind == "cut") res.cutAfter = static_cast<std::int64_t>(f.value);
        if (f.kind == "corrupt") corruptBody = true;
    }
    return false;
}

// Flips bytes of the body (one in 97, from the first), keeping its length.
void Corrupt(DevResponse& res) {
    for (std::size_t k = 0; k < res.body.size(); k += 97) res.body[k] = static_cast<char>(res.body[k] ^ 0x5a);
    if (res.body.empty()) res.body = "corrupted";
}

// An HTTP DNS query at /d: this server's address (or --dns-answer) for a known domain. False
// when the query is refused.
bool AnswerDns(const Served& s, const DevRequest& req, DevResponse& res) {
    const Config& cfg = s.cfg;
    auto params = req.Params();
    std::string domain = params["dn"];
    if (cfg.dplusEncrypt) {
        try {
            domain = DataDecode::DecryptDNS(domain, cfg.dplusKey);
        } catch (const std::exception& e) {
            Log("http dns: cannot decipher dn: " + std::string(e.what()));
            res.status = 400;
            return false;
        }
    }
    bool known = cfg.domains.empty();
    for (auto& d : cfg.domains) known = known || d == domain;
    std::string answer = known ? (cfg.dnsAnswer.empty() ? "127.0.0.1:" + std::to_string(s.port) : cfg.dnsAnswer) : "";
    Log("http dns: " + domain + " -> " + (answer.empty() ? "(nothing)" : answer));
    res.body = cfg.dplusEncrypt && !answer.empty() ? DataDecode::EncryptDNS(answer, cfg.dplusKey) : answer;
    return true;
}

// A file of the served folder; the gate query is logged with its deciphered "m" field. False
// when the path is refused or names no file.
bool AnswerFile(const Served& s, const DevRequest& req, DevResponse& res) {
    if (!SafePath(req.path)) {
        res.status = 400;
        return false;
    }
    if (req.path == "/Vendrel/ServerInfo") {
        auto params = req.Params();
        std::string m = params.count("m") ? DataDecode::DecryptLuaProto(params["m"], false, s.cfg.keyProto) : "(none)";
        Log("gate query: Host=" + req.Header("Host") + " Mac=" + req.Header("Mac") + " m=" + m);
    }
    std::string body;
    if (!ReadFile(s.cfg.root + req.path, body)) {
        res.status = 404;
        res.body = "not found";
        return false;
    }
    res.body = std::move(body);
    // The validator names these very bytes, so that a resumed download never joins two versions.
    AnswerRange(req, res,
                "\"" + std::to_string(res.body.size()) + "-" + std::to_string(std::hash<std::string>{}(res.body)) + "\"");
    return true;
}

void Answer(Served& s, const DevRequest& req, DevResponse& res) {
    res.headers.emplace_back("Content-Type", "application/octet-stream");
    bool corruptBody = false;
    if (ApplyFaults(s, req, res, corruptBody)) return;
    const bool answered = req.path == "/d" ? AnswerDns(s, req, res) : AnswerFile(s, req, res);
    if (answered && corruptBody) Corrupt(res);
}

// Listens and writes the port file: the status to exit with when either fails.
std::optional<int> Listen(DevHttpServer& server, Served& s) {
    try {
        s.port = server.Bind(s.cfg.host, s.cfg.port);
    } catch (const std::exception& e) {
        std::cerr << "brimble-devserver: " << e.what() << "\n";
        return 1;
    }
    if (!s.cfg.portFile.empty()) {
        // Written whole under a temporary name and renamed, so a reader never sees half of it.
        const std::string tmp = s.cfg.portFile + ".tmp";
        std::ofstream(tmp) << s.port << "\n";
        std::error_code ec;
        std::filesystem::rename(tmp, s.cfg.portFile, ec);
        if (ec) {
            std::cerr << "brimble-devserver: cannot write " << s.cfg.portFile << ": " << ec.message() << "\n";
            return 1;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Served served;
    std::string configFile;
    const brimble::engine::OptionTable table = CommandLine(served.cfg, configFile);
    if (auto status = table.Parse(argc, argv, std::cout, std::cerr)) return *status;
    if (served.cfg.root.empty() || configFile.empty()) return table.Refuse("--root and --config are required", std::cerr);
    if (std::string why = LoadKeys(served.cfg, configFile); !why.empty()) return table.Refuse(why, std::cerr);

    DevHttpServer server([&served](const DevRequest& req, DevResponse& res) { Answer(served, req, res); });
    if (auto status = Listen(server, served)) return *status;
    Log("serving " + served.cfg.root + " on http://" + served.cfg.host + ":" + std::to_string(served.port) + "/");
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    server.Start();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    server.Stop();
    Log("stopped after " + std::to_string(server.requestCount()) + " requests");
    return 0;
}
