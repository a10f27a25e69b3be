#pragma once
// ResourceManager: the asset bundles of the data folder, each loaded once and kept under its
// lower-case name, and the assets in them (object templates, sprites, audio clips).
//
// What it promises:
//   - LoadBundle lower-cases the name and reads the data folder's <name>.bnd at most once per
//     load-unload cycle; a bundle that cannot be loaded leaves an empty entry, which the next
//     call for the name tries again.
//   - The asset operations return null when the bundle or the asset is missing; nothing throws.
//   - LoaddAssetAsync copies the template into the scene on a later frame (named after the
//     asset, layer "Default", local scale 1, local position 0) and hands the copy to the
//     callback one frame end after that; a failed load logs "Failed to load asset - " + name
//     and never calls back. Several may run at once; each ends with its own callback.
//   - UnloadBundle by name looks the name up unchanged (callers pass the lower-case name);
//     by handle it removes the first entry that holds the bundle. Destroying the manager
//     unloads every bundle with its loaded objects.
// The table is ordered by name. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/Base.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Assets.h"
#include "platform/engine/Routine.h"

namespace brimble {

class ResourceManager : public Manager {
public:
    using AssetCallback = std::function<void(engine::GameObject*)>;
    using BundlePtr = std::shared_ptr<engine::AssetBundle>;

    // Runs `func` at once when it is present; nothing else needs preparing.
    void initialize(const std::function<void()>& func);
    // The bundle loaded from the data folder under the lower-case name, or null.
    BundlePtr LoadBundle(const std::string& name);
    // LoadBundle ahead of time, result dropped.
    void PreloadBundle(const std::string& bundleName);
    // The object template `assetName` of the bundle (not copied into the scene), or null.
    std::shared_ptr<engine::ObjectTemplate> LoadAsset(const std::string& bundleName, const std::string& assetName);
    // Loads the template asynchronously, copies it into the scene, and later calls `func`
    // (may be empty) with the copy. The spelling is the one the scripts use.
    void LoaddAssetAsync(const std::string& bundleName, const std::string& assetName, AssetCallback func);
    // The first sprite named exactly `spriteName` in the sheet `spriteSheetName`, or null.
    std::shared_ptr<engine::Sprite> LoadSprite(const std::string& bundleName, const std::string& spriteSheetName,
                                               const std::string& spriteName);
    // The audio clip `assetName` of the bundle, or null.
    std::shared_ptr<engine::AudioClip> LoadSound(const std::string& bundleName, const std::string& assetName);
    // A new sprite over the whole built-in texture `name` (pivot at the centre), or null with
    // a warning when there is no such texture.
    std::shared_ptr<engine::Sprite> LoadSpriteFromResource(const std::string& name);
    // Unloads and forgets the bundle kept under exactly this name (no lower-casing).
    void UnloadBundle(const std::string& bundleName, bool unloadAllLoadedObjects);
    // Unloads the bundle with all objects loaded from it and forgets its first entry.
    void UnloadBundle(const BundlePtr& bundle);
    // Logs "Loaded bundle name ------------" + name for every entry.
    void DumpLoadedBundle();

    const std::map<std::string, BundlePtr>& loadedBundles() const { return _loadedBundles; }

protected:
    void OnDestroy() override;

private:
    engine::Routine LoadAssetRoutine(BundlePtr bundle, std::string assetName, AssetCallback func);

    std::map<std::string, BundlePtr> _loadedBundles;
};

}  // namespace brimble
