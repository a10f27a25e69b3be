#pragma once
// Component types by name, so that object templates (data read from a bundle or from the
// built-in resources) can be turned into live scene objects.
//
// A template names each component by a type name and gives its fields as JSON values. The
// registry knows, per type name, how to add the component to an object (a factory) and how
// to set each named field (a setter). Instantiating a template:
//   1. builds the whole object tree inactive, adding each component through its factory;
//   2. sets every field through its setter (so fields may refer to any object of the copy);
//   3. activates the copy's root as the template says; Awake and OnEnable therefore see the
//      fields already set, as they would for an object loaded with its data.
// An unknown type name, an unknown field or a value of the wrong shape is logged as a
// warning and skipped (the rest of the template still loads); it never stops the program.
//
// Registering a type (once, at start-up, before any template is instantiated; registering
// the same name again replaces the earlier registration):
//
//   ComponentRegistry::Instance().Register<UILabel>("UILabel")
//       .Field("text", &UILabel::text)                  // data member, converted from JSON
//       .Field("fontSize", &UILabel::fontSize)
//       .Property<Color>("color", [](UILabel& l, Color c) { l.SetColor(c); },
//                        [](const UILabel& l) { return l.color(); })
//       .Named<Align>("align", {"Left", "Right"}, [](UILabel& l, Align a) { l.align = a; },
//                     [](const UILabel& l) { return l.align; })
//       .Raw("custom", [](UILabel& l, const FieldValue& v, const FieldContext& ctx) { ... },
//            "what it takes", [](const UILabel& l) -> FieldValue { ... });
//
// Every field can also be read back as the JSON value a template would give for it (the
// data member, the property's getter, the Raw field's reader), so the default a template
// that leaves the field out gets is read from a freshly made component (Defaults) and the
// reference shows it beside the form.
//
// Supported field types and their JSON forms (see ReadField below):
//   bool, int, int64_t, float, double, std::string, enums (a number)
//   Vector2 [x,y]   Vector3 [x,y,z]   Vector4 [x,y,z,w]   Color [r,g,b] or [r,g,b,a]
//   Quaternion [x,y,z,w], or [x,y,z] Euler angles in degrees
//   GameObject* / WeakRef<GameObject>  {"object": "Child/Grandchild"}: a path of child names
//                                      below the copy's root ("" is the root itself); null
//   std::shared_ptr<Sprite>            {"sheet": "atlas", "sprite": "button_bg"}; null
//   std::shared_ptr<Texture>           {"texture": "name"}; null
//   std::shared_ptr<AudioClip>         {"audio": "name"}; null
//   std::shared_ptr<ObjectTemplate>    {"template": "name"}; null
//   std::vector<T> of any of these     a JSON array
// Asset references are looked up in the bundle the template came from, or in the built-in
// resources (by resource path) for a template loaded from there; the built-in resources hold
// no sprite sheets, so a sprite reference there names a texture and gives a sprite over all of
// it ({"sheet": "ui/logo", "sprite": ""}).
//
// Everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"

namespace brimble::engine {

class AssetBundle;
class Sprite;
class Texture;
class AudioClip;
class ObjectTemplate;

using FieldValue = nlohmann::json;

// Thrown by a setter (and by ReadField) when a value has the wrong shape; the registry
// catches it, logs it with the type and field names, and goes on with the next field.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a setter may look things up in while a template is being instantiated.
class FieldContext {
public:
    GameObject* root = nullptr;     // the root of the new copy
    GameObject* object = nullptr;   // the object that carries the component
    AssetBundle* bundle = nullptr;  // the bundle the template came from (null once gone)
    bool builtInResources = false;  // the template came from the built-in resources
    std::string templateName;       // for log lines

    // The object at a "/"-separated path of child names below root; "" is root. Null if
    // there is no such object.
    GameObject* FindObject(std::string_view path) const;
    // Assets named by a reference: in `bundle`, or by resource path in the built-in
    // resources when `builtInResources` is set. Null when not found.
    std::shared_ptr<Sprite> FindSprite(const std::string& sheet, const std::string& sprite) const;
    std::shared_ptr<Texture> FindTexture(const std::string& name) const;
    std::shared_ptr<AudioClip> FindAudioClip(const std::string& name) const;
    std::shared_ptr<ObjectTemplate> FindTemplate(const std::string& name) const;
};

// Converts a JSON value to a field type; throws FieldError naming what was expected.
template <class V, class = void>
struct FieldReader;  // specialised below for every supported type

template <class V>
V ReadField(const FieldValue& value, const FieldContext& ctx) {
    return FieldReader<V>::Read(value, ctx);
}

// The JSON form a field type takes, as the component reference shows it ("a number",
// "[x, y, z]", "{\"object\": path}").
template <class V, class = void>
struct FieldForm {
    static std::string Text();  // specialised below
};

// Converts a field's value back to the JSON a template would give for it: the inverse of
// FieldReader. An object reference reads as {"object": its name}, an asset by its name.
template <class V, class = void>
struct FieldWriter;  // specialised below for every supported type

template <class V>
FieldValue WriteField(const V& value) {
    return FieldWriter<V>::Write(value);
}

// An enumeration value from its name or its number (`names` in declaration order); throws
// FieldError listing the names.
int ReadNamed(const FieldValue& value, const std::vector<const char*>& names);
// "A, B or C (a name, or its number from 0)".
std::string NamedForm(const std::vector<const char*>& names);

class ComponentRegistry {
public:
    // Adds the component to the object; returns it (null when it could not be added).
    using Factory = std::function<Component*(GameObject&)>;
    using Setter = std::function<void(Component&, const FieldValue&, const FieldContext&)>;
    // The field's value as the JSON a template would give for it.
    using Reader = std::function<FieldValue(const Component&)>;

    // Chained declaration of one type's fields. Each names how to set the field and how to
    // read it back.
    template <class T>
    class TypeBuilder {
    public:
        TypeBuilder(ComponentRegistry& registry, std::string typeName)
            : m_registry(registry), m_typeName(std::move(typeName)) {}

        // A data member, assigned the converted value.
        template <class V>
        TypeBuilder& Field(std::string name, V T::*member) {
            m_registry.AddSetter(
                m_typeName, std::move(name),
                [member](Component& c, const FieldValue& v, const FieldContext& ctx) {
                    static_cast<T&>(c).*member = ReadField<V>(v, ctx);
                },
                FieldForm<V>::Text(),
                [member](const Component& c) { return WriteField<V>(static_cast<const T&>(c).*member); });
            return *this;
        }
        // A property: the converted value is handed to `set`; `get` reads it.
        template <class V>
        TypeBuilder& Property(std::string name, std::function<void(T&, V)> set, std::function<V(const T&)> get) {
            using Value = std::decay_t<V>;
            m_registry.AddSetter(
                m_typeName, std::move(name),
                [set = std::move(set)](Component& c, const FieldValue& v, const FieldContext& ctx) {
                    set(static_cast<T&>(c), ReadField<Value>(v, ctx));
                },
                FieldForm<Value>::Text(),
                [get = std::move(get)](const Component& c) { return WriteField<Value>(get(static_cast<const T&>(c))); });
            return *this;
        }
        // An enumeration given by the name of its value (or its number); `names` in the
        // enumeration's declaration order.
        template <class E>
        TypeBuilder& Named(std::string name, std::vector<const char*> names, std::function<void(T&, E)> set,
                           std::function<E(const T&)> get) {
            std::string form = NamedForm(names);
            m_registry.AddSetter(
                m_typeName, std::move(name),
                [names, set = std::move(set)](Component& c, const FieldValue& v, const FieldContext&) {
                    set(static_cast<T&>(c), static_cast<E>(ReadNamed(v, names)));
                },
                std::move(form),
                [names, get = std::move(get)](const Component& c) -> FieldValue {
                    const auto index = static_cast<std::size_t>(get(static_cast<const T&>(c)));
                    if (index < names.size()) return names[index];
                    return static_cast<std::int64_t>(index);
                });
            return *this;
        }
        // A field read from the JSON value by the caller's own code; `form` says what it takes
        // and `read` gives the value back in that form.
        TypeBuilder& Raw(std::string name, std::function<void(T&, const FieldValue&, const FieldContext&)> set,
                         std::string form, std::function<FieldValue(const T&)> read) {
            m_registry.AddSetter(
                m_typeName, std::move(name),
                [set = std::move(set)](Component& c, const FieldValue& v, const FieldContext& ctx) {
                    set(static_cast<T&>(c), v, ctx);
                },
                std::move(form), [read = std::move(read)](const Component& c) { return read(static_cast<const T&>(c)); });
            return *this;
        }

    private:
        ComponentRegistry& m_registry;
        std::string m_typeName;
    };

    static ComponentRegistry& Instance();

    // Registers T (added with AddComponent<T>()) under the type name.
    template <class T>
    TypeBuilder<T> Register(std::string typeName);
    // Registers a type with its own factory; fields are then added with AddSetter.
    void RegisterType(const std::string& typeName, Factory factory);
    void AddSetter(const std::string& typeName, std::string fieldName, Setter setter, std::string form, Reader reader);
    void Unregister(const std::string& typeName);

    bool Has(std::string_view typeName) const;
    std::vector<std::string> TypeNames() const;
    std::vector<std::string> FieldNames(std::string_view typeName) const;
    // The JSON form a field takes ("" for an unknown field).
    std::string FieldFormOf(std::string_view typeName, std::string_view fieldName) const;
    // The field's value on a component of the type (null for an unknown field).
    FieldValue ReadFieldOf(const Component& component, std::string_view typeName, std::string_view fieldName) const;
    // Every field's value on a component just made by the type's factory, on an inactive
    // object of its own (so no Awake has run, as for a template before its fields are set):
    // what a template that leaves a field out gets. The object is destroyed again.
    std::map<std::string, FieldValue> Defaults(std::string_view typeName) const;

    // Adds a component of the named type to the object. Unknown type: a warning, null.
    Component* Create(GameObject& object, std::string_view typeName) const;
    // Sets each member of `fields` (a JSON object) on the component through the type's
    // setters. Unknown fields and bad values are logged and skipped; returns how many were set.
    int ApplyFields(Component& component, std::string_view typeName, const FieldValue& fields,
                    const FieldContext& ctx) const;

private:
    struct FieldEntry {
        Setter setter;
        std::string form;
        Reader reader;
    };
    struct Entry {
        Factory factory;
        std::map<std::string, FieldEntry, std::less<>> fields;
    };
    std::map<std::string, Entry, std::less<>> m_types;
};

template <class T>
ComponentRegistry::TypeBuilder<T> ComponentRegistry::Register(std::string typeName) {
    RegisterType(typeName, [](GameObject& go) -> Component* { return go.AddComponent<T>(); });
    return TypeBuilder<T>(*this, std::move(typeName));
}

// --- readers for the supported field types (definitions in ComponentRegistry.cpp)

#define BRIMBLE_FIELD_READER(Type)                                          \
    template <>                                                             \
    struct FieldReader<Type> {                                              \
        static Type Read(const FieldValue& value, const FieldContext& ctx); \
    }
BRIMBLE_FIELD_READER(bool);
BRIMBLE_FIELD_READER(int);
BRIMBLE_FIELD_READER(int64_t);
BRIMBLE_FIELD_READER(float);
BRIMBLE_FIELD_READER(double);
BRIMBLE_FIELD_READER(std::string);
BRIMBLE_FIELD_READER(Vector2);
BRIMBLE_FIELD_READER(Vector3);
BRIMBLE_FIELD_READER(Vector4);
BRIMBLE_FIELD_READER(Color);
BRIMBLE_FIELD_READER(Quaternion);
BRIMBLE_FIELD_READER(GameObject*);
BRIMBLE_FIELD_READER(WeakRef<GameObject>);
BRIMBLE_FIELD_READER(std::shared_ptr<Sprite>);
BRIMBLE_FIELD_READER(std::shared_ptr<Texture>);
BRIMBLE_FIELD_READER(std::shared_ptr<AudioClip>);
BRIMBLE_FIELD_READER(std::shared_ptr<ObjectTemplate>);
#undef BRIMBLE_FIELD_READER

#define BRIMBLE_FIELD_WRITER(Type)                  \
    template <>                                     \
    struct FieldWriter<Type> {                      \
        static FieldValue Write(Type const& value); \
    }
BRIMBLE_FIELD_WRITER(bool);
BRIMBLE_FIELD_WRITER(int);
BRIMBLE_FIELD_WRITER(int64_t);
BRIMBLE_FIELD_WRITER(float);
BRIMBLE_FIELD_WRITER(double);
BRIMBLE_FIELD_WRITER(std::string);
BRIMBLE_FIELD_WRITER(Vector2);
BRIMBLE_FIELD_WRITER(Vector3);
BRIMBLE_FIELD_WRITER(Vector4);
BRIMBLE_FIELD_WRITER(Color);
BRIMBLE_FIELD_WRITER(Quaternion);
BRIMBLE_FIELD_WRITER(GameObject*);
BRIMBLE_FIELD_WRITER(WeakRef<GameObject>);
BRIMBLE_FIELD_WRITER(std::shared_ptr<Sprite>);
BRIMBLE_FIELD_WRITER(std::shared_ptr<Texture>);
BRIMBLE_FIELD_WRITER(std::shared_ptr<AudioClip>);
BRIMBLE_FIELD_WRITER(std::shared_ptr<ObjectTemplate>);
#undef BRIMBLE_FIELD_WRITER

#define BRIMBLE_FIELD_FORM(Type, text)             \
    template <>                                    \
    struct FieldForm<Type> {                       \
        static std::string Text() { return text; } \
    }
BRIMBLE_FIELD_FORM(bool, "true or false");
BRIMBLE_FIELD_FORM(int, "a whole number");
BRIMBLE_FIELD_FORM(int64_t, "a whole number");
BRIMBLE_FIELD_FORM(float, "a number");
BRIMBLE_FIELD_FORM(double, "a number");
BRIMBLE_FIELD_FORM(std::string, "a text");
BRIMBLE_FIELD_FORM(Vector2, "[x, y]");
BRIMBLE_FIELD_FORM(Vector3, "[x, y, z]");
BRIMBLE_FIELD_FORM(Vector4, "[x, y, z, w]");
BRIMBLE_FIELD_FORM(Color, "[r, g, b] or [r, g, b, a]");
BRIMBLE_FIELD_FORM(Quaternion, "[x, y, z, w], or [x, y, z] in degrees");
BRIMBLE_FIELD_FORM(GameObject*, "{\"object\": \"Child/Grandchild\"} or null");
BRIMBLE_FIELD_FORM(WeakRef<GameObject>, "{\"object\": \"Child/Grandchild\"} or null");
BRIMBLE_FIELD_FORM(std::shared_ptr<Sprite>, "{\"sheet\": name, \"sprite\": name} or null");
BRIMBLE_FIELD_FORM(std::shared_ptr<Texture>, "{\"texture\": name} or null");
BRIMBLE_FIELD_FORM(std::shared_ptr<AudioClip>, "{\"audio\": name} or null");
BRIMBLE_FIELD_FORM(std::shared_ptr<ObjectTemplate>, "{\"template\": name} or null");
#undef BRIMBLE_FIELD_FORM

template <class E>
struct FieldForm<E, std::enable_if_t<std::is_enum_v<E>>> {
    static std::string Text() { return "a whole number (an enumeration's value)"; }
};

template <class V>
struct FieldForm<std::vector<V>> {
    static std::string Text() { return "an array of " + FieldForm<V>::Text(); }
};

template <class E>
struct FieldReader<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E Read(const FieldValue& value, const FieldContext& ctx) {
        return static_cast<E>(FieldReader<int64_t>::Read(value, ctx));
    }
};

template <class V>
struct FieldReader<std::vector<V>> {
    static std::vector<V> Read(const FieldValue& value, const FieldContext& ctx) {
        if (!value.is_array()) throw FieldError("expected an array");
        std::vector<V> out;
        out.reserve(value.size());
        for (const auto& item : value) out.push_back(FieldReader<V>::Read(item, ctx));
        return out;
    }
};

template <class E>
struct FieldWriter<E, std::enable_if_t<std::is_enum_v<E>>> {
    static FieldValue Write(E value) { return static_cast<int64_t>(value); }
};

template <class V>
struct FieldWriter<std::vector<V>> {
    static FieldValue Write(const std::vector<V>& values) {
        FieldValue out = FieldValue::array();
        for (const auto& value : values) out.push_back(FieldWriter<V>::Write(value));
        return out;
    }
};

}  // namespace brimble::engine
