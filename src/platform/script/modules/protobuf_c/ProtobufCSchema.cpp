// protobuf.c: schemas read with libprotobuf's descriptor classes into the environment's own
// tables of messages, fields and enums.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

namespace gp = google::protobuf;

// ---- schema

void SetDefault(Field& f, const gp::FieldDescriptorProto& d) {
    const std::string& text = d.default_value();
    // An empty default text counts as no default, so the field gets zero or an empty string.
    bool has = d.has_default_value() && !text.empty();
    switch (f.type) {
        case 1:
        case 2: f.real = has ? std::strtod(text.c_str(), nullptr) : 0; break;
        case 9: f.text = has ? text : std::string(); break;
        case 12: break;  // bytes defaults are always empty
        // Exactly "true" gives 1; other text gives 0.
        case 8: f.integer = has && text == "true"; break;
        case 3:
        case 4:
        case 18:
        case 16: f.integer = has ? static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10)) : 0; break;
        case 6: f.integer = 0; break;  // fixed64 defaults are ignored
        case 13: f.integer = has ? static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10)) : 0; break;
        case 5:
        case 7:
        case 15:
        case 17:
            // The 32-bit value is sign-extended before it is stored: "-5" becomes
            // 0xFFFFFFFFFFFFFFFB. WInteger widens its argument in the same way, so its test
            // against f->integer matches for negative defaults too.
            f.integer = has ? static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                  static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10))))
                            : 0;
            break;
        case 14: f.text = has ? text : std::string(); break;  // resolved with the enum
        default: break;
    }
}

// Turns file descriptors into entries of the environment in two steps: first the enums, messages
// and fields are created, then the message and enum references of the new fields are linked. The
// raw pointers in m_created stay good between the steps because the fields are heap objects owned
// by their messages.
class Registrar {
public:
    explicit Registrar(Env& env) : m_env(env) {}

    // Registers one file; false (with the last error) if a reference stays unresolved.
    bool File(const gp::FileDescriptorProto& file) {
        // Register uses one Registrar for several files, so the fields of the previous file must
        // be dropped before this one is linked.
        m_created.clear();
        std::string prefix = file.package();
        // Nothing is linked until the whole file has been added. A field may therefore name a type
        // declared further down, or the message it sits in.
        for (const auto& e : file.enum_type()) AddEnum(prefix, e);
        for (const auto& m : file.message_type()) AddMessage(prefix, m);
        for (const auto& x : file.extension()) AddExtension(prefix, x);
        for (Field* f : m_created) {
            if (f->type == 11) {
                // The lookup takes the full name as it stands and does not search enclosing
                // scopes, so typeName must have the form that Join produces.
                auto it = m_env.messages.find(f->typeName);
                if (it == m_env.messages.end()) return Unresolved(*f);
                f->message = it->second.get();
            } else if (f->type == 14) {
                auto it = m_env.enums.find(f->typeName);
                if (it == m_env.enums.end()) return Unresolved(*f);
                f->enumType = it->second.get();
                // An enum without values has no first entry to fall back on, and front() on an
                // empty vector is undefined, so this test must come before it.
                if (f->enumType->values.empty()) return Unresolved(*f);
                auto named = f->enumType->byName.find(f->text);
                const auto& first = f->enumType->values.front();
                // The default name left by SetDefault is turned into a number here. With values
                // A=1 and B=5, the text "B" gives 5, while an absent default leaves empty text,
                // which is not found, and gives 1.
                f->enumNumber = named != f->enumType->byName.end() ? named->second : first.second;
                f->enumName = f->enumType->NameOf(f->enumNumber);
                // Stored sign-extended, the form in which WInteger compares, so an enum default of
                // -1 is recognised there.
                f->integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(f->enumNumber));
            }
        }
        // The name is recorded after linking has succeeded, because Register treats a name in this
        // set as a dependency that is met.
        m_env.files.insert(file.name());
        return true;
    }

private:
    static std::string Join(const std::string& prefix, const std::string& name) {
        // "a.b" and "C" give "a.b.C"; without a package the name stays "C", with no leading dot.
        return prefix.empty() ? name : prefix + "." + name;
    }

    bool Unresolved(const Field& f) {
        m_env.lastError = "register unresolved type " + f.typeName + " of field " + f.name;
        return false;
    }

    void AddEnum(const std::string& prefix, const gp::EnumDescriptorProto& e) {
        std::string name = Join(prefix, e.name());
        if (m_env.enums.count(name)) return;  // the first definition stays
        auto en = std::make_unique<Enum>();
        en->name = name;
        en->values.reserve(static_cast<size_t>(e.value_size()));
        for (const auto& v : e.value()) en->values.emplace_back(v.name(), v.number());
        // byNumber keeps pointers to the names inside en->values, so the maps are filled in a
        // second loop, once the vector has stopped growing. Adding a value later could move the
        // strings and leave those pointers dangling.
        for (const auto& [n, number] : en->values) {
            en->byName.emplace(n, number);
            // For aliases the first name wins: with A=1 and B=1 both names lead to 1, but 1 leads
            // back to A.
            en->byNumber.emplace(number, &n);
        }
        m_env.enums.emplace(name, std::move(en));
    }

    // Finds a message or creates an empty one. An extension may name its extendee before that
    // message has been added; AddMessage then fills the same object, so pointers to it remain
    // correct.
    Message& GetMessage(const std::string& name) {
        auto& slot = m_env.messages[name];
        if (!slot) {
            slot = std::make_unique<Message>();
            slot->name = name;
        }
        return *slot;
    }

    // The name is passed separately from the descriptor because an extension is stored under its
    // scoped name, an ordinary field under its plain one.
    void AddField(Message& m, const gp::FieldDescriptorProto& d, const std::string& name) {
        auto f = std::make_unique<Field>();
        f->name = name;
        f->number = d.number();
        f->type = d.type();
        f->label = d.label() == 3 ? Repeated : d.label() == 2 ? Required : Optional;
        // Packed replaces the label chosen above, and it depends on the option being set in the
        // descriptor. A repeated field without the option stays Repeated, and PutNumber writes a
        // tag before each of its values.
        if (d.options().packed()) f->label = Packed;
        // Descriptors write full names with a leading dot. ".a.B" becomes "a.B", which is the key
        // used in the tables.
        if (!d.type_name().empty()) f->typeName = d.type_name()[0] == '.' ? d.type_name().substr(1) : d.type_name();
        SetDefault(*f, d);
        // The pointer is taken before the move, which leaves f null.
        Field* raw = f.get();
        m.fields.push_back(std::move(f));
        // If a name or number occurs twice, lookups keep finding the first field, although
        // m.fields holds both.
        m.byName.emplace(raw->name, raw);
        m.byNumber.emplace(raw->number, raw);
        if (raw->type == 11 || raw->type == 14) m_created.push_back(raw);
    }

    void AddMessage(const std::string& prefix, const gp::DescriptorProto& d) {
        std::string name = Join(prefix, d.name());
        Message& m = GetMessage(name);
        for (const auto& f : d.field()) AddField(m, f, f.name());
        // The message's own name is the scope, while the field goes to the extendee: an extension
        // x of b.N declared inside a.M becomes the field "a.M.x" of b.N.
        for (const auto& x : d.extension()) AddExtension(name, x);
        for (const auto& e : d.enum_type()) AddEnum(name, e);
        for (const auto& n : d.nested_type()) AddMessage(name, n);
    }

    void AddExtension(const std::string& scope, const gp::FieldDescriptorProto& x) {
        std::string extendee = x.extendee();
        if (!extendee.empty() && extendee[0] == '.') extendee = extendee.substr(1);
        AddField(GetMessage(extendee), x, Join(scope, x.name()));
    }

    Env& m_env;
    std::vector<Field*> m_created;
};

bool Register(Env& env, std::string_view bytes) {
    gp::FileDescriptorSet set;
    bool parsed = false;
    {
        gp::LogSilencer quiet;  // names need not be UTF-8; the library would log each one
        parsed = set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    if (!parsed) {
        env.lastError = "register open google.protobuf.FileDescriptorSet fail";
        return false;
    }
    // Zero bytes parse successfully as a set without files, so empty input ends here and not in
    // the parse error above.
    if (set.file_size() == 0) {
        env.lastError = "register empty";
        return false;
    }
    std::vector<const gp::FileDescriptorProto*> waiting;
    for (const auto& f : set.file()) waiting.push_back(&f);
    Registrar registrar(env);
    // Files may come in any order; each round registers those whose dependencies are known. If b
    // needs a and the set lists b first, round one holds b back and registers a, and round two
    // registers b.
    while (!waiting.empty()) {
        std::vector<const gp::FileDescriptorProto*> still;
        bool progress = false;
        for (const auto* f : waiting) {
            // A file registered earlier is skipped and counts as progress. Otherwise loading the
            // same set again would end in the dependency error.
            if (env.files.count(f->name())) {
                progress = true;
                continue;
            }
            bool ready = true;
            for (const auto& dep : f->dependency()) ready = ready && env.files.count(dep) > 0;
            if (!ready) {
                still.push_back(f);
                continue;
            }
            if (!registrar.File(*f)) return false;
            progress = true;
        }
        // A full round that settled nothing means that a dependency is absent or that files depend
        // on each other in a circle; another round would change nothing.
        if (!progress) {
            env.lastError = "register dependency error";
            return false;
        }
        waiting.swap(still);
    }
    return true;
}

Env* NewEnv() {
    auto env = std::make_unique<Env>();
    // The descriptor types themselves, under the file name "descriptor".
    gp::FileDescriptorProto proto;
    gp::FileDescriptorSet::descriptor()->file()->CopyTo(&proto);
    // File records this name in env->files, so a later file that lists "descriptor" as a
    // dependency is ready.
    proto.set_name("descriptor");
    proto.clear_dependency();
    Registrar(*env).File(proto);
    // Ownership passes to the caller.
    return env.release();
}

int CodeOf(const Field& f) {
    int c = kUnknown;
    switch (f.type) {
        case 5:
        case 17: c = kInteger; break;
        case 1:
        case 2: c = kReal; break;
        case 8: c = kBool; break;
        case 14: c = kEnum; break;
        case 9: c = kString; break;
        case 11: c = kMessage; break;
        case 6:
        case 16: c = kInt64; break;
        case 7:
        case 15: c = kInt32; break;
        case 12: c = kBytes; break;
        case 3:
        case 18: c = kInt52; break;
        case 13:
        case 4: c = kUInt52; break;
        // Returning at once keeps kArray from being added, so a repeated field of an unlisted type
        // is still exactly kUnknown.
        default: return kUnknown;
    }
    return f.Repeats() ? c + kArray : c;
}

}  // namespace brimble::script::detail::pbc
