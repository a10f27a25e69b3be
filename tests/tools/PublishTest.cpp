// Publishing with the packer: the same source gives the same bytes, outputs switch whole
// (also when the packer is killed half-way), outputs it did not make are refused, the
// ignore file leaves files out and says so, and --diff tells what an update costs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "IgnoreRules.h"
#include "PackFixture.h"
#include "Packer.h"
#include "Publish.h"
#include "ToolsTestSupport.h"
#include "platform/bundlewriter/BundleWriter.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the packer
// started below gets the environment of the test.
extern char** environ;

namespace brimble::tooltest {
namespace {

using tools::PackError;

// Every file below a folder (through links), by relative path, with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    // Comparing two of these maps compares names and bytes at once, so a missing, an extra and a
    // changed file all make them differ. Empty folders leave no trace in the map.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
    return out;
}

// Direct children only, folders and hidden names included, which is what the check of the version
// store needs.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

class PublishTest : public PackFixture {
protected:
    // An empty path leaves that output or the comparison out, and the last braces leave patches
    // off. The fields are filled by position and the first three are all strings, so a changed
    // order in PackOutputs would still compile. Inside the class plain Pack names this method, so
    // the packer's function needs its tools:: prefix.
    tools::PackResult Pack(const fs::path& content, const fs::path& server, const fs::path& diff = {}) {
        tools::PackOutputs outputs{content.string(), server.string(), diff.string(), {}};
        return tools::Pack(source().string(), settings, outputs, BuildBundle);
    }
};

// Index lines that are not in both texts.
std::set<std::string> DifferingLines(const std::string& a, const std::string& b) {
    // Line order and repeated lines are lost in the set. A line whose digest changed counts twice
    // in the result, once in its old form and once in its new one.
    auto lines = [](const std::string& text) {
        std::set<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    std::set<std::string> la = lines(a), lb = lines(b), out;
    for (auto& l : la)
        if (!lb.count(l)) out.insert(l);
    for (auto& l : lb)
        if (!la.count(l)) out.insert(l);
    return out;
}

TEST_F(PublishTest, SameSourceGivesTheSameBytesAndOneChangedScriptChangesOnlyItsLines) {
    // The two packs go to separate folders, so neither can take anything over from the other. Zip
    // times have steps of two seconds, so the pause of 2100 ms is long enough to reach another
    // step.
    Pack(dir / "a/content", dir / "a/server");
    // Zip entries carry a time: packs two seconds apart would differ without a fixed one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Pack(dir / "b/content", dir / "b/server");
    const auto contentA = TreeOf(dir / "a/content"), serverA = TreeOf(dir / "a/server");
    EXPECT_EQ(contentA, TreeOf(dir / "b/content"));
    EXPECT_EQ(serverA, TreeOf(dir / "b/server"));
    // Two trees that both lacked the bundle would be equal as well, so its presence is asserted.
    ASSERT_TRUE(contentA.count("mixed.bnd"));

    WriteFile(source() / "files/lua/Launcher/Launcher.lua", "Launcher = { changed = true }\n");
    Pack(dir / "c/content", dir / "c/server");
    const auto contentC = TreeOf(dir / "c/content");
    std::set<std::string> changed;
    // at() throws for a path the first pack did not have, so a file that newly appears fails the
    // test too.
    for (auto& [path, bytes] : contentC)
        if (contentA.at(path) != bytes) changed.insert(path);
    // The index changes along with the script because it lists the script's digest; no other file
    // may differ.
    EXPECT_EQ(changed, (std::set<std::string>{"lua/Launcher/Launcher.lua", "gamelaunchfiles.dat"}));
    auto lines = DifferingLines(contentA.at("gamelaunchfiles.dat"), contentC.at("gamelaunchfiles.dat"));
    ASSERT_EQ(lines.size(), 2u);  // the old line and the new one
    // rfind with position 0 can match only at the start, so this tests for a prefix. The bar ends
    // the path, so a longer path with the same beginning would not pass.
    for (auto& line : lines) EXPECT_EQ(line.rfind("lua/Launcher/Launcher.lua|", 0), 0u) << line;
}

// Follows one server folder through three packs. Each writes a numbered folder in the hidden store
// beside the output and then points the link at it, so a reader sees one whole version or the
// other.
TEST_F(PublishTest, EachPackIsANewVersionSwitchedByALinkAndTheOneBeforeIsKept) {
    const fs::path server = dir / "site/server";
    Pack({}, server);  // the server side alone
    EXPECT_TRUE(fs::is_symlink(server));
    EXPECT_FALSE(fs::exists(dir / "site/content"));
    // The target is relative and is resolved from the folder that holds the link, so link and
    // store can be moved together.
    EXPECT_EQ(fs::read_symlink(server), fs::path(".server.versions/1"));
    const auto first = TreeOf(server);

    WriteFile(source() / "files/data/a.txt", "alpha, second\n");
    Pack({}, server);
    EXPECT_EQ(fs::read_symlink(server), fs::path(".server.versions/2"));
    EXPECT_EQ(ReadFile(server / "res/data/a.txt"), "alpha, second\n");
    EXPECT_EQ(TreeOf(dir / "site/.server.versions/1"), first);  // kept for readers still on it
    // The source is the same as for version 2, yet a third version is made. It also removes
    // version 1: the current version and the one before it stay. The marker stays too, because a
    // store without it is refused by later packs.
    Pack({}, server);
    EXPECT_EQ(NamesIn(dir / "site/.server.versions"), (std::set<std::string>{"2", "3", tools::kPublishMarker}));

    // The content side alone, into an empty folder that was there before.
    fs::create_directories(dir / "site/content");
    // An empty folder holds nothing that could be lost, so the packer may put its link in its
    // place. The next test covers the outputs it must refuse.
    Pack(dir / "site/content", {});
    EXPECT_TRUE(fs::is_symlink(dir / "site/content"));
    EXPECT_TRUE(fs::exists(dir / "site/content/gamefiles.dat"));
}

TEST_F(PublishTest, OutputsThePackerDidNotMakeAreRefusedAndKept) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; the output
        // path comes in as the argument.
        void (*make)(const fs::path& out);
        const char* error;
    };
    const Case cases[] = {
        {"a folder with files", [](const fs::path& out) { WriteFile(out / "index.html", "x"); }, "is not empty"},
        {"a file", [](const fs::path& out) { WriteFile(out, "x"); }, "is not empty"},
        {"a link to elsewhere",
         [](const fs::path& out) {
             fs::create_directories(out.parent_path() / "elsewhere");
             // The target is resolved from the folder of the link, so it names the sibling just
             // created and the link does not dangle.
             fs::create_directory_symlink("elsewhere", out);
         },
         "is a link that brimble-pack did not make"},
        {"a store without the marker", [](const fs::path& out) { WriteFile(out.parent_path() / ".out.versions/1/x", "x"); },
         ".out.versions was not made by brimble-pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own parent folder, named after the case, so one case's leftovers
        // cannot affect the next.
        const fs::path out = dir / c.name / "out";
        fs::create_directories(out.parent_path());
        c.make(out);
        // Taken of the parent, not of the output alone, so that files of a version store left
        // beside the output by a refused pack would show up as well.
        const auto before = TreeOf(out.parent_path());
        try {
            Pack({}, out);
            // Reached only if Pack did not throw. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "packed";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(TreeOf(out.parent_path()), before);
    }
}

// The packer program killed while it writes a new version: the published folder still names
// the old one, whole; the next pack clears the leftover and publishes.
TEST_F(PublishTest, KilledPackLeavesThePublishedFolderAsItWas) {
    const fs::path server = dir / "site/server";
    Pack({}, server);
    const auto published = TreeOf(server);
    // Enough files that writing them takes a while.
    std::string big(64 * 1024, 'x');
    // 1500 files of 64 KiB make about 94 MiB. The number at the end gives each file different
    // bytes, so no two have the same digest.
    for (int i = 0; i < 1500; ++i)
        WriteFile(source() / ("files/data/bulk/" + std::to_string(i) + ".bin"), big + std::to_string(i));

    const std::string pack = ToolPath("brimble-pack"), game = source().string(), config = (dir / "settings.json").string(),
                      out = server.string();
    // posix_spawn wants pointers to non-const char and a null pointer at the end of the list. The
    // pointers lead into the strings above, which have to stay alive and unchanged until the call.
    std::vector<char*> argv{const_cast<char*>(pack.c_str()),
                            const_cast<char*>(game.c_str()),
                            const_cast<char*>("--config"),
                            const_cast<char*>(config.c_str()),
                            const_cast<char*>("--server"),
                            const_cast<char*>(out.c_str()),
                            nullptr};
    pid_t pid = 0;
    // Started directly because the test needs the process id while the packer is still running;
    // RunProgram hands back an exit code, so the program has ended by then.
    ASSERT_EQ(::posix_spawn(&pid, pack.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // A version is written under this name until it is whole, and only then gets its plain number.
    const fs::path partial = dir / "site/.server.versions/2.partial";
    bool seen = false;
    // Waits until the bulk folder appears, a sign that writing is under way but far from done.
    // 60000 rounds of 500 microseconds give up after roughly 30 seconds at the earliest.
    for (int i = 0; i < 60000 && !seen; ++i) {
        if (fs::exists(partial / "res/data/bulk"))
            seen = true;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so the packer gets no chance to clean up. Waiting for the process
    // makes sure it writes nothing more before the folders are examined, and leaves no zombie
    // behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Asserted only after the kill and the wait, so a failure here does not leave a packer
    // running.
    ASSERT_TRUE(seen) << "the packer never began writing";
    // True only if the signal ended the process. Had the packer finished first, the link would
    // name version 2 and the checks below would say nothing about an interrupted run.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the packer ended before it was killed";
    EXPECT_EQ(fs::read_symlink(server), fs::path(".server.versions/1"));
    EXPECT_EQ(TreeOf(server), published);

    auto result = Pack({}, server);
    EXPECT_FALSE(fs::exists(partial));
    // The interrupted run did not use up its number: the leftover is cleared and 2 is given out
    // again.
    EXPECT_EQ(fs::read_symlink(server), fs::path(".server.versions/2"));
    EXPECT_TRUE(fs::exists(server / "res/data/bulk/1499.bin"));
}

TEST_F(PublishTest, IgnoreFileAndDefaultsLeaveFilesOutAndListThem) {
    // Patterns apply to paths below files/ or update/, not to the source folder itself:
    // "/data/raw/" is what leaves out files/data/raw. The last line takes keep.bak back from the
    // default "*.bak", which still leaves out old.bak.
    WriteFile(source() / ".brimbleignore", "# art sources\n*.psd\n/data/raw/\n!keep.bak\n");
    for (const char* junk : {"files/.git/config", "files/lua/Main.lua~", "files/lua/.Main.lua.swp", "files/data/.DS_Store",
                             "files/art.psd", "files/data/raw/x.bin", "update/data/old.bak"})
        WriteFile(source() / junk, "junk");
    WriteFile(source() / "files/keep.bak", "kept on purpose");
    WriteFile(source() / "files/lua/raw/y.txt", "a raw/ elsewhere is not anchored");
    const auto result = Pack(dir / "content", dir / "server");

    // Compared as a set, so the order of the report does not matter. A folder left out as a whole
    // is reported once, with a slash at its end, and not file by file: files/.git/config appears
    // as "files/.git/". The pattern that decided stands in brackets.
    const std::set<std::string> skipped(result.skipped.begin(), result.skipped.end());
    EXPECT_EQ(skipped,
              (std::set<std::string>{"files/.git/ (.git/)", "files/art.psd (*.psd)", "files/data/.DS_Store (.DS_Store)",
                                     "files/data/raw/ (/data/raw/)", "files/lua/.Main.lua.swp (*.swp)",
                                     "files/lua/Main.lua~ (*~)", "update/data/old.bak (*.bak)"}));
    const auto content = TreeOf(dir / "content");
    EXPECT_TRUE(content.count("keep.bak"));
    EXPECT_TRUE(content.count("lua/raw/y.txt"));
    for (auto& [path, bytes] : TreeOf(dir / "server"))
        EXPECT_EQ(bytes.find("junk"), std::string::npos) << path;  // neither as a file nor in an index line
    EXPECT_EQ(ReadFile(dir / "content/gamefiles.dat").find(".git"), std::string::npos);
}

TEST(IgnoreRulesTest, PatternsMatchAsDocumented) {
    // The given lines add to the defaults, which is why ".git/", "Thumbs.db" and "\#*#" match
    // below without being listed here.
    auto rules = tools::IgnoreRules::WithDefaults("build/\ndocs/*.md\n*.log\n!important.log\n");
    struct Case {
        const char* path;
        bool folder;
        // Match returns the pattern that left the path out. A path taken back by a "!" line gives
        // an empty result, just like one that nothing matched, as x/important.log shows.
        const char* pattern;  // empty: packed
    };
    const Case cases[] = {
        {"a/b/.git", true, ".git/"},   {"a/.git", false, ""},  // ".git/" names folders only
        {"build", true, "build/"},     {"x/build", true, "build/"},
        {"build", false, ""},          {"docs/a.md", false, "docs/*.md"},
        {"docs/sub/a.md", false, ""},  {"sub/docs/a.md", false, ""},  // anchored, "*" stops at "/"
        {"x/run.log", false, "*.log"}, {"x/important.log", false, ""},
        {"#draft#", false, "\\#*#"},   {"x/Thumbs.db", false, "Thumbs.db"},
        {"lua/Main.lua", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rules.Match(c.path, c.folder), c.pattern) << c.path;
}

TEST_F(PublishTest, DiffListsWhatPlayersDownloadWithTheQueryFigure) {
    Pack(dir / "content", dir / "server");
    WriteFile(source() / "files/data/a.txt", std::string(300 * 1024, 'a'));  // changed
    WriteFile(source() / "files/data/b.txt", std::string(100, 'b'));         // added
    fs::remove(source() / "files/data/empty.bin");                           // removed
    // Compared with the published folder itself, before the switch.
    const auto result = Pack({}, dir / "server", dir / "server");
    // Asserted, because the next line dereferences it.
    ASSERT_TRUE(result.cost);
    const tools::UpdateCost& cost = *result.cost;
    EXPECT_EQ(cost.downloads, 2);
    // 307200 for the changed a.txt plus 100 for the added b.txt gives 307300 bytes, printed as
    // 0.29 MiB. A changed file counts with its full new size, and the removed one adds nothing.
    EXPECT_EQ(cost.downloadBytes, 300 * 1024 + 100);
    EXPECT_EQ(cost.removed, 1);
    const std::string text = tools::DescribeCost(cost);
    // The edits touch only files/data, so the launch index has nothing to download but still gets
    // its own lines.
    for (const char* line :
         {"gamelaunchfiles.dat:\n  0 to download, 0 bytes, 0.00 MiB\n", "  changed data/a.txt (307200 bytes)\n",
          "  added   data/b.txt (100 bytes)\n", "  removed data/empty.bin (0 bytes)\n",
          "update: 2 files to download, 307300 bytes, 0.29 MiB; 1 removed\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The server now holds the new version: a second comparison finds nothing.
    EXPECT_EQ(Pack({}, {}, dir / "server").cost->downloads, 0);
    // A first publish: everything is added.
    EXPECT_EQ(Pack({}, {}, dir / "nothing-yet").cost->downloads, 8);
}

}  // namespace
}  // namespace brimble::tooltest
