// The state of an update pass, without a network: with no request manager every file ends at
// once, as a request that could not be sent, which walks the pass through its counting, its
// stop from inside a file's end and its start over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpRequest.h"
#include "resources/StagingFile.h"
#include "resources/UpdatePass.h"

namespace brimble {
namespace {

constexpr std::int64_t kLarge = StagingFile::kResumableBytes;

UpdateList ListOf(const std::vector<std::pair<std::string, std::int64_t>>& files) {
    UpdateList list;
    for (const auto& [path, size] : files) list.Put(path, size, "d41d8cd98f00b204e9800998ecf8427e");
    return list;
}

// A pass whose requests can never be sent; `onEnd` sees each end with the count at that time.
struct UnsentPass {
    std::vector<std::pair<std::int32_t, std::int32_t>> ends;  // position, handled() in `ended`
    std::function<void(std::int32_t position)> onEnd;
    UpdatePass pass{Events()};

    UpdateDownloads::Events Events() {
        UpdateDownloads::Events events;
        events.urlOf = [](const std::string& path) { return "http://127.0.0.1:9/" + path; };
        events.sender = [](const std::string&) { return nullptr; };
        events.progress = [](http::HttpRequest&, std::int64_t, std::int64_t) {};
        events.ended = [this](std::int32_t position, http::HttpRequest&) {
            ends.emplace_back(position, pass.handled());
            if (onEnd) onEnd(position);
        };
        return events;
    }
};

TEST(UpdatePass, EachEndIsCountedBeforeTheOwnerHearsOfItAndAStopInsideAnEndIssuesNoMore) {
    using Ends = std::vector<std::pair<std::int32_t, std::int32_t>>;
    const struct {
        std::int32_t concurrency;
        std::int32_t stopAt;  // the owner stops the pass in this file's end; -1: never
        Ends ends;
        bool hasNext;
    } rows[] = {
        {1, -1, {{0, 1}, {1, 2}, {2, 3}}, false},
        {8, -1, {{0, 1}, {1, 2}, {2, 3}}, false},
        {1, 1, {{0, 1}, {1, 2}}, true},
        {8, 0, {{0, 1}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("concurrency " + std::to_string(row.concurrency) + ", stop at " + std::to_string(row.stopAt));
        UnsentPass fixture;
        fixture.onEnd = [&](std::int32_t position) {
            if (position == row.stopAt) fixture.pass.Stop();
        };
        fixture.pass.Begin(ListOf({{"a", 10}, {"b/c", 20}, {"d", 30}}));
        EXPECT_EQ(fixture.pass.handled(), 0);
        EXPECT_TRUE(fixture.pass.HasNext());
        fixture.pass.Issue(row.concurrency);
        EXPECT_EQ(fixture.ends, row.ends);
        EXPECT_EQ(fixture.pass.HasNext(), row.hasNext);

        // A new pass starts at its first file, whatever the one before left.
        fixture.ends.clear();
        fixture.onEnd = nullptr;
        fixture.pass.Begin(ListOf({{"e", 1}, {"f", 2}}));
        EXPECT_EQ(fixture.pass.files(), (std::vector<std::string>{"e", "f"}));
        fixture.pass.Issue(row.concurrency);
        EXPECT_EQ(fixture.ends, (Ends{{0, 1}, {1, 2}}));
    }
}

TEST(UpdatePass, ProgressSumsTheLastFigureOfEveryFileAndANewPassForgetsThem) {
    UnsentPass fixture;
    fixture.onEnd = [&](std::int32_t) { fixture.pass.Stop(); };  // one file handled, the pass held there
    fixture.pass.Begin(ListOf({{"a", 100}, {"big", kLarge}, {"c", 50}}));
    EXPECT_EQ(fixture.pass.size(), 150 + kLarge);
    const StagingFile::Resumable big = StagingFile::ResumableFor("big", "d41d8cd98f00b204e9800998ecf8427e", kLarge);
    EXPECT_EQ(fixture.pass.HeldStaging(), (std::vector<std::string>{big.staging, big.note}));

    const struct {
        const char* path;
        std::int64_t bytes;
        bool endFirst;  // the file in progress ends before this report
        std::int64_t number, received;
    } reports[] = {
        {"a", 40, false, 1, 40},        {"a", 100, false, 1, 100},  // a report replaces the file's figure
        {"big", 7, true, 2, 107},                                   // an ended file keeps its last figure
        {"big", 3, false, 2, 103},                                  // a restarted transfer may report less
        {"unlisted", 5, false, 2, 108},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.bytes));
        if (r.endFirst) fixture.pass.Issue(1);
        const UpdatePass::Progress p = fixture.pass.Received(r.path, r.bytes);
        EXPECT_EQ(p.number, r.number);
        EXPECT_EQ(p.count, 3);
        EXPECT_EQ(p.received, r.received);
        EXPECT_EQ(p.total, 150 + kLarge);
    }

    fixture.pass.Begin(ListOf({{"a", 100}}));
    EXPECT_TRUE(fixture.pass.HeldStaging().empty());
    const UpdatePass::Progress fresh = fixture.pass.Received("a", 1);
    EXPECT_EQ(fresh.number, 1);
    EXPECT_EQ(fresh.received, 1);
    EXPECT_EQ(fresh.total, 100);
}

}  // namespace
}  // namespace brimble
