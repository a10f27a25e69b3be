// The `pb` module's shared helpers and its submodules: `pb.buffer` (building wire data by
// format), `pb.slice` (reading wire data in place), `pb.conv` (integer and float
// conversions), `pb.io` (files and standard streams) and `pb.unsafe` (raw pointers, the
// process-wide schema database).
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/engine/Hex.h"
#include "platform/script/modules/pb/PbModule.h"

namespace brimble::script::detail::pb {

// ---- errors ---------------------------------------------------------------------------

void Raise(std::string text) { throw Error{Error::Plain, 0, std::move(text)}; }
// Throws a C++ exception and not a Lua error, so strings and vectors on the way up are destroyed.
// ThrowCaught later turns it into the Lua error, naming argument `arg`.
void RaiseArg(int arg, std::string text) { throw Error{Error::Argument, arg, std::move(text)}; }

// Does not return: both paths end in a Lua error. The text is copied to the Lua stack first, so
// the message no longer depends on `e` once the error is under way.
int ThrowCaught(lua_State* L, const Error& e) {
    if (e.kind == Error::Argument) {
        lua_pushlstring(L, e.text.data(), e.text.size());
        return luaL_argerror(L, e.arg, lua_tostring(L, -1));
    }
    // Level 1 is the function that called the running one, so a plain error starts with the
    // script's position.
    luaL_where(L, 1);
    lua_pushlstring(L, e.text.data(), e.text.size());
    lua_concat(L, 2);
    return lua_error(L);
}

// ---- wire ------------------------------------------------------------------------------

void Bytes::PrefixLength(size_t at) {
    // Inserts the varint length of everything from `at` to the end in front of those bytes, so
    // `at` must not exceed the size. For 300 bytes the low seven bits with the continuation bit
    // give 0xAC, then 0x02 follows: two bytes inserted. Positions up to `at` stay valid; later
    // ones shift.
    size_t len = data.size() - at;
    int n = VarintSize(len);
    char tmp[10];
    int i = 0;
    std::uint64_t v = len;
    while (v >= 0x80) {
        tmp[i++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    tmp[i++] = static_cast<char>(v);
    data.insert(at, tmp, static_cast<size_t>(n));
}

// Moves `r` past one value without decoding it. On failure the reader may stand in the middle of
// the value, so callers must give up and not read on.
bool SkipValue(Reader& r, int wire, std::uint32_t number, int depth) {
    std::uint64_t v = 0;
    switch (wire) {
        case 0: return r.Varint(v);
        case 1: return r.Skip(8);
        case 2: return r.Varint(v) && r.Skip(v);
        case 5: return r.Skip(4);
        case 3: {
            // Groups nest through recursion, so crafted or broken input could otherwise exhaust
            // the stack.
            if (depth > 100) return false;
            for (;;) {
                std::uint64_t tag = 0;
                if (!r.Varint(tag)) return false;
                int w = static_cast<int>(tag & 7);
                auto n = static_cast<std::uint32_t>(tag >> 3);
                // A group ends at the end tag with its own number; an end tag for another number
                // means the nesting is broken.
                if (w == 4) return n == number;
                if (!SkipValue(r, w, n, depth + 1)) return false;
            }
        }
        // Covers an end-group tag outside a group and the undefined wire types 6 and 7.
        default: return false;
    }
}

// ---- data arguments --------------------------------------------------------------------

namespace {

// A window on bytes that it does not own. `p` is the read position and `end` lies one past the
// last byte. `origin` equals `start` except for a view entered by range, which counts positions
// from where the outer view stood.
struct View {
    const char* start;
    const char* p;
    const char* end;
    const char* origin;  // position 1 of `@` and `*`
};

// A stack of views whose last one is being read. With data set through SliceInit there are at
// least two, the base and a current one; a raw slice has just one, and an emptied slice none.
struct SliceBox {
    std::vector<View> views;  // views[0] is the base data
    bool raw = false;
};

SliceBox* TestSlice(lua_State* L, int index) { return static_cast<SliceBox*>(luaL_testudata(L, index, kSliceMeta)); }

// The slice must have a view; callers test `views.empty()` first.
View& Current(SliceBox* s) { return s->views.back(); }

}  // namespace

BufferBox* TestBuffer(lua_State* L, int index) { return static_cast<BufferBox*>(luaL_testudata(L, index, kBufferMeta)); }

// Returns a view of the value's own bytes, not a copy, so it holds just as long as the Lua value
// is alive and unchanged. `ok` tells an empty value from one that is not data.
std::string_view TryData(lua_State* L, int index, bool* ok) {
    *ok = true;
    // Tests the exact type because lua_tolstring would accept a number too and turn the stack slot
    // into a string.
    if (lua_type(L, index) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        return {s, n};
    }
    if (lua_type(L, index) == LUA_TUSERDATA) {
        if (BufferBox* b = TestBuffer(L, index)) return b->bytes.data;
        if (SliceBox* s = TestSlice(L, index)) {
            // An emptied slice is still valid data of length zero, so `ok` stays true.
            if (s->views.empty()) return {};
            const View& v = Current(s);
            return {v.p, static_cast<size_t>(v.end - v.p)};
        }
    }
    *ok = false;
    return {};
}

std::string_view CheckData(lua_State* L, int index) {
    bool ok = false;
    std::string_view s = TryData(L, index, &ok);
    if (!ok) RaiseArg(index, std::string("string/buffer/slice expected, got ") + luaL_typename(L, index));
    return s;
}

// Absent and nil give empty data; any other value of the wrong type is still an error.
std::string_view OptData(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return {};
    return CheckData(L, index);
}

// ---- integers --------------------------------------------------------------------------

IntParse ToInt64(lua_State* L, int index, std::uint64_t& out) {
    // Numbers and strings that Lua can read as numbers go through a double, which is exact up to
    // 2^53. A leading '#' keeps Lua from reading the string as a number, so its digits are parsed
    // below with all 64 bits.
    int type = lua_type(L, index);
    if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index))) {
        double d = lua_tonumber(L, index);
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(d >= -9223372036854775808.0 && d <= 9223372036854775808.0)) return IntParse::OutOfRange;
        // Exactly 2^63 does not fit a signed 64-bit integer and the cast would be undefined, so
        // the bit pattern is set directly. Below that, the cast drops any fraction: 2.9 becomes 2.
        if (d >= 9223372036854775808.0)
            out = 0x8000000000000000ull;
        else
            out = static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        return IntParse::Ok;
    }
    if (type != LUA_TSTRING) return IntParse::NotNumber;
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    size_t i = 0;
    bool negative = false;
    // Any mix of '#', '+' and '-' may lead, and each '-' flips the sign, so "#--5" is 5.
    for (; i < n && (s[i] == '#' || s[i] == '+' || s[i] == '-'); ++i)
        if (s[i] == '-') negative = !negative;
    // Unsigned arithmetic, so more digits than 64 bits can hold wrap around modulo 2^64 and are
    // not reported.
    std::uint64_t v = 0;
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        for (i += 2; i < n; ++i) {
            char c = s[i];
            const int d = HexDigitValue(static_cast<unsigned char>(c));
            if (d < 0) return IntParse::BadString;
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
    } else {
        for (; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return IntParse::BadString;
            v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        }
    }
    // Two's complement negation on the unsigned value: "#-1" becomes sixty-four one bits.
    out = negative ? ~v + 1 : v;
    return IntParse::Ok;
}

// `index` is the stack slot to read and `arg` the argument number to blame. Just a value of the
// wrong type is reported as an argument error; range and format errors are plain ones.
std::uint64_t CheckInt64(lua_State* L, int index, int arg) {
    std::uint64_t v = 0;
    switch (ToInt64(L, index, v)) {
        case IntParse::Ok: return v;
        case IntParse::OutOfRange: Raise("number has no integer representation");
        case IntParse::BadString: Raise("integer format error: '" + std::string(lua_tostring(L, index)) + "'");
        default: RaiseArg(arg, std::string("number/string expected, got ") + luaL_typename(L, index));
    }
}

// In the string modes a value outside -2^31 to 2^32-1 is pushed as a '#' string, which ToInt64
// reads back exactly. In Number mode the value is pushed as a signed number, rounded beyond 2^53.
void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode) {
    auto s = static_cast<std::int64_t>(v);
    if (mode != Int64Mode::Number) {
        bool top = (v >> 63) != 0;
        // The last test catches large unsigned values that look small when signed: 2^64-1 is -1 as
        // `s`, inside the range, yet has to come out as "#18446744073709551615".
        if (s < -2147483648LL || s > 4294967295LL || (isUnsigned && top)) {
            char text[32];
            bool hex = mode == Int64Mode::HexString;
            if (isUnsigned || s >= 0)
                std::snprintf(text, sizeof text, hex ? "#0x%" PRIX64 : "#%" PRIu64, v);
            else
                std::snprintf(text, sizeof text, hex ? "#-0x%" PRIX64 : "#-%" PRIu64, ~v + 1);
            lua_pushstring(L, text);
            return;
        }
    }
    lua_pushnumber(L, static_cast<double>(s));
}

// ---- ranges and hex --------------------------------------------------------------------

std::string_view Range(std::string_view s, lua_State* L, int iIndex, int jIndex) {
    // Bounds are 1-based and inclusive, and negative ones count from the end. On "abcde", -3 and
    // -2 become 3 and 4 and select "cd".
    auto len = static_cast<lua_Integer>(s.size());
    lua_Integer i = luaL_optinteger(L, iIndex, 1);
    lua_Integer j = luaL_optinteger(L, jIndex, len);
    if (i < 0) i = len + i + 1;
    if (j < 0) j = len + j + 1;
    if (i < 1) i = 1;
    if (j > len) j = len;
    // Also catches a start past the end of the data, for which substr would throw.
    if (i > j) return {};
    return s.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i + 1));
}

// Writes two upper-case digits per byte with a space between bytes: 0x0A 0xFF becomes "0A FF".
void PushHex(lua_State* L, std::string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        if (i) out += ' ';
        AppendHexByte(out, static_cast<unsigned char>(s[i]), HexCase::Upper);
    }
    lua_pushlstring(L, out.data(), out.size());
}

// Pairs up hex digits and passes over everything else, so the output of PushHex reads back.
// Separators do not end a pair: "1 2" gives the single byte 0x12. A lone digit at the end is
// dropped.
void PushFromHex(lua_State* L, std::string_view s) {
    std::string out;
    int pending = -1;
    for (char c : s) {
        const int d = HexDigitValue(static_cast<unsigned char>(c));
        if (d < 0) continue;
        if (pending < 0)
            pending = d;
        else {
            out += static_cast<char>(pending * 16 + d);
            pending = -1;
        }
    }
    lua_pushlstring(L, out.data(), out.size());
}

// Serves strings, buffers and slices alike through CheckData, so both metatables register the same
// function.
int DataToHex(lua_State* L) {
    return Guard(L, [&] {
        PushHex(L, Range(CheckData(L, 1), L, 2, 3));
        return 1;
    });
}

int DataFromHex(lua_State* L) {
    return Guard(L, [&] {
        PushFromHex(L, Range(CheckData(L, 1), L, 2, 3));
        return 1;
    });
}

int DataResult(lua_State* L) {
    return Guard(L, [&] {
        std::string_view s = Range(CheckData(L, 1), L, 2, 3);
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    });
}

// Finds the type that a format letter stands for. The two tables run in parallel, and position
// plus one is the type id: 'i' is at position 4 and gives id 5, "int32". An unknown letter gives
// null and -1.
const char* FormatTypeName(char c, int* typeId) {
    static const char fmts[] = "FfIUiXxbtgSsuvyYjJ";  // type ids 1..18
    static const char* const names[] = {"double",  "float", "int64",    "uint64",   "int32",   "fixed64",
                                        "fixed32", "bool",  "string",   "group",    "message", "bytes",
                                        "uint32",  "enum",  "sfixed32", "sfixed64", "sint32",  "sint64"};
    // Counts the 18 letters, leaving out the array's closing NUL, so a zero byte in a format
    // matches nothing.
    for (int i = 0; i < 18; ++i)
        if (fmts[i] == c) {
            *typeId = i + 1;
            return names[i];
        }
    *typeId = -1;
    return nullptr;
}

namespace {

std::string TypeNameOf(lua_State* L, int index) { return luaL_typename(L, index); }

// ---- pb.buffer -------------------------------------------------------------------------

BufferBox* CheckBuffer(lua_State* L, int index) {
    BufferBox* b = TestBuffer(L, index);
    if (!b) RaiseArg(index, std::string("pb.Buffer expected, got ") + luaL_typename(L, index));
    return b;
}

int BufferGc(lua_State* L) {
    // The box was built with placement new, so its destructor is called by hand and Lua frees the
    // memory. Taking the metatable away afterwards makes TestBuffer fail from then on, so a second
    // __gc call cannot destroy the box twice.
    if (BufferBox* b = TestBuffer(L, 1)) b->~BufferBox();
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    return 0;
}

void AppendData(lua_State* L, Bytes& out, int from, int to) {
    for (int i = from; i <= to; ++i) out.Append(CheckData(L, i));
}

BufferBox* PushNewBuffer(lua_State* L) {
    void* mem = lua_newuserdata(L, sizeof(BufferBox));
    // Constructed before the metatable is set, so __gc cannot meet a box that was not built yet.
    auto* b = new (mem) BufferBox();
    luaL_getmetatable(L, kBufferMeta);
    lua_setmetatable(L, -2);
    return b;
}

int BufferReset(lua_State* L) {
    return Guard(L, [&] {
        BufferBox* b = CheckBuffer(L, 1);
        // Collected in a temporary first. The arguments may include the buffer itself, and a bad
        // argument leaves the old contents in place.
        Bytes tmp;
        AppendData(L, tmp, 2, lua_gettop(L));
        b->bytes.data = std::move(tmp.data);
        lua_settop(L, 1);
        return 1;
    });
}

int BufferDelete(lua_State* L) {
    return Guard(L, [&] {
        BufferBox* b = CheckBuffer(L, 1);
        // Swapping with an empty string gives up the storage, where clear() may keep it. The
        // buffer stays usable afterwards.
        std::string().swap(b->bytes.data);
        return 0;
    });
}

int BufferLen(lua_State* L) {
    return Guard(L, [&] {
        lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1)->bytes.Size()));
        return 1;
    });
}

int BufferToString(lua_State* L) {
    lua_pushfstring(L, "pb.Buffer: %p", lua_touserdata(L, 1));
    return 1;
}

int BufferResult(lua_State* L) {
    return Guard(L, [&] {
        std::string_view s = Range(CheckBuffer(L, 1)->bytes.data, L, 2, 3);
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    });
}

// A typed integer value for a pack format character.
std::uint64_t TypedInt(lua_State* L, int index, const char* type) {
    // Unlike CheckInt64, a malformed string is an argument error here, and the message names the
    // expected protobuf type.
    std::uint64_t v = 0;
    IntParse r = ToInt64(L, index, v);
    if (r == IntParse::OutOfRange) Raise("number has no integer representation");
    if (r != IntParse::Ok)
        RaiseArg(index, std::string("number/'#number' expected for type '") + type + "', got " + TypeNameOf(L, index));
    return v;
}

// Packs values by format from argument `arg` on; returns the next argument.
void PackFormat(lua_State* L, Bytes& out, std::string_view fmt, int arg, int fmtArg) {
    // The output size at each '(' that is not closed yet, innermost last.
    std::vector<size_t> open;
    auto next = [&]() {
        // Growing the stack makes `arg` a real slot holding nil, so the checks below report a
        // missing value as nil.
        if (arg > lua_gettop(L)) lua_settop(L, arg);  // missing values read as nil
        return arg++;
    };
    for (char c : fmt) {
        switch (c) {
            case 'v': out.Varint(CheckInt64(L, next(), arg - 1)); break;
            case 'd': out.Fixed32(static_cast<std::uint32_t>(CheckInt64(L, next(), arg - 1))); break;
            case 'q': out.Fixed64(CheckInt64(L, next(), arg - 1)); break;
            case 's': out.LengthPrefixed(CheckData(L, next())); break;
            case 'c': out.Append(CheckData(L, next())); break;
            case '(':
                if (open.size() >= 100) RaiseArg(fmtArg, "format level overflow");
                open.push_back(out.Size());
                break;
            case ')':
                if (open.empty()) RaiseArg(fmtArg, "unexpected ')' in format");
                // The innermost level closes first, so the insertion lies behind the marks of the
                // outer levels and leaves them valid. "(vv)" with 1 and 300 writes 01 AC 02 and
                // then puts the length 03 in front.
                out.PrefixLength(open.back());
                open.pop_back();
                break;
            case '#': {
                int i = next();
                // The argument is a byte count into the output so far, and everything after it
                // gets a length prefix. When packing into a buffer, the count includes what the
                // buffer held before.
                std::uint64_t at = CheckInt64(L, i, i);
                if (at > out.Size()) Raise("encode bytes failed");
                size_t mark = static_cast<size_t>(at);
                out.PrefixLength(mark);
                break;
            }
            case 'b': {
                int i = next();
                // Goes by Lua truth: nil and false write 0, and any other value writes 1, the
                // number 0 included.
                out.Varint(lua_toboolean(L, i) ? 1 : 0);
                break;
            }
            case 'f':
            case 'F': {
                int i = next();
                // lua_isnumber also accepts numeric strings, but not the '#' form.
                if (!lua_isnumber(L, i))
                    RaiseArg(i, std::string("number/'#number' expected for type '") + (c == 'f' ? "float" : "double") +
                                    "', got " + TypeNameOf(L, i));
                double d = lua_tonumber(L, i);
                if (c == 'f') {
                    float f = static_cast<float>(d);
                    std::uint32_t u;
                    // Copies the bit pattern, which a cast would convert to an integer.
                    std::memcpy(&u, &f, 4);
                    out.Fixed32(u);
                } else {
                    std::uint64_t u;
                    std::memcpy(&u, &d, 8);
                    out.Fixed64(u);
                }
                break;
            }
            case 'i': {
                int i = next();
                // Cut to 32 bits and sign-extended to 64, as protobuf wants for int32, so a
                // negative value takes ten bytes.
                out.Varint(static_cast<std::uint64_t>(
                    static_cast<std::int64_t>(static_cast<std::int32_t>(TypedInt(L, i, "int32")))));
                break;
            }
            case 'u': {
                int i = next();
                // Keeps the low 32 bits without sign extension, so the varint takes at most five
                // bytes.
                out.Varint(static_cast<std::uint32_t>(TypedInt(L, i, "uint32")));
                break;
            }
            case 'j': {
                int i = next();
                auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(TypedInt(L, i, "sint32")));
                // Zig-zag maps small magnitudes to small varints: -1 becomes 1, 1 becomes 2 and -2
                // becomes 3. The left shift is done unsigned to avoid shifting a negative value,
                // while the right shift spreads the sign over all bits.
                out.Varint((static_cast<std::uint32_t>(s) << 1) ^ static_cast<std::uint32_t>(s >> 31));
                break;
            }
            case 'x': {
                int i = next();
                out.Fixed32(static_cast<std::uint32_t>(TypedInt(L, i, "fixed32")));
                break;
            }
            case 'y': {
                int i = next();
                out.Fixed32(static_cast<std::uint32_t>(TypedInt(L, i, "sfixed32")));
                break;
            }
            case 'I': {
                int i = next();
                out.Varint(TypedInt(L, i, "int64"));
                break;
            }
            case 'U': {
                int i = next();
                out.Varint(TypedInt(L, i, "uint64"));
                break;
            }
            case 'J': {
                int i = next();
                auto s = static_cast<std::int64_t>(TypedInt(L, i, "sint64"));
                // The same zig-zag mapping in 64 bits.
                out.Varint((static_cast<std::uint64_t>(s) << 1) ^ static_cast<std::uint64_t>(s >> 63));
                break;
            }
            case 'X': {
                int i = next();
                out.Fixed64(TypedInt(L, i, "fixed64"));
                break;
            }
            case 'Y': {
                int i = next();
                out.Fixed64(TypedInt(L, i, "sfixed64"));
                break;
            }
            case 't': {
                int i = next();
                bool ok = false;
                // For a number `ok` stays false, so it is refused and not turned into text.
                std::string_view s = lua_type(L, i) == LUA_TNUMBER ? std::string_view() : TryData(L, i, &ok);
                if (!ok) RaiseArg(i, std::string("string expected for type 'string', got ") + TypeNameOf(L, i));
                out.LengthPrefixed(s);
                break;
            }
            // Messages and groups have no plain value to pack by letter. Calling next() first
            // makes the error point at the value's argument.
            case 'S': RaiseArg(next(), "unknown type message");
            case 'g': RaiseArg(next(), "unknown type group");
            default: RaiseArg(fmtArg, std::string("invalid formater: '") + c + "'");
        }
    }
    // A level still open has had no length written, so the result would not be what the format
    // describes.
    if (!open.empty()) RaiseArg(fmtArg + 1, "unmatch '(' in format");
}

int BufferPack(lua_State* L) {
    return Guard(L, [&] {
        // Two forms share this function. With a buffer first, the values are added to it and the
        // buffer is returned; otherwise the format comes first and the bytes are returned as a
        // string. A leading buffer is therefore taken as the target and not as the format.
        BufferBox* b = TestBuffer(L, 1);
        int fmtArg = b ? 2 : 1;
        std::string_view fmt = CheckData(L, fmtArg);
        if (b) {
            // Packed into a copy so that a failing value leaves the buffer as it was.
            Bytes tmp;
            tmp.data = b->bytes.data;
            PackFormat(L, tmp, fmt, fmtArg + 1, fmtArg);
            b->bytes.data.swap(tmp.data);
            lua_pushvalue(L, 1);
            return 1;
        }
        Bytes out;
        PackFormat(L, out, fmt, fmtArg + 1, fmtArg);
        lua_pushlstring(L, out.data.data(), out.data.size());
        return 1;
    });
}

int ModuleCall(lua_State* L) {
    // buffer(...) / slice(...): the module table comes first; drop it.
    lua_remove(L, 1);
    // The constructor is called as a plain C function in the same frame, so it finds its arguments
    // from slot 1 on and its results go straight back to the caller.
    lua_CFunction f = lua_tocfunction(L, lua_upvalueindex(1));
    return f(L);
}

// Expects a table on top of the stack and leaves it there, now with a metatable whose __call runs
// `target` through ModuleCall.
void SetCallable(lua_State* L, lua_CFunction target) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, target);
    lua_pushcclosure(L, &ModuleCall, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
}

int BufferNewPlain(lua_State* L) {
    return Guard(L, [&] {
        // Taken before the userdata is pushed, so that the new buffer is not counted among its own
        // arguments.
        int top = lua_gettop(L);
        Bytes tmp;
        AppendData(L, tmp, 1, top);
        BufferBox* b = PushNewBuffer(L);
        b->bytes.data = std::move(tmp.data);
        return 1;
    });
}

// ---- pb.slice --------------------------------------------------------------------------

SliceBox* CheckSlice(lua_State* L, int index) {
    SliceBox* s = TestSlice(L, index);
    if (!s) RaiseArg(index, std::string("pb.Slice expected, got ") + luaL_typename(L, index));
    return s;
}

int SliceGc(lua_State* L) {
    // Destroys just the list of views; the bytes belong to the anchored value or, for a raw slice,
    // to someone else. Removing the metatable afterwards keeps a repeated call from destroying it
    // twice.
    if (SliceBox* s = TestSlice(L, 1)) s->~SliceBox();
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    return 0;
}

// Points the slice at the data at `index` (range i, j), anchoring the data in the slice's
// environment; with no data, empties it.
void SliceInit(lua_State* L, int self, SliceBox* s, int index) {
    // `self` and `index` must be absolute stack positions, since the table pushed below would
    // shift relative ones.
    s->views.clear();
    s->raw = false;
    lua_createtable(L, 1, 0);
    if (!lua_isnoneornil(L, index)) {
        std::string_view data = CheckData(L, index);
        std::string_view range = Range(data, L, index + 1, index + 2);
        lua_pushvalue(L, index);
        // The views copy nothing, so the slice has to keep the value from being collected. Slot 1
        // of the environment table holds it.
        lua_rawseti(L, -2, 1);
        // The base view covers all the data and gives positions their reference; the second one
        // covers the chosen range and is the one that gets read.
        s->views.push_back(View{data.data(), data.data(), data.data() + data.size(), data.data()});
        s->views.push_back(View{range.data(), range.data(), range.data() + range.size(), range.data()});
    }
    // Set even without data: the fresh table replaces the old environment, which releases the
    // previous value.
    lua_setfenv(L, self);
}

SliceBox* PushNewSlice(lua_State* L) {
    void* mem = lua_newuserdata(L, sizeof(SliceBox));
    auto* s = new (mem) SliceBox();
    luaL_getmetatable(L, kSliceMeta);
    lua_setmetatable(L, -2);
    return s;
}

int SliceNewPlain(lua_State* L) {
    return Guard(L, [&] {
        if (!lua_isnoneornil(L, 1)) CheckData(L, 1);
        // Pads or cuts to data, i and j, so the new slice lands in slot 4. Missing bounds become
        // nil, which Range replaces by the full extent.
        lua_settop(L, 3);
        SliceBox* s = PushNewSlice(L);
        SliceInit(L, 4, s, 1);
        return 1;
    });
}

int SliceReset(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        // Checked before SliceInit clears the views, so a value of the wrong type leaves the slice
        // as it was.
        if (!lua_isnoneornil(L, 2)) CheckData(L, 2);
        lua_settop(L, 4);
        SliceInit(L, 1, s, 2);
        lua_settop(L, 1);
        return 1;
    });
}

int SliceDelete(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        // Leaves slot 2 empty, which SliceInit takes as no data: the views go and the anchor is
        // released.
        lua_settop(L, 1);
        SliceInit(L, 1, s, 2);
        return 0;
    });
}

// The base view is not counted, so a slice freshly set to data is at level 1.
int Level(SliceBox* s) { return s->views.empty() ? 0 : static_cast<int>(s->views.size()) - 1; }

// A raw slice has a single view without a base underneath, which the level operations rely on.
void NoRaw(SliceBox* s) {
    if (s->raw) Raise("unsupport operation for raw mode slice");
}

// Gives the bytes left and the 1-based read position. The `#` operator keeps just the first;
// calling the method by name returns both.
int SliceLen(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        if (s->views.empty()) {
            lua_pushinteger(L, 0);
            lua_pushinteger(L, 0);
            return 2;
        }
        const View& v = Current(s);
        lua_pushinteger(L, v.end - v.p);
        lua_pushinteger(L, v.p - v.origin + 1);
        return 2;
    });
}

int SliceLevel(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        NoRaw(s);
        int level = Level(s);
        if (lua_isnoneornil(L, 2)) {
            lua_pushinteger(L, level);
            return 1;
        }
        lua_Integer n = luaL_checkinteger(L, 2);
        // Counts back from the current level: at level 3, -1 means 3 and -3 means 1. Level 0 is
        // the base, and a level out of range returns no values.
        if (n < 0) n = level + n + 1;
        if (n < 0 || n > level || s->views.empty()) return 0;
        const View& base = s->views[0];
        const View& v = s->views[static_cast<size_t>(n)];
        // The read position, first byte and last byte, all 1-based within the base data. A view of
        // bytes 3 to 6 that has not been read from gives 3, 3, 6.
        lua_pushinteger(L, v.p - base.start + 1);
        lua_pushinteger(L, v.start - base.start + 1);
        lua_pushinteger(L, v.end - base.start);
        return 3;
    });
}

int SliceEnter(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        NoRaw(s);
        if (s->views.empty()) RaiseArg(1, "bytes wireformat expected at offset 1");
        View& v = Current(s);
        if (lua_isnoneornil(L, 2)) {
            // Reads through a copy, so a bad length raises the error with the slice unmoved.
            Reader r{v.origin, v.p, v.end};
            size_t at = r.Offset();
            std::uint64_t len = 0;
            if (!r.Varint(len) || len > r.Left()) RaiseArg(1, "bytes wireformat expected at offset " + std::to_string(at));
            View inner{r.p, r.p, r.p + len, r.p};
            // The outer view steps past the whole value now, so reading goes on behind it after
            // leave. This has to come before push_back, which may reallocate the vector and leave
            // `v` dangling.
            v.p = r.p + len;
            s->views.push_back(inner);
        } else {
            // The range counts from the current read position, not from the start of the view.
            // Unlike the form without arguments, this one does not move the outer view.
            std::string_view left(v.p, static_cast<size_t>(v.end - v.p));
            std::string_view range = Range(left, L, 2, 3);
            s->views.push_back(View{range.data(), range.data(), range.data() + range.size(), v.p});
        }
        lua_settop(L, 1);
        return 1;
    });
}

int SliceLeave(lua_State* L) {
    return Guard(L, [&] {
        SliceBox* s = CheckSlice(L, 1);
        NoRaw(s);
        int level = Level(s);
        lua_Integer n = luaL_optinteger(L, 2, 1);
        // A negative argument names the level to end at: at level 3, -1 becomes 2, and leaving two
        // levels ends at level 1.
        if (n < 0) n = level + n;
        if (n > level) RaiseArg(2, "level (" + std::to_string(n) + ") exceed max level " + std::to_string(level));
        // Leaving all levels does not end at 0. A fresh copy of the base becomes the current view,
        // so the slice stands at level 1, at the start of the whole data, without the range it was
        // created with.
        if (n == level && level > 0) {
            View base = s->views[0];
            s->views.resize(1);
            s->views.push_back(base);
        } else {
            s->views.resize(s->views.size() - static_cast<size_t>(n));
        }
        lua_settop(L, 1);
        lua_pushinteger(L, Level(s));
        // Returns the slice and then the level reached.
        return 2;
    });
}

// Reads values from a view by format; the values for `c`, `*` and `+` come from the Lua
// arguments from `arg` on.
class FormatUnpacker {
public:
    // The view is held by reference, so reading moves the slice's own position. The top is
    // recorded now because Run pushes results above the arguments, after which lua_gettop no
    // longer tells where they end.
    FormatUnpacker(lua_State* L, View& v, int arg)
        : m_L(L), m_v(v), m_arg(arg), m_top(lua_gettop(L)), m_mode(CurrentInt64Mode(L)) {}

    // Pushes a value per letter (none for `@`'s position, `*` and `+`); a nil where the view
    // has ended, and nothing after it. The number of values pushed.
    int Run(std::string_view fmt) {
        int results = 0;
        for (char c : fmt) {
            // A long format can push more values than the stack slots a C function is granted, so
            // room is asked for at each letter.
            lua_checkstack(m_L, 4);
            // Position letters are handled ahead of the end test, so they still work when the view
            // is used up: '@' reports the end and '*' can go back.
            if (c == '@') {
                lua_pushinteger(m_L, m_v.p - m_v.origin + 1);
                ++results;
                continue;
            }
            if (c == '*' || c == '+') {
                Seek(c, Argument());
                continue;
            }
            int typeId = 0;
            const char* typeName = FormatTypeName(c, &typeId);
            bool known = typeName || c == 'v' || c == 'd' || c == 'q' || c == 's' || c == 'c';
            if (!known) RaiseArg(1, std::string("invalid formater: '") + c + "'");
            if (m_v.p >= m_v.end) {
                lua_pushnil(m_L);
                return results + 1;
            }
            // The value is read through a copy and the position stored afterwards, so a failing
            // letter leaves the view at its start. Letters before it have already moved the view.
            Reader r{m_v.origin, m_v.p, m_v.end};
            ReadValue(c, r);
            m_v.p = r.p;
            ++results;
        }
        return results;
    }

private:
    lua_Integer Argument() {
        // Blames argument 1 whichever letter ran out of values.
        if (m_arg > m_top) RaiseArg(1, "format argument exceed");
        return luaL_checkinteger(m_L, m_arg++);
    }

    std::string Offset(const Reader& r) const { return std::to_string(r.p - m_v.origin + 1); }

    // `*`: to position n (from the end when negative); `+`: n bytes on. Kept within the view.
    void Seek(char c, lua_Integer n) {
        lua_Integer len = m_v.end - m_v.origin;
        // With 10 bytes, '*' and -1 lead to position 10, the last byte. From position 3, '+' and
        // -5 give -2, which is raised to 1. The highest position, 11 here, is the end of the view.
        lua_Integer pos = c == '*' ? (n < 0 ? len + n + 1 : n) : (m_v.p - m_v.origin + 1) + n;
        if (pos < 1) pos = 1;
        if (pos > len + 1) pos = len + 1;
        m_v.p = m_v.origin + (pos - 1);
    }

    // Reads the value of one letter from `r` and pushes it.
    void ReadValue(char c, Reader& r) {
        std::uint64_t u = 0;
        std::uint32_t u32 = 0;
        switch (c) {
            case 'v':
                if (!r.Varint(u)) Raise("invalid varint value at offset " + Offset(r));
                PushInt64(m_L, u, true, m_mode);
                break;
            case 'd':
                if (!r.Fixed32(u32)) Raise("invalid fixed32 value at offset " + Offset(r));
                PushInt64(m_L, u32, true, m_mode);
                break;
            case 'q':
                if (!r.Fixed64(u)) Raise("invalid fixed64 value at offset " + Offset(r));
                PushInt64(m_L, u, true, m_mode);
                break;
            case 's': {
                // Kept so that the error names the position of the length prefix, even if reading
                // it moved `r`.
                Reader save = r;
                if (!r.Varint(u) || u > r.Left()) Raise("invalid bytes value at offset " + Offset(save));
                lua_pushlstring(m_L, r.p, static_cast<size_t>(u));
                r.p += u;
                break;
            }
            case 'c': {
                lua_Integer n = Argument();
                // The sign is tested first, because a negative count would turn into a huge one in
                // the unsigned comparison.
                if (n < 0 || static_cast<std::uint64_t>(n) > r.Left()) Raise("invalid sub string at offset " + Offset(r));
                lua_pushlstring(m_L, r.p, static_cast<size_t>(n));
                r.p += n;
                break;
            }
            case 't':
            case 'S': {
                size_t at = r.p - m_v.origin + 1;
                if (!r.Varint(u)) Raise("invalid bytes length: 0 (at offset " + std::to_string(at) + ")");
                // By now `r` is past the prefix, so this offset is that of the bytes, while the
                // error above names the prefix.
                if (u > r.Left()) Raise("unfinished bytes (len " + std::to_string(u) + " at offset " + Offset(r) + ")");
                lua_pushlstring(m_L, r.p, static_cast<size_t>(u));
                r.p += u;
                break;
            }
            case 'g': Raise("unknown type group (10)");
            case 'F':
            case 'X':
            case 'Y':
                if (!r.Fixed64(u)) Raise("invalid fixed64 value at offset " + Offset(r));
                PushFixed64(c, u);
                break;
            case 'f':
            case 'x':
            case 'y':
                if (!r.Fixed32(u32)) Raise("invalid fixed32 value at offset " + Offset(r));
                PushFixed32(c, u32);
                break;
            default:
                if (!r.Varint(u)) Raise("invalid varint value at offset " + Offset(r));
                PushVarint(c, u);
        }
    }

    // F a double, X unsigned, Y signed.
    void PushFixed64(char c, std::uint64_t u) {
        if (c == 'F') {
            double d;
            std::memcpy(&d, &u, 8);
            lua_pushnumber(m_L, d);
        } else {
            PushInt64(m_L, u, c == 'X', m_mode);
        }
    }

    // f a float, x unsigned, y signed.
    void PushFixed32(char c, std::uint32_t u32) {
        if (c == 'f') {
            float f;
            std::memcpy(&f, &u32, 4);
            lua_pushnumber(m_L, f);
        } else if (c == 'x') {
            PushInt64(m_L, u32, true, m_mode);
        } else {
            // Sign-extends before pushing: 0xFFFFFFFF has to arrive as -1 and not as 4294967295.
            PushInt64(m_L, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(u32))), false,
                      m_mode);
        }
    }

    // The varint types: b, i, u, j and J (zig-zag), I, and U and e (enum) for the rest.
    void PushVarint(char c, std::uint64_t u) {
        switch (c) {
            case 'b': lua_pushboolean(m_L, u != 0); break;
            case 'i':
                // Drops the upper half before extending the sign, so a negative int32 reads the
                // same from a five-byte varint as from the ten-byte form.
                PushInt64(m_L, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(u))), false,
                          m_mode);
                break;
            case 'u': PushInt64(m_L, static_cast<std::uint32_t>(u), true, m_mode); break;
            case 'j': {
                auto w = static_cast<std::uint32_t>(u);
                // Undoes zig-zag: the low bit is the sign, spread over all bits by the negation. 3
                // gives 1 xor 0xFFFFFFFF, which is -2, and 4 gives 2.
                auto s = static_cast<std::int32_t>((w >> 1) ^ (~(w & 1) + 1));
                PushInt64(m_L, static_cast<std::uint64_t>(static_cast<std::int64_t>(s)), false, m_mode);
                break;
            }
            case 'J': PushInt64(m_L, (u >> 1) ^ (~(u & 1) + 1), false, m_mode); break;
            case 'I': PushInt64(m_L, u, false, m_mode); break;
            default: PushInt64(m_L, u, true, m_mode); break;  // U, e (enum)
        }
    }

    lua_State* m_L;
    View& m_v;
    int m_arg;
    int m_top;
    Int64Mode m_mode;
};

int UnpackFormat(lua_State* L, View& v, std::string_view fmt, int arg) { return FormatUnpacker(L, v, arg).Run(fmt); }

int SliceUnpack(lua_State* L) {
    return Guard(L, [&] {
        // With a slice, reading goes on from its position and moves it, so successive calls walk
        // through the data.
        if (SliceBox* s = TestSlice(L, 1)) {
            std::string_view fmt = CheckData(L, 2);
            if (s->views.empty()) {
                lua_pushnil(L);
                return 1;
            }
            return UnpackFormat(L, Current(s), fmt, 3);
        }
        std::string_view data = CheckData(L, 1);
        std::string_view fmt = CheckData(L, 2);
        // Strings and buffers get a temporary view, so each call starts at the first byte again.
        View v{data.data(), data.data(), data.data() + data.size(), data.data()};
        return UnpackFormat(L, v, fmt, 3);
    });
}

int SliceToString(lua_State* L) {
    SliceBox* s = TestSlice(L, 1);
    lua_pushfstring(L, s && s->raw ? "pb.Slice: %p (raw)" : "pb.Slice: %p", lua_touserdata(L, 1));
    return 1;
}

// ---- pb.conv ---------------------------------------------------------------------------

std::uint64_t ConvArg(lua_State* L) { return CheckInt64(L, 1, 1); }

// The conversion is a template argument, which makes each instance a plain lua_CFunction that can
// be listed without an upvalue. `Unsigned` tells PushInt64 how to present the 64-bit result.
template <std::uint64_t (*F)(std::uint64_t), bool Unsigned>
int Conv(lua_State* L) {
    return Guard(L, [&] {
        PushInt64(L, F(ConvArg(L)), Unsigned, CurrentInt64Mode(L));
        return 1;
    });
}

std::uint64_t Int32Of(std::uint64_t v) {
    // Keeps the low 32 bits and extends their sign over the upper half: 0xFFFFFFFF becomes 64 one
    // bits.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
}
std::uint64_t UInt32Of(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint64_t EncodeSInt32(std::uint64_t v) {
    auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    // 32-bit zig-zag with a clear upper half: -2 gives 3.
    return (static_cast<std::uint32_t>(s) << 1) ^ static_cast<std::uint32_t>(s >> 31);
}
std::uint64_t DecodeSInt32(std::uint64_t v) {
    auto w = static_cast<std::uint32_t>(v);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>((w >> 1) ^ (~(w & 1) + 1))));
}
std::uint64_t EncodeSInt64(std::uint64_t v) {
    auto s = static_cast<std::int64_t>(v);
    return (v << 1) ^ static_cast<std::uint64_t>(s >> 63);
}
// The low bit carries the sign: 5 gives 2 xor all ones, which is -3.
std::uint64_t DecodeSInt64(std::uint64_t v) { return (v >> 1) ^ (~(v & 1) + 1); }

int EncodeFloat(lua_State* L) {
    return Guard(L, [&] {
        // Rounds to single precision first; the result is the bit pattern as an unsigned integer,
        // so 1.0 gives 0x3F800000.
        float f = static_cast<float>(luaL_checknumber(L, 1));
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        PushInt64(L, u, true, CurrentInt64Mode(L));
        return 1;
    });
}
int DecodeFloat(lua_State* L) {
    return Guard(L, [&] {
        // Uses the low 32 bits of the argument as the pattern and ignores the rest.
        auto u = static_cast<std::uint32_t>(ConvArg(L));
        float f;
        std::memcpy(&f, &u, 4);
        lua_pushnumber(L, f);
        return 1;
    });
}
int EncodeDouble(lua_State* L) {
    return Guard(L, [&] {
        double d = luaL_checknumber(L, 1);
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        // The pattern uses all 64 bits, more than a Lua number holds exactly, so the string modes
        // are the ones that keep each bit.
        PushInt64(L, u, true, CurrentInt64Mode(L));
        return 1;
    });
}
int DecodeDouble(lua_State* L) {
    return Guard(L, [&] {
        std::uint64_t u = ConvArg(L);
        double d;
        std::memcpy(&d, &u, 8);
        lua_pushnumber(L, d);
        return 1;
    });
}

// ---- pb.io -----------------------------------------------------------------------------

int PushOpenError(lua_State* L, const char* name, int err) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", name, std::strerror(err));
    lua_pushinteger(L, err);
    return 3;
}

int IoRead(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    // Without a name the standard input is read to its end; it is not ours to close, hence the
    // test before fclose.
    std::FILE* f = name ? std::fopen(name, "rb") : stdin;
    if (!f) return PushOpenError(L, name, errno);
    std::string data;
    char chunk[8192];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    // Both the error flag and errno are fetched before fclose, which invalidates the stream and
    // may change errno.
    bool failed = std::ferror(f) != 0;
    int err = errno;
    if (name) std::fclose(f);
    if (failed) {
        lua_pushnil(L);
        lua_pushstring(L, std::strerror(err));
        return 2;
    }
    lua_pushlstring(L, data.data(), data.size());
    return 1;
}

// Returns 1 with true pushed on success, or 3 with nil, the reason and the code. IoDump relies on
// that count to tell the two apart.
int WriteAll(lua_State* L, std::FILE* f, int from) {
    int top = lua_gettop(L);
    for (int i = from; i <= top; ++i) {
        std::string_view s = CheckData(L, i);
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
            // Saved at once, since the Lua calls that follow may change errno. Arguments written
            // before the failure stay written.
            int err = errno;
            lua_pushnil(L);
            lua_pushstring(L, std::strerror(err));
            lua_pushinteger(L, err);
            return 3;
        }
    }
    // fwrite may have just buffered the data, so a write error can first show up here.
    if (std::fflush(f) != 0) {
        int err = errno;
        lua_pushnil(L);
        lua_pushstring(L, std::strerror(err));
        lua_pushinteger(L, err);
        return 3;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int IoWrite(lua_State* L) {
    return Guard(L, [&] {
        // Checks all arguments before writing, so a bad one late in the list does not leave part
        // of the output behind.
        for (int i = 1; i <= lua_gettop(L); ++i) CheckData(L, i);
        return WriteAll(L, stdout, 1);
    });
}

int IoDump(lua_State* L) {
    return Guard(L, [&] {
        const char* name = luaL_checkstring(L, 1);
        // Done before fopen, because mode "wb" empties an existing file and a bad argument should
        // not cost its contents.
        for (int i = 2; i <= lua_gettop(L); ++i) CheckData(L, i);
        std::FILE* f = std::fopen(name, "wb");
        if (!f) return PushOpenError(L, name, errno);
        int n = WriteAll(L, f, 2);
        // The file is closed in either case, as fclose is the left operand. Its failure replaces
        // the result just when writing had succeeded; otherwise the first error is the one
        // returned.
        if (std::fclose(f) != 0 && n == 1) {
            lua_pop(L, 1);
            return PushOpenError(L, name, errno);
        }
        return n;
    });
}

// ---- pb.unsafe -------------------------------------------------------------------------

const char* CheckPointer(lua_State* L, int index) {
    // Accepts light and full userdata, the latter giving the address of its block. A null light
    // userdata ends up in the error below as well.
    const void* p =
        lua_type(L, index) == LUA_TLIGHTUSERDATA || lua_type(L, index) == LUA_TUSERDATA ? lua_touserdata(L, index) : nullptr;
    if (!p) RaiseArg(index, std::string("userdata expected, got ") + luaL_typename(L, index));
    return static_cast<const char*>(p);
}

// The length is the script's word: apart from a negative one nothing is checked, so the memory
// must really hold that many bytes for as long as the view is used.
std::string_view PointerData(lua_State* L, int ptr, int size) {
    const char* p = CheckPointer(L, ptr);
    lua_Integer n = luaL_checkinteger(L, size);
    if (n < 0) RaiseArg(size, "size must not be negative");
    return {p, static_cast<size_t>(n)};
}

int UnsafeLoad(lua_State* L) {
    return Guard(L, [&] { return CoreLoadBytes(L, PointerData(L, 1, 2)); });
}

int UnsafeDecode(lua_State* L) {
    return Guard(L, [&] { return CoreDecodeBytes(L, 1, PointerData(L, 2, 3), 4); });
}

int UnsafeSlice(lua_State* L) {
    return Guard(L, [&] {
        std::string_view data = PointerData(L, 1, 2);
        SliceBox* s = PushNewSlice(L);
        // One view without a base, and nothing anchored: the script has to keep the memory alive.
        // The flag makes level, enter and leave raise an error; a later reset clears it and turns
        // this into an ordinary slice.
        s->raw = true;
        s->views.push_back(View{data.data(), data.data(), data.data() + data.size(), data.data()});
        return 1;
    });
}

int UnsafeToUserdata(lua_State* L) {
    bool ok = false;
    std::string_view s = TryData(L, 1, &ok);
    // The address points into the value itself and does not keep it alive, so the script must hold
    // on to the value and leave it unchanged while using the pointer. Something that is not data
    // gives null and 0, without an error.
    lua_pushlightuserdata(L, ok ? const_cast<char*>(s.data()) : nullptr);
    lua_pushinteger(L, ok ? static_cast<lua_Integer>(s.size()) : 0);
    return 2;
}

int UnsafeUse(lua_State* L) {
    return Guard(L, [&] {
        std::string_view name = CheckData(L, 1);
        if (name != "global" && name != "local") RaiseArg(1, "invalid option '" + std::string(name) + "'");
        lua_pushboolean(L, UseGlobal(L, name == "global"));
        return 1;
    });
}

void RegisterMeta(lua_State* L, const char* name, const luaL_Reg* functions, lua_CFunction constructor) {
    // The table is on the stack whether or not it was just created, which is what lets the callers
    // return it. It is filled the first time only.
    if (luaL_newmetatable(L, name)) {
        luaL_setfuncs(L, functions, 0);
        // The metatable is its own __index and also the module table, so `new` on the module and
        // methods on an object come from one table.
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        SetCallable(L, constructor);
    }
}

}  // namespace

int OpenBuffer(lua_State* L) {
    const luaL_Reg functions[] = {{"new", &BufferNewPlain},  {"reset", &BufferReset},   {"delete", &BufferDelete},
                                  {"pack", &BufferPack},     {"result", &BufferResult}, {"tohex", &DataToHex},
                                  {"fromhex", &DataFromHex}, {"__len", &BufferLen},     {"__tostring", &BufferToString},
                                  {"__gc", &BufferGc},       {nullptr, nullptr}};
    RegisterMeta(L, kBufferMeta, functions, &BufferNewPlain);
    return 1;
}

int OpenSlice(lua_State* L) {
    const luaL_Reg functions[] = {{"new", &SliceNewPlain},   {"reset", &SliceReset},  {"delete", &SliceDelete},
                                  {"level", &SliceLevel},    {"enter", &SliceEnter},  {"leave", &SliceLeave},
                                  {"unpack", &SliceUnpack},  {"result", &DataResult}, {"tohex", &DataToHex},
                                  {"fromhex", &DataFromHex}, {"__len", &SliceLen},    {"__tostring", &SliceToString},
                                  {"__gc", &SliceGc},        {nullptr, nullptr}};
    RegisterMeta(L, kSliceMeta, functions, &SliceNewPlain);
    return 1;
}

int OpenConv(lua_State* L) {
    // int32 and uint32 use the same conversion both ways, since cutting to 32 bits is all they
    // need. The zig-zag types have a separate function for each direction.
    const luaL_Reg functions[] = {{"encode_int32", &Conv<Int32Of, true>},
                                  {"decode_int32", &Conv<Int32Of, true>},
                                  {"encode_uint32", &Conv<UInt32Of, true>},
                                  {"decode_uint32", &Conv<UInt32Of, true>},
                                  {"encode_sint32", &Conv<EncodeSInt32, true>},
                                  {"decode_sint32", &Conv<DecodeSInt32, false>},
                                  {"encode_sint64", &Conv<EncodeSInt64, true>},
                                  {"decode_sint64", &Conv<DecodeSInt64, false>},
                                  {"encode_float", &EncodeFloat},
                                  {"decode_float", &DecodeFloat},
                                  {"encode_double", &EncodeDouble},
                                  {"decode_double", &DecodeDouble},
                                  {nullptr, nullptr}};
    lua_createtable(L, 0, 12);
    luaL_setfuncs(L, functions, 0);
    return 1;
}

int OpenIo(lua_State* L) {
    const luaL_Reg functions[] = {{"read", &IoRead}, {"write", &IoWrite}, {"dump", &IoDump}, {nullptr, nullptr}};
    lua_createtable(L, 0, 3);
    luaL_setfuncs(L, functions, 0);
    return 1;
}

int OpenUnsafe(lua_State* L) {
    const luaL_Reg functions[] = {{"load", &UnsafeLoad},   {"decode", &UnsafeDecode},
                                  {"slice", &UnsafeSlice}, {"touserdata", &UnsafeToUserdata},
                                  {"use", &UnsafeUse},     {nullptr, nullptr}};
    lua_createtable(L, 0, 5);
    luaL_setfuncs(L, functions, 0);
    return 1;
}

}  // namespace brimble::script::detail::pb
