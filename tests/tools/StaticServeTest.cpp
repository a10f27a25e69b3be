// The packer's server folder needs nothing of the development server: an ordinary static
// HTTP server (here the system's nginx, on a free loopback port, run from its own folder)
// serves it, and every file it hands out has the digest and size its index gives.
#include <gtest/gtest.h>

#include "LocalServers.h"
#include "Packer.h"
#include "ToolsTestSupport.h"
#include "codec/DataDecode.h"
#include "platform/bundlewriter/BundleWriter.h"

namespace brimble::tooltest {
namespace {

TEST(StaticServeTest, NginxServesThePackedServerFolder) {
    Scratch dir;
    FixtureGame::Write(dir / "game");
    auto settings = tools::LoadToolSettings(WriteTestSettings(dir / "settings.json").string());
    const fs::path server = dir / "server";
    tools::Pack((dir / "game").string(), settings, (dir / "content").string(), server.string(),
                [](const std::string& d, const std::string& out) { engine::WriteBundle(d, out); });

    testing::Nginx nginx(
        "  default_type application/octet-stream;\n"
        "  server { listen 127.0.0.1:@PORT@; server_name _;\n"
        "           root " +
        server.string() +
        ";\n"
        "           location / { } }\n");
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();

    std::size_t fetched = 0;
    for (const char* indexName : {"gamelaunchfiles.dat", "gamefiles.dat"}) {
        // The index as the host asks for it: under the postfix, with the revision query.
        auto index = HttpGet(nginx.Port(), std::string("/res/") + indexName + "?v=327", {{"Host", "res.test"}});
        ASSERT_EQ(index.status, 200) << indexName;
        EXPECT_EQ(index.body, ReadFile(server / "res" / indexName));
        for (const IndexLine& line : ReadIndex(server / "res" / indexName)) {
            SCOPED_TRACE(line.path);
            auto reply = HttpGet(nginx.Port(), "/res/" + line.path + "?v=327", {{"Host", "res.test"}});
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(Md5Hex(reply.body), line.digest);
            EXPECT_EQ(static_cast<long long>(reply.body.size()), line.size);
            ++fetched;
        }
    }
    EXPECT_EQ(fetched, 8u);  // 2 launch files, 6 game files with the overlay

    // The gate answer too: a static server ignores the query's "m" field and hands the file.
    auto gate =
        HttpGet(nginx.Port(), "/Vendrel/ServerInfo?m=" + UrlEncode(DataDecode::EncryptLuaProto("q", false, kProtoKey)),
                {{"Host", "gate.test"}});
    EXPECT_EQ(gate.status, 200);
    EXPECT_EQ(DataDecode::DecryptLuaProto(gate.body, false, kProtoKey), FixtureGame::kGateAnswer);
}

}  // namespace
}  // namespace brimble::tooltest
