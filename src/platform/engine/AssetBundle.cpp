/*
 * Serves game assets out of a zip archive described by a JSON manifest. LoadFromFile opens the
 * archive, has CheckManifest accept the whole manifest and turns its records into m_entries; the
 * later reading code relies on that check and takes the fields without testing them again.
 * LoadAsset finds an entry, has Read build the asset from the archive's bytes and keeps it in
 * m_cache, so repeated requests share one object. Unload empties the cache and closes the archive,
 * after which ReadFile refuses every request.
 */
#include "platform/engine/AssetBundle.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

namespace brimble::engine {

namespace {

using nlohmann::json;

constexpr const char* kManifestFile = AssetBundle::ManifestFile;
// 16 shifted by 20 bits is 16777216 bytes, that is 16 MiB.
constexpr uint64_t kMaxManifestBytes = 16u << 20;

// Works byte by byte, so characters of several bytes are not folded as a whole. The unsigned char
// parameter matters: tolower is undefined for negative values, which a plain char above 127 can
// be.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Leaves `kind` untouched when the name is unknown. There is no name for AssetKind::Sprite:
// sprites come out of a sheet and cannot be manifest entries of their own.
bool KindFromName(const std::string& name, AssetKind& kind) {
    static const std::pair<const char*, AssetKind> kinds[] = {{"template", AssetKind::Template},
                                                              {"texture", AssetKind::Texture},
                                                              {"spritesheet", AssetKind::SpriteSheet},
                                                              {"audio", AssetKind::AudioClip}};
    for (auto& [n, k] : kinds)
        if (name == n) {
            kind = k;
            return true;
        }
    return false;
}

// The kind under which an entry answers a request: a sprite sheet is also a texture.
bool Answers(AssetKind entryKind, AssetKind requested) {
    if (entryKind == requested) return true;
    if (requested == AssetKind::Texture) return entryKind == AssetKind::SpriteSheet;
    if (requested == AssetKind::Sprite) return entryKind == AssetKind::SpriteSheet;
    return false;
}

// Names share a namespace per group: textures and sheets together (both answer as textures).
int NameGroup(AssetKind kind) {
    // A texture "Hero" and a sheet "hero" therefore clash in CheckManifest, while a template
    // "hero" may stand beside either.
    return kind == AssetKind::SpriteSheet ? static_cast<int>(AssetKind::Texture) : static_cast<int>(kind);
}

// A number that a float holds (rectangles, pivots, borders and lengths are read as floats).
bool IsFloat(const json& x) {
    // The comparison is made as double, before any narrowing: 1e38 passes, 1e39 is refused.
    return x.is_number() && std::fabs(x.get<double>()) <= static_cast<double>(std::numeric_limits<float>::max());
}

bool IsNumbers(const json& v, std::size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    return std::all_of(v.begin(), v.end(), IsFloat);
}

// A whole number from `min` to `max`, read without wrapping (a JSON integer may be unsigned
// and beyond 64 signed bits).
bool IsIntIn(const json& v, int64_t min, int64_t max) {
    // The parser stores non-negative integers as unsigned, so this is the usual branch. Comparing
    // with `max` first keeps the cast below in range: 9223372036854775808 already fails there
    // instead of turning negative. A value written as 3.0 is a floating-point number and is
    // refused further down.
    if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        return n <= static_cast<uint64_t>(max) && static_cast<int64_t>(n) >= min;
    }
    if (!v.is_number_integer()) return false;
    const int64_t n = v.get<int64_t>();
    return n >= min && n <= max;
}

constexpr int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Checks one asset record of the manifest; returns the fault or "".
std::string CheckRecord(const json& a, AssetKind& kind) {
    // The fault texts start with the field's name because CheckManifest puts the record's position
    // in front, giving for example "assets[2].sprites[0].rect: negative width or height". Each
    // field is tested with contains before it is indexed, since indexing a missing key of a const
    // json object is undefined.
    if (!a.is_object()) return "expected an object";
    if (!a.contains("name") || !a["name"].is_string() || a["name"].get<std::string>().empty())
        return "name: expected a non-empty text";
    // This test also fills in `kind`, on which the checks below depend, so it has to come before
    // them.
    if (!a.contains("kind") || !a["kind"].is_string() || !KindFromName(a["kind"].get<std::string>(), kind))
        return "kind: expected template, texture, spritesheet or audio";
    if (!a.contains("file") || !a["file"].is_string() || a["file"].get<std::string>().empty())
        return "file: expected the archive path of the asset's data";
    if (kind == AssetKind::Texture || kind == AssetKind::SpriteSheet) {
        bool w = a.contains("width"), h = a.contains("height");
        // ReadTexture looks for the width alone and then reads the height too, so one without the
        // other must not get through.
        if (w != h) return "width and height: give both or neither";
        for (const char* k : {"width", "height"})
            if (w && !IsIntIn(a[k], 1, kIntMax))
                return std::string(k) + ": expected a positive integer up to " + std::to_string(kIntMax);
    }
    if (kind == AssetKind::SpriteSheet) {
        if (a.contains("premultipliedAlpha") && !a["premultipliedAlpha"].is_boolean())
            return "premultipliedAlpha: expected true or false";
        if (!a.contains("sprites") || !a["sprites"].is_array()) return "sprites: expected an array";
        const json& sprites = a["sprites"];
        for (std::size_t i = 0; i < sprites.size(); ++i) {
            const json& s = sprites[i];
            const std::string at = "sprites[" + std::to_string(i) + "]";
            if (!s.is_object()) return at + ": expected an object";
            if (!s.contains("name") || !s["name"].is_string()) return at + ".name: expected a text";
            if (!s.contains("rect") || !IsNumbers(s["rect"], 4))
                return at + ".rect: expected [x, y, width, height], numbers a float holds";
            // Zero is allowed here, so an empty rectangle is a valid sprite.
            if (s["rect"][2].get<double>() < 0 || s["rect"][3].get<double>() < 0)
                return at + ".rect: negative width or height";
            if (s.contains("pivot") && !IsNumbers(s["pivot"], 2))
                return at + ".pivot: expected [x, y], numbers a float holds";
            if (s.contains("border")) {
                if (!IsNumbers(s["border"], 4))
                    return at + ".border: expected [left, bottom, right, top], numbers a float holds";
                for (const auto& b : s["border"])
                    if (b.get<double>() < 0) return at + ".border: negative value";
            }
        }
    }
    if (kind == AssetKind::AudioClip) {
        // Read takes these values with typed defaults and outside any try block; a text in place
        // of a number would throw there. The sample count gets the 64-bit limit, the other two
        // must fit an int.
        for (auto [k, max] :
             {std::pair{"channels", kIntMax}, std::pair{"frequency", kIntMax}, std::pair{"samples", kInt64Max}})
            if (a.contains(k) && !IsIntIn(a[k], 0, max))
                return std::string(k) + ": expected a non-negative integer up to " + std::to_string(max);
        if (a.contains("length") && (!IsFloat(a["length"]) || a["length"].get<double>() < 0))
            return "length: expected a non-negative number a float holds";
        if (a.contains("format") && !a["format"].is_string()) return "format: expected a text";
    }
    return "";
}

}  // namespace

struct AssetBundle::Archive {
    zip_t* zip = nullptr;
    // Discarding closes the archive without writing anything back. After a failed zip_open the
    // pointer is still null and there is nothing to close.
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

// ---------------------------------------------------------------- loading the file

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<AssetBundle> {
        Log::Warning("AssetBundle: cannot load " + path + ": " + why);
        return nullptr;
    };
    std::error_code ec;
    // The error_code overload reports a file system error as false instead of throwing; a
    // directory is turned away here as well.
    if (!std::filesystem::is_regular_file(path, ec)) return fail("no such file");

    auto archive = std::make_unique<Archive>();
    int code = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive's structure and fail
    // the open when they do not hold.
    archive->zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive->zip) return fail("not a readable zip archive (" + ZipErrorText(code) + ")");

    std::shared_ptr<AssetBundle> bundle(new AssetBundle());
    bundle->m_path = path;
    // Handed over before anything is read: ReadFile works through m_archive, and each failure
    // return below closes the archive by dropping the bundle.
    bundle->m_archive = std::move(archive);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!bundle->ReadFile(kManifestFile, bytes, error, kMaxManifestBytes)) return fail(error);
    // With exceptions switched off, bad JSON yields a discarded value, tested on the next line.
    json manifest = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (manifest.is_discarded()) return fail(std::string(kManifestFile) + " is not valid JSON");
    zip_t* zip = bundle->m_archive->zip;
    std::string fault =
        CheckManifest(manifest, [zip](const std::string& file) { return zip_name_locate(zip, file.c_str(), 0) >= 0; });
    if (!fault.empty()) return fail("manifest " + fault);
    for (const auto& a : manifest["assets"]) {
        AssetKind kind{};
        // The result can be ignored because CheckManifest has already accepted this kind name.
        KindFromName(a["kind"].get<std::string>(), kind);
        bundle->m_entries.push_back(Entry{a["name"].get<std::string>(), kind, a});
    }
    // Without a name in the manifest, the file name minus its last extension serves:
    // "data/forest.zip" becomes "forest".
    bundle->m_name =
        manifest.contains("name") ? manifest["name"].get<std::string>() : std::filesystem::path(path).stem().string();
    return bundle;
}

// Defined below Archive, so that the type is complete where m_archive is destroyed.
AssetBundle::~AssetBundle() = default;

// Stops at the first fault and returns its text, or "" for a good manifest. An empty `hasFile`
// skips the test for the data files, so a manifest can be checked without an archive.
std::string AssetBundle::CheckManifest(const json& manifest, const std::function<bool(const std::string&)>& hasFile) {
    if (!manifest.is_object()) return "is not a JSON object";
    // A missing "format" becomes a JSON null, which differs from the expected text just as a wrong
    // type does, so neither case throws.
    if (manifest.value("format", json()) != FormatName) return std::string("format: expected \"") + FormatName + "\"";
    if (!manifest.contains("version") || !manifest["version"].is_number_integer() ||
        manifest["version"].get<int64_t>() != FormatVersion)
        return "version: expected " + std::to_string(FormatVersion);
    if (manifest.contains("name") && !manifest["name"].is_string()) return "name: expected a text";
    if (!manifest.contains("assets") || !manifest["assets"].is_array()) return "assets: expected an array";
    // Holds name group and lower-cased name together, the same folding that FindEntry applies, so
    // a lookup cannot meet two candidates in one group.
    std::set<std::pair<int, std::string>> seen;
    const json& assets = manifest["assets"];
    for (std::size_t i = 0; i < assets.size(); ++i) {
        AssetKind kind{};
        const std::string at = "assets[" + std::to_string(i) + "]";
        std::string fault = CheckRecord(assets[i], kind);
        if (!fault.empty()) return at + "." + fault;
        const std::string name = assets[i]["name"].get<std::string>();
        if (!seen.emplace(NameGroup(kind), Lower(name)).second) return at + ": asset name \"" + name + "\" used twice";
        const std::string file = assets[i]["file"].get<std::string>();
        if (hasFile && !hasFile(file)) return at + ".file: \"" + file + "\" is not in the archive";
    }
    return "";
}

// On success `out` holds exactly the entry's bytes. The early failures leave `out` as it was; a
// failure while reading empties it, so partial data does not reach the caller.
bool AssetBundle::ReadFile(const std::string& file, std::vector<uint8_t>& out, std::string& error, uint64_t maxBytes) const {
    zip_t* zip = m_archive ? m_archive->zip : nullptr;
    if (!zip) {
        error = "bundle is unloaded";
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, file.c_str(), 0, &st) != 0) {
        error = "\"" + file + "\" is not in the archive";
        return false;
    }
    // Tested before the buffer is allocated, so the size stated in the archive cannot demand more
    // memory than the caller allows.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > maxBytes) {
        error = "\"" + file + "\" has no size or is larger than " + std::to_string(maxBytes >> 20) + " MiB";
        return false;
    }
    zip_file_t* f = zip_fopen(zip, file.c_str(), 0);
    if (!f) {
        error = "cannot open \"" + file + "\" in the archive (" + std::string(zip_strerror(zip)) + ")";
        return false;
    }
    out.assign(static_cast<std::size_t>(st.size), 0);
    uint64_t got = 0;
    bool ok = true;
    // zip_fread may deliver fewer bytes than asked for, hence the loop. A return of 0 before the
    // stated size is reached means the entry is short and counts as damage. An empty entry skips
    // the loop and goes straight to the end check.
    while (got < st.size) {
        zip_int64_t n = zip_fread(f, out.data() + got, st.size - got);
        if (n <= 0) {
            ok = false;
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    if (ok) {
        // Reading once more reaches the end of the entry, where its checksum is verified.
        uint8_t extra;
        if (zip_fread(f, &extra, 1) != 0) ok = false;
    }
    // The error text has to be fetched while `f` is still open; zip_fclose frees it.
    if (!ok) error = "damaged data in \"" + file + "\" (" + std::string(zip_file_strerror(f)) + ")";
    zip_fclose(f);
    if (!ok) out.clear();
    return ok;
}

// ---------------------------------------------------------------- assets

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    // Names come in manifest order and duplicates are dropped by exact spelling: a template and a
    // texture both called "Hero" give one name, "Hero" and "hero" give two.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& e : m_entries)
        if (seen.insert(e.name).second) names.push_back(e.name);
    return names;
}

bool AssetBundle::Contains(std::string_view assetName) const {
    // Looks at the names of all kinds, so true does not mean that a request for one particular
    // kind will succeed.
    const std::string key = Lower(assetName);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return Lower(e.name) == key; });
}

const AssetBundle::Entry* AssetBundle::FindEntry(std::string_view assetName, AssetKind kind) const {
    // The result points into m_entries, so it is valid as long as that list is not changed; here
    // only LoadFromFile adds to it.
    const std::string key = Lower(assetName);
    // An exact kind wins over a sheet answering as a texture (names are unique per group, so
    // at most one of each can match).
    const Entry* found = nullptr;
    for (const auto& e : m_entries) {
        if (!Answers(e.kind, kind) || Lower(e.name) != key) continue;
        if (e.kind == kind) return &e;
        if (!found) found = &e;
    }
    return found;
}

// Returns null for an unloaded bundle, an unknown name or data that cannot be read. Sprite and
// sheet-backed texture requests call back into this method for the sheet, so the sheet is read
// once and shared by all three kinds of request.
std::shared_ptr<Asset> AssetBundle::LoadAsset(std::string_view assetName, AssetKind kind) {
    if (!loaded()) return nullptr;
    if (kind == AssetKind::Sprite) {
        auto sprites = LoadSprites(assetName);
        // A request for a single sprite gets the first one listed in the sheet, or null when the
        // sheet has none.
        return sprites.empty() ? nullptr : sprites.front();
    }
    const Entry* entry = FindEntry(assetName, kind);
    if (!entry) return nullptr;
    if (kind == AssetKind::Texture && entry->kind == AssetKind::SpriteSheet) {
        // The static cast holds because the kind is part of the cache key and Read builds a
        // SpriteSheet for entries of that kind.
        auto sheet = std::static_pointer_cast<SpriteSheet>(LoadAsset(assetName, AssetKind::SpriteSheet));
        return sheet ? sheet->texture : nullptr;
    }
    // Built from the lower-cased entry name, so "Hero" and "HERO" reach the same object.
    auto key = std::make_pair(static_cast<int>(kind), Lower(entry->name));
    if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
    std::shared_ptr<Asset> asset = Read(*entry);
    // A failure is not remembered: the next request reads the archive again and warns again.
    if (asset) m_cache[key] = asset;
    return asset;
}

// Gives the caller its own list of pointers to the shared sprites; the list is empty when the
// sheet is missing or cannot be read.
std::vector<std::shared_ptr<Sprite>> AssetBundle::LoadSprites(std::string_view assetName) {
    auto sheet = std::static_pointer_cast<SpriteSheet>(LoadAsset(assetName, AssetKind::SpriteSheet));
    if (!sheet) return {};
    return sheet->sprites;
}

std::shared_ptr<Texture> AssetBundle::ReadTexture(const std::string& assetName, const json& record) {
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string file = record["file"].get<std::string>();
    if (!ReadFile(file, bytes, error)) {
        Log::Warning("AssetBundle " + m_name + ": cannot read " + assetName + ": " + error);
        return nullptr;
    }
    // With a size in the manifest the bytes are taken as they are, under that size. Otherwise
    // FromImageBytes has to make the texture from the bytes alone and may refuse them.
    if (record.contains("width"))
        return std::make_shared<Texture>(assetName, record["width"].get<int>(), record["height"].get<int>(),
                                         std::move(bytes));
    auto texture = Texture::FromImageBytes(assetName, std::move(bytes), error);
    if (!texture) Log::Warning("AssetBundle " + m_name + ": texture " + assetName + ": " + error);
    return texture;
}

// Builds a new asset on each call; reuse is LoadAsset's business. Faults in the data end in a
// warning and null.
std::shared_ptr<Asset> AssetBundle::Read(const Entry& entry) {
    const json& record = entry.manifest;
    const std::string file = record["file"].get<std::string>();
    auto warn = [&](const std::string& why) -> std::shared_ptr<Asset> {
        Log::Warning("AssetBundle " + m_name + ": cannot read " + AssetKindName(entry.kind) + " " + entry.name + ": " + why);
        return nullptr;
    };
    std::string error;
    switch (entry.kind) {
        case AssetKind::Template: {
            std::vector<uint8_t> bytes;
            if (!ReadFile(file, bytes, error)) return warn(error);
            json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (j.is_discarded()) return warn("\"" + file + "\" is not valid JSON");
            // FromJson reports a malformed template by throwing; caught here, it costs this one
            // asset and not the caller.
            try {
                auto tmpl = std::make_shared<ObjectTemplate>(entry.name, TemplateNode::FromJson(j));
                // A weak pointer, because m_cache holds the template: a strong one back to the
                // bundle would keep both alive in a cycle.
                tmpl->SetSourceBundle(weak_from_this());
                return tmpl;
            } catch (const std::exception& e) {
                return warn(e.what());
            }
        }
        case AssetKind::Texture: return ReadTexture(entry.name, record);
        case AssetKind::SpriteSheet: {
            auto texture = ReadTexture(entry.name, record);
            // ReadTexture has already logged the reason, so no second warning is given.
            if (!texture) return nullptr;
            // Unload finds the sheet's texture through this cache entry; its own sheet branch goes
            // over the sprites and not the texture.
            m_cache[{static_cast<int>(AssetKind::Texture), Lower(entry.name)}] = texture;
            std::vector<std::shared_ptr<Sprite>> sprites;
            for (const auto& s : record["sprites"]) {
                const json& r = s["rect"];
                Rect rect{r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
                // Without a pivot in the record, the sprite's middle is used.
                Vector2 pivot{0.5f, 0.5f};
                if (s.contains("pivot")) pivot = {s["pivot"][0].get<float>(), s["pivot"][1].get<float>()};
                Vector4 border;
                if (s.contains("border"))
                    border = {s["border"][0].get<float>(), s["border"][1].get<float>(), s["border"][2].get<float>(),
                              s["border"][3].get<float>()};
                sprites.push_back(std::make_shared<Sprite>(s["name"].get<std::string>(), texture, rect, pivot, border));
            }
            auto sheet = std::make_shared<SpriteSheet>(entry.name, texture, std::move(sprites));
            sheet->premultipliedAlpha = record.value("premultipliedAlpha", false);
            return sheet;
        }
        case AssetKind::AudioClip: {
            std::vector<uint8_t> bytes;
            if (!ReadFile(file, bytes, error)) return warn(error);
            // The extension keeps its dot, so "sounds/door.ogg" passes ".ogg" on, whereas a
            // "format" from the manifest is passed as written.
            std::string ext = record.contains("format") ? record["format"].get<std::string>()
                                                        : std::filesystem::path(file).extension().string();
            auto clip = AudioClip::FromSoundBytes(entry.name, ext, std::move(bytes), error);
            if (!clip) return warn(error);
            // Formats the host does not parse carry their facts in the manifest.
            if (clip->format != "wav") {
                // Fields absent from the manifest become 0. For "wav" clips the values set by
                // FromSoundBytes stay and the manifest's are ignored.
                clip->channels = record.value("channels", 0);
                clip->frequency = record.value("frequency", 0);
                clip->samples = record.value("samples", int64_t{0});
                clip->length = record.value("length", 0.0f);
            }
            return clip;
        }
        // LoadAsset answers sprite requests itself and the manifest cannot produce this kind, so
        // no entry arrives here.
        case AssetKind::Sprite: break;
    }
    return nullptr;
}

// The reading happens when the posted job runs, not in this call. The job shares ownership of the
// request but holds the bundle weakly: if the bundle has gone by then, the request still finishes,
// with a null asset.
std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view assetName, AssetKind kind) {
    auto request = std::make_shared<AssetBundleRequest>();
    // Copied because the caller's text may no longer exist when the job runs.
    request->m_assetName = std::string(assetName);
    std::weak_ptr<AssetBundle> self = weak_from_this();
    MainThread::Post([self, request, kind] {
        if (auto bundle = self.lock()) request->m_asset = bundle->LoadAsset(request->m_assetName, kind);
        // Set after the asset, so that whoever sees the request done also finds its result.
        request->m_done = true;
    });
    return request;
}

// A second call returns at once, as the archive is already gone. With false, assets still held
// elsewhere stay usable and the bundle just lets go of its own references.
void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    if (!m_archive) return;
    if (unloadAllLoadedObjects) {
        for (auto& [key, asset] : m_cache) {
            asset->MarkDestroyed();
            // Sprites have no cache entries of their own, so they are reached through their sheet.
            if (auto sheet = std::dynamic_pointer_cast<SpriteSheet>(asset))
                for (auto& sprite : sheet->sprites) sprite->MarkDestroyed();
        }
    }
    // Has to follow the marking loop, which finds the assets through the cache.
    m_cache.clear();
    m_archive.reset();
    ForgetInstance();
}

WaitUntil AssetBundleRequest::operator co_await() const {
    // The waiting condition owns a reference, so the request outlives a caller that awaits it and
    // drops its own pointer. shared_from_this needs a request already held by a shared_ptr, as
    // LoadAssetAsync creates it.
    std::shared_ptr<const AssetBundleRequest> self = shared_from_this();
    return WaitUntil{[self] { return self->isDone(); }};
}

}  // namespace brimble::engine
