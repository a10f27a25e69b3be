// protobuf.c: patterns (_pattern_*): fixed field lists packed and unpacked in one call.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- patterns

bool FitsLetter(const Field& f, char c) {
    // Repeated fields take 'a' and nothing else, whatever their type. The cases below in turn
    // refuse 'a' for single fields.
    if (f.Repeats()) return c == 'a';
    switch (f.type) {
        case 9:
        case 12:
        case 11: return c == 's';
        case 1:
        case 2: return c == 'F' || c == 'f';
        case 14: return c == 'd' || c == 'D' || c == 'h' || c == 'c';
        // Together with the letter set checked in PatternNew, this leaves d, D, h and c for the
        // remaining numeric types: an int32 field accepts %d but not %f.
        default: return c != 's' && c != 'a' && c != 'F' && c != 'f';
    }
}

int PatternNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        std::string message(Text(L, 2));
        std::string format(Text(L, 3));
        // The reason goes to the last error and the raised message names the pattern. The code
        // after each call relies on this not returning, since type and f are dereferenced without
        // another check.
        auto fail = [&](const char* why) {
            env->lastError = why;
            pb::Raise("create patten " + message + " (" + format + ") failed");
        };
        const Message* type = env->FindMessage(message);
        if (!type) fail("Pattern new can't find proto");
        // The format must start with '@'. A lone "@" passes and gives a pattern with no fields.
        if (format.empty() || format[0] != '@') fail("Pattern @new use an invalid ctype");
        auto pat = std::make_unique<Pattern>();
        pat->env = env;
        pat->type = type;
        size_t i = 1;
        // Each turn reads one "name %letter" pair. In "@id %d name %s" the name starts at 1, the
        // space is at 3, '%' at 4 and the letter at 5, so i becomes 6 and the next turn skips the
        // space to reach "name".
        while (i < format.size()) {
            while (i < format.size() && format[i] == ' ') ++i;
            if (i >= format.size()) break;
            size_t space = format.find(' ', i);
            if (space == std::string::npos) fail("Pattern @new use an invalid ctype");
            std::string name = format.substr(i, space - i);
            i = space + 1;
            // The first test amounts to i >= size, so format[i] is read only when it is in range.
            // The last test requires a letter after the '%'.
            if (i + 1 >= format.size() + 1 || format[i] != '%' || i + 1 >= format.size())
                fail("Pattern @new use an invalid ctype");
            char letter = format[i + 1];
            i += 2;
            const Field* f = type->Named(name);
            if (!f) fail("Pattern @new query none exist field");
            if (std::string_view("dDFfsahc").find(letter) == std::string_view::npos)
                fail("Pattern @new use an invalid ctype");
            if (!FitsLetter(*f, letter)) fail("Pattern @new ctype check error");
            // The letter is checked but not kept. Packing and unpacking are given their own
            // letters, matched to these fields by position.
            pat->fields.push_back(f);
        }
        // Recording comes before release, so if it throws, the unique pointer still frees the
        // pattern.
        Track(pat.get(), Kind::Pattern);
        lua_pushlightuserdata(L, pat.release());
        return 1;
    });
}

int PatternDelete(lua_State* L) {
    return DeleteHandle<Pattern>(L, Kind::Pattern, [](Pattern* p) { Untrack(p); });
}

int PatternSize(lua_State* L) {
    return pb::Guard(L, [&] {
        std::string_view f = Text(L, 1);
        // A sum over the letters with no alignment: "iu" gives 4 + 8 = 12. Letters not listed, the
        // uppercase array ones included, count 64 each.
        lua_Integer size = 0;
        for (char c : f) {
            switch (c) {
                case 'b':
                case 'i':
                case 'p': size += 4; break;
                case 'r':
                case 'x':
                case 'u':
                case 'd': size += 8; break;
                case 's':
                case 'm': size += static_cast<lua_Integer>(sizeof(void*) + sizeof(void*)); break;
                default: size += 64;
            }
        }
        lua_pushinteger(L, size);
        return 1;
    });
}

// Writes one pattern value (the Lua value at `index`, letter `c`) of field `f`.
void PackValue(lua_State* L, Bytes& out, Bytes* run, const Field& f, char c, int index) {
    // The letter decides how the Lua value is read and fills either v or real. The field's type
    // then decides which of the two is written, with a conversion further down where they differ.
    std::uint64_t v = 0;
    double real = 0;
    switch (c) {
        case 'i':
            // The value is cut to 32 bits and then sign-extended, so 4294967295 becomes -1 and
            // fills all 64 bits of v.
            v = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(ToInt64(luaL_checknumber(L, index)))));
            break;
        case 'u': {
            double x = luaL_checknumber(L, index);
            // A negative number keeps its two's complement bits, so -1 becomes UINT64_MAX. The
            // upper limit is tested first because casting a double of 2^64 or more would be
            // undefined.
            v = x < 0                         ? static_cast<std::uint64_t>(ToInt64(x))
                : x >= 18446744073709551615.0 ? UINT64_MAX
                                              : static_cast<std::uint64_t>(x);
            break;
        }
        case 'd': v = static_cast<std::uint64_t>(ToInt64(luaL_checknumber(L, index))); break;
        case 'r': real = luaL_checknumber(L, index); break;
        case 'b': v = lua_toboolean(L, index) ? 1 : 0; break;
        // This is the counterpart of PushLud: the low 32 bits of the pointer, zero-extended.
        case 'p': v = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, index))); break;
        case 'x': {
            size_t n = 0;
            const char* s = luaL_checklstring(L, index, &n);
            // Longer strings are accepted, but only their first eight bytes count.
            if (n < 8) pb::Raise("Need an 8 length string for int64");
            v = BitsOf(std::string_view(s, 8));
            break;
        }
        case 's':
        case 'm': {
            std::string_view s;
            // A table holds a pointer at 1 and a length at 2, the form PatternUnpack produces for
            // 'm', so an unpacked sub-message can be packed again without becoming a Lua string.
            // Its memory must still be alive at this point.
            if (c == 'm' && lua_istable(L, index)) {
                lua_rawgeti(L, index, 1);
                lua_rawgeti(L, index, 2);
                const char* p = static_cast<const char*>(lua_touserdata(L, -2));
                lua_Integer n = lua_tointeger(L, -1);
                lua_pop(L, 2);
                if (!p && n) pb::Raise("bad sub-message table");
                // A negative length counts as 0, and a null pointer with length 0 stands for an
                // empty sub-message.
                s = std::string_view(p ? p : "", static_cast<size_t>(n < 0 ? 0 : n));
            } else {
                size_t n = 0;
                const char* p = luaL_checklstring(L, index, &n);
                s = std::string_view(p, n);
            }
            // An optional string equal to its default, or optional empty bytes, is left out. A
            // sub-message is written even when empty, because its presence carries meaning of its
            // own. Repeated elements are not Optional and so are not dropped.
            if (f.label == Optional && ((f.type == 9 && s == f.text) || (f.type == 12 && s.empty()))) return;
            out.Varint(Tag(f.number, 2));
            out.LengthPrefixed(s);
            return;
        }
        default: break;
    }
    // Here the letter and the field's type are reconciled: 3 read with 'i' for a double field
    // becomes 3.0, while 2.7 read with 'r' for an integer field becomes 2.
    if (f.type == 1 || f.type == 2) {
        if (c != 'r') real = static_cast<double>(static_cast<std::int64_t>(v));
    } else if (c == 'r') {
        v = static_cast<std::uint64_t>(ToInt64(real));
    }
    // Elements of a packed run carry no tag and are written even when they equal the default.
    // Dropping the 0 from {5, 0, 7} would shorten the list and shift the 7.
    if (run) {
        WriteNumber(*run, f, v, real);
        return;
    }
    bool isDefault = (f.type == 1 || f.type == 2) ? real == f.real : v == f.integer;
    if (f.label == Optional && isDefault) return;
    out.Varint(Tag(f.number, WireOf(f.type)));
    WriteNumber(out, f, v, real);
}

int PatternPack(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* pat = Handle<Pattern>(L, 1, Kind::Pattern);
        std::string_view letters = Text(L, 2);
        // Letters, fields and value arguments are paired by position, so the counts must agree
        // before letters[k] is read.
        if (letters.size() != pat->fields.size()) pb::Raise("pattern format does not match its fields");
        // Fields go out in ascending field-number order.
        std::vector<size_t> order(pat->fields.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Positions are sorted rather than fields, so k still finds the right letter and argument
        // afterwards. The stable sort keeps the pattern's order when it names the same field
        // twice.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return pat->fields[a]->number < pat->fields[b]->number; });
        Bytes out;
        for (size_t k : order) {
            const Field& f = *pat->fields[k];
            char c = letters[k];
            // Argument 1 is the pattern and 2 the letters, and 3 is not read here. The value for
            // position k is therefore at 4 + k.
            int index = 4 + static_cast<int>(k);
            if (c >= 'A' && c <= 'Z') {
                if (!lua_istable(L, index)) pb::Raise("need table for array type");
                // An uppercase letter means an array of the lowercase kind: 'I' is a table of 'i'
                // values.
                char e = static_cast<char>(c - 'A' + 'a');
                size_t n = lua_objlen(L, index);
                Bytes run;
                for (size_t i = 1; i <= n; ++i) {
                    lua_rawgeti(L, index, static_cast<int>(i));
                    // Only packed numeric fields gather in the run. For others the null run makes
                    // PackValue write a tag with each element.
                    PackValue(L, out, f.label == Packed && IsNumeric(f.type) ? &run : nullptr, f, e, lua_gettop(L));
                    lua_pop(L, 1);
                }
                // The run goes out as one length-prefixed field once its size is known. An empty
                // array leaves no trace in the output.
                if (!run.data.empty()) {
                    out.Varint(Tag(f.number, 2));
                    out.LengthPrefixed(run.data);
                }
            } else {
                PackValue(L, out, nullptr, f, c, index);
            }
        }
        lua_pushlstring(L, out.data.data(), out.data.size());
        return 1;
    });
}

// Pushes one pattern value of letter `c` from a raw number, or the field's default.
void PushPatternNumber(lua_State* L, const Field& f, char c, const std::uint64_t* raw) {
    // A null raw means the field was absent. Its stored defaults are already in final form, so
    // only raw wire values go through Normal and RealOf.
    std::uint64_t v = raw ? Normal(f, *raw) : f.integer;
    double real = raw ? RealOf(f, *raw) : f.real;
    switch (c) {
        case 'i': lua_pushinteger(L, static_cast<std::int32_t>(v)); break;
        // A double holds integers exactly up to 2^53, so larger values lose low bits here and
        // under 'd'. Letter 'x' keeps all 64 bits.
        case 'u': lua_pushnumber(L, static_cast<double>(v)); break;
        case 'd': lua_pushnumber(L, static_cast<double>(static_cast<std::int64_t>(v))); break;
        case 'r': lua_pushnumber(L, real); break;
        case 'b': lua_pushboolean(L, v != 0); break;
        case 'p': PushLud(L, v); break;
        case 'x': PushBits(L, v); break;
        default: lua_pushnil(L);
    }
}

int PatternUnpack(lua_State* L) {
    pb::Error caught;
    bool failed = false;
    int results = 0;
    try {
        auto* pat = Handle<Pattern>(L, 1, Kind::Pattern);
        std::string_view letters = Text(L, 2);
        if (letters.size() != pat->fields.size()) pb::Raise("pattern format does not match its fields");
        int t4 = lua_type(L, 4);
        // Data would also accept a number, which is refused here.
        if (t4 != LUA_TSTRING && t4 != LUA_TLIGHTUSERDATA && t4 != LUA_TUSERDATA) pb::Raise("Need a userdata");
        std::string_view data = Data(L, 4);
        std::vector<Item> items;
        // Malformed data gives no results instead of an error. The early returns further down do
        // the same, and Lua then discards whatever was already pushed.
        if (!Split(data, items)) return 0;
        lua_checkstack(L, static_cast<int>(letters.size()) + 8);
        for (size_t k = 0; k < pat->fields.size(); ++k) {
            const Field& f = *pat->fields[k];
            char c = letters[k];
            bool array = c >= 'A' && c <= 'Z';
            char e = array ? static_cast<char>(c - 'A' + 'a') : c;
            if (array) lua_newtable(L);
            bool present = false;
            // The whole item list is scanned for each field, so results follow the pattern's
            // order, not the order on the wire.
            for (const Item& it : items) {
                if (it.number != f.number) continue;
                if (e == 's' || e == 'm') {
                    if (it.wire != 2) return 0;
                    if (e == 'm') {
                        lua_createtable(L, 2, 0);
                        // The table points into the input and copies nothing, so it is usable only
                        // while the buffer passed as argument 4 stays alive and unchanged.
                        lua_pushlightuserdata(L, const_cast<char*>(it.bytes.data()));
                        lua_rawseti(L, -2, 1);
                        lua_pushinteger(L, static_cast<lua_Integer>(it.bytes.size()));
                        lua_rawseti(L, -2, 2);
                    } else {
                        lua_pushlstring(L, it.bytes.data(), it.bytes.size());
                    }
                    // An array appends at its current length plus one. A single field seen again
                    // replaces its earlier value, so the last one wins and exactly one slot is
                    // used: 5 followed by 7 leaves 7.
                    if (array)
                        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
                    else if (present)
                        lua_replace(L, -2);
                    present = true;
                    continue;
                }
                std::vector<std::uint64_t> numbers;
                // A length-delimited item is read as a packed run even if the field is not
                // declared packed, and any other item holds one number. If a single field receives
                // a run, its last number is kept.
                if (it.wire == 2) {
                    if (!ReadRun(f, it.bytes, numbers)) return 0;
                } else {
                    numbers.push_back(it.value);
                }
                for (std::uint64_t n : numbers) {
                    PushPatternNumber(L, f, e, &n);
                    if (array)
                        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
                    else if (present)
                        lua_replace(L, -2);
                    present = true;
                }
            }
            // Every field must still yield one value, or the later results would shift. An absent
            // array needs nothing here, as its empty table is already on the stack.
            if (!array && !present) {
                if (e == 's') {
                    // The conditional yields a temporary string, which the const reference keeps
                    // alive until the end of this block.
                    const std::string& d = f.type == 9 ? f.text : std::string();
                    lua_pushlstring(L, d.data(), d.size());
                } else if (e == 'm') {
                    lua_createtable(L, 2, 0);
                    lua_pushlightuserdata(L, nullptr);
                    lua_rawseti(L, -2, 1);
                    lua_pushinteger(L, 0);
                    lua_rawseti(L, -2, 2);
                } else {
                    PushPatternNumber(L, f, e, nullptr);
                }
            }
            ++results;
        }
    } catch (pb::Error& e) {
        caught = std::move(e);
        failed = true;
    } catch (const std::bad_alloc&) {
        caught = pb::Error{pb::Error::Plain, 0, "out of memory"};
        failed = true;
    } catch (const std::exception& e) {
        caught = pb::Error{pb::Error::Plain, 0, e.what()};
        failed = true;
    }
    // Raising waits until the try block has ended, so the item list and the other locals in it are
    // already destroyed.
    if (failed) return pb::ThrowCaught(L, caught);
    return results;
}

}  // namespace brimble::script::detail::pbc
