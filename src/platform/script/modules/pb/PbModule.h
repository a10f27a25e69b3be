#pragma once
// Private to PbModule*.cpp: the pieces the `pb` module and its submodules (`pb.buffer`,
// `pb.slice`, `pb.conv`, `pb.io`, `pb.unsafe`) share: wire primitives, the byte data a script
// may pass (string, buffer or slice), the integer conversions and the current state.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/script/LuaCore.h"

namespace brimble::script::detail::pb {

inline constexpr const char* kStateMeta = "pb.State";
inline constexpr const char* kBufferMeta = "pb.Buffer";
inline constexpr const char* kSliceMeta = "pb.Slice";

// An error raised by the module's code. The entry points catch it and turn it into a Lua
// error after the catch block (a Lua error must not unwind past live C++ frames of ours
// holding resources that a longjmp would skip).
struct Error {
    enum Kind : std::uint8_t { Plain, Argument };
    Kind kind = Plain;
    int arg = 0;
    std::string text;
};
[[noreturn]] void Raise(std::string text);
[[noreturn]] void RaiseArg(int arg, std::string text);
// Runs `body` and converts an Error (or bad_alloc) into a Lua error.
template <typename F>
int Guard(lua_State* L, F&& body);
int ThrowCaught(lua_State* L, const Error& e);

// A growable byte buffer that writes varints and fixed values.
class Bytes {
public:
    std::string data;
    void Varint(std::uint64_t v) {
        char tmp[10];
        int n = 0;
        while (v >= 0x80) {
            tmp[n++] = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        tmp[n++] = static_cast<char>(v);
        data.append(tmp, static_cast<size_t>(n));
    }
    void Fixed32(std::uint32_t v) {
        char tmp[4];
        for (int i = 0; i < 4; ++i) tmp[i] = static_cast<char>(v >> (8 * i));
        data.append(tmp, 4);
    }
    void Fixed64(std::uint64_t v) {
        char tmp[8];
        for (int i = 0; i < 8; ++i) tmp[i] = static_cast<char>(v >> (8 * i));
        data.append(tmp, 8);
    }
    void Append(std::string_view s) { data.append(s.data(), s.size()); }
    void LengthPrefixed(std::string_view s) {
        Varint(s.size());
        Append(s);
    }
    // Inserts at `at` the varint length of everything written after it.
    void PrefixLength(size_t at);
    size_t Size() const { return data.size(); }
};

inline int VarintSize(std::uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Reads wire data. `base` is the start of the whole input, for 1-based offsets in messages.
struct Reader {
    const char* base = nullptr;
    const char* p = nullptr;
    const char* end = nullptr;
    size_t Offset() const { return static_cast<size_t>(p - base) + 1; }
    size_t Left() const { return static_cast<size_t>(end - p); }
    bool Varint(std::uint64_t& out) {
        std::uint64_t v = 0;
        for (int shift = 0, i = 0; i < 10; ++i, shift += 7) {
            if (p + i >= end) return false;
            auto b = static_cast<unsigned char>(p[i]);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (b < 0x80) {
                p += i + 1;
                out = v;
                return true;
            }
        }
        return false;
    }
    bool Fixed32(std::uint32_t& out) {
        if (Left() < 4) return false;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        p += 4;
        out = v;
        return true;
    }
    bool Fixed64(std::uint64_t& out) {
        if (Left() < 8) return false;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        p += 8;
        out = v;
        return true;
    }
    bool Skip(size_t n) {
        if (Left() < n) return false;
        p += n;
        return true;
    }
};

// Skips one value of wire type `wire` whose tag (field `number`) was just read; false when
// the value cannot be skipped (truncated, or wire type 4, 6, 7).
bool SkipValue(Reader& r, int wire, std::uint32_t number, int depth = 0);

// Byte data a script passes: a string, a pb.Buffer (its bytes) or a pb.Slice (its current
// view's unread bytes). Null data when the value is none of these.
std::string_view TryData(lua_State* L, int index, bool* ok);
std::string_view CheckData(lua_State* L, int index);  // raises "string/buffer/slice expected"
std::string_view OptData(lua_State* L, int index);    // none or nil is empty

// The pb.Buffer userdata.
struct BufferBox {
    Bytes bytes;
};
BufferBox* TestBuffer(lua_State* L, int index);

// Integer input: numbers, numeric strings and "#"-strings (see the script reference).
enum class IntParse : std::uint8_t { Ok, NotNumber, BadString, OutOfRange };
IntParse ToInt64(lua_State* L, int index, std::uint64_t& out);
// The strict form: raises "integer format error", "number has no integer representation" or
// an argument error "number/string expected, got <type>" on `arg`.
std::uint64_t CheckInt64(lua_State* L, int index, int arg);

// Pushes a decoded integer by the state's int64 mode.
enum class Int64Mode : std::uint8_t { Number, String, HexString };
void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode);
Int64Mode CurrentInt64Mode(lua_State* L);

// Bytes ranges i..j (1-based, inclusive, negative from the end), clamped.
std::string_view Range(std::string_view s, lua_State* L, int iIndex, int jIndex);
void PushHex(lua_State* L, std::string_view s);
void PushFromHex(lua_State* L, std::string_view s);
// tohex / fromhex / result over the bytes of argument 1, range in arguments 2 and 3.
int DataToHex(lua_State* L);
int DataFromHex(lua_State* L);
int DataResult(lua_State* L);

// Typed values of the buffer and slice formats, by format character.
const char* FormatTypeName(char c, int* typeId);

inline int AbsIndex(lua_State* L, int i) { return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1; }

// Entry points of the submodules.
int OpenBuffer(lua_State* L);
int OpenSlice(lua_State* L);
int OpenConv(lua_State* L);
int OpenIo(lua_State* L);
int OpenUnsafe(lua_State* L);

// Entry points used by the submodules from the core module.
int CoreLoadBytes(lua_State* L, std::string_view data);
int CoreDecodeBytes(lua_State* L, int typeArg, std::string_view data, int tableArg);
bool UseGlobal(lua_State* L, bool global);

template <typename F>
int Guard(lua_State* L, F&& body) {
    Error caught;
    bool failed = false;
    int results = 0;
    try {
        results = body();
    } catch (Error& e) {
        caught = std::move(e);
        failed = true;
    } catch (const std::bad_alloc&) {
        caught = Error{Error::Plain, 0, "out of memory"};
        failed = true;
    } catch (const std::length_error&) {
        caught = Error{Error::Plain, 0, "out of memory"};
        failed = true;
    } catch (const std::exception& e) {  // Lua's own errors are not std::exceptions: they pass
        caught = Error{Error::Plain, 0, e.what()};
        failed = true;
    }
    if (failed) return ThrowCaught(L, caught);
    return results;
}

}  // namespace brimble::script::detail::pb

namespace brimble::script::detail {
int OpenProtobufC(lua_State* L);  // the protobuf.c module (ProtobufCModule.cpp)
}
