// Messages per second for the script protocol modules on one typical game message
// (bench/pb/game_state.proto: 30 fields, nested messages, repeated fields and a map; every
// field set, about 290 bytes encoded). Each Lua loop runs 1000 encodes or decodes; the
// "msgs/s" counter is the figure. pb: pb.encode / pb.decode. protobuf.c: through the Lua half
// of the module's tests (tests/platform/script/lua/protobuf.lua); its decode leaves
// sub-messages unexpanded until read, so "decode+read" also reads every field. The peer is
// libprotobuf's own reflection (DynamicMessage parse and serialize of the same bytes, no Lua
// tables), for scale.
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../../tests/platform/engine/TestFiles.h"
#include "platform/script/LuaState.h"

namespace {

using brimble::script::LuaState;

// Passed to the Lua loops as n and multiplied into their msgs/s, so both uses have to stay the
// same value. Batching spreads the cost of one call from C++ into Lua over many messages.
constexpr int kPerLoop = 1000;

using brimble::testing::ReadFile;

// One Lua state holds both modules, their messages and the loop functions. The three globals have
// to be set before DoString, because the chunk reads them while it runs.
struct PbFixture {
    PbFixture() : lua(LuaState::Options{}) {
        lua.SetGlobal("SET", ReadFile(BENCH_PB_SET));
        lua.SetGlobal("MESSAGE", ReadFile(std::string(BENCH_PB_DIR) + "/bench_message.lua"));
        lua.SetGlobal("PROTOBUF_LUA", ReadFile(std::string(BRIMBLE_SOURCE_DIR) + "/tests/platform/script/lua/protobuf.lua"));
        // The loops are globals because Run looks them up by name. Filling package.preload lets
        // require("protobuf") run the loaded text instead of searching for a file. pmsg is a
        // shallow copy of msg, so replacing its stats and flags leaves the table that pb encodes
        // as it was; a stats entry a = 1 becomes { key = "a", value = 1 }. Each module encodes its
        // own bytes once here, and its decode loops read those.
        lua.DoString(R"(
            pb = require("pb")
            -- Each loop is its own function on purpose: a loop shared by several cases would
            -- be one compiled trace switching between their functions, and the figures would
            -- depend on the order the cases run in.
            assert(pb.load(SET))
            msg = assert(loadstring(MESSAGE))()
            bytes = pb.encode("bench.PlayerState", msg)
            function EncodeLoop(n)
              local encode, m = pb.encode, msg
              for i = 1, n do encode("bench.PlayerState", m) end
            end
            function DecodeLoop(n)
              local decode, b = pb.decode, bytes
              for i = 1, n do decode("bench.PlayerState", b) end
            end

            package.preload["protobuf"] = assert(loadstring(PROTOBUF_LUA))
            protobuf = require("protobuf")
            protobuf.register(SET)
            -- The same message in the module's forms: a map is a list of entries, fixed32 a
            -- light userdata.
            local c = require("protobuf.c")
            local r = c._rmessage_new(protobuf.env, "bench.PlayerState", "\205\1\15\15\0\0")
            pmsg = {}
            for k, v in pairs(msg) do pmsg[k] = v end
            pmsg.stats = {}
            for k, v in pairs(msg.stats) do pmsg.stats[#pmsg.stats + 1] = { key = k, value = v } end
            pmsg.flags = c._rmessage_int32(r, "flags", 0)
            c._rmessage_delete(r)
            pbytes = protobuf.encode("bench.PlayerState", pmsg)
            local function readAll(t)
              for k, v in pairs(t) do end
              local n = 0
              for _, item in ipairs(t.bag) do n = n + item.count + #item.name end
              for _, buff in ipairs(t.buffs) do n = n + buff.id end
              return n + t.pos.x + t.dir.y + #t.skills
            end
            function PbcEncodeLoop(n)
              local encode, m = protobuf.encode, pmsg
              for i = 1, n do encode("bench.PlayerState", m) end
            end
            function PbcDecodeLoop(n)
              local decode, b = protobuf.decode, pbytes
              for i = 1, n do decode("bench.PlayerState", b) end
            end
            function PbcDecodeReadLoop(n)
              local decode, b = protobuf.decode, pbytes
              for i = 1, n do readAll(decode("bench.PlayerState", b)) end
            end
            function PbDecodeReadLoop(n)
              local decode, b = pb.decode, bytes
              for i = 1, n do readAll(decode("bench.PlayerState", b)) end
            end
        )");
        // The bytes made by pb, not pbytes, are kept on the C++ side: the peer parses them, and
        // their length is the "bytes" counter.
        encoded = lua.GetGlobal<std::string>("bytes");
    }
    LuaState lua;
    std::string encoded;
};

// Built on the first call and then shared. Callers reach it before their timed loop, so loading
// the modules is not counted in the figures.
PbFixture& Pb() {
    static PbFixture fixture;
    return fixture;
}

// The function is looked up once, outside the timed loop. An iteration is a whole batch: 500 us
// reported here means 0.5 us per message.
void Run(benchmark::State& state, const char* loop) {
    auto& f = Pb();
    brimble::script::LuaFunctionRef fn = f.lua.GetFunction(loop);
    for (auto _ : state) fn.Call<void>(kPerLoop);
    // kIsRate divides the total by the elapsed time: 200 iterations give 200,000 messages, and
    // over 0.1 s that is 2,000,000 msgs/s.
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPerLoop, benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(f.encoded.size());
}

void BM_PbEncode(benchmark::State& state) { Run(state, "EncodeLoop"); }
void BM_PbDecode(benchmark::State& state) { Run(state, "DecodeLoop"); }
void BM_PbDecodeRead(benchmark::State& state) { Run(state, "PbDecodeReadLoop"); }
void BM_ProtobufCEncode(benchmark::State& state) { Run(state, "PbcEncodeLoop"); }
void BM_ProtobufCDecode(benchmark::State& state) { Run(state, "PbcDecodeLoop"); }
void BM_ProtobufCDecodeRead(benchmark::State& state) { Run(state, "PbcDecodeReadLoop"); }
BENCHMARK(BM_PbEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PbDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PbDecodeRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtobufCEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtobufCDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtobufCDecodeRead)->Unit(benchmark::kMicrosecond);

// The peer: libprotobuf reflection on the same bytes.
struct Peer {
    // BuildFile needs a file's imports to be in the pool already, so the set has to list them
    // first. It also has to define bench.PlayerState, as the lookup's result goes straight to
    // GetPrototype.
    Peer() {
        google::protobuf::FileDescriptorSet set;
        set.ParseFromString(ReadFile(BENCH_PB_SET));
        for (const auto& file : set.file()) pool.BuildFile(file);
        prototype = factory.GetPrototype(pool.FindMessageTypeByName("bench.PlayerState"));
    }
    google::protobuf::DescriptorPool pool;
    // Declared after the pool it uses, so it is destroyed before it. It owns the prototype, and
    // messages made from that must be gone before the factory is; the benchmarks keep theirs in
    // locals, while the Peer is static.
    google::protobuf::DynamicMessageFactory factory{&pool};
    const google::protobuf::Message* prototype = nullptr;
};

void BM_PeerParse(benchmark::State& state) {
    static Peer peer;
    const std::string& bytes = Pb().encoded;
    std::unique_ptr<google::protobuf::Message> m(peer.prototype->New());
    for (auto _ : state) {
        // Parsing clears the message first, so one object serves all iterations and can reuse
        // memory it already holds.
        m->ParseFromString(bytes);
        benchmark::DoNotOptimize(m.get());
    }
    // An iteration is one message here, so there is no kPerLoop factor. Compare with the Lua cases
    // by msgs/s, not by the time column.
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PeerSerialize(benchmark::State& state) {
    static Peer peer;
    std::unique_ptr<google::protobuf::Message> m(peer.prototype->New());
    // Filled once before timing, so the loop measures serialization alone.
    m->ParseFromString(Pb().encoded);
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so later iterations need not grow the buffer
        // again.
        out.clear();
        m->SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerParse);
BENCHMARK(BM_PeerSerialize);

}  // namespace

BENCHMARK_MAIN();
