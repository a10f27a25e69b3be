/*
 * Turns a resource name and a kind into a file below Folder(), decodes it and keeps the result in
 * one process-wide map. Load checks the name, tries the kind's extensions in turn, and reads the
 * disk only when the map has no entry for that file. Only successes are stored, so a missing or
 * broken file is tried afresh on the next call. The map's own strong reference is the baseline
 * UnloadUnusedAssets counts from. Nothing here takes a lock.
 */
#include "platform/engine/Resources.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/engine/Audio.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"

namespace brimble::engine {

namespace {

namespace fs = std::filesystem;

// Kept resources by (kind, full file path).
std::map<std::pair<int, std::string>, std::shared_ptr<Asset>>& Cache() {
    static std::map<std::pair<int, std::string>, std::shared_ptr<Asset>> cache;
    return cache;
}

// Compares whole segments, so "a/../b" is refused while "a..b" passes. A NUL is refused because it
// would cut the name short once it reaches the system as a C string.
bool SafePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// The order is the priority: with both a .wav and an .ogg present, the .wav is loaded. A kind
// without extensions makes Load return null with no warning.
std::vector<const char*> Extensions(AssetKind kind) {
    switch (kind) {
        case AssetKind::Texture: return {".png"};
        case AssetKind::AudioClip: return {".wav", ".ogg", ".mp3"};
        case AssetKind::Template: return {".json"};
        default: return {};
    }
}

bool ReadWhole(const fs::path& file, std::vector<uint8_t>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::shared_ptr<Asset> ReadResource(const fs::path& file, const std::string& name, AssetKind kind, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(file, bytes)) {
        error = "cannot read the file";
        return nullptr;
    }
    switch (kind) {
        case AssetKind::Texture: return Texture::FromImageBytes(name, std::move(bytes), error);
        case AssetKind::AudioClip:
            return AudioClip::FromSoundBytes(name, file.extension().string(), std::move(bytes), error);
        case AssetKind::Template: {
            // The final false turns parse exceptions off; bad syntax comes back as a discarded
            // value instead.
            auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (j.is_discarded()) {
                error = "not valid JSON";
                return nullptr;
            }
            // Well-formed JSON can still be no template; catching here turns that into an error
            // text, so Load can answer null.
            try {
                return std::make_shared<ObjectTemplate>(name, TemplateNode::FromJson(j));
            } catch (const std::exception& e) {
                error = e.what();
                return nullptr;
            }
        }
        default: error = "kind not kept in the built-in resources"; return nullptr;
    }
}

}  // namespace

std::string Resources::Folder() { return Paths::ContentRoot() + "/Resources"; }

std::shared_ptr<Asset> Resources::Load(std::string_view path, AssetKind kind) {
    if (!SafePath(path)) {
        Log::Warning("Resources: refused path \"" + std::string(path) + "\" (empty, absolute or with \"..\")");
        return nullptr;
    }
    const fs::path base = fs::path(Folder()) / fs::path(std::string(path));
    for (const char* ext : Extensions(kind)) {
        fs::path file = base;
        // Appends rather than replaces: "UI/logo.v2" becomes "UI/logo.v2.png", where
        // replace_extension would lose ".v2".
        file += ext;
        auto key = std::make_pair(static_cast<int>(kind), file.string());
        auto& cache = Cache();
        // Looked up before the disk, so a file changed or removed after loading still yields the
        // kept object.
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        std::string error;
        auto asset = ReadResource(file, base.filename().string(), kind, error);
        // A file that exists but fails to decode ends the search; later extensions are not tried.
        if (!asset) {
            Log::Warning("Resources: cannot load " + std::string(AssetKindName(kind)) + " " + std::string(path) + ": " +
                         error);
            return nullptr;
        }
        cache[key] = asset;
        return asset;
    }
    return nullptr;
}

std::shared_ptr<Sprite> Resources::LoadSprite(std::string_view path) {
    auto texture = LoadTexture(path);
    if (!texture) return nullptr;
    // Sprites are not kept in the map: two calls give two sprites over one shared texture.
    return Sprite::Create(texture, Rect{0, 0, float(texture->width), float(texture->height)}, Vector2{0.5f, 0.5f});
}

int Resources::UnloadUnusedAssets() {
    Audio::ReleaseFinished();  // finished sounds let go of their clips' samples first
    int dropped = 0;
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end();) {
        // A count of 1 is the map's own reference; one outside holder makes it 2 and the entry
        // stays.
        if (it->second.use_count() == 1) {
            it = cache.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

// Assets held elsewhere live on, but the next Load of their path makes a second object.
void Resources::Clear() { Cache().clear(); }

}  // namespace brimble::engine
