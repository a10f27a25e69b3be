// The body sink of update files, driven as the HTTP client drives it: Begin, the pieces in
// order, End. Bodies of 1 MiB or more go through the writing and digesting threads, so the
// sizes below sit on both sides of that and of the ring's chunk boundaries.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../platform/engine/TestFiles.h"
#include "LocalServers.h"
#include "TinyDisk.h"
#include "resources/AtomicFile.h"
#include "resources/ChunkPipeline.h"
#include "resources/FileDigest.h"
#include "resources/VerifiedDownload.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::TinyDisk;

constexpr std::size_t kMiB = 1 << 20;
// Taken from ChunkPipeline, so that the cases stay at the chunk and ring boundaries when those
// sizes change.
constexpr std::size_t kChunk = ChunkPipeline::kChunkBytes;
constexpr std::size_t kRing = ChunkPipeline::kChunkBytes * ChunkPipeline::kChunks;

// Repeatable noise from a linear congruential generator that relies on unsigned wrap-around. The
// same seed gives the same bytes, so a failure can be run again, and a lost, repeated or swapped
// chunk changes the digest.
std::string NoiseBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short cycles;
        // the lowest merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Hands `body` to the sink as the client would, in pieces of `piece` bytes; stops at the first
// refusal. True when every piece was taken.
bool Feed(VerifiedDownload& sink, const std::string& body, std::size_t piece, bool announced,
          std::size_t upTo = std::string::npos) {
    // -1 stands for an answer without a length. An announced length is that of the whole body,
    // even when upTo cuts the sending short.
    if (!sink.Begin(200, announced ? static_cast<std::int64_t>(body.size()) : -1)) return false;
    const std::size_t end = std::min(upTo, body.size());
    // The last piece is what is left: 1000 bytes in pieces of 16384 make one piece of 1000, and an
    // empty body makes no Write call. End is left to the caller, which says whether the transfer
    // was complete.
    for (std::size_t at = 0; at < end; at += piece)
        if (!sink.Write(body.data() + at, std::min(piece, end - at))) return false;
    return true;
}

// Puts an older file at the target, so that a test can tell replaced from untouched. target is
// built from root and relative, so these must stay declared before it.
struct Place {
    std::string root, relative, target, staging;
    explicit Place(const std::string& folder)
        : root(folder + "/"), relative("sub/f.bin"), target(root + relative), staging(root + "~download.1.~part") {
        fs::create_directories(root + "sub");
        std::ofstream(target, std::ios::binary) << "an older version";
    }
};

TEST(VerifiedDownloadTest, BodiesOfEverySizeAndShapeAreCommittedWhole) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;
        bool announced;
    };
    // Without an announced length the sink learns the size as it goes: 104 pieces of 10000 bytes
    // make 1040000, and the next one crosses the threshold of 1048576 after 8576 of its bytes. The
    // piece of 2 * kRing + 7 bytes makes a single Write call reuse the ring.
    const Case cases[] = {
        {"empty body", 0, 16384, true},
        {"small body, written inline", 1000, 16384, true},
        {"just under the threshold", kMiB - 1, 16384, true},
        {"at the threshold", kMiB, 16384, true},
        {"no length announced: the threads start part-way, mid-piece", kMiB + 5000, 10000, false},
        {"exactly the ring, in chunk-sized pieces", kRing, kChunk, true},
        {"one piece larger than the whole ring", 2 * kRing + 7, 2 * kRing + 7, true},
        {"pieces across chunk boundaries", 3 * kMiB + 1, 7777, true},
        {"many times the ring, pieces one over a chunk", 5 * kRing, kChunk + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Place place(dir.Path());
        const std::string body = NoiseBytes(c.size, static_cast<unsigned>(c.size));
        VerifiedDownload sink(place.root, place.relative, place.staging, FileDigest::OfBytes(body));
        ASSERT_TRUE(Feed(sink, body, c.piece, c.announced));
        sink.End(true);
        EXPECT_EQ(sink.outcome(), VerifiedDownload::Outcome::Committed) << sink.error();
        EXPECT_EQ(sink.digest(), FileDigest::OfBytes(body));
        // Compared inside EXPECT_TRUE so that a difference does not print megabytes of noise.
        EXPECT_TRUE(ReadFile(place.target) == body) << "the file holds other bytes than were received";
        EXPECT_FALSE(fs::exists(place.staging));
    }
}

TEST(VerifiedDownloadTest, OnlyAVerifiedBodyReplacesTheFile) {
    enum class End { OtherDigest, CutShort, Withdrawn, DestroyedMidway };
    struct Case {
        const char* name;
        std::size_t size;
        End end;
        VerifiedDownload::Outcome outcome;
    };
    using O = VerifiedDownload::Outcome;
    const Case cases[] = {
        {"small body, another digest", 1000, End::OtherDigest, O::Mismatch},
        {"large body, another digest", 3 * kMiB, End::OtherDigest, O::Mismatch},
        {"small body cut short", 1000, End::CutShort, O::Incomplete},
        {"large body cut short", 2 * kRing, End::CutShort, O::Incomplete},
        {"withdrawn before its transfer began", 3 * kMiB, End::Withdrawn, O::None},
        {"sink destroyed while the threads work", 2 * kRing, End::DestroyedMidway, O::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Place place(dir.Path());
        const std::string body = NoiseBytes(c.size, 7);
        const std::string expected =
            c.end == End::OtherDigest ? FileDigest::OfBytes(NoiseBytes(c.size, 8)) : FileDigest::OfBytes(body);
        auto next = std::make_shared<http::RequestGate>();
        {
            VerifiedDownload sink(place.root, place.relative, place.staging, expected, next);
            switch (c.end) {
                case End::OtherDigest:
                    ASSERT_TRUE(Feed(sink, body, 16384, true));
                    sink.End(true);
                    break;
                case End::CutShort:
                    ASSERT_TRUE(Feed(sink, body, 16384, true, c.size / 2 + 3));
                    sink.End(false);
                    break;
                case End::Withdrawn:
                    sink.Prepare();
                    EXPECT_TRUE(fs::exists(place.staging));
                    sink.Withdraw();
                    EXPECT_FALSE(sink.Begin(200, static_cast<std::int64_t>(c.size))) << "a withdrawn download starts";
                    sink.End(false);
                    break;
                case End::DestroyedMidway: ASSERT_TRUE(Feed(sink, body, kChunk / 3, true, c.size - 5)); break;
            }
            EXPECT_EQ(sink.outcome(), c.outcome);
        }
        EXPECT_EQ(ReadFile(place.target), "an older version");
        EXPECT_FALSE(fs::exists(place.staging));
        EXPECT_FALSE(next->IsOpen()) << "the next file of a sequential pass starts after a failure";
    }
}

TEST(VerifiedDownloadTest, FullDiskIsAWriteErrorThatLeavesTheOldFile) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;
    };
    // The disk holds 512 KiB: the first body fails inline, the others on the writing thread
    // (found by a later piece or by the end, and while the ring is full).
    const Case cases[] = {
        {"small body, inline", 900 * 1024, 16384},
        {"large body, a little over the threshold", kMiB + 100 * 1024, 16384},
        {"large body, many times the ring", 4 * kRing, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TinyDisk disk(dir.Path() + "/disk", "size=512k");
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk cases not run";
        Place place(dir.Path() + "/disk");
        const std::string body = NoiseBytes(c.size, 3);
        VerifiedDownload sink(place.root, place.relative, place.staging, FileDigest::OfBytes(body));
        // Either value is right here: a failure on the writing thread can show at a later piece or
        // as late as End.
        const bool taken = Feed(sink, body, c.piece, true);
        // After a refused piece this passes false, as for a broken transfer. WriteFailed must
        // still win over Incomplete, or the cause would be lost.
        sink.End(taken);
        EXPECT_EQ(sink.outcome(), VerifiedDownload::Outcome::WriteFailed);
        EXPECT_NE(sink.error().find("No space left on device"), std::string::npos) << sink.error();
        EXPECT_NE(sink.error().find(place.staging), std::string::npos) << "the error names the file";
        EXPECT_EQ(ReadFile(place.target), "an older version");
        EXPECT_FALSE(fs::exists(place.staging));
    }
}

// A small body of a pass with several requests at once is committed on a commit thread; its
// outcome counts only once Settled(). A body longer than announced is written as it arrives,
// and so is one for which the bodies already held leave no room.
TEST(VerifiedDownloadTest, QueuedBodiesAreVerifiedOnACommitThread) {
    const std::string small = "small body";
    const std::string large(300 << 10, 'L');  // beyond what is kept in memory
    struct Case {
        const char* name;
        const std::string* body;
        std::int64_t announced;
        bool rightDigest;
        bool complete;
        bool queueClosed;  // no commit thread left: committed on the calling thread
        bool noRoom;       // the room for held bodies is taken
        VerifiedDownload::Outcome outcome;
    };
    using O = VerifiedDownload::Outcome;
    const Case cases[] = {
        {"verified", &small, 10, true, true, false, false, O::Committed},
        {"another digest", &small, 10, false, true, false, false, O::Mismatch},
        {"cut short", &small, 10, true, false, false, false, O::Incomplete},
        {"longer than announced", &large, 10, true, true, false, false, O::Committed},
        {"longer than announced, another digest", &large, 10, false, true, false, false, O::Mismatch},
        {"queue closed", &small, 10, true, true, true, false, O::Committed},
        {"no room left to hold it", &small, 10, true, true, false, true, O::Committed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir.Path() + "/data/";
        const std::string staging = dir.Path() + "/staging.~part";
        auto commits = std::make_shared<CommitQueue>(2);
        if (c.queueClosed) commits->Close();
        if (c.noRoom) {
            ASSERT_TRUE(commits->Hold(CommitQueue::kHeldBytes));
        }
        auto gate = std::make_shared<http::RequestGate>();
        const std::string digest = c.rightDigest ? FileDigest::OfBytes(*c.body) : FileDigest::OfBytes("other");
        auto sink = std::make_shared<VerifiedDownload>(root, "f/file", staging, digest, gate, true,
                                                       std::make_shared<KnownFolders>());
        std::atomic<int> settled{0};
        sink->CommitThrough(commits, [&settled] { ++settled; });
        sink->ExpectSize(c.announced);
        ASSERT_TRUE(sink->Begin(200, c.announced));
        EXPECT_EQ(fs::exists(staging), c.noRoom) << "a held body's staging file is made at its commit";
        const std::size_t half = c.body->size() / 2;
        ASSERT_TRUE(sink->Write(c.body->data(), half));
        ASSERT_TRUE(sink->Write(c.body->data() + half, c.body->size() - half));
        sink->End(c.complete);
        EXPECT_TRUE(gate->IsOpen());  // the slot is free at once
        for (int i = 0; i < 1000 && !sink->Settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(sink->Settled());
        commits->Close();
        EXPECT_EQ(settled.load(), c.complete && c.body == &small && !c.noRoom ? 1 : 0);
        EXPECT_EQ(sink->outcome(), c.outcome);
        EXPECT_FALSE(fs::exists(staging));
        if (c.outcome == O::Committed)
            EXPECT_EQ(ReadFile(root + "f/file"), *c.body);
        else
            EXPECT_FALSE(fs::exists(root + "f/file"));
    }
}

// A sequential pass's small body is held in memory and digested as it arrives, so that only a
// verified one opens the next request; its staging file is made and written at the commit on
// the line's thread. A body longer than announced is written as it arrives from there on
// (digested once).
TEST(VerifiedDownloadTest, HeldBodiesOnALineOpenTheNextRequestOnlyWhenVerified) {
    const std::string small = "small body";
    const std::string longer(100 << 10, 'L');  // beyond what a line holds in memory
    struct Case {
        const char* name;
        const std::string* body;
        std::int64_t announced;  // -1: none; the index's size decides
        std::int64_t indexSize;
        bool rightDigest;
        bool complete;
        VerifiedDownload::Outcome outcome;
    };
    using O = VerifiedDownload::Outcome;
    const Case cases[] = {
        {"verified", &small, 10, 10, true, true, O::Committed},
        {"another digest", &small, 10, 10, false, true, O::Mismatch},
        {"cut short", &small, 10, 10, true, false, O::Incomplete},
        {"no length announced", &small, -1, 10, true, true, O::Committed},
        {"longer than announced", &longer, 10, 10, true, true, O::Committed},
        {"longer than announced, another digest", &longer, 10, 10, false, true, O::Mismatch},
        {"large in the index, no length announced", &longer, -1, 100 << 10, true, true, O::Committed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir.Path() + "/data/";
        const std::string staging = dir.Path() + "/staging.~part";
        auto line = std::make_shared<CommitLine>();
        auto next = std::make_shared<http::RequestGate>();
        const std::string digest = c.rightDigest ? FileDigest::OfBytes(*c.body) : FileDigest::OfBytes("other");
        auto sink = std::make_shared<VerifiedDownload>(root, "f/file", staging, digest, next, false,
                                                       std::make_shared<KnownFolders>());
        std::atomic<int> settled{0};
        sink->CommitInOrder(line, 0, [&settled] { ++settled; });
        sink->ExpectSize(c.indexSize);
        sink->Prepare();
        EXPECT_EQ(fs::exists(staging), c.indexSize >= VerifiedDownload::kLineBodyBytes)
            << "a staging file is made ahead only for a body that is not held";
        ASSERT_TRUE(sink->Begin(200, c.announced));
        const std::size_t half = c.body->size() / 2;
        ASSERT_TRUE(sink->Write(c.body->data(), half));
        ASSERT_TRUE(sink->Write(c.body->data() + half, c.body->size() - half));
        sink->End(c.complete);
        for (int i = 0; i < 1000 && !sink->Settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(sink->Settled());
        line->Close();
        EXPECT_EQ(next->IsOpen(), c.outcome == O::Committed);
        EXPECT_EQ(settled.load(), c.outcome == O::Committed ? 1 : 0);
        EXPECT_EQ(sink->outcome(), c.outcome) << sink->error();
        EXPECT_FALSE(fs::exists(staging));
        if (c.outcome == O::Committed)
            EXPECT_TRUE(ReadFile(root + "f/file") == *c.body) << "the file holds other bytes than were received";
        else
            EXPECT_FALSE(fs::exists(root + "f/file"));
    }
}

// With several requests at once a large body's piece that finds the ring full is not waited
// for: Later, and the resume comes once the ring has room (or a write failed). Offered as the
// client does: the same piece again after each resume.
// Keeps the calling thread, and the threads it makes meanwhile, on the first of its cores.
struct OneCore {
    OneCore() {
        if (::sched_getaffinity(0, sizeof(m_saved), &m_saved) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &m_saved)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            m_set = ::sched_setaffinity(0, sizeof(one), &one) == 0;
            return;
        }
    }
    ~OneCore() {
        if (m_set) ::sched_setaffinity(0, sizeof(m_saved), &m_saved);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t m_saved{};
    bool m_set = false;
};

TEST(VerifiedDownloadTest, LargeBodiesOfAConcurrentPassPauseInsteadOfWaiting) {
    struct Case {
        const char* name;
        bool tinyDisk;  // 512 KiB: the writing thread fails while the transfer is paused
        VerifiedDownload::Outcome outcome;
    };
    const Case cases[] = {
        {"verified whole", false, VerifiedDownload::Outcome::Committed},
        {"the disk fills up", true, VerifiedDownload::Outcome::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<TinyDisk> disk;
        std::string folder = dir.Path();
        if (c.tinyDisk) {
            disk = std::make_unique<TinyDisk>(dir.Path() + "/disk", "size=512k");
            if (!disk->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk case not run";
            folder += "/disk";
        }
        Place place(folder);
        const std::string body = NoiseBytes(6 * kRing + 5, 11);
        // On one core the ring's threads (made below, with this thread's cores) run only when
        // this thread lets them, so the ring fills whatever the machine's speed: on many cores
        // a slow producer (a sanitizer's memcpy) may never find it full.
        OneCore oneCore;
        auto commits = std::make_shared<CommitQueue>(2);
        auto sink = std::make_shared<VerifiedDownload>(place.root, place.relative, place.staging, FileDigest::OfBytes(body),
                                                       nullptr, true);
        sink->CommitThrough(commits, [] {});
        std::atomic<int> resumes{0};
        sink->SetResume([&resumes] { ++resumes; });
        ASSERT_TRUE(sink->Begin(200, static_cast<std::int64_t>(body.size())));
        const std::size_t piece = ChunkPipeline::kMaxOffer;
        int paused = 0;
        bool refused = false;
        for (std::size_t at = 0; at < body.size() && !refused;) {
            const int before = resumes.load();
            switch (sink->Offer(body.data() + at, std::min(piece, body.size() - at))) {
                case http::BodySink::Take::Taken: at += piece; break;
                case http::BodySink::Take::Refused: refused = true; break;
                case http::BodySink::Take::Later:
                    ++paused;
                    for (int i = 0; i < 2000 && resumes.load() == before; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ASSERT_GT(resumes.load(), before) << "a paused body is never resumed";
                    break;
            }
        }
        sink->End(!refused);
        for (int i = 0; i < 2000 && !sink->Settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(sink->Settled());
        commits->Close();
        EXPECT_EQ(sink->outcome(), c.outcome) << sink->error();
        EXPECT_FALSE(fs::exists(place.staging));
        if (c.tinyDisk) {
            EXPECT_TRUE(refused) << "the write error reaches the transfer";
            EXPECT_NE(sink->error().find("No space left on device"), std::string::npos) << sink->error();
            EXPECT_EQ(ReadFile(place.target), "an older version");
        } else {
            EXPECT_GT(paused, 0) << "the ring never filled: nothing was paused";
            EXPECT_TRUE(ReadFile(place.target) == body) << "the file holds other bytes than were offered";
        }
    }
}

}  // namespace
}  // namespace brimble
