// sproto.core at the C level, on a bare LuaJIT state: what only C code can hand the module
// (pointers with sizes) and what only C code sees (the dump on standard output).
#include <gtest/gtest.h>

#include <string>

#include "SprotoBareState.h"

namespace {

// Every test gets a fresh state. Globals set by one Run call are visible to the next, while a
// chunk's locals end with it, which is why the tests keep shared values such as sp and st global.
class SprotoCore : public ::testing::Test {
protected:
    void SetUp() override {
        L = brimble::script::test::NewSprotoState(BRIMBLE_SOURCE_DIR);
        Run("core = require 'sproto.core'; parser = require 'sprotoparser'");
    }
    // Closes whichever state L holds at the end, so a test that replaces L must close the old one
    // itself.
    void TearDown() override { lua_close(L); }

    // Runs a chunk; returns the error text, or "" when it ran.
    std::string Run(const std::string& code) {
        // Loading and calling both leave their error message on top of the stack, so one branch
        // handles syntax errors and runtime errors alike.
        if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 0, 0)) {
            // The text is copied before the pop, since Lua may collect the string once it is off
            // the stack.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    // The string in a global, zero bytes included.
    std::string GlobalBytes(const char* name) {
        lua_getglobal(L, name);
        size_t size = 0;
        const char* bytes = lua_tolstring(L, -1, &size);
        // The explicit size keeps zero bytes, which encoded messages can contain. A global that is
        // not a string or number gives a null pointer and so an empty result.
        std::string out(bytes ? bytes : "", bytes ? size : 0);
        lua_pop(L, 1);
        return out;
    }

    lua_State* L = nullptr;
};

TEST_F(SprotoCore, PointerAndSizeInputReadsLikeAString) {
    ASSERT_EQ(Run(R"(
        sp = core.newproto(parser.parse ".T { s 0 : string  n 1 : integer  a 2 : *integer }")
        st = core.querytype(sp, "T")
        message = core.encode(st, { s = "pointer", n = 70000, a = { 1, 2, 3 } })
    )"),
              "");
    std::string copy = GlobalBytes("message");
    // A light userdata is a bare address that keeps nothing alive, so copy must stay unchanged and
    // in scope for as long as the chunks below use PTR.
    lua_pushlightuserdata(L, copy.data());
    lua_setglobal(L, "PTR");
    lua_pushinteger(L, static_cast<lua_Integer>(copy.size()));
    lua_setglobal(L, "N");
    // This block belongs to Lua and lives on through the global FULL. It holds the same bytes, so
    // both kinds of pointer can be compared with the string form.
    auto* full = static_cast<char*>(lua_newuserdata(L, copy.size()));
    copy.copy(full, copy.size());
    lua_setglobal(L, "FULL");

    EXPECT_EQ(Run(R"(
        local r, used = core.decode(st, PTR, N)
        assert(r.s == "pointer" and r.n == 70000 and r.a[3] == 3 and used == N, "light pointer")
        local mine = { keep = 1 }
        local r2 = core.decode(st, FULL, N, mine)
        assert(r2 == mine and mine.keep == 1 and mine.s == "pointer", "full userdata into a table")
        local packed = core.pack(PTR, N)
        assert(packed == core.pack(message), "pack from a pointer")
        assert(core.pack(PTR, 0) == "" and core.unpack(PTR, 0) == "", "empty pointer input")
    )"),
              "");
    // A pointer carries no length, so leaving out the size must be an error and not a guess.
    // Finding the expected text also shows that the call failed for the right reason.
    EXPECT_NE(Run("core.decode(st, PTR)").find("number expected"), std::string::npos);
    EXPECT_NE(Run("core.pack(PTR, -1)").find("size must not be negative"), std::string::npos);
    lua_pushlightuserdata(L, nullptr);
    lua_setglobal(L, "NULLPTR");
    // Null is refused only together with a non-zero size; with size 0, as in the next check, it
    // counts as empty input.
    EXPECT_NE(Run("core.unpack(NULLPTR, 8)").find("null pointer with a non-zero size"), std::string::npos);
    EXPECT_EQ(Run("assert(core.unpack(NULLPTR, 0) == '')"), "");
}

TEST_F(SprotoCore, SchemaOutlivesTheStateThatMadeItAndServesAnother) {
    ASSERT_EQ(Run(R"(
        local sp = core.newproto(parser.parse ".T { s 0 : string }")
        core.saveproto(sp, 4)
        message = core.encode(core.querytype(sp, "T"), { s = "from the first state" })
    )"),
              "");
    // The encoded bytes must be copied into C++ memory now, because closing the state frees the
    // Lua string.
    std::string message = GlobalBytes("message");
    lua_close(L);

    // The new state is stored in L so that the helpers and TearDown work on it. SetUp does not run
    // again, so the chunk below has to require the module itself.
    L = brimble::script::test::NewSprotoState(BRIMBLE_SOURCE_DIR);
    lua_pushlstring(L, message.data(), message.size());
    lua_setglobal(L, "message");
    // Slot 4 was filled by the first state, so a successful load here shows that the saved schema
    // does not live in Lua memory.
    EXPECT_EQ(Run(R"(
        local core = require "sproto.core"
        local sp = core.loadproto(4)
        local st = core.querytype(sp, "T")
        assert(core.decode(st, message).s == "from the first state", "decoded in the second state")
        assert(core.decode(st, core.encode(st, { s = "again" })).s == "again", "encoded in the second state")
        core.deleteproto(sp)
    )"),
              "");
    // Deleting it emptied its slot.
    EXPECT_NE(
        Run("require('sproto.core').querytype(require('sproto.core').loadproto(4), 'T')").find("nil sproto at index 4"),
        std::string::npos);
}

// The inline response of bar counts as a type, which makes four with foobar, nest and map. An
// integer(2) field prints its scale as 10 to the power 2, so decimal(100), and integer(3) prints
// decimal(1000).
TEST_F(SprotoCore, DumpListsTypesFieldsAndProtocols) {
    ASSERT_EQ(Run(R"(
        sp = core.newproto(parser.parse [[
          .foobar {
            .nest { a 1 : string  b 3 : boolean  c 5 : integer  d 6 : integer(3) }
            .map { key 1 : string  value 2 : nest }
            a 0 : string
            d 3 : *nest(a)
            h 7 : *foobar
            i 8 : *integer(2)
            j 9 : binary
            k 10 : double
            m 12 : *map()
          }
          foo 1 { request foobar response nil }
          bar 2 { response { ok 0 : boolean } }
          baz 3 {}
        ]])
    )"),
              "");
    testing::internal::CaptureStdout();
    std::string error = Run("core.dumpproto(sp)");
    // Capturing ends before the first check, so failure messages go to the real output and not
    // into the captured text.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    EXPECT_EQ(out,
              "=== 4 types ===\n"
              "bar.response\n"
              "\tok (0) boolean\n"
              "foobar\n"
              "\ta (0) string\n"
              "\td (3) *foobar.nest key[1]\n"
              "\th (7) *foobar\n"
              "\ti (8) *decimal(100)\n"
              "\tj (9) binary\n"
              "\tk (10) double\n"
              "\tm (12) *foobar.map key[1] value[2]\n"
              "foobar.map\n"
              "\tkey (1) string\n"
              "\tvalue (2) foobar.nest\n"
              "foobar.nest\n"
              "\ta (1) string\n"
              "\tb (3) boolean\n"
              "\tc (5) integer\n"
              "\td (6) decimal(1000)\n"
              "=== 3 protocol ===\n"
              "\tfoo (1) request:foobar response nil\n"
              "\tbar (2) request:(null) response:bar.response\n"
              "\tbaz (3) request:(null)\n");
}

}  // namespace
