#include "resources/ResourceManagerLua.h"

#include <optional>

#include "framework/LuaBridge.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "resources/ResourceManager.h"

namespace brimble {

using engine::AssetBundle;
using engine::AudioClip;
using engine::GameObject;
using engine::ObjectTemplate;
using engine::Sprite;
using engine::Texture;
using script::LuaFunctionRef;

// Assets go to Lua as shared objects: a script may keep one after its bundle is unloaded
// (it then reads destroyed = true) without ever reaching freed memory.
void BindAssetTypes(script::LuaState& lua) {
    lua.Class<AssetBundle>("AssetBundle")
        .Property("name", [](const AssetBundle& b) { return b.name(); })
        // False once the bundle has been unloaded.
        .Property("isLoaded", [](const AssetBundle& b) { return b.loaded(); })
        // bundle:GetAllAssetNames(): the asset names in the bundle's order.
        .Method("GetAllAssetNames", [](const AssetBundle& b) { return b.GetAllAssetNames(); })
        // bundle:Contains(name): whether an asset has that name (any case).
        .Method("Contains", [](const AssetBundle& b, const std::string& name) { return b.Contains(name); });

    lua.Class<ObjectTemplate>("ObjectTemplate")
        .Property("name", [](const ObjectTemplate& t) { return t.name(); })
        .Property("destroyed", [](const ObjectTemplate& t) { return t.destroyed(); })
        // template:Instantiate([parent]): a new copy in the scene (under parent's object when
        // given), or nil when the template was unloaded with its bundle.
        .Method("Instantiate", [](const ObjectTemplate& t, std::optional<GameObject*> parent) {
            return t.Instantiate(parent.value_or(nullptr));
        });

    lua.Class<Texture>("Texture")
        .Property("name", [](const Texture& t) { return t.name(); })
        .Property("width", [](const Texture& t) { return t.width; })
        .Property("height", [](const Texture& t) { return t.height; })
        .Property("destroyed", [](const Texture& t) { return t.destroyed(); });

    lua.Class<Sprite>("Sprite")
        .Property("name", [](const Sprite& s) { return s.name(); })
        .Property("destroyed", [](const Sprite& s) { return s.destroyed(); })
        .Property("texture", [](const Sprite& s) { return s.texture; })
        // The rectangle on the texture, in pixels.
        .Property("x", [](const Sprite& s) { return s.rect.x; })
        .Property("y", [](const Sprite& s) { return s.rect.y; })
        .Property("width", [](const Sprite& s) { return s.rect.width; })
        .Property("height", [](const Sprite& s) { return s.rect.height; })
        // The border kept unscaled when sliced, in pixels.
        .Property("borderLeft", [](const Sprite& s) { return s.border.x; })
        .Property("borderBottom", [](const Sprite& s) { return s.border.y; })
        .Property("borderRight", [](const Sprite& s) { return s.border.z; })
        .Property("borderTop", [](const Sprite& s) { return s.border.w; });

    lua.Class<AudioClip>("AudioClip")
        .Property("name", [](const AudioClip& c) { return c.name(); })
        .Property("destroyed", [](const AudioClip& c) { return c.destroyed(); })
        // Seconds (0 when the file's format does not state it).
        .Property("length", [](const AudioClip& c) { return c.length; })
        .Property("channels", [](const AudioClip& c) { return c.channels; })
        .Property("frequency", [](const AudioClip& c) { return c.frequency; })
        .Property("samples", [](const AudioClip& c) { return c.samples; });
}

void BindResourceManager(script::LuaState& lua) {
    BindAssetTypes(lua);
    lua.Class<ResourceManager>("ResourceManager")
        // mgr:initialize([func]): calls func at once when given.
        .Method("initialize", [](ResourceManager& m, std::optional<LuaFunctionRef> func) {
            if (func && *func) {
                LuaFunctionRef f = std::move(*func);
                m.initialize([&f] { f.Call(); });
                f.Release();
            }
        })
        // mgr:LoadBundle(name): the bundle kept under the lower-case name (read from the data
        // folder on first use), or nil when its file is missing or damaged.
        .Method("LoadBundle", [](ResourceManager& m, const std::string& name) { return m.LoadBundle(name); })
        // mgr:PreloadBundle(name): LoadBundle ahead of time.
        .Method("PreloadBundle", [](ResourceManager& m, const std::string& name) { m.PreloadBundle(name); })
        // mgr:LoadAsset(bundleName, assetName): the object template, not copied; or nil.
        .Method("LoadAsset", [](ResourceManager& m, const std::string& bundle, const std::string& asset) {
            return m.LoadAsset(bundle, asset);
        })
        // mgr:LoaddAssetAsync(bundleName, assetName, [func]): copies the template into the
        // scene on a later frame and then calls func(newObject). Not called when the load fails.
        .Method("LoaddAssetAsync",
                [](ResourceManager& m, const std::string& bundle, const std::string& asset,
                   std::optional<LuaFunctionRef> func) {
                    // The reference belongs to this load: released once it has been used.
                    m.LoaddAssetAsync(bundle, asset,
                                      ScriptCallback<ResourceManager::AssetCallback>(
                                          func ? std::move(*func) : LuaFunctionRef(), "LoaddAssetAsync callback",
                                          CallbackUse::Once));
                })
        // mgr:LoadSprite(bundleName, sheetName, spriteName): the first sprite with exactly that
        // name in the sheet, or nil.
        .Method("LoadSprite", [](ResourceManager& m, const std::string& bundle, const std::string& sheet,
                                 const std::string& sprite) { return m.LoadSprite(bundle, sheet, sprite); })
        // mgr:LoadSound(bundleName, assetName): the audio clip, or nil.
        .Method("LoadSound", [](ResourceManager& m, const std::string& bundle, const std::string& asset) {
            return m.LoadSound(bundle, asset);
        })
        // mgr:LoadSpriteFromResource(name): a new sprite over the whole built-in texture, or nil.
        .Method("LoadSpriteFromResource",
                [](ResourceManager& m, const std::string& name) { return m.LoadSpriteFromResource(name); })
        // mgr:UnloadBundle(name, unloadAll) unloads the bundle kept under exactly that name;
        // mgr:UnloadBundle(bundle) unloads that bundle with everything loaded from it.
        .Method("UnloadBundle",
                script::Overload(
                    [](ResourceManager& m, const std::string& name, bool all) { m.UnloadBundle(name, all); },
                    [](ResourceManager& m, std::shared_ptr<AssetBundle> bundle) { m.UnloadBundle(bundle); }));
    ScriptObjectTypes::Register<ResourceManager>();
}

}  // namespace brimble
