// What a game team meets in its first hour, through the real programs and a small game of the
// suite's own: the scripts' print lines, the cause of a failed launch, mistakes in the
// settings and the templates caught before the run, update failures, the starter game.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ServedGame.h"

namespace fs = std::filesystem;

namespace {

using namespace brimble::testing;  // ServedGame, Read, Write, RunCommand, Quote, kSource, kBinary

struct Game {
    std::string main{}, launcher{}, game{};
    std::map<std::string, std::string> files{};
};

class FirstHourTest : public ::testing::Test, public ServedGame {
protected:
    void SetUp() override { Prepare(std::string("firsthour-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a command with its standard error in a file of its own: what standard output
    // showed in *out, standard error in *err.
    int RunSplit(const std::string& command, std::string* out, std::string* err) const {
        const fs::path errFile = dir / "stderr.txt";
        const int status = RunCommand("(" + command + " 2> " + Quote(errFile) + ")", out);
        *err = Read(errFile);
        return status;
    }
};

// print shows on standard output at the default verbosity, with print's own formatting; the
// log file records it; --quiet hides it.
TEST_F(FirstHourTest, PrintLinesShowOnStandardOutput) {
    verbose = false;
    Serve(Game{.main = "print('scripts running')\nprint('values', 1, nil, true, 2.5)"});
    struct Run {
        const char* how;
        std::string extra;
        bool shown;
    } runs[] = {{"default", "", true}, {"--verbose", "--verbose", true}, {"--quiet", "--quiet", false}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.how);
        std::string out, err;
        ASSERT_EQ(RunSplit(Host("--max-seconds 60 --log " + Quote(dir / "host.log") + " " + r.extra), &out, &err), 0)
            << out << err;
        EXPECT_EQ(Count(out, "scripts running\n"), r.shown ? 1u : 0u) << out;
        EXPECT_EQ(Count(out, "values\t1\tnil\ttrue\t2.5\n"), r.shown ? 1u : 0u) << out;
        // "Main ran" (the base game's Main) comes after the lines printed when Main.lua ran.
        if (r.shown) {
            EXPECT_LT(out.find("scripts running"), out.find("Main ran")) << out;
        }
        EXPECT_EQ(err.find("scripts running"), std::string::npos) << err;
        EXPECT_EQ(Count(Read(dir / "host.log"), "scripts running\n"), 1u);
        fs::remove(dir / "host.log");
    }
}

}  // namespace
