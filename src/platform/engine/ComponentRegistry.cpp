/*
 * Turns a type name and JSON field values into a live component, and reads fields back as JSON.
 * Create runs the factory stored for a name, then ApplyFields hands each JSON member to that
 * field's setter, which goes through a FieldReader. Readers that need an object or asset ask the
 * FieldContext, and report a bad shape or a failed lookup by throwing. ApplyFields turns those
 * exceptions into warnings, so readers need no logging of their own. The registry's shared state
 * is one map from type name to factory and fields, so RegisterType must come before AddSetter for
 * a name.
 */
#include "platform/engine/ComponentRegistry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/Log.h"
#include "platform/engine/Resources.h"

namespace brimble::engine {

namespace {

const char* KindOf(const FieldValue& v) {
    switch (v.type()) {
        case FieldValue::value_t::null: return "null";
        case FieldValue::value_t::boolean: return "a boolean";
        case FieldValue::value_t::string: return "a text";
        case FieldValue::value_t::array: return "an array";
        case FieldValue::value_t::object: return "an object";
        case FieldValue::value_t::binary: return "binary data";
        case FieldValue::value_t::discarded: return "nothing";
        // Covers the three number kinds of nlohmann::json: signed, unsigned and floating point.
        default: return "a number";
    }
}

// Must throw on every path: callers use the value straight after the check, with no return of
// their own. A text given for a bool reads "expected a boolean, got a text".
[[noreturn]] void Expected(const char* what, const FieldValue& v) {
    throw FieldError(std::string("expected ") + what + ", got " + KindOf(v));
}

double Number(const FieldValue& v, const char* what) {
    if (!v.is_number()) Expected(what, v);
    return v.get<double>();
}

// Reads an array of exactly `n` numbers (or between `min` and `n`).
std::vector<float> Floats(const FieldValue& v, std::size_t min, std::size_t n, const char* what) {
    // A wrong length is reported through the same message as a wrong kind, so [1, 2, 3] for a
    // Vector2 gives "expected [x, y], got an array".
    if (!v.is_array() || v.size() < min || v.size() > n) Expected(what, v);
    std::vector<float> out;
    for (const auto& item : v) {
        // One item that is not a number rejects the whole array, so a vector is never half read.
        if (!item.is_number()) Expected(what, v);
        out.push_back(item.get<float>());
    }
    return out;
}

// Reference objects have exactly one key naming what they refer to (plus "sheet" for
// sprites); null means "no object".
const std::string* RefName(const FieldValue& v, const char* key, const char* what) {
    // A null pointer is returned for JSON null alone; every other mismatch throws. Callers can
    // therefore take a null result to mean that the reference was deliberately left empty.
    if (v.is_null()) return nullptr;
    if (!v.is_object()) Expected(what, v);
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) Expected(what, v);
    // Points at the string inside v, so it is valid only while v lives and is not changed.
    return it->get_ptr<const std::string*>();
}

}  // namespace

// --- FieldContext

GameObject* FieldContext::FindObject(std::string_view path) const {
    GameObject* at = root;
    // Takes one name off the front per turn: "Child/Grandchild" steps to Child with "Grandchild"
    // left, then to Grandchild with nothing left. A missing child makes `at` null, which ends the
    // loop and is returned.
    while (at && !path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // Empty parts are skipped, so "/A//B/" finds the same object as "A/B".
        if (!part.empty()) at = at->FindChild(part);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return at;
}

std::shared_ptr<Sprite> FieldContext::FindSprite(const std::string& sheet, const std::string& sprite) const {
    // The built-in flag is tested first and wins even if a bundle is also set.
    if (builtInResources) {
        auto found = Resources::LoadSprite(sheet);
        // Here the sheet name is a resource path giving a single sprite. An empty sprite name
        // accepts it; any other name must match the sprite's own.
        return found && (sprite.empty() || sprite == found->name()) ? found : nullptr;
    }
    if (!bundle || !bundle->loaded()) return nullptr;
    // The first sprite with the name wins. Unlike the built-in branch, an empty name has no
    // special meaning here and is compared like any other.
    for (auto& s : bundle->LoadSprites(sheet))
        if (s->name() == sprite) return s;
    return nullptr;
}

std::shared_ptr<Texture> FieldContext::FindTexture(const std::string& name) const {
    if (builtInResources) return Resources::LoadTexture(name);
    return bundle ? bundle->LoadAsset<Texture>(name) : nullptr;
}

std::shared_ptr<AudioClip> FieldContext::FindAudioClip(const std::string& name) const {
    if (builtInResources) return Resources::LoadAudioClip(name);
    return bundle ? bundle->LoadAsset<AudioClip>(name) : nullptr;
}

std::shared_ptr<ObjectTemplate> FieldContext::FindTemplate(const std::string& name) const {
    if (builtInResources) return Resources::LoadTemplate(name);
    return bundle ? bundle->LoadAsset<ObjectTemplate>(name) : nullptr;
}

// --- readers

bool FieldReader<bool>::Read(const FieldValue& v, const FieldContext&) {
    if (!v.is_boolean()) Expected("a boolean", v);
    return v.get<bool>();
}

int64_t FieldReader<int64_t>::Read(const FieldValue& v, const FieldContext&) {
    double d = Number(v, "an integer");
    // Accepts 3.0 as 3 but rejects 3.5. The bounds lie just inside the int64_t range, so the cast
    // from double below cannot overflow; infinities fail them too.
    if (d != std::floor(d) || d < -9.2e18 || d > 9.2e18) Expected("an integer", v);
    // A JSON integer is fetched directly, since a double cannot hold every integer above 2^53:
    // 9007199254740993 would come back as 9007199254740992. The cast serves only values written as
    // floating point.
    return v.is_number_integer() ? v.get<int64_t>() : static_cast<int64_t>(d);
}

int FieldReader<int>::Read(const FieldValue& v, const FieldContext& ctx) {
    int64_t i = FieldReader<int64_t>::Read(v, ctx);
    // Checked before narrowing, so 3000000000 is reported instead of wrapping to a negative int.
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw FieldError("integer out of range: " + v.dump());
    return static_cast<int>(i);
}

float FieldReader<float>::Read(const FieldValue& v, const FieldContext&) {
    return static_cast<float>(Number(v, "a number"));
}

double FieldReader<double>::Read(const FieldValue& v, const FieldContext&) { return Number(v, "a number"); }

std::string FieldReader<std::string>::Read(const FieldValue& v, const FieldContext&) {
    if (!v.is_string()) Expected("a text", v);
    return v.get<std::string>();
}

Vector2 FieldReader<Vector2>::Read(const FieldValue& v, const FieldContext&) {
    auto f = Floats(v, 2, 2, "[x, y]");
    return {f[0], f[1]};
}

Vector3 FieldReader<Vector3>::Read(const FieldValue& v, const FieldContext&) {
    auto f = Floats(v, 3, 3, "[x, y, z]");
    return {f[0], f[1], f[2]};
}

Vector4 FieldReader<Vector4>::Read(const FieldValue& v, const FieldContext&) {
    auto f = Floats(v, 4, 4, "[x, y, z, w]");
    return {f[0], f[1], f[2], f[3]};
}

Color FieldReader<Color>::Read(const FieldValue& v, const FieldContext&) {
    auto f = Floats(v, 3, 4, "[r, g, b] or [r, g, b, a]");
    // Three numbers mean an opaque colour: [1, 0, 0] gives alpha 1.
    return {f[0], f[1], f[2], f.size() == 4 ? f[3] : 1.0f};
}

Quaternion FieldReader<Quaternion>::Read(const FieldValue& v, const FieldContext&) {
    auto f = Floats(v, 3, 4, "[x, y, z, w] or Euler angles [x, y, z]");
    // The array's length alone picks the meaning: [0, 90, 0] is taken as angles, while [0, 0, 0,
    // 1] is used component by component, with no normalising here.
    if (f.size() == 3) return Quaternion::Euler(f[0], f[1], f[2]);
    return {f[0], f[1], f[2], f[3]};
}

GameObject* FieldReader<GameObject*>::Read(const FieldValue& v, const FieldContext& ctx) {
    const std::string* path = RefName(v, "object", "{\"object\": path} or null");
    if (!path) return nullptr;
    GameObject* found = ctx.FindObject(*path);
    // A path that leads nowhere is an error, not a null reference, so a misspelt name shows up in
    // the log and the field keeps the value it had.
    if (!found) throw FieldError("no object at path \"" + *path + "\"");
    return found;
}

WeakRef<GameObject> FieldReader<WeakRef<GameObject>>::Read(const FieldValue& v, const FieldContext& ctx) {
    return WeakRef<GameObject>(FieldReader<GameObject*>::Read(v, ctx));
}

std::shared_ptr<Sprite> FieldReader<std::shared_ptr<Sprite>>::Read(const FieldValue& v, const FieldContext& ctx) {
    const char* what = "{\"sheet\": name, \"sprite\": name} or null";
    const std::string* sprite = RefName(v, "sprite", what);
    if (!sprite) return nullptr;
    // Cannot be null here, because JSON null has already returned above. A missing "sheet" key
    // throws inside RefName.
    const std::string* sheet = RefName(v, "sheet", what);
    auto found = ctx.FindSprite(*sheet, *sprite);
    if (!found) throw FieldError("no sprite \"" + *sprite + "\" in sheet \"" + *sheet + "\"");
    return found;
}

std::shared_ptr<Texture> FieldReader<std::shared_ptr<Texture>>::Read(const FieldValue& v, const FieldContext& ctx) {
    const std::string* name = RefName(v, "texture", "{\"texture\": name} or null");
    if (!name) return nullptr;
    auto found = ctx.FindTexture(*name);
    // Also reached when the context has neither a bundle nor the built-in flag, since the lookup
    // then gives null.
    if (!found) throw FieldError("no texture \"" + *name + "\"");
    return found;
}

std::shared_ptr<AudioClip> FieldReader<std::shared_ptr<AudioClip>>::Read(const FieldValue& v, const FieldContext& ctx) {
    const std::string* name = RefName(v, "audio", "{\"audio\": name} or null");
    if (!name) return nullptr;
    auto found = ctx.FindAudioClip(*name);
    if (!found) throw FieldError("no audio clip \"" + *name + "\"");
    return found;
}

std::shared_ptr<ObjectTemplate> FieldReader<std::shared_ptr<ObjectTemplate>>::Read(const FieldValue& v,
                                                                                   const FieldContext& ctx) {
    const std::string* name = RefName(v, "template", "{\"template\": name} or null");
    if (!name) return nullptr;
    auto found = ctx.FindTemplate(*name);
    if (!found) throw FieldError("no object template \"" + *name + "\"");
    return found;
}

// --- writers

FieldValue FieldWriter<bool>::Write(const bool& v) { return v; }
FieldValue FieldWriter<int>::Write(const int& v) { return v; }
FieldValue FieldWriter<int64_t>::Write(const int64_t& v) { return v; }
// A float as the shortest decimal that reads back as it (0.1, not 0.10000000149011612), and
// a whole one as a whole number (1, not 1.0).
FieldValue FieldWriter<float>::Write(const float& v) {
    // JSON has no form for NaN or infinity; the value is kept as a double, which nlohmann::json
    // prints as null.
    if (!std::isfinite(v)) return static_cast<double>(v);
    // The size limit keeps the cast within int64_t. Larger whole values, such as 1e20, take the
    // text route below.
    if (v == std::trunc(v) && std::fabs(v) < 9.0e15f) return static_cast<int64_t>(v);
    char text[64];
    // to_chars writes no terminating zero, so one byte of the buffer is held back for the zero
    // that strtod needs.
    auto end = std::to_chars(text, text + sizeof text - 1, v).ptr;
    *end = 0;
    return std::strtod(text, nullptr);
}
FieldValue FieldWriter<double>::Write(const double& v) { return v; }
FieldValue FieldWriter<std::string>::Write(const std::string& v) { return v; }
// A braced list of numbers becomes a JSON array, the form the matching reader takes.
FieldValue FieldWriter<Vector2>::Write(const Vector2& v) { return {WriteField(v.x), WriteField(v.y)}; }
FieldValue FieldWriter<Vector3>::Write(const Vector3& v) { return {WriteField(v.x), WriteField(v.y), WriteField(v.z)}; }
FieldValue FieldWriter<Vector4>::Write(const Vector4& v) {
    return {WriteField(v.x), WriteField(v.y), WriteField(v.z), WriteField(v.w)};
}
// Alpha is written even when it is 1, so the result has four numbers.
FieldValue FieldWriter<Color>::Write(const Color& v) {
    return {WriteField(v.r), WriteField(v.g), WriteField(v.b), WriteField(v.a)};
}
// Must write all four components: an array of three would be read back as Euler angles.
FieldValue FieldWriter<Quaternion>::Write(const Quaternion& v) {
    return {WriteField(v.x), WriteField(v.y), WriteField(v.z), WriteField(v.w)};
}
FieldValue FieldWriter<GameObject*>::Write(GameObject* const& v) {
    if (!v) return nullptr;
    // The inner braces hold a text key and its value, which nlohmann::json turns into an object
    // with one member, not a nested array.
    return {{"object", v->name()}};
}
FieldValue FieldWriter<WeakRef<GameObject>>::Write(const WeakRef<GameObject>& v) { return WriteField(v.Get()); }
// A sprite names its texture as the sheet.
FieldValue FieldWriter<std::shared_ptr<Sprite>>::Write(const std::shared_ptr<Sprite>& v) {
    if (!v) return nullptr;
    // A sprite without a texture still gets a "sheet" key, with an empty text, because the reader
    // insists on both keys.
    return {{"sheet", v->texture ? v->texture->name() : std::string()}, {"sprite", v->name()}};
}
FieldValue FieldWriter<std::shared_ptr<Texture>>::Write(const std::shared_ptr<Texture>& v) {
    if (!v) return nullptr;
    return {{"texture", v->name()}};
}
FieldValue FieldWriter<std::shared_ptr<AudioClip>>::Write(const std::shared_ptr<AudioClip>& v) {
    if (!v) return nullptr;
    return {{"audio", v->name()}};
}
FieldValue FieldWriter<std::shared_ptr<ObjectTemplate>>::Write(const std::shared_ptr<ObjectTemplate>& v) {
    if (!v) return nullptr;
    return {{"template", v->name()}};
}

// With names Left and Right, "Right" and 1 both give 1, while "Middle", 2, -1 and 1.0 all reach
// the throw at the end. Names are compared exactly, including case.
int ReadNamed(const FieldValue& v, const std::vector<const char*>& names) {
    if (v.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (v.get<std::string>() == names[i]) return static_cast<int>(i);
    } else if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && n < static_cast<std::int64_t>(names.size())) return static_cast<int>(n);
    }
    std::string expected = "one of";
    for (const char* name : names) expected += std::string(" ") + name;
    throw FieldError("expected " + expected + " (or its number), got " + v.dump());
}

std::string NamedForm(const std::vector<const char*>& names) {
    std::string form;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Puts " or " before the last name and a comma before the others: three names give "A, B
        // or C", two give "A or B", and one gets no separator.
        if (i > 0) form += i + 1 == names.size() ? " or " : ", ";
        form += names[i];
    }
    return form + " (a name, or its number from 0)";
}

// --- registry

ComponentRegistry& ComponentRegistry::Instance() {
    // Built on the first call, so a registration running during static initialisation in another
    // source file still finds a constructed registry.
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::RegisterType(const std::string& typeName, Factory factory) {
    Entry& entry = m_types[typeName];
    entry.factory = std::move(factory);
    // Registering a name again must drop the old fields: their setters cast the component to the
    // earlier type and would be wrong for what the new factory makes.
    entry.fields.clear();
}

void ComponentRegistry::AddSetter(const std::string& typeName, std::string fieldName, Setter setter, std::string form,
                                  Reader reader) {
    // Uses find, not operator[], so a field for an unknown type does not create an entry that has
    // no factory.
    auto it = m_types.find(typeName);
    if (it == m_types.end()) {
        Log::Warning("ComponentRegistry: field " + fieldName + " for unregistered type " + typeName);
        return;
    }
    // Declaring the same field name twice keeps the later declaration.
    it->second.fields[std::move(fieldName)] = FieldEntry{std::move(setter), std::move(form), std::move(reader)};
}

std::string ComponentRegistry::FieldFormOf(std::string_view typeName, std::string_view fieldName) const {
    auto it = m_types.find(typeName);
    if (it == m_types.end()) return {};
    auto field = it->second.fields.find(fieldName);
    return field == it->second.fields.end() ? std::string() : field->second.form;
}

// The component must be of the type registered under typeName, because the readers made by
// TypeBuilder cast to it without a check. A null result may also be the field's real value, such
// as an empty reference.
FieldValue ComponentRegistry::ReadFieldOf(const Component& component, std::string_view typeName,
                                          std::string_view fieldName) const {
    auto it = m_types.find(typeName);
    if (it == m_types.end()) return nullptr;
    auto field = it->second.fields.find(fieldName);
    if (field == it->second.fields.end() || !field->second.reader) return nullptr;
    return field->second.reader(component);
}

std::map<std::string, FieldValue> ComponentRegistry::Defaults(std::string_view typeName) const {
    std::map<std::string, FieldValue> out;
    auto it = m_types.find(typeName);
    if (it == m_types.end() || !it->second.factory) return out;
    GameObject* probe = GameObject::Create("defaults of " + std::string(typeName));
    // Has to come before the factory runs: adding a component to an active object would call its
    // Awake, which could change the values being read.
    probe->SetActive(false);
    try {
        // The factory may return null, which leaves the map empty. Fields without a reader are
        // left out.
        if (Component* made = it->second.factory(*probe))
            for (const auto& [name, field] : it->second.fields)
                if (field.reader) out[name] = field.reader(*made);
    } catch (...) {
        // Removes the probe before passing the exception on, so a throwing factory or reader
        // leaves no stray object in the scene.
        GameObject::DestroyImmediate(probe);
        throw;
    }
    GameObject::DestroyImmediate(probe);
    return out;
}

void ComponentRegistry::Unregister(const std::string& typeName) {
    auto it = m_types.find(typeName);
    if (it != m_types.end()) m_types.erase(it);
}

bool ComponentRegistry::Has(std::string_view typeName) const { return m_types.find(typeName) != m_types.end(); }

std::vector<std::string> ComponentRegistry::TypeNames() const {
    std::vector<std::string> out;
    // Names come out sorted, as the map keeps them, not in order of registration.
    for (const auto& [name, entry] : m_types) out.push_back(name);
    return out;
}

// An unknown type and a type without fields both give an empty list; Has tells them apart.
std::vector<std::string> ComponentRegistry::FieldNames(std::string_view typeName) const {
    std::vector<std::string> out;
    auto it = m_types.find(typeName);
    if (it != m_types.end())
        for (const auto& [name, field] : it->second.fields) out.push_back(name);
    return out;
}

Component* ComponentRegistry::Create(GameObject& object, std::string_view typeName) const {
    auto it = m_types.find(typeName);
    if (it == m_types.end() || !it->second.factory) {
        Log::Warning("unknown component type " + std::string(typeName) + " on " + object.name() + ", skipped");
        return nullptr;
    }
    try {
        // A null from the factory is passed on without a warning, so callers must check the result
        // even for a registered type.
        return it->second.factory(object);
    } catch (const std::exception& e) {
        // A component whose factory throws is logged and dropped, which lets the caller carry on
        // with the rest of the object.
        Log::Warning("component " + std::string(typeName) + " on " + object.name() + " not created: " + e.what());
        return nullptr;
    }
}

int ComponentRegistry::ApplyFields(Component& component, std::string_view typeName, const FieldValue& fields,
                                   const FieldContext& ctx) const {
    if (fields.is_null()) return 0;
    const std::string where = std::string(typeName) + " on " + component.name() +
                              (ctx.templateName.empty() ? "" : " (template " + ctx.templateName + ")");
    if (!fields.is_object()) {
        Log::Warning("fields of " + where + " are not an object, skipped");
        return 0;
    }
    auto type = m_types.find(typeName);
    // Returns without a warning; Create already logs an unknown type name.
    if (type == m_types.end()) return 0;
    int set = 0;
    // nlohmann::json keeps object members sorted by key, so setters run in alphabetical order, not
    // in the order the template lists them. A setter must not count on another field having been
    // set first.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        auto field = type->second.fields.find(it.key());
        if (field == type->second.fields.end()) {
            Log::Warning("unknown field " + it.key() + " of " + where + ", skipped");
            continue;
        }
        try {
            // For fields declared with Field, Property or Named, conversion finishes before
            // anything is assigned, so a bad value leaves the field unchanged.
            field->second.setter(component, it.value(), ctx);
            ++set;
        } catch (const std::exception& e) {
            Log::Warning("field " + it.key() + " of " + where + " skipped: " + e.what());
        }
    }
    // Counts setters that finished: three members, one unknown and one of the wrong shape, give 1
    // and two warnings.
    return set;
}

}  // namespace brimble::engine
