/*
 * Checks which URLs count as web addresses, and what becomes of one that is opened: handed to an
 * external program, written to the log, or refused. A small shell script takes the place of that
 * program and writes down its arguments, which the tests read back after waiting for it to end.
 * The opener, the log subscription and the environment belong to the whole process, so the fixture
 * sets them up and takes them down around each test.
 */
#include "platform/device/Browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/Log.h"

using namespace brimble::device;
using brimble::engine::Log;
namespace fs = std::filesystem;

TEST(Browser, AcceptsOnlyHttpAndHttpsUrlsWithAHost) {
    // The scheme may be in any case, and shell characters or a bracketed IPv6 host don't matter.
    for (const char* ok : {"http://a", "HTTPS://gate.example.test:8080/x?y=1&z=$(id)", "http://[::1]/"}) {
        EXPECT_TRUE(Browser::IsWebUrl(ok)) << ok;
    }
    // Refused are a missing host, other schemes, anything before the scheme, and blanks or control
    // characters, 0x7f included.
    for (const char* bad :
         {"", "http://", "https:///path", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/", "httpx://a",
          "-http://a", " http://a", "http://a b", "http://a\nb", "http://a\x7f"}) {
        EXPECT_FALSE(Browser::IsWebUrl(bad)) << bad;
    }
}

class BrowserOpener : public ::testing::Test {
protected:
    void SetUp() override {
        Log::SetStderr(false);
        std::string tmpl = (fs::temp_directory_path() / "browser-test-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so the path is copied only
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // The stand-in opener records how many arguments it got and the first one.
        opener = dir / "opener";
        // The script changes to its own directory first, so `seen` lands beside it whatever the
        // working directory. Appending keeps a second run visible.
        std::ofstream(opener) << "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nprintf '%s\\n' \"$#\" \"$1\" >> seen\n";
        chmod(opener.c_str(), 0755);
        Browser::SetOpener(opener.string());
        handle = Log::Subscribe([this](const std::string& m, const std::string&, auto) { lines.push_back(m); });
    }
    void TearDown() override {
        // Waiting comes first, as an opener still running could write into the directory while it
        // is removed.
        Browser::WaitForOpeners();
        Log::Unsubscribe(handle);
        Browser::SetOpener("xdg-open");
        unsetenv("DISPLAY");
        fs::remove_all(dir);
        Log::SetStderr(true);
    }
    // Gives an empty string when no opener has run, because the file is then missing.
    std::string Seen() {
        std::ifstream in(dir / "seen");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir, opener;
    int handle = 0;
    std::vector<std::string> lines;
};

TEST_F(BrowserOpener, OpenerGetsTheUrlVerbatimAsItsOnlyArgument) {
    setenv("DISPLAY", ":0", 1);
    const std::string url = "http://127.0.0.1/a?b='1'&c=\"$(id>pwned)`id>pwned2`;id>pwned3|id>pwned4\"";
    EXPECT_EQ(Browser::OpenURL(url), OpenResult::Opened);
    EXPECT_EQ(Browser::WaitForOpeners(), 1);
    // One argument, then the URL unchanged: the count 1 shows it was not split.
    EXPECT_EQ(Seen(), "1\n" + url + "\n");
    for (const char* f : {"pwned", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
}

TEST_F(BrowserOpener, WithoutDisplayOrOpenerTheUrlIsLoggedAndBadUrlsAreRefused) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(Browser::OpenURL("https://report.example.test/q"), OpenResult::Logged);

    setenv("DISPLAY", ":0", 1);
    Browser::SetOpener((dir / "missing-opener").string());
    EXPECT_EQ(Browser::OpenURL("http://report.example.test/r"), OpenResult::Logged);

    Browser::SetOpener(opener.string());
    EXPECT_EQ(Browser::OpenURL("file:///etc/passwd"), OpenResult::Rejected);
    // None of the three calls left an opener to wait for.
    EXPECT_EQ(Browser::WaitForOpeners(), 0);
    EXPECT_EQ(Seen(), "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OpenURL: https://report.example.test/q");
    EXPECT_EQ(lines[1], "OpenURL: http://report.example.test/r");
    // For a refused URL only its presence in the line is fixed, not the wording.
    EXPECT_NE(lines[2].find("file:///etc/passwd"), std::string::npos);
}
