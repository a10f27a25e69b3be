// The helpers beneath the update pass: index parsing, MD5 digests, files written whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../platform/engine/TestFiles.h"
#include "LocalServers.h"
#include "TinyDisk.h"
#include "resources/AtomicFile.h"
#include "resources/BeneathFolder.h"
#include "resources/FileDigest.h"
#include "resources/IndexFile.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each case compares the kept entries in order, field by field, but only the number of rejected
// lines. One bad line does not spoil the rest of the index: in the dot-dot case "ok.." survives
// beside two rejected lines.
TEST(IndexFileTest, ParsesEntriesAndRejectsBadOnes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<IndexEntry> entries;
        size_t rejected;
    };
    // A digest of 32 hex digits, the length of an MD5 in text form. Other tests here pass the
    // single letter d and still get entries, so parsing does not check the digest's form.
    const std::string d = "0123456789abcdef0123456789abcdef";
    // Blanks are trimmed around digest and size but kept in the path, where they are part of the
    // name. An entry is also rejected when another entry needs its path as a folder, even if that
    // one comes later: "lua/g" falls because of "lua/g/a.lua" on the next line. The file name
    // limit follows from the suffix of 6 bytes: 249 + 6 = 255 still fits, 250 + 6 = 256 does not.
    // The NUL case gives its length of 4, since a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"plain", "lua/a.lua|" + d + "|10", {{"lua/a.lua", d, 10}}, 0},
        {"final line feed", "a|" + d + "|1\nb|" + d + "|2\n", {{"a", d, 1}, {"b", d, 2}}, 0},
        {"CRLF", "a|" + d + "|1\r\nb|" + d + "|2\r\n", {{"a", d, 1}, {"b", d, 2}}, 0},
        {"spaces around digest and size", "a| " + d + "\t| 7 ", {{"a", d, 7}}, 0},
        {"further fields ignored", "a|" + d + "|3|x|y\r", {{"a", d, 3}}, 0},
        {"empty lines skipped", "\n\na|" + d + "|1\n\n", {{"a", d, 1}}, 0},
        {"path not trimmed", " a |" + d + "|1", {{" a ", d, 1}}, 0},
        {"dot-dot segment", "../x|" + d + "|1\nlua/../../x|" + d + "|1\nok..|" + d + "|1", {{"ok..", d, 1}}, 2},
        {"absolute path", "/etc/passwd|" + d + "|1", {}, 1},
        {"folder or empty path", "lua/|" + d + "|1\n|" + d + "|1", {}, 2},
        {"too few fields", "a|" + d + "\na\n", {}, 2},
        {"size not a number",
         "a|" + d + "|x\nb|" + d + "|-1\nc|" + d + "|1.5\nd|" + d + "|\ne|" + d + "|99999999999999999999",
         {},
         5},
        {"largest size", "a|" + d + "|9223372036854775807", {{"a", d, INT64_MAX}}, 0},
        {"NUL in path", std::string("a\0b|", 4) + d + "|1", {}, 1},
        {"dot and empty segments",
         ".|" + d + "|1\nlua/.|" + d + "|1\n./a|" + d + "|1\na//b|" + d + "|1\n.hidden|" + d + "|1",
         {{".hidden", d, 1}},
         4},
        {"folder of another entry",
         "lua/g|" + d + "|1\nlua/g/a.lua|" + d + "|2\nlua|" + d + "|3",
         {{"lua/g/a.lua", d, 2}},
         2},
        // A file system holds segments of up to 255 bytes; the file itself is first written
        // under its name plus ".~part".
        {"segment of 255 bytes in a folder",
         std::string(255, 'f') + "/a|" + d + "|1",
         {{std::string(255, 'f') + "/a", d, 1}},
         0},
        {"file name of 249 bytes", std::string(249, 'n') + "|" + d + "|1", {{std::string(249, 'n'), d, 1}}, 0},
        {"overlong segments",
         std::string(256, 'f') + "/a|" + d + "|1\n" + std::string(250, 'n') + "|" + d + "|1\nlua/" + std::string(5000, 'x') +
             "|" + d + "|1",
         {},
         3},
        {"path over the system limit",
         [&] {
             // Each segment has 200 bytes and is allowed by itself, so only the total can cause
             // the rejection: 21 * 201 + 1 = 4222 bytes, above Linux's PATH_MAX of 4096.
             std::string deep;
             for (int i = 0; i < 21; ++i) deep += std::string(200, 'a' + i) + "/";
             return deep + "x|" + d + "|1";
         }(),
         {},
         1},
        {"the host's temporary names",
         "~download.1.~part|" + d + "|1\nlua/x.~part|" + d + "|1\nd.~part/y|" + d + "|1\nx.~partial|" + d + "|1",
         {{"x.~partial", d, 1}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexFile::Parsed parsed = IndexFile::Parse(c.text);
        // The count is an ASSERT because the loop below indexes parsed.entries by the expected
        // size.
        ASSERT_EQ(parsed.entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(parsed.entries[i].path, c.entries[i].path);
            EXPECT_EQ(parsed.entries[i].digest, c.entries[i].digest);
            EXPECT_EQ(parsed.entries[i].size, c.entries[i].size);
        }
        EXPECT_EQ(parsed.rejected.size(), c.rejected);
    }
}

TEST(IndexFileTest, ReservedPathsAreRejectedAlsoWhenExtracting) {
    // Reserved names match the whole path only. "lua" blocks a file of that name but not
    // "lua/a.lua", and "gamefiles.dat" does not block the file of that name in "sub".
    const std::vector<std::string> reserved = {"gamefiles.dat", "lua"};
    const std::string text = "gamefiles.dat|d|1\r\nlua|d|1\nlua/a.lua|d|1\nsub/gamefiles.dat|d|1\n";
    // The same text goes through both parsers, since a reserved path must be refused whether the
    // index is used for updating or for extracting.
    for (const IndexFile::Parsed& parsed : {IndexFile::Parse(text, reserved), IndexFile::ParsePaths(text, reserved)}) {
        ASSERT_EQ(parsed.entries.size(), 2u);
        EXPECT_EQ(parsed.entries[0].path, "lua/a.lua");
        EXPECT_EQ(parsed.entries[1].path, "sub/gamefiles.dat");
        ASSERT_EQ(parsed.rejected.size(), 2u);
        // The expected text stops before the closing quote, which leaves open how the carriage
        // return at the end of that line is shown.
        EXPECT_NE(parsed.rejected[0].find("line 1 \"gamefiles.dat|d|1"), std::string::npos) << parsed.rejected[0];
        EXPECT_NE(parsed.rejected[1].find("line 2"), std::string::npos) << parsed.rejected[1];
    }
    // Extraction takes every non-empty line, fields or not.
    IndexFile::Parsed paths = IndexFile::ParsePaths("a\n\nb|x\n../c\n");
    // The empty line gives neither an entry nor a rejection, and "b|x" is cut at the first bar to
    // "b". The path rules still hold here, so "../c" is refused.
    ASSERT_EQ(paths.entries.size(), 2u);
    EXPECT_EQ(paths.entries[1].path, "b");
    EXPECT_EQ(paths.rejected.size(), 1u);
}

// The two indexes share the data folder: an entry of one may not turn a file of the other
// into a folder, nor a folder of the other into a file.
TEST(IndexFileTest, EntriesThatClashWithTheOtherIndexAreRejected) {
    // A null why means that nothing may be rejected; otherwise exactly one line is, with this text
    // in its message.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> other;
        std::vector<std::string> kept;
        const char* why;
    };
    // Clashes are judged by whole path segments and not by string prefix: "lua/Main.lua.d/x" does
    // not lie beneath "lua/Main.lua", and "lua/Gam" is no folder of "lua/Game/News.lua". The same
    // file in both indexes is no clash, because it is a file in each.
    const std::vector<Case> cases = {
        {"beneath a file of the other",
         "lua/Main.lua/sub.txt|d|1\nlua/Main.lua.d/x|d|1\n",
         {"lua/Main.lua"},
         {"lua/Main.lua.d/x"},
         "a folder of the path is a file of the other index"},
        {"deeper beneath it", "a/b/c/d|d|1\n", {"a/b"}, {}, "a folder of the path is a file of the other index"},
        {"a folder of the other",
         "lua/Game|d|1\nlua/Gam|d|1\n",
         {"lua/Game/News.lua"},
         {"lua/Gam"},
         "the path names a folder of an entry of the other index"},
        {"the same file in both", "a/b|d|1\n", {"a/b", "c"}, {"a/b"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const IndexFile::Parsed& parsed :
             {IndexFile::Parse(c.text, {}, c.other), IndexFile::ParsePaths(c.text, {}, c.other)}) {
            std::vector<std::string> kept;
            for (const IndexEntry& entry : parsed.entries) kept.push_back(entry.path);
            // The kept paths are compared as a whole list, so a line lost by mistake shows up as
            // well as one wrongly kept.
            EXPECT_EQ(kept, c.kept);
            if (c.why) {
                ASSERT_EQ(parsed.rejected.size(), 1u);
                EXPECT_NE(parsed.rejected[0].find(c.why), std::string::npos) << parsed.rejected[0];
            } else {
                EXPECT_TRUE(parsed.rejected.empty());
            }
        }
    }
}

TEST(IndexFileTest, RejectionNamesTheLine) {
    IndexFile::Parsed parsed = IndexFile::Parse("ok|d|1\n../up|d|1\n");
    ASSERT_EQ(parsed.rejected.size(), 1u);
    EXPECT_NE(parsed.rejected[0].find("line 2"), std::string::npos) << parsed.rejected[0];
    EXPECT_NE(parsed.rejected[0].find("\"..\""), std::string::npos) << parsed.rejected[0];
}

// Every path beneath the folder is reached without following a link, by openat2 and by the
// component walk alike; what lies behind a link (here an outside folder) is never touched.
TEST(BeneathFolderTest, NoLinkIsFollowedOnTheWayOrAtTheEnd) {
    using Kind = BeneathFolder::Kind;
    using testing::ReadFile;
    using testing::WriteFile;
    TempDir dir;
    // The outside folder lies beside the root, and the links inside the root point to it. Anything
    // read, created or removed there means that a link was followed.
    const std::string outside = dir.Path() + "/outside";
    const std::string root = dir.Path() + "/root/";
    struct Case {
        const char* path;
        Kind kind;
        int openError;  // 0: it opens for reading
        bool removed;   // RemoveFile removes it
    };
    // A link as the last segment is reported as Link, one on the way as Blocked, yet opening gives
    // ELOOP for both. Only the last kind can be removed, since there the link itself is the entry.
    // Paths with a "." or ".." segment are refused with EINVAL even when, as with "a/./file", they
    // would lead to an existing file.
    const Case cases[] = {
        {"a/file", Kind::File, 0, true},
        {"a", Kind::Folder, 0, false},
        {"a/missing", Kind::Missing, ENOENT, false},
        {"no/such/folder", Kind::Missing, ENOENT, false},
        {"folder-link/x", Kind::Blocked, ELOOP, false},    // a link on the way
        {"a/deeper-link/x", Kind::Blocked, ELOOP, false},  // deeper on the way
        {"file-link", Kind::Link, ELOOP, true},            // the link itself goes
        {"plain/beneath-a-file", Kind::Blocked, ENOTDIR, false},
        {"../outside/x", Kind::Missing, EINVAL, false},
        {"a/./file", Kind::Missing, EINVAL, false},
    };
    for (bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "component walk");
        // This setting outlives the BeneathFolder objects, so it is put back after the loop;
        // otherwise later tests would run with the component walk.
        BeneathFolder::UseOpenat2(openat2);
        // The cases remove a/file and file-link, so the whole tree is built again for the second
        // way of opening.
        fs::remove_all(dir.Path());
        WriteFile(outside + "/x", "outside x");
        WriteFile(outside + "/target", "outside target");
        WriteFile(root + "a/file", "inside");
        WriteFile(root + "plain", "a file");
        fs::create_directory_symlink(outside, root + "folder-link");
        fs::create_directory_symlink(outside, root + "a/deeper-link");
        fs::create_symlink(outside + "/target", root + "file-link");
        const BeneathFolder folder(root);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            // The kind is not checked for the paths refused with EINVAL, so the Missing in those
            // two rows has no meaning.
            if (c.openError != EINVAL) {
                EXPECT_EQ(folder.StatusOf(c.path), c.kind);
            }
            // Status and opening are tested before RemoveFile, which takes away the very entry
            // that they look at.
            const int fd = folder.Open(c.path, O_RDONLY);
            // errno is read directly after Open, before the close or another call can change it.
            EXPECT_EQ(fd < 0 ? errno : 0, c.openError);
            if (fd >= 0) ::close(fd);
            std::error_code ec;
            // For a folder, a blocked path or a missing one the result is false, so false alone
            // does not tell whether something is still there.
            EXPECT_EQ(folder.RemoveFile(c.path, ec), c.removed) << ec.message();
        }
        EXPECT_EQ(ReadFile(outside + "/x"), "outside x");
        // The target keeps its contents although file-link was removed, which shows that the
        // removal acted on the link and not on the file behind it.
        EXPECT_EQ(ReadFile(outside + "/target"), "outside target");
        // symlink_status looks at the entry itself, whereas a plain exists would follow the link
        // and answer for its target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root + "file-link")));
        EXPECT_FALSE(fs::exists(root + "a/file"));
        // A file created beneath the folder is created there, not behind a link.
        const int created = folder.Open("folder-link/new", O_WRONLY | O_CREAT, 0644);
        // O_CREAT is the dangerous case: an open that followed the link would leave a new file in
        // the outside folder, which the next check looks for.
        EXPECT_LT(created, 0);
        EXPECT_FALSE(fs::exists(outside + "/new"));
        const int made = folder.Open("a/new", O_WRONLY | O_CREAT, 0644);
        EXPECT_GE(made, 0);
        if (made >= 0) ::close(made);
        EXPECT_TRUE(fs::is_regular_file(root + "a/new"));
    }
    BeneathFolder::UseOpenat2(true);
}

// The digests of files beneath a folder: a link in the way gives no digest and is not missing.
TEST(FileDigestTest, FilesBeneathAFolderAreDigestedWithoutFollowingLinks) {
    using testing::WriteFile;
    TempDir dir;
    WriteFile(dir.Path() + "/outside/f", "outside");
    WriteFile(dir.Path() + "/root/f", "inside");
    fs::create_directory_symlink(dir.Path() + "/outside", dir.Path() + "/root/link");
    fs::create_symlink(dir.Path() + "/outside/f", dir.Path() + "/root/file-link");
    const BeneathFolder folder(dir.Path() + "/root");
    // Results come back in the order of the given paths, so they are checked by index below.
    const auto results = FileDigest::OfFilesBeneath(folder, {"f", "link/f", "file-link", "gone"}, 1);
    ASSERT_EQ(results.size(), 4u);
    // The inside and outside files have the same name but different contents, so the digest also
    // proves which of them was read.
    EXPECT_EQ(results[0].digest, FileDigest::OfBytes("inside"));
    // A result has three outcomes: a digest, missing, or neither of them with an error text. The
    // two linked paths must give the third, so that a caller does not take a blocked file for an
    // absent one.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_FALSE(results[i].digest) << i;
        EXPECT_FALSE(results[i].missing) << i;
        EXPECT_NE(results[i].error.find("symbolic link"), std::string::npos) << results[i].error;
    }
    EXPECT_TRUE(results[3].missing);
}

TEST(FileDigestTest, KnownDigests) {
    // These are well-known MD5 values, so they check OfBytes independently. The large file below
    // is only compared with OfBytes and relies on this check.
    EXPECT_EQ(FileDigest::OfBytes(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(FileDigest::OfBytes("abc"), "900150983cd24fb0d6963f7d28e17f72");
    TempDir dir;
    // Larger than one read block, so the streaming path is exercised.
    std::string big(700 * 1024, '\0');
    // The cast keeps the low eight bits, so the bytes run 7, 138, 13 and so on (2 * 131 + 7 = 269,
    // less 256), and the blocks are not filled with one repeated value.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
    EXPECT_EQ(FileDigest::OfFile(dir.Write("big", big)), FileDigest::OfBytes(big));
}

TEST(FileDigestTest, UnreadableFilesAreErrorsNotDigests) {
    TempDir dir;
    EXPECT_THROW(FileDigest::OfFile(dir.Path() + "/missing"), DigestError);
    EXPECT_THROW(FileDigest::OfFile(dir.Path()), DigestError);  // a folder
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading normally blocks until a writer appears, and here none ever does,
    // so a plain blocking open would hang the test.
    EXPECT_THROW(FileDigest::OfFile(fifo), DigestError);  // and it does not hang
}

TEST(FileDigestTest, ManyFilesKeepTheirOrder) {
    TempDir dir;
    enum Kind { Good, Missing, Unreadable };
    std::vector<std::string> paths;
    // Runs parallel to paths: each branch below must add one element to both, or every later
    // comparison is shifted.
    std::vector<std::pair<Kind, std::string>> expected;
    for (int i = 0; i < 300; ++i) {
        std::string content = "file " + std::to_string(i);
        if (i == 150) {
            // The parent folder does not exist either, and this counts as missing just like an
            // absent file.
            paths.push_back(dir.Path() + "/no-folder/missing");
            expected.push_back({Missing, ""});
        } else if (i == 151) {
            fs::create_directories(dir.Path() + "/a-folder");
            // OfFiles differs from OfFile here: a folder makes OfFile throw DigestError, while the
            // batch reports it as missing.
            paths.push_back(dir.Path() + "/a-folder");  // not a file: missing as well
            expected.push_back({Missing, ""});
        } else if (i == 152) {
            paths.push_back(dir.Path() + "/fifo");
            ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0);
            expected.push_back({Unreadable, ""});
        } else {
            paths.push_back(dir.Write("f" + std::to_string(i), content));
            expected.push_back({Good, FileDigest::OfBytes(content)});
        }
    }
    // The result must be the same for one thread and for four, so the order may not depend on
    // which file is finished first. The three special paths sit in the middle, where a shift
    // caused by a failure would also upset the good files after them.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto results = FileDigest::OfFiles(paths, threads);
        ASSERT_EQ(results.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].missing, expected[i].first == Missing);
            // Missing and unreadable files both lack a digest; only the missing flag and the error
            // text tell them apart.
            EXPECT_EQ(results[i].digest.has_value(), expected[i].first == Good);
            if (expected[i].first == Good) {
                EXPECT_EQ(*results[i].digest, expected[i].second);
            } else if (expected[i].first == Unreadable) {
                EXPECT_NE(results[i].error.find("not a regular file"), std::string::npos);
            }
        }
    }
}

using testing::ReadFile;
using testing::TinyDisk;

TEST(AtomicFileTest, FullDiskLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    // Declared after dir and therefore destroyed before it, so the disk is unmounted before the
    // folder that holds its mount point goes.
    TinyDisk disk(dir.Path() + "/disk");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk case not run";
    const std::string target = dir.Path() + "/disk/file";
    // This small write fits and gives the failing writes below something that they must leave
    // intact.
    AtomicFile::Write(target, "old contents");
    try {
        AtomicFile::Write(target, std::string(200 * 1024, 'x'));
        FAIL() << "a 200 KiB write fit into 64 KiB";
    } catch (const FileWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(target), "old contents");
    // A temporary left behind would go on taking space on a disk that is already full.
    EXPECT_FALSE(fs::exists(target + std::string(AtomicFile::TempSuffix)));

    // A copy that does not fit fails the same way; a missing source is a read error.
    const std::string big = dir.Write("big", std::string(200 * 1024, 'y'));
    // The source lies outside the small disk, so reading it works and the failure comes from the
    // writing side. The exception type tells the sides apart: FileWriteError for the target,
    // FileReadError for the source.
    EXPECT_THROW(AtomicFile::Copy(big, target), FileWriteError);
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_THROW(AtomicFile::Copy(dir.Path() + "/none", target), FileReadError);
}

TEST(AtomicFileTest, ReplacesAndRecoversAStaleTemporary) {
    TempDir dir;
    const std::string target = dir.Path() + "/f";
    // What a process killed half-way through a write leaves behind.
    dir.Write("f" + std::string(AtomicFile::TempSuffix), "half");
    // The temporary's name is always the target's name plus the suffix, so a stale one stands
    // exactly where this write needs its own. It must be overwritten or removed and not treated as
    // an error.
    AtomicFile::Write(target, "new");
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(fs::exists(target + std::string(AtomicFile::TempSuffix)));
}

// Folders a pass knows are trusted for the rename; when the place changed meanwhile, the
// commit still lands, after the full check.
TEST(AtomicFileTest, CommitIntoAKnownFolderRecoversWhenThePlaceChanged) {
    // change is a plain function pointer, which the lambdas below convert to because they capture
    // nothing. It gets the root with its trailing slash.
    struct Case {
        const char* name;
        void (*change)(const std::string& root);
    };
    const Case cases[] = {
        {"nothing changed", [](const std::string&) {}},
        {"the folder was removed", [](const std::string& root) { fs::remove_all(root + "a/b"); }},
        {"a file stands where a folder was",
         [](const std::string& root) {
             fs::remove_all(root + "a");
             std::ofstream(root + "a") << "in the way";
         }},
        {"a folder stands at the name",
         [](const std::string& root) {
             fs::create_directories(root + "a/b/second/deeper");
             std::ofstream(root + "a/b/second/deeper/x") << "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir.Path() + "/data/";
        KnownFolders known;
        dir.Write("t1", "first");
        AtomicFile::CommitInto(dir.Path() + "/t1", root, "a/b/first", known);
        // Committing a/b/first records the folder of the file and all its parents up to the root,
        // which is the empty path.
        EXPECT_TRUE(known.Has("a/b") && known.Has("a") && known.Has(""));
        // From here on known may be out of date: it still lists a/b even in the cases where that
        // folder has just been removed or a file has taken the place of a.
        c.change(root);
        dir.Write("t2", "second");
        // A rename cannot create folders or replace a folder with a file, so in the three changed
        // cases the first attempt fails. The commit then has to clear the way, even if that
        // removes a folder with contents or a file named like a needed folder.
        AtomicFile::CommitInto(dir.Path() + "/t2", root, "a/b/second", known);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "a/b/second")));
        EXPECT_EQ(ReadFile(root + "a/b/second"), "second");
        // The temporary is moved and not copied, so nothing may remain under its old name.
        EXPECT_FALSE(fs::exists(dir.Path() + "/t2"));
    }

    // When the rename fails after the check too, the error names the target.
    TempDir dir;
    KnownFolders known;
    // Folder a is declared known without existing on disk, so the first rename fails and the check
    // runs. The second attempt fails as well, because the temporary itself does not exist.
    known.AddWithParents("a");
    try {
        AtomicFile::CommitInto(dir.Path() + "/missing", dir.Path() + "/", "a/f", known);
        FAIL() << "a missing temporary was committed";
    } catch (const FileWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.Path() + "/a/f"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace brimble
