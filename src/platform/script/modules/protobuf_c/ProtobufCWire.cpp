// protobuf.c: values on the wire, and wire data split into fields and read into messages.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- wire values

int WireOf(int type) { return pb::WireOf(type); }

// The field number sits above the three wire type bits: number 5 with wire type 2 gives 5 * 8 + 2
// = 42. Going through uint32 keeps a negative number from spreading sign bits into the upper half.
std::uint64_t Tag(std::int32_t number, int wire) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 3) | static_cast<unsigned>(wire);
}

// Writes a number of the field's type without a tag.
void WriteNumber(Bytes& out, const Field& f, std::uint64_t v, double real) {
    // The caller passes the value in two forms: types 1 and 2 take `real`, the others take `v`.
    switch (f.type) {
        case 1: {
            std::uint64_t u;
            std::memcpy(&u, &real, 8);
            out.Fixed64(u);
            break;
        }
        case 2: {
            float x = static_cast<float>(real);
            std::uint32_t u;
            std::memcpy(&u, &x, 4);
            out.Fixed32(u);
            break;
        }
        // A negative int32 is widened to 64 bits first, so -1 takes ten bytes. The protobuf format
        // wants this, so that a reader expecting int64 sees the same value.
        case 5: out.Varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)))); break;
        case 17: {
            auto s = static_cast<std::int32_t>(v);
            // Zigzag puts the sign in the lowest bit, which keeps small negative numbers short: 0,
            // -1, 1, -2 become 0, 1, 2, 3. The right shift gives all ones for a negative s and
            // zero otherwise.
            out.Varint((static_cast<std::uint32_t>(s) << 1) ^ static_cast<std::uint32_t>(s >> 31));
            break;
        }
        case 18: {
            auto s = static_cast<std::int64_t>(v);
            out.Varint((v << 1) ^ static_cast<std::uint64_t>(s >> 63));
            break;
        }
        case 3:
        case 4: out.Varint(v); break;
        case 13:
        case 14:
        // Cut to the low 32 bits, so at most five bytes are written. Normal restores the sign of
        // an enum from those bits.
        case 8: out.Varint(static_cast<std::uint32_t>(v)); break;
        case 6:
        case 16: out.Fixed64(v); break;
        case 7:
        case 15: out.Fixed32(static_cast<std::uint32_t>(v)); break;
        default: out.Varint(v); break;
    }
}

Bytes& PackedOf(WriteMessage& w, const Field& f) {
    // Fields are matched by address, so values of one packed field gather in one buffer even when
    // writes to other fields come between them.
    for (auto& [field, bytes] : w.packed)
        if (field == &f) return bytes;
    w.packed.emplace_back(&f, Bytes{});
    return w.packed.back().second;
}

void PutNumber(WriteMessage& w, const Field& f, std::uint64_t v, double real, bool isDefault) {
    // Packed values are stored before the default test: leaving a 0 out of the run 0, 7 would
    // shorten the array and shift its elements.
    if (f.label == Packed) {
        WriteNumber(PackedOf(w, f), f, v, real);
        return;
    }
    // Required and repeated fields are written even when they hold the default.
    if (f.label == Optional && isDefault) return;
    w.scalars.Varint(Tag(f.number, WireOf(f.type)));
    WriteNumber(w.scalars, f, v, real);
}

void BuildOutput(WriteMessage& w) {
    // Starts from a copy and leaves w.scalars and the packed buffers as they are, so the output
    // can be built again after more values have been written.
    w.out = w.scalars.data;
    // Packed runs and sub-messages follow the scalars, not in order of field number. Protobuf
    // readers accept fields in any order, and the elements of one repeated field keep theirs.
    Bytes tail;
    for (auto& [f, bytes] : w.packed) {
        if (bytes.data.empty()) continue;
        tail.Varint(Tag(f->number, 2));
        tail.LengthPrefixed(bytes.data);
    }
    for (auto& [f, sub] : w.subs) {
        // The child is built first because its size must be known for the length prefix. A child
        // without content is still written, with length zero, so its presence is kept.
        BuildOutput(*sub);
        tail.Varint(Tag(f->number, 2));
        tail.LengthPrefixed(sub->out);
    }
    w.out += tail.data;
}

// ---- splitting and reading wire data

// Splits `data` into items; false on truncation, bad lengths, groups and wide tags.
bool Split(std::string_view data, std::vector<Item>& items) {
    Reader r{data.data(), data.data(), data.data() + data.size()};
    while (r.p < r.end) {
        std::uint64_t tag = 0;
        if (!r.Varint(tag) || tag > 0xFFFFFFFFull) return false;
        // The limit on the tag keeps the number at or below 0xFFFFFFFF >> 3 = 536870911, which
        // fits an int32. A tag of 42 splits into number 5 and wire type 2.
        Item it{static_cast<std::int32_t>(tag >> 3), static_cast<int>(tag & 7), 0, {}};
        std::uint32_t u32 = 0;
        switch (it.wire) {
            case 0:
                if (!r.Varint(it.value)) return false;
                break;
            case 1:
                if (!r.Fixed64(it.value)) return false;
                break;
            case 5:
                if (!r.Fixed32(u32)) return false;
                it.value = u32;
                break;
            case 2: {
                std::uint64_t len = 0;
                // The length is compared with the bytes left before p moves, so neither the view
                // nor p can pass the end.
                if (!r.Varint(len) || len > r.Left()) return false;
                // This is a view into `data`, not a copy; the items must not outlive the input.
                it.bytes = std::string_view(r.p, static_cast<size_t>(len));
                r.p += len;
                break;
            }
            default: return false;
        }
        items.push_back(it);
    }
    return true;
}

bool IsNumeric(int type) { return pb::IsPackable(type); }

// The numbers of a packed run of the field's type; false if the run is malformed.
bool ReadRun(const Field& f, std::string_view run, std::vector<std::uint64_t>& out) {
    Reader r{run.data(), run.data(), run.data() + run.size()};
    // Packed elements carry no tags, so the field's own type decides how they are read. The field
    // must be numeric: with wire type 2 none of the reads below would run and the loop would not
    // advance. Fill checks IsNumeric first.
    int wire = WireOf(f.type);
    while (r.p < r.end) {
        std::uint64_t v = 0;
        std::uint32_t u32 = 0;
        if (wire == 0 && !r.Varint(v)) return false;
        if (wire == 1 && !r.Fixed64(v)) return false;
        if (wire == 5) {
            if (!r.Fixed32(u32)) return false;
            v = u32;
        }
        // When a later element is cut short, the numbers read so far remain in `out`; Fill
        // discards them.
        out.push_back(v);
    }
    return true;
}

// The number an item carries for a numeric field (its wire type is not checked).
std::uint64_t NumberOf(const Item& it) { return it.value; }

double RealOf(const Field& f, std::uint64_t v) {
    // Expects the raw bits from the wire, before Normal, and gives 0 for types other than double
    // and float.
    if (f.type == 1) {
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    if (f.type == 2) {
        float x;
        auto u = static_cast<std::uint32_t>(v);
        std::memcpy(&x, &u, 4);
        return x;
    }
    return 0;
}

// Normalises a raw number to the form the getters read: sign-extended or zigzag-decoded.
std::uint64_t Normal(const Field& f, std::uint64_t v) {
    switch (f.type) {
        case 5:
        case 15:
        // Keeps the low 32 bits and extends their sign, so -1 comes out the same from a ten-byte
        // varint and from a four-byte fixed value.
        case 14: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
        case 13:
        case 7: return static_cast<std::uint32_t>(v);
        case 17: {
            auto w = static_cast<std::uint32_t>(v);
            // The bracket on the right is all ones for an odd w and zero for an even one. For w =
            // 3 that is 1 ^ 0xFFFFFFFF = 0xFFFFFFFE, which is -2.
            return static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>((w >> 1) ^ (~(w & 1) + 1))));
        }
        // The same decoding at 64 bits: 1 gives 0 ^ all ones, which is -1.
        case 18: return (v >> 1) ^ (~(v & 1) + 1);
        case 8: return v != 0;
        default: return v;
    }
}

// Fills a read message; false if the bytes cannot be split.
bool Fill(ReadMessage& m, std::string_view data, int depth) {
    // Fill and Read call each other for nested messages; the limit bounds that recursion. The
    // outermost message has depth 0.
    if (depth > 100) return false;
    std::vector<Item> items;
    // The data is split completely before a value is stored, so malformed framing leaves m.values
    // untouched.
    if (!Split(data, items)) return false;
    for (const Item& it : items) {
        auto found = m.type->byNumber.find(it.number);
        // Fields the schema does not know are dropped without an error.
        if (found == m.type->byNumber.end()) continue;
        const Field& f = *found->second;
        // The entry is created before the item is checked, so a field whose items were rejected
        // can be present with an empty list.
        auto& values = m.values[&f];
        if (f.type == 9 || f.type == 12 || f.type == 11) {
            // A bad item sets lastError and is skipped; the rest of the message is still read and
            // Fill returns true.
            if (it.wire != 2) {
                m.env->lastError = "wrong wire type for field " + f.name;
                continue;
            }
            Value v;
            if (f.type == 11) {
                if (!f.message) continue;
                v.message = Read(*m.env, *f.message, it.bytes, depth + 1);
                if (!v.message) {
                    m.env->lastError = "bad sub-message for field " + f.name;
                    continue;
                }
            } else {
                v.text = std::string(it.bytes);
            }
            // For a single field the last occurrence wins. A later sub-message replaces the
            // earlier one whole and is not merged with it.
            if (!f.Repeats()) values.clear();
            values.push_back(std::move(v));
            continue;
        }
        if (!IsNumeric(f.type)) continue;
        std::vector<std::uint64_t> numbers;
        // Both forms are accepted whatever the label says: a length-delimited item is read as a
        // packed run, other wire types as one number.
        if (it.wire == 2) {
            if (!ReadRun(f, it.bytes, numbers)) {
                m.env->lastError = "bad packed run for field " + f.name;
                continue;
            }
        } else {
            numbers.push_back(NumberOf(it));
        }
        // A single field keeps the last number of a run, so 4, 9 leaves 9. An empty run leaves an
        // earlier value in place.
        if (!f.Repeats() && !numbers.empty()) {
            values.clear();
            numbers.erase(numbers.begin(), numbers.end() - 1);
        }
        for (std::uint64_t n : numbers) {
            Value v;
            // Both forms are made from the raw number, because RealOf needs the unaltered bits.
            v.integer = Normal(f, n);
            v.real = RealOf(f, n);
            values.push_back(std::move(v));
        }
    }
    return true;
}

std::unique_ptr<ReadMessage> Read(Env& env, const Message& type, std::string_view data, int depth) {
    auto m = std::make_unique<ReadMessage>();
    m->env = &env;
    m->type = &type;
    // On failure the partly filled message is freed here. Handles are tracked separately by
    // TrackRead, so none can be left pointing to it.
    if (!Fill(*m, data, depth)) return nullptr;
    return m;
}

void TrackRead(ReadMessage* m, Kind k) {
    Track(m, k);
    // Nested messages are tracked as SubRead at every depth, whatever kind the outermost one has.
    for (auto& [field, values] : m->values)
        for (auto& v : values)
            if (v.message) TrackRead(v.message.get(), Kind::SubRead);
}

ReadMessage& EmptyOf(Env& env, const Message& type) {
    // One empty message per type is built at first use and kept in the type itself. It is shared,
    // so callers get the same object each time and do not own it.
    auto& slot = const_cast<Message&>(type).empty;
    if (!slot) {
        slot = Read(env, type, {}, 0);
        Track(slot.get(), Kind::SubRead);
    }
    return *slot;
}

}  // namespace brimble::script::detail::pbc
