#pragma once
// An asset bundle: one ".bnd" file (a zip archive with a manifest, see docs/bundle-format.md)
// whose assets are read on demand.
//
// What it promises:
//   - LoadFromFile reads and checks the archive's directory and manifest at once. A missing,
//     truncated or corrupt file, or a bad manifest, gives null and one warning naming the
//     file and the fault; it never throws.
//   - An asset is read from the archive the first time it is asked for and kept: asking again
//     gives the same object. A missing asset, one of another kind, or an entry whose data is
//     damaged gives null (damage is logged).
//   - Asset names are matched without regard to case; a name may be used once per kind.
//   - LoadAssetAsync completes on a later frame: the read happens in the main-thread work at
//     the start of the next frame, and a routine awaiting the request resumes in that frame.
//   - Unload(true) marks every asset read from the bundle destroyed; Unload(false) leaves them
//     alive for their holders. Either way the archive is closed, loaded() turns false, WeakRefs
//     to the bundle read null and later loads give null. Unloading twice does nothing.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/Assets.h"
#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"

namespace brimble::engine {

class AssetBundleRequest;

class AssetBundle : public Object, public std::enable_shared_from_this<AssetBundle> {
public:
    // Null (with a warning) when the file is missing, unreadable or not a valid bundle.
    static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path);
    ~AssetBundle() override;

    // Checks a manifest against the format (docs/bundle-format.md); `hasFile` tells whether
    // the archive holds a path. Returns the first fault ("assets[2].kind: ..."), or "" when
    // the manifest is sound. Shared with the bundle writer so both apply the same rules.
    static std::string CheckManifest(const nlohmann::json& manifest, const std::function<bool(const std::string&)>& hasFile);
    static constexpr const char* ManifestFile = "manifest.json";
    static constexpr const char* FormatName = "brimble-bundle";
    static constexpr int FormatVersion = 1;

    const std::string& name() const { return m_name; }  // the manifest's name, or the file's stem
    const std::string& path() const { return m_path; }
    bool loaded() const { return m_archive != nullptr; }

    // Asset names in manifest order (each once, even when used by several kinds).
    std::vector<std::string> GetAllAssetNames() const;
    bool Contains(std::string_view assetName) const;

    // The named asset of the given kind. A texture is also found in a sprite sheet of that
    // name (the sheet's image). Kind Sprite gives the first sprite of the named sheet.
    std::shared_ptr<Asset> LoadAsset(std::string_view assetName, AssetKind kind);
    template <class T>
    std::shared_ptr<T> LoadAsset(std::string_view assetName) {
        return std::static_pointer_cast<T>(LoadAsset(assetName, T::Kind));
    }
    // Every sprite of the named sprite sheet, in the sheet's order; empty if there is none.
    std::vector<std::shared_ptr<Sprite>> LoadSprites(std::string_view assetName);

    std::shared_ptr<AssetBundleRequest> LoadAssetAsync(std::string_view assetName, AssetKind kind);

    void Unload(bool unloadAllLoadedObjects);

private:
    struct Archive;
    struct Entry {
        std::string name;
        AssetKind kind;
        nlohmann::json manifest;  // the asset's manifest record
    };

    AssetBundle() = default;
    const Entry* FindEntry(std::string_view assetName, AssetKind kind) const;
    std::shared_ptr<Asset> Read(const Entry& entry);
    bool ReadFile(const std::string& file, std::vector<uint8_t>& out, std::string& error,
                  uint64_t maxBytes = 512u << 20) const;
    std::shared_ptr<Texture> ReadTexture(const std::string& assetName, const nlohmann::json& record);

    std::string m_path;
    std::string m_name;
    std::unique_ptr<Archive> m_archive;
    std::vector<Entry> m_entries;
    // Assets read so far, by (kind, lower-case name); what Unload(true) destroys.
    std::map<std::pair<int, std::string>, std::shared_ptr<Asset>> m_cache;
};

// The pending result of LoadAssetAsync. Await it in a routine (`co_await *request;`); it
// resumes the routine in the frame in which the load completes.
class AssetBundleRequest : public std::enable_shared_from_this<AssetBundleRequest> {
public:
    bool isDone() const { return m_done; }
    float progress() const { return m_done ? 1.0f : 0.0f; }
    // The loaded asset once done; null if the load failed or the bundle went away first.
    const std::shared_ptr<Asset>& asset() const { return m_asset; }
    const std::string& assetName() const { return m_assetName; }

    WaitUntil operator co_await() const;

private:
    friend class AssetBundle;
    std::string m_assetName;
    bool m_done = false;
    std::shared_ptr<Asset> m_asset;
};

}  // namespace brimble::engine
