/*
 * Exercises the version numbers, the server addresses and their URLs, the proxy setting and the
 * hint texts, all of them static functions over static settings. Each test starts from the
 * defaults that ConfigTest restores, but inside a test the settings carry over from one check to
 * the next, so the order of the lines matters. Stored values go to the in-memory store, except in
 * the test that opens a real file and reads it back from a second process.
 */
#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ConfigFixture.h"
#include "framework/AppConst.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"

using namespace brimble;
using engine::Language;
using engine::Prefs;
using http::RequestState;
using NAS = NetworkAddressSource;

using GlobalVersions = ConfigTest;
using GlobalDirectory = ConfigTest;
using GlobalHints = ConfigTest;

TEST_F(GlobalVersions, BigVersionOfDottedText) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Exactly two dotted pieces give major * 10000 + minor, so "2.15" is 20015 and "1.10000" is
    // 20000. Any other number of pieces gives 0 before a piece is read as a number, which is why
    // ".." does not fail. Spaces around a piece are ignored.
    for (const Case& c : {Case{"1.0", 10000}, Case{"2.15", 20015}, Case{"0.9", 9}, Case{"1.10000", 20000}, Case{"1.2.3", 0},
                          Case{"7", 0}, Case{"", 0}, Case{"..", 0}, Case{" 3 . 4 ", 30004}}) {
        EXPECT_EQ(Versions::GetBigVersion(std::string_view(c.text)), c.expected) << '"' << c.text << '"';
    }
    // A piece that is not a decimal 32-bit number fails, also an empty one.
    for (const char* bad : {"1.", ".5", ".", "a.1", "1.x", "1.2x", "1.+", "0x1.0", "2147483648.0"}) {
        EXPECT_THROW(Versions::GetBigVersion(std::string_view(bad)), FormatError) << '"' << bad << '"';
    }
}

TEST_F(GlobalVersions, ComparisonsAgainstTheClientVersion) {
    // A minor of 10000 is worth one major, so 1.10000 and 2.0 are the same number, 20000.
    EXPECT_EQ(Versions::GetBigVersion(1, 10000), Versions::GetBigVersion(2, 0));
    // The client's default version is 1.0. The comparisons below ask how the client stands to the
    // version given, not the other way round.
    EXPECT_EQ(Versions::CurrentBigVersion(), 10000);
    EXPECT_TRUE(Versions::IsGreaterEqualThanVersion(1, 0));
    EXPECT_TRUE(Versions::IsLessEqualThanVersion(1, 0));
    EXPECT_FALSE(Versions::IsGreaterThanVersion(1, 0));
    EXPECT_FALSE(Versions::IsLessThanVersion(1, 0));
    // 0.9999 is 9999, just below the client's 10000, and 0.10001 is 10001, just above it.
    EXPECT_TRUE(Versions::IsGreaterThanVersion(0, 9999));
    EXPECT_TRUE(Versions::IsLessThanVersion(0, 10001));  // the minor spills into the major

    // The combined number follows the minor version at once: the client is now 10003, which is
    // above the 10002 of version 1.2.
    Versions::MinorVersion = 3;
    EXPECT_EQ(Versions::CurrentBigVersion(), 10003);
    EXPECT_TRUE(Versions::IsGreaterThanVersion(1, 2));

    Versions::CheckServerVersion = Versions::CurrentBigVersion();
    EXPECT_FALSE(Versions::IsCheckVersion());

    // Beyond 32 bits the value wraps around instead of overflowing.
    EXPECT_EQ(Versions::GetBigVersion(214749, 0), static_cast<std::int32_t>(2147490000u));
}

TEST_F(GlobalDirectory, UrlBuilders) {
    // The gate port is still at its default here, and the URL then has no port part. A port of 0
    // is left out in the same way further down.
    EXPECT_EQ(ServerDirectory::GateUrlOf("10.0.0.7"), "http://10.0.0.7/");
    ServerDirectory::GatePort = 8080;
    EXPECT_EQ(ServerDirectory::GateUrlOf("10.0.0.7"), "http://10.0.0.7:8080/");
    // The gate's check URL is its base URL with a fixed path added, so it carries the port set
    // above.
    EXPECT_EQ(ServerDirectory::GetCheckUrl(ServerType::Gate, "10.0.0.7"), "http://10.0.0.7:8080/Vendrel/ServerInfo");
    ServerDirectory::GatePort = 0;
    EXPECT_EQ(ServerDirectory::GateUrlOf("gate.example.test"), "http://gate.example.test/");

    ServerDirectory::GameHost = "game.example.test";
    ServerDirectory::GamePort = 0;
    EXPECT_EQ(ServerDirectory::GameUrl(), "http://game.example.test/");
    ServerDirectory::GamePort = 9001;
    EXPECT_EQ(ServerDirectory::GameUrl(), "http://game.example.test:9001/");

    EXPECT_EQ(ServerDirectory::ResourceUrlOf("10.0.0.8"), "http://10.0.0.8/");
    // Without a postfix the URL ends after the host; with one, the postfix becomes a path segment
    // closed by its own slash.
    ServerDirectory::ResourcePostfix = "res";
    EXPECT_EQ(ServerDirectory::ResourceUrlOf("10.0.0.8"), "http://10.0.0.8/res/");
    ServerDirectory::SvnVersion = 327;
    // The resource check URL joins the postfix set above, the launch file name and the revision as
    // the v parameter.
    EXPECT_EQ(ServerDirectory::GetCheckUrl(ServerType::Resource, "10.0.0.8"),
              "http://10.0.0.8/res/" + AppConst::LAUNCH_FILE_NAME + "?v=327");
    // Server types that have no check URL give an empty text, not an error.
    EXPECT_EQ(ServerDirectory::GetCheckUrl(ServerType::Game, "10.0.0.8"), "");
    EXPECT_EQ(ServerDirectory::GetCheckUrl(ServerType::Unknown, "10.0.0.8"), "");

    // An IPv6 address is bracketed, or the port and path would run into it.
    EXPECT_EQ(ServerDirectory::GameUrlOf("2001:db8::5"), "http://[2001:db8::5]:9001/");
    EXPECT_EQ(ServerDirectory::ResourceUrlOf("::1"), "http://[::1]/res/");
}

TEST_F(GlobalDirectory, IsIPAddress) {
    // Both families count, including the IPv6 form that ends in a dotted IPv4 address.
    for (const char* yes : {"10.0.0.1", "255.255.255.255", "::1", "2001:db8::5", "::ffff:10.0.0.1"}) {
        EXPECT_TRUE(ServerDirectory::IsIPAddress(yes)) << yes;
    }
    // Only the bare address in full form passes. Short forms such as "1" or "1.2.3", which some
    // system parsers take for IPv4, are refused, and so are a trailing space, brackets, a port and
    // a zone name.
    for (const char* no : {"", "gate.example.test", "1", "1.2.3", "256.1.1.1", "10.0.0.1 ", "[::1]", "10.0.0.1:80",
                           "fe80::1%eth0", "localhost"}) {
        EXPECT_FALSE(ServerDirectory::IsIPAddress(no)) << no;
    }
}

TEST_F(GlobalDirectory, AddressSourceChain) {
    struct Case {
        NAS given;
        const char* domain;
        NAS next;
    };
    // For a host name the chain is Cache, DPlus, Dns, DomainProxy and then Unknown. If the domain
    // is itself an address, DomainIP is the one step and Unknown follows. Unknown is both the
    // start and the end, so a caller that feeds the final answer back in begins the chain again.
    for (const Case& c : {Case{NAS::Unknown, "10.0.0.1", NAS::DomainIP}, Case{NAS::Unknown, "::1", NAS::DomainIP},
                          Case{NAS::Unknown, "gate.example.test", NAS::Cache}, Case{NAS::Unknown, "", NAS::Cache},
                          Case{NAS::Cache, "gate.example.test", NAS::DPlus}, Case{NAS::DPlus, "x", NAS::Dns},
                          Case{NAS::Dns, "x", NAS::DomainProxy}, Case{NAS::DomainProxy, "x", NAS::Unknown},
                          Case{NAS::DomainIP, "10.0.0.1", NAS::Unknown}, Case{NAS::None, "x", NAS::Unknown},
                          Case{static_cast<NAS>(7), "x", NAS::Unknown}}) {
        EXPECT_EQ(ServerDirectory::PeekNextAddressSource(c.given, c.domain), c.next)
            << static_cast<int>(c.given) << " " << c.domain;
    }
    EXPECT_FALSE(ServerDirectory::HasNextAddressSource(NAS::DomainIP));
    EXPECT_TRUE(ServerDirectory::HasNextAddressSource(NAS::Dns));
    // Outside the enumeration the two functions part: this one says true for 7, while
    // PeekNextAddressSource gives Unknown for it. A caller must therefore pass only enumerated
    // values if it relies on the answer.
    EXPECT_TRUE(ServerDirectory::HasNextAddressSource(static_cast<NAS>(7)));
    EXPECT_TRUE(ServerDirectory::HasNextAddressSource(static_cast<NAS>(-3)));
    // Within the enumeration the two agree.
    for (int s = -2; s <= 4; ++s) {
        const bool peeked = ServerDirectory::PeekNextAddressSource(static_cast<NAS>(s), "gate.example.test") != NAS::Unknown;
        EXPECT_EQ(ServerDirectory::HasNextAddressSource(static_cast<NAS>(s)), peeked) << s;
    }
    // Only the gate and the resource server need the check, which fits the two types that
    // GetCheckUrl builds a URL for.
    EXPECT_TRUE(ServerDirectory::NeedCheckAddress(ServerType::Gate));
    EXPECT_TRUE(ServerDirectory::NeedCheckAddress(ServerType::Resource));
    EXPECT_FALSE(ServerDirectory::NeedCheckAddress(ServerType::Game));
    EXPECT_FALSE(ServerDirectory::NeedCheckAddress(static_cast<ServerType>(5)));
}

TEST_F(GlobalDirectory, AddressesResetAndRecord) {
    // The gate's host, port and proxy are set so that the reset can be seen to keep them; the game
    // and resource values below are there to be cleared.
    ServerDirectory::GateHost = "gate.example.test";
    ServerDirectory::GatePort = 8080;
    HttpProxy::GateProxy = "http://127.0.0.1:3128";
    ServerDirectory::GameHost = "g";
    ServerDirectory::GamePort = 9;
    ServerDirectory::ResourceHost = "r";
    ServerDirectory::ResourcePostfix = "p";
    ServerDirectory::SetServerAddress(ServerType::Gate, "10.0.0.1", NAS::Dns);
    ServerDirectory::SetServerAddress(ServerType::Game, "10.0.0.2", NAS::DPlus);
    ServerDirectory::SetServerAddress(ServerType::Resource, "10.0.0.3", NAS::Cache);
    ServerDirectory::SetServerAddress(ServerType::Unknown, "10.0.0.4", NAS::DomainIP);  // ignored
    EXPECT_EQ(ServerDirectory::GateAddress, "10.0.0.1");
    EXPECT_EQ(ServerDirectory::GameAddressSource, NAS::DPlus);
    EXPECT_EQ(ServerDirectory::ResourceAddress, "10.0.0.3");

    // The reset keeps the gate's configured host, port and proxy, but drops the address found for
    // it. For the game and resource servers it drops the configured values as well.
    ServerDirectory::ResetAddress();
    EXPECT_EQ(ServerDirectory::GateHost, "gate.example.test");
    EXPECT_EQ(ServerDirectory::GatePort, 8080);
    EXPECT_EQ(HttpProxy::GateProxy, "http://127.0.0.1:3128");
    EXPECT_EQ(ServerDirectory::GameHost, "");
    // The cleared port is -1, not 0.
    EXPECT_EQ(ServerDirectory::GamePort, -1);
    EXPECT_EQ(ServerDirectory::ResourceHost, "");
    EXPECT_EQ(ServerDirectory::ResourcePostfix, "");
    for (const std::string* a :
         {&ServerDirectory::GateAddress, &ServerDirectory::GameAddress, &ServerDirectory::ResourceAddress})
        EXPECT_EQ(*a, "");
    // The sources go back to Unknown together with the addresses, so the chain of sources starts
    // from its beginning.
    for (NAS s :
         {ServerDirectory::GateAddressSource, ServerDirectory::GameAddressSource, ServerDirectory::ResourceAddressSource})
        EXPECT_EQ(s, NAS::Unknown);
}

TEST_F(GlobalDirectory, SetGameProxySetsOrClearsTheClientProxyAndRefusesOtherSchemes) {
    HttpProxy::SetGameProxy("http://127.0.0.1:3128");
    EXPECT_EQ(http::HttpClient::GlobalProxy(), "http://127.0.0.1:3128");
    HttpProxy::SetGameProxy("");
    EXPECT_EQ(http::HttpClient::GlobalProxy(), "");
    // Only an HTTP proxy is used: any other scheme is refused and the proxy stays as it was.
    HttpProxy::SetGameProxy("127.0.0.1:3128");
    for (const char* refused :
         {"socks5://127.0.0.1:1080", "socks5h://127.0.0.1:1080", "https://127.0.0.1:3129", "file:///etc/passwd"}) {
        // A refusal is silent: nothing is thrown and the earlier proxy is not cleared. Even https
        // is refused, because it names how the proxy itself is reached.
        HttpProxy::SetGameProxy(refused);
        EXPECT_EQ(http::HttpClient::GlobalProxy(), "127.0.0.1:3128") << refused;
    }
    // The scheme is matched without regard to letter case, and the text is kept as it was given.
    HttpProxy::SetGameProxy("HTTP://127.0.0.1:3130");
    EXPECT_EQ(http::HttpClient::GlobalProxy(), "HTTP://127.0.0.1:3130");
    HttpProxy::SetGameProxy("");
}

// The address cache and the chosen language are written to the store file at once: a fresh
// open of the file (as at the next start of the host) sees them.
TEST_F(GlobalDirectory, CacheAndLanguageAreSavedAtOnce) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "global-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so from here on tmpl is the name of a new
    // directory of this run's own.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string file = tmpl + "/prefs.sqlite3";
    // Replaces the in-memory store of the fixture with a file, since only a file can be read by
    // another process.
    Prefs::Open(file);
    // With nothing stored, the cache reads as an empty text and the language as -1.
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "");
    EXPECT_EQ(HintTexts::GetLanguage(), -1);
    ServerDirectory::SetServerCache(ServerType::Gate, "gate.example.test;10.0.0.1");
    ServerDirectory::SetServerCache(ServerType::Resource, "res.example.test;10.0.0.2");
    // Cleaning stores an empty text rather than removing the key. The child process checks this:
    // HasKey is true, and the fallback "x" is not returned.
    ServerDirectory::CleanServerCache(ServerType::Resource);
    // 7 is none of the languages with a table, yet it is stored and read back unchanged; only the
    // choice of a text falls back to another language.
    HintTexts::SetLanguage(7);

    // A second process opening the file sees what was saved without any Close here.
    std::string seen;
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Prefs::Open(file);
            // The child makes no test assertions, because a failure would be recorded only in its
            // own copy of the test state. It gathers one result and hands it over as its exit
            // status.
            const bool ok = Prefs::GetString("GateServer") == "gate.example.test;10.0.0.1" &&
                            Prefs::HasKey("ResourceServer") && Prefs::GetString("ResourceServer", "x") == "" &&
                            Prefs::GetInt("Language") == 7;
            // _exit leaves at once, without running the exit handlers and static destructors or
            // flushing the output buffers that the child inherited from the test process.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status means something only after a normal exit, so a child killed by a signal
        // has to be ruled out first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Prefs::Close();
    Prefs::Open(file);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "gate.example.test;10.0.0.1");
    EXPECT_EQ(HintTexts::GetLanguage(), 7);
    // The store is closed before its directory is removed, so no open store is left on a deleted
    // file.
    Prefs::Close();
    std::filesystem::remove_all(tmpl);
}

TEST_F(GlobalHints, LanguageInEffect) {
    struct Case {
        std::int32_t stored;  // -1: nothing stored
        Language system;
        const char* retry;
        std::int32_t valid;
    };
    // Stored 1, 2 and 3 mean Simplified Chinese, English and Traditional Chinese and win over the
    // system language. Anything else, such as 0, 7 or nothing stored, falls back to the system
    // language, where plain Chinese counts as Simplified and a language without a table becomes
    // English. So a stored 7 on a Traditional Chinese system gives 3.
    for (const Case& c : {
             Case{-1, Language::ChineseTraditional, "重試", 3},
             Case{-1, Language::ChineseSimplified, "重试", 1},
             Case{-1, Language::Chinese, "重试", 1},
             Case{-1, Language::Other, "Retry", 2},  // French, say
             Case{-1, Language::Unknown, "Retry", 2},
             Case{7, Language::ChineseTraditional, "重試", 3},
             Case{0, Language::ChineseSimplified, "重试", 1},
             Case{1, Language::English, "重试", 1},
             Case{2, Language::ChineseTraditional, "Retry", 2},
             Case{3, Language::ChineseSimplified, "重試", 3},
         }) {
        // Removes the language stored by the case before; a case with -1 stores nothing and would
        // otherwise read that one.
        Prefs::DeleteAll();
        if (c.stored != -1) HintTexts::SetLanguage(c.stored);
        engine::Device::SetSystemLanguage(c.system);
        SCOPED_TRACE(std::to_string(c.stored) + " / " + engine::LanguageName(c.system));
        EXPECT_EQ(HintTexts::GetHintMessage(HintCode::Retry), c.retry);
        EXPECT_EQ(HintTexts::GetValidLangauge(), c.valid);
        EXPECT_EQ(HintTexts::GetLanguage(), c.stored);  // nothing is stored by reading
    }
}

TEST_F(GlobalHints, TablesAndIndexErrors) {
    for (const auto* table : {&HintTexts::HintMessageCN_Hans, &HintTexts::HintMessageCN_Hant, &HintTexts::HintMessageEN}) {
        // The hint code is the index into the table, so the three tables must have the same length
        // and order. Entry 0 belongs to HintCode::None and is empty.
        ASSERT_EQ(table->size(), 18u);
        EXPECT_EQ(table->front(), "");
    }
    EXPECT_EQ(HintTexts::HintMessageCN_Hant[2], HintTexts::HintMessageCN_Hans[2]);
    EXPECT_EQ(HintTexts::GetHintMessage(HintCode::None), "");
    EXPECT_EQ(HintTexts::GetHintMessage(HintCode::GameInitializing), "The spaceship is sailing into space...");
    // 18 is the first index past the end. Both it and -1 throw instead of reading outside the
    // table.
    EXPECT_THROW(HintTexts::GetHintMessage(static_cast<HintCode>(18)), std::out_of_range);
    EXPECT_THROW(HintTexts::GetHintMessage(static_cast<HintCode>(-1)), std::out_of_range);

    // The tables are settings: a replaced text shows at the next call.
    HintTexts::HintMessageEN[14] = "Try again";
    EXPECT_EQ(HintTexts::GetHintMessage(HintCode::Retry), "Try again");
}

TEST_F(GlobalHints, RequestOutcomeTexts) {
    struct Case {
        RequestState state;
        bool hasResponse;
        int status;
        const char* text;
    };
    // A finished request with a response gives an error text unless its status is from 200 to 299
    // or is 304; 199 and 300 test the two edges. Finished without a response gives no text, and
    // neither do the states before the end.
    for (const Case& c : {
             Case{RequestState::Finished, true, 404, "Error code: 404"},
             Case{RequestState::Finished, true, 500, "Error code: 500"},
             Case{RequestState::Finished, true, 300, "Error code: 300"},
             Case{RequestState::Finished, true, 199, "Error code: 199"},
             Case{RequestState::Finished, true, 200, ""},
             Case{RequestState::Finished, true, 299, ""},
             Case{RequestState::Finished, true, 304, ""},
             Case{RequestState::Finished, false, 0, ""},
             Case{RequestState::Error, false, 0, "Request error"},
             Case{RequestState::Aborted, false, 0, "Request cancelled"},
             Case{RequestState::ConnectionTimedOut, false, 0, "Connection timed out"},
             Case{RequestState::TimedOut, false, 0, "Process timed out"},
             Case{RequestState::Initial, false, 0, ""},
             Case{RequestState::Queued, false, 0, ""},
             Case{RequestState::Processing, false, 0, ""},
         }) {
        EXPECT_EQ(HintTexts::GetHttpHintMessage(c.state, c.hasResponse, c.status), c.text)
            << static_cast<int>(c.state) << " " << c.status;
    }
    engine::Device::SetSystemLanguage(Language::ChineseTraditional);
    // Only the wording before the number changes with the language; the status code is added after
    // it.
    EXPECT_EQ(HintTexts::GetHttpHintMessage(RequestState::Finished, true, 404), "請求返回錯誤碼: 404");

    // The same from a request object.
    engine::Device::SetSystemLanguage(Language::English);
    // The request is created but never sent, so nothing has to listen at this address.
    auto request = http::HttpRequest::Create(http::HttpMethod::Get, "http://127.0.0.1:9/");
    EXPECT_EQ(HintTexts::GetHttpHintMessage(*request), "");
    request->Abort();
    // Pending main-thread work is run before the state is read, so the check holds whether the
    // abort takes effect at once or through that queue.
    engine::MainThread::RunPending();
    ASSERT_EQ(request->State(), RequestState::Aborted);
    EXPECT_EQ(HintTexts::GetHttpHintMessage(*request), "Request cancelled");
}
