/*
 * Makes the bundle manager and the assets it returns usable from Lua. BindResourceManager binds
 * the asset classes first and then the manager, whose methods pass the script's arguments on and
 * return shared handles, a null one showing up as nil. Apart from Instantiate, which makes a scene
 * copy, the asset classes only let a script read. No state is kept here: the bundle table lives in
 * ResourceManager. A Lua function argument is either used and released within the call
 * (initialize) or handed over to outlive it (LoaddAssetAsync).
 */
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
    // A script can inspect a bundle here but not unload it: that goes through
    // ResourceManager:UnloadBundle, which also drops the table entry. A handle kept past that
    // point still answers, with isLoaded false. Contains ignores case, while LoadSprite wants the
    // sprite's exact name.
    lua.Class<AssetBundle>("AssetBundle", "A loaded asset bundle (ResourceManager:LoadBundle).")
        .Property(
            "name", [](const AssetBundle& b) { return b.name(); }, "The bundle's name.")
        .Property(
            "isLoaded", [](const AssetBundle& b) { return b.loaded(); }, "False once the bundle has been unloaded.")
        .Method(
            "GetAllAssetNames", [](const AssetBundle& b) { return b.GetAllAssetNames(); },
            "bundle:GetAllAssetNames(): the asset names in the bundle's order.")
        .Method(
            "Contains", [](const AssetBundle& b, const std::string& name) { return b.Contains(name); },
            "bundle:Contains(name): whether an asset has that name (any case).");

    // The template stays outside the scene, so changing a copy made by Instantiate is no way to
    // change the template. Test destroyed before reusing a template kept across an unload.
    lua.Class<ObjectTemplate>("ObjectTemplate", "An object template from a bundle, copied into the scene with Instantiate.")
        .Property(
            "name", [](const ObjectTemplate& t) { return t.name(); }, "The template's name.")
        .Property(
            "destroyed", [](const ObjectTemplate& t) { return t.destroyed(); },
            "True once its bundle was unloaded with its assets.")
        .Method(
            "Instantiate",
            [](const ObjectTemplate& t, std::optional<GameObject*> parent) {
                // The parent is optional in Lua, so template:Instantiate() arrives with an empty
                // optional and passes a null parent on, which gives a copy without one.
                return t.Instantiate(parent.value_or(nullptr));
            },
            "template:Instantiate([parent]): a new copy in the scene (under parent's object when given), or "
            "nil when the template was unloaded with its bundle.");

    // No method of the manager returns a texture directly; a script reaches one through a sprite's
    // texture property. Sizes are plain fields, read at the time of access.
    lua.Class<Texture>("Texture", "A texture from a bundle or the built-in resources.")
        .Property(
            "name", [](const Texture& t) { return t.name(); }, "The texture's name.")
        .Property(
            "width", [](const Texture& t) { return t.width; }, "Width in pixels.")
        .Property(
            "height", [](const Texture& t) { return t.height; }, "Height in pixels.")
        .Property(
            "destroyed", [](const Texture& t) { return t.destroyed(); }, "True once unloaded.");

    // The rectangle is measured from the texture's bottom left corner, and the border packs its
    // sides as x left, y bottom, z right, w top. With x 10, y 20, width 30 and height 40 the
    // sprite spans columns 10 to 40 and rows 20 to 60 counted upwards; a border of 4 on each side
    // leaves a 22 by 32 middle to stretch.
    lua.Class<Sprite>("Sprite", "A rectangle of a texture.")
        .Property(
            "name", [](const Sprite& s) { return s.name(); }, "The sprite's name.")
        .Property(
            "destroyed", [](const Sprite& s) { return s.destroyed(); }, "True once unloaded.")
        .Property(
            "texture", [](const Sprite& s) { return s.texture; }, "The texture it is cut from.")
        // The rectangle on the texture, in pixels.
        .Property(
            "x", [](const Sprite& s) { return s.rect.x; }, "Left of the rectangle on the texture, pixels.")
        .Property(
            "y", [](const Sprite& s) { return s.rect.y; }, "Bottom of the rectangle on the texture, pixels.")
        .Property(
            "width", [](const Sprite& s) { return s.rect.width; }, "Width of the rectangle, pixels.")
        .Property(
            "height", [](const Sprite& s) { return s.rect.height; }, "Height of the rectangle, pixels.")
        // The border kept unscaled when sliced, in pixels.
        .Property(
            "borderLeft", [](const Sprite& s) { return s.border.x; }, "Left border kept unscaled when sliced, pixels.")
        .Property(
            "borderBottom", [](const Sprite& s) { return s.border.y; }, "Bottom border kept unscaled when sliced, pixels.")
        .Property(
            "borderRight", [](const Sprite& s) { return s.border.z; }, "Right border kept unscaled when sliced, pixels.")
        .Property(
            "borderTop", [](const Sprite& s) { return s.border.w; }, "Top border kept unscaled when sliced, pixels.");

    // The samples count is per channel: a stereo clip with 88200 samples at 44100 per second lasts
    // 2 seconds and holds 176400 values. A length of 0 can mean unknown, so a script that waits
    // for a clip to end must not take it for an empty one.
    lua.Class<AudioClip>("AudioClip", "A sound clip (WAV or Ogg) from a bundle or the built-in resources.")
        .Property(
            "name", [](const AudioClip& c) { return c.name(); }, "The clip's name.")
        .Property(
            "destroyed", [](const AudioClip& c) { return c.destroyed(); }, "True once unloaded.")
        .Property(
            "length", [](const AudioClip& c) { return c.length; }, "Seconds (0 when the file's format does not state it).")
        .Property(
            "channels", [](const AudioClip& c) { return c.channels; }, "Number of channels.")
        .Property(
            "frequency", [](const AudioClip& c) { return c.frequency; }, "Samples per second.")
        .Property(
            "samples", [](const AudioClip& c) { return c.samples; }, "Samples per channel.");
}

// Call this once the Lua state exists; the asset classes come along with it, since the manager's
// methods return them.
void BindResourceManager(script::LuaState& lua) {
    BindAssetTypes(lua);
    // Each entry pairs a script name with a thin call into the manager and its help text. The two
    // UnloadBundle forms share one name and are told apart by their arguments: a string with a
    // bool, or a bundle handle, which takes no flag because that form unloads the loaded objects
    // too. LoaddAssetAsync without a function still places its copy in the scene. DumpLoadedBundle
    // and loadedBundles are not bound.
    lua.Class<ResourceManager>(
           "ResourceManager",
           "The asset bundle manager: AppFacade.Instance:GetManager(\"ResourceManager\"). Bundles are files "
           "under the data folder, kept by lower-case name.")
        .Method(
            "initialize",
            [](ResourceManager& m, std::optional<LuaFunctionRef> func) {
                // Two cases mean there is nothing to call: the argument was left out, or it holds
                // an empty reference. Both skip the manager altogether.
                if (func && *func) {
                    LuaFunctionRef f = std::move(*func);
                    // Capturing the local by reference works because the manager runs the function
                    // before initialize returns. If it ever kept the function for later, f would
                    // be gone by then and would have to be owned by the lambda.
                    m.initialize([&f] { f.Call(); });
                    // The Lua function is needed for this one call, so its reference is given back
                    // right after it.
                    f.Release();
                }
            },
            "mgr:initialize([func]): calls func at once when given.")
        .Method(
            "LoadBundle", [](ResourceManager& m, const std::string& name) { return m.LoadBundle(name); },
            "mgr:LoadBundle(name): the bundle kept under the lower-case name (read from the data folder on "
            "first use), or nil when its file is missing or damaged.")
        .Method(
            "PreloadBundle", [](ResourceManager& m, const std::string& name) { m.PreloadBundle(name); },
            "mgr:PreloadBundle(name): LoadBundle ahead of time.")
        .Method(
            "LoadAsset",
            [](ResourceManager& m, const std::string& bundle, const std::string& asset) {
                // Loads the bundle too when it is not in the table yet, so a script need not call
                // LoadBundle first.
                return m.LoadAsset(bundle, asset);
            },
            "mgr:LoadAsset(bundleName, assetName): the object template, not copied; or nil.")
        // mgr:LoaddAssetAsync(bundleName, assetName, [func]): copies the template into the
        // scene on a later frame and then calls func(newObject). Not called when the load fails.
        .Method(
            "LoaddAssetAsync",
            [](ResourceManager& m, const std::string& bundle, const std::string& asset, std::optional<LuaFunctionRef> func) {
                // The reference belongs to this load: released once it has been used.
                m.LoaddAssetAsync(
                    bundle, asset,
                    ScriptCallback<ResourceManager::AssetCallback>(func ? std::move(*func) : LuaFunctionRef(),
                                                                   "LoaddAssetAsync callback", CallbackUse::Once));
            },
            "mgr:LoaddAssetAsync(bundleName, assetName, [func]): copies the template into the scene "
            "on a later frame, then calls func(newObject); not called when the load fails. Spelt so "
            "on purpose.")
        .Method(
            "LoadSprite",
            [](ResourceManager& m, const std::string& bundle, const std::string& sheet, const std::string& sprite) {
                // The order is bundle, sheet, sprite; all three are strings, so swapped arguments
                // are not caught here and simply end in nil.
                return m.LoadSprite(bundle, sheet, sprite);
            },
            "mgr:LoadSprite(bundleName, sheetName, spriteName): the first sprite "
            "with exactly that name in the sheet, or nil.")
        .Method(
            "LoadSound",
            [](ResourceManager& m, const std::string& bundle, const std::string& asset) {
                // A nil result does not tell a missing bundle from a missing clip; LoadBundle on
                // the same name does.
                return m.LoadSound(bundle, asset);
            },
            "mgr:LoadSound(bundleName, assetName): the audio clip, or nil.")
        .Method(
            "LoadSpriteFromResource",
            [](ResourceManager& m, const std::string& name) { return m.LoadSpriteFromResource(name); },
            "mgr:LoadSpriteFromResource(name): a new sprite over the whole built-in texture, or nil.")
        .Method("UnloadBundle",
                script::Overload([](ResourceManager& m, const std::string& name, bool all) { m.UnloadBundle(name, all); },
                                 [](ResourceManager& m, std::shared_ptr<AssetBundle> bundle) { m.UnloadBundle(bundle); }),
                "mgr:UnloadBundle(name, unloadAll) unloads the bundle kept under exactly that name (bundles are "
                "kept under their lower-case name: UnloadBundle(\"fx\", true) after LoadBundle(\"FX\"); "
                "\"FX\" finds nothing and does nothing); "
                "mgr:UnloadBundle(bundle) unloads that bundle with everything loaded from it.");
    // Of the types bound in this file, the manager is the one registered as a script object type;
    // the asset classes are bound without it.
    ScriptObjectTypes::Register<ResourceManager>();
}

}  // namespace brimble
