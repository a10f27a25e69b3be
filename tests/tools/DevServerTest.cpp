// The development server program on the packer's server folder: files, the gate query, HTTP
// DNS answers, injected faults and its option errors; and the small HTTP server it is built
// on.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "DevHttpServer.h"
#include "Packer.h"
#include "ToolsTestSupport.h"
#include "codec/DataDecode.h"
#include "platform/bundlewriter/BundleWriter.h"

namespace brimble::tooltest {
namespace {

// One packed fixture game shared by the cases: packing is the same for all of them.
class DevServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new Scratch;
        FixtureGame::Write(*dir / "game");
        settingsFile = WriteTestSettings(*dir / "settings.json");
        auto settings = tools::LoadToolSettings(settingsFile.string());
        tools::Pack((*dir / "game").string(), settings, (*dir / "content").string(), (*dir / "server").string(),
                    [](const std::string& d, const std::string& out) { engine::WriteBundle(d, out); });
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static fs::path Root() { return *dir / "server"; }

    static Scratch* dir;
    static fs::path settingsFile;
};
Scratch* DevServerTest::dir = nullptr;
fs::path DevServerTest::settingsFile;

TEST_F(DevServerTest, ServesTheResourceFolder) {
    DevServer server(Root(), settingsFile);
    ASSERT_TRUE(server.Ok()) << server.Log();

    auto index = HttpGet(server.Port(), "/res/gamelaunchfiles.dat?v=327");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, ReadFile(Root() / "res/gamelaunchfiles.dat"));

    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/res/lua/Main.lua", 200}, {"/res/no-such-file", 404},     {"/res/lua", 404},  // a folder is not a file
        {"/res/lua/", 404},         {"/res/../../etc/passwd", 400}, {"/res/%2e%2e/%2e%2e/etc/passwd", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = HttpGet(server.Port(), c.target);
        EXPECT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
    }
}

// The HTTP DNS answer is the enciphered address list; unknown domains get an empty answer, a
// query that does not decipher gets 400.
TEST_F(DevServerTest, AnswersHttpDnsQueriesEnciphered) {
    DevServer named(Root(), settingsFile, {"--domain", "gate.test", "--domain", "res.test"});
    DevServer anyDomain(Root(), settingsFile, {"--dns-answer", "127.0.0.2:81;127.0.0.1:82"});
    ASSERT_TRUE(named.Ok()) << named.Log();
    ASSERT_TRUE(anyDomain.Ok()) << anyDomain.Log();
    const std::string own = "127.0.0.1:" + std::to_string(named.Port());

    struct Case {
        DevServer* server;
        std::string dn;  // as sent
        int status;
        std::string answer;  // deciphered
    };
    const Case cases[] = {
        {&named, DataDecode::EncryptDNS("gate.test", kDnsKey), 200, own},
        {&named, DataDecode::EncryptDNS("res.test", kDnsKey), 200, own},
        {&named, DataDecode::EncryptDNS("other.test", kDnsKey), 200, ""},
        {&anyDomain, DataDecode::EncryptDNS("other.test", kDnsKey), 200, "127.0.0.2:81;127.0.0.1:82"},
        {&named, "not-hex", 400, ""},
        {&named, DataDecode::EncryptDNS("gate.test", "OtherKey"), 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        auto reply = HttpGet(c.server->Port(), "/d?dn=" + c.dn + "&id=42");
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) continue;
        if (c.answer.empty()) {
            EXPECT_EQ(reply.body, "");
        } else {
            EXPECT_EQ(reply.body.find_first_not_of("0123456789abcdef"), std::string::npos) << reply.body;
            EXPECT_EQ(DataDecode::DecryptDNS(reply.body, kDnsKey), c.answer);
        }
    }
    EXPECT_NE(named.Log().find("http dns: gate.test -> " + own), std::string::npos) << named.Log();
    EXPECT_NE(named.Log().find("http dns: other.test -> (nothing)"), std::string::npos) << named.Log();
}

// The gate query gets the enciphered gate answer; the server logs the deciphered "m" field
// and the headers, so a developer sees what the client sent.
TEST_F(DevServerTest, GateQueryIsAnsweredAndLogged) {
    DevServer server(Root(), settingsFile);
    ASSERT_TRUE(server.Ok()) << server.Log();
    const std::string m = DataDecode::EncryptLuaProto("device=abc&version=1.0", false, kProtoKey);
    auto reply = HttpGet(server.Port(), "/Vendrel/ServerInfo?m=" + UrlEncode(m),
                         {{"Host", "gate.test"}, {"Mac", "02:00:00:00:00:01"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(DataDecode::DecryptLuaProto(reply.body, false, kProtoKey), FixtureGame::kGateAnswer);
    EXPECT_NE(server.Log().find("gate query: Host=gate.test Mac=02:00:00:00:00:01 m=device=abc&version=1.0"),
              std::string::npos)
        << server.Log();

    HttpGet(server.Port(), "/Vendrel/ServerInfo", {{"Host", "gate.test"}});
    EXPECT_NE(server.Log().find("gate query: Host=gate.test Mac= m=(none)"), std::string::npos) << server.Log();
}

// Files carry a validator and answer a range of the rest when If-Range is that validator (or
// absent); a cut resets the connection part-way through the body.
TEST_F(DevServerTest, FilesAnswerRangesAndACutBreaksTheBody) {
    DevServer server(Root(), settingsFile, {"--fault", "/res/data/a.txt=cut:2x1"});
    ASSERT_TRUE(server.Ok()) << server.Log();
    const int port = server.Port();
    const std::string target = "/res/data/a.txt";
    const HttpReply cut = HttpGet(port, target);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body, "al") << "the body goes on after the cut";
    const HttpReply whole = HttpGet(port, target);
    EXPECT_EQ(whole.body, "alpha\n");
    const std::string etag = whole.headers.count("etag") ? whole.headers.at("etag") : "";
    ASSERT_FALSE(etag.empty());
    struct Case {
        const char* name;
        Headers headers;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"the rest", {{"Range", "bytes=2-"}}, 206, "pha\n"},
        {"the rest, same validator", {{"Range", "bytes=2-"}, {"If-Range", etag}}, 206, "pha\n"},
        {"another validator: the whole file", {{"Range", "bytes=2-"}, {"If-Range", "\"other\""}}, 200, "alpha\n"},
        {"a range past the end: the whole file", {{"Range", "bytes=99-"}}, 200, "alpha\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = HttpGet(port, target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        const std::string range = reply.headers.count("content-range") ? reply.headers.at("content-range") : "";
        EXPECT_EQ(range, c.status == 206 ? "bytes 2-5/6" : "");
    }
    EXPECT_NE(server.Log().find("fault cut on /res/data/a.txt"), std::string::npos) << server.Log();
}

// Faults by path prefix; "xN" limits one to the first N matching requests.
TEST_F(DevServerTest, InjectsFaultsOnChosenPaths) {
    DevServer faulty(Root(), settingsFile,
                     {"--fault", "/res/data/a.txt=status:503x2", "--fault", "/res/lua/Main.lua=drop", "--fault",
                      "/res/lua/Launcher/=dropx1", "--fault", "/res/gamefiles.dat=corrupt", "--fault",
                      "/res/gamelaunchfiles.dat=delay:0.2x1", "--fault", "/d=corrupt"});
    ASSERT_TRUE(faulty.Ok()) << faulty.Log();
    const int port = faulty.Port();

    // Outcome of each request in turn: a status, or 0 for a connection closed unanswered.
    struct Case {
        const char* target;
        std::vector<int> outcomes;
    };
    const Case cases[] = {
        {"/res/data/a.txt", {503, 503, 200}},
        {"/res/lua/Main.lua", {0, 0}},
        {"/res/lua/Launcher/Launcher.lua", {0, 200}},
        {"/res/data/empty.bin", {200}},  // no fault matches
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            SCOPED_TRACE(std::string(c.target) + " request " + std::to_string(i + 1));
            auto reply = HttpGet(port, c.target);
            EXPECT_EQ(reply.answered ? reply.status : 0, c.outcomes[i]);
        }
    }
    EXPECT_EQ(HttpGet(port, "/res/data/a.txt").body, "alpha\n");

    // Corrupt: same length, other bytes, so only a digest check catches it.
    const std::string index = ReadFile(Root() / "res/gamefiles.dat");
    for (int i = 0; i < 2; ++i) {
        auto reply = HttpGet(port, "/res/gamefiles.dat");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), index.size());
        EXPECT_NE(Md5Hex(reply.body), Md5Hex(index));
    }
    auto dns = HttpGet(port, "/d?dn=" + DataDecode::EncryptDNS("gate.test", kDnsKey));
    EXPECT_EQ(dns.status, 200);
    EXPECT_ANY_THROW(DataDecode::DecryptDNS(dns.body, kDnsKey));

    // Delay: the answer is whole, only later.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(HttpGet(port, "/res/gamelaunchfiles.dat").body, ReadFile(Root() / "res/gamelaunchfiles.dat"));
    const std::string log = faulty.Log();
    auto count = [&log](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("fault delay on /res/gamelaunchfiles.dat"), 1u) << log;
    EXPECT_EQ(count("fault status on /res/data/a.txt"), 2u) << log;
    EXPECT_EQ(count("fault drop on /res/lua/Main.lua"), 2u) << log;
}

// Bad options are refused with a message and exit code 2 (1 when the address is refused);
// none may crash the program.
TEST_F(DevServerTest, BadOptionsAreRefusedWithAMessage) {
    const std::string devserver = ToolPath("brimble-devserver");
    const std::string root = Root().string(), settings = settingsFile.string();
    const std::string badSettings =
        WriteTestSettings(*dir / "bad.json", R"({"Global": {"KeyValueProto": "short"}})").string();
    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        {{"--fault", "/a=bogus"}, 2, "unknown fault kind"},
        {{"--fault", "no-equals"}, 2, "expected PATH=FAULT"},
        {{"--fault", "/a=status"}, 2, "missing value"},
        {{"--fault", "/a=status:4o4"}, 2, "is not a number"},
        {{"--fault", "/a=status:42"}, 2, "from 100 to 599"},
        {{"--fault", "/a=status:404x99999999999"}, 2, "bad --fault"},
        {{"--fault", "/a=delay:-1"}, 2, "a delay is from 0"},
        {{"--fault", "/a=drop:1"}, 2, "drop takes no value"},
        {{"--fault", "/a=cut:1.5"}, 2, "a cut is a whole number of bytes"},
        {{"--port", "http"}, 2, "bad --port"},
        {{"--port", "70000"}, 2, "bad --port"},
        {{"--unknown"}, 2, "unknown option '--unknown'"},
        {{"--port"}, 2, "option --port needs a value"},
        {{"--help"}, 0, "--fault PATH=FAULT  inject a fault"},
        {{"--version"}, 0, "brimble-devserver 1."},
        {{"--host", "0.0.0.0"}, 1, "not a loopback address"},
        {{"--host", "192.0.2.1"}, 1, "not a loopback address"},
        {{"--host", "localhost"}, 1, "not an IP address"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {devserver, "--root", root, "--config", settings};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        auto result = RunProgram(argv);
        SCOPED_TRACE(c.extra.front() + " " + (c.extra.size() > 1 ? c.extra[1] : ""));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    }
    auto noRoot = RunProgram({devserver, "--config", settings});
    EXPECT_EQ(noRoot.exitCode, 2);
    EXPECT_NE(noRoot.output.find("--root and --config are required"), std::string::npos) << noRoot.output;
    auto badKeys = RunProgram({devserver, "--root", root, "--config", badSettings});
    EXPECT_EQ(badKeys.exitCode, 2);
    EXPECT_NE(badKeys.output.find("Global.KeyValueProto must be 16, 24 or 32 bytes"), std::string::npos) << badKeys.output;
}

// ---- The HTTP server library ----

class DevHttpServerTest : public ::testing::Test {
protected:
    void Start(dev::DevHttpServer::Handler handler) {
        server = std::make_unique<dev::DevHttpServer>(std::move(handler));
        port = server->Bind("127.0.0.1", 0);
        server->Start();
    }
    std::unique_ptr<dev::DevHttpServer> server;
    int port = 0;
};

TEST_F(DevHttpServerTest, RefusesAddressesOtherThanLoopback) {
    dev::DevHttpServer unbound([](const dev::DevRequest&, dev::DevResponse&) {});
    for (const char* host : {"0.0.0.0", "192.0.2.1", "::", "example.test"}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(unbound.Bind(host, 0), std::runtime_error);
    }
}

// Several requests on one kept-alive connection, each with its own body and form fields
// from the query and the body.
TEST_F(DevHttpServerTest, KeepAliveRequestsWithBodiesAndFormFields) {
    Start([](const dev::DevRequest& req, dev::DevResponse& res) {
        std::string fields;
        for (auto& [k, v] : req.Params()) fields += k + "=" + v + ";";
        res.body = req.method + " " + req.path + " [" + fields + "]";
    });
    const std::string raw =
        SendRaw(port,
                "POST /a%20b?x=1 HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 9\r\n\r\ny=2&z=a+b"
                "GET /second HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    auto first = raw.find("POST /a b [x=1;y=2;z=a b;]");
    auto second = raw.find("GET /second []");
    EXPECT_NE(first, std::string::npos) << raw;
    EXPECT_NE(second, std::string::npos) << raw;
    EXPECT_LT(first, second);
    EXPECT_EQ(server->requestCount(), 2u);
}

// A malformed or oversized Content-Length is answered 400 and the connection closed; the
// server goes on serving. A handler that throws gives 500.
TEST_F(DevHttpServerTest, BadRequestsDoNotStopTheServer) {
    Start([](const dev::DevRequest& req, dev::DevResponse& res) {
        if (req.path == "/throw") throw std::runtime_error("broken handler");
        res.body = "ok";
    });
    for (const char* length : {"abc", "-1", "99999999999999999999", "999999999"}) {
        SCOPED_TRACE(length);
        auto reply = ParseReply(SendRaw(port, std::string("POST /x HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n"));
        EXPECT_EQ(reply.status, 400);
    }
    auto failed = HttpGet(port, "/throw");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("broken handler"), std::string::npos);
    EXPECT_EQ(HttpGet(port, "/fine").body, "ok");
}

// A HEAD answer announces the length a GET would get, and carries no body.
TEST_F(DevHttpServerTest, HeadAnnouncesTheLengthOfTheBodyItLeavesOut) {
    Start([](const dev::DevRequest&, dev::DevResponse& res) { res.body = "hello"; });
    const std::string raw = SendRaw(port, "HEAD /f HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("Content-Length: 5\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n") << raw;
}

// Every connection has its own thread; one that has ended must not keep its stack until the
// server stops (the development server lives for hours and sees thousands of connections).
TEST_F(DevHttpServerTest, EndedConnectionsGiveTheirThreadsBack) {
    Start([](const dev::DevRequest&, dev::DevResponse& res) { res.body = "ok"; });
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        int n = 0;
        while (std::getline(maps, line)) ++n;
        return n;
    };
    ASSERT_EQ(HttpGet(port, "/warm").body, "ok");
    const int before = mappings();
    for (int i = 0; i < 150; ++i) ASSERT_EQ(HttpGet(port, "/x").body, "ok");
    EXPECT_LT(mappings(), before + 50);
}

}  // namespace
}  // namespace brimble::tooltest
