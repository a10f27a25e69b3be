/*
 * Loads asset bundles from the data folder, keeps them in one map, and takes templates, sprites
 * and sounds out of them. The loaders that take a bundle name go through LoadBundle, which returns
 * the held bundle or reads its file. Bundles stay in the map until one of the UnloadBundle methods
 * or OnDestroy unloads them. The asynchronous path reads the bundle first, then a coroutine loads
 * the asset, puts a copy into the scene and hands it to the callback.
 */
#include "resources/ResourceManager.h"

#include <algorithm>

#include "framework/AppConst.h"
#include "framework/Util.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Resources.h"

namespace brimble {

namespace {

std::string Lower(std::string s) {
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes beyond ASCII have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A bundle name names a file inside the data folder: not empty, not absolute, no ".." part.
bool SafeBundleName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        // Compares whole parts between slashes: "a/../b" is refused at its second part, while
        // "a..b" is one part and passes.
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

// Calls func before it returns; there is nothing to wait for.
void ResourceManager::initialize(const std::function<void()>& func) {
    if (func) func();
}

ResourceManager::BundlePtr ResourceManager::LoadBundle(const std::string& name) {
    // Names that differ only in case share one entry and one file: "UI/Main" and "ui/main" both
    // become "ui/main".
    const std::string key = Lower(name);
    // An entry counts only while its bundle is loaded: an empty entry, or a bundle unloaded
    // behind the manager's back, is read from its file again.
    if (auto it = _loadedBundles.find(key); it != _loadedBundles.end() && it->second && it->second->loaded())
        return it->second;
    // A refused name returns before the map is written, so it leaves no entry behind.
    if (!SafeBundleName(key)) {
        engine::Log::Warning("ResourceManager: refused bundle name \"" + name + "\" (empty, absolute or with \"..\")");
        return nullptr;
    }
    BundlePtr bundle = engine::AssetBundle::LoadFromFile(Util::DataPath() + key + AppConst::ExtName);
    _loadedBundles[key] = bundle;  // an empty entry when the load failed; tried again next time
    return bundle;
}

void ResourceManager::PreloadBundle(const std::string& bundleName) { LoadBundle(bundleName); }

std::shared_ptr<engine::ObjectTemplate> ResourceManager::LoadAsset(const std::string& bundleName,
                                                                   const std::string& assetName) {
    BundlePtr bundle = LoadBundle(bundleName);
    return bundle ? bundle->LoadAsset<engine::ObjectTemplate>(assetName) : nullptr;
}

void ResourceManager::LoaddAssetAsync(const std::string& bundleName, const std::string& assetName, AssetCallback func) {
    // The bundle's file is read here, before the coroutine starts, so only the asset's own load is
    // asynchronous. The coroutine then holds the bundle pointer itself and does not depend on the
    // map entry.
    BundlePtr bundle = LoadBundle(bundleName);
    StartCoroutine(LoadAssetRoutine(std::move(bundle), assetName, std::move(func)));
}

// The parameters are taken by value because the coroutine uses them after it has been suspended,
// when references to the caller's arguments could dangle.
engine::Routine ResourceManager::LoadAssetRoutine(BundlePtr bundle, std::string assetName, AssetCallback func) {
    std::shared_ptr<engine::Asset> asset;
    if (bundle) {
        auto request = bundle->LoadAssetAsync(assetName, engine::AssetKind::Template);
        co_await *request;
        asset = request->asset();
    }
    // Casting a null pointer gives null, so a missing bundle, a missing asset and an asset that is
    // no template all reach the one failure branch below, which ends without calling func.
    auto tmpl = std::dynamic_pointer_cast<engine::ObjectTemplate>(asset);
    engine::GameObject* copy = tmpl ? tmpl->Instantiate(nullptr) : nullptr;
    if (!copy) {
        engine::Log::Info("Failed to load asset - " + assetName);
        co_return;
    }
    copy->SetName(assetName);
    copy->SetLayer(engine::GameObject::NameToLayer("Default"));
    // Scale and position are set here, so the template's own values for them do not carry over to
    // the copy.
    copy->transform().SetLocalScale(engine::Vector3::one());
    copy->transform().SetLocalPosition(engine::Vector3{});
    // The copy may be destroyed before the frame ends, so the pointer for func is taken from the
    // weak reference after the wait and not kept across it.
    engine::WeakRef<engine::GameObject> ref(copy);
    co_await engine::EndOfFrame{};
    if (func) func(ref.Get());
}

std::shared_ptr<engine::Sprite> ResourceManager::LoadSprite(const std::string& bundleName,
                                                            const std::string& spriteSheetName,
                                                            const std::string& spriteName) {
    BundlePtr bundle = LoadBundle(bundleName);
    if (!bundle) return nullptr;
    // Asks the bundle for the sheet's sprites on each call and returns the first with a matching
    // name; when none matches, the result is null, as for a missing bundle.
    for (auto& sprite : bundle->LoadSprites(spriteSheetName))
        if (sprite->name() == spriteName) return sprite;
    return nullptr;
}

std::shared_ptr<engine::AudioClip> ResourceManager::LoadSound(const std::string& bundleName, const std::string& assetName) {
    BundlePtr bundle = LoadBundle(bundleName);
    return bundle ? bundle->LoadAsset<engine::AudioClip>(assetName) : nullptr;
}

std::shared_ptr<engine::Sprite> ResourceManager::LoadSpriteFromResource(const std::string& name) {
    auto texture = engine::Resources::LoadTexture(name);
    if (!texture) {
        engine::Log::Warning("LoadSpriteFromResource: no built-in texture " + name);
        return nullptr;
    }
    // The sprite covers the whole texture with its pivot in the middle: a 256 x 128 texture gives
    // the rectangle 0, 0, 256, 128 and a pivot of one half each way.
    engine::Rect rect{0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
    return engine::Sprite::Create(texture, rect, engine::Vector2{0.5f, 0.5f});
}

void ResourceManager::UnloadBundle(const std::string& bundleName, bool unloadAllLoadedObjects) {
    auto it = _loadedBundles.find(bundleName);
    if (it == _loadedBundles.end()) return;
    // An entry left empty by a failed load has nothing to unload and is just erased.
    if (it->second) it->second->Unload(unloadAllLoadedObjects);
    _loadedBundles.erase(it);
}

void ResourceManager::UnloadBundle(const BundlePtr& bundle) {
    if (!bundle) return;
    BundlePtr keep = bundle;  // the caller's reference may be the entry itself
    keep->Unload(true);
    // Only the pointer is known here, so the entry is found by its value. A bundle without an
    // entry has been unloaded all the same.
    auto it =
        std::find_if(_loadedBundles.begin(), _loadedBundles.end(), [&](const auto& entry) { return entry.second == keep; });
    if (it != _loadedBundles.end()) _loadedBundles.erase(it);
}

void ResourceManager::DumpLoadedBundle() {
    // Names whose last load failed are listed too, since their empty entries stay in the map.
    for (const auto& [name, bundle] : _loadedBundles) engine::Log::Info("Loaded bundle name ------------" + name);
}

void ResourceManager::OnDestroy() {
    // Unloads each bundle together with the objects loaded from it, then empties the map so that
    // no entry refers to an unloaded bundle.
    for (auto& [name, bundle] : _loadedBundles)
        if (bundle) bundle->Unload(true);
    _loadedBundles.clear();
    engine::Log::Info("~ResourceManager was destroy!");
}

}  // namespace brimble
