// Asset bundles: the first byte says whether the rest is a whole archive or the manifest of
// an archive that also holds a few files of every kind. Loading never throws; every asset
// the manifest names can be asked for as every kind.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "FuzzInput.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Log.h"

using namespace brimble;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A PNG head of 2 x 2 pixels: all the reader looks at.
std::vector<std::uint8_t> Png() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0,    0,    13,   'I',  'H',  'D',  'R',
            0,    0,   0,   2,   0,    0,    0,    2,    8,    6,    0,    0,    0,    0,    0,    0,
            0,    0,   0,   0,   0,    0,    0,    0,    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

const std::filesystem::path& Scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("brimble-fuzz-bundle-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Scratch(), ec);
        });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        engine::Log::SetStderr(false);
        return true;
    }();
    (void)ready;
    fuzz::FuzzInput in(data, size);
    const bool wholeArchive = in.Pick(2) == 0;
    const std::string rest = in.Rest();
    const auto file = Scratch() / "input.bnd";
    if (wholeArchive) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(rest.data(), static_cast<std::streamsize>(rest.size()));
    } else {
        std::map<std::string, std::vector<std::uint8_t>> entries = {
            {engine::AssetBundle::ManifestFile, Bytes(rest)},
            {"a.png", Png()},
            {"a.txt", Bytes("text")},
            {"a.json", Bytes(R"({"name":"panel","components":[]})")},
        };
        try {
            engine::WriteArchive(entries, file);
        } catch (const engine::BundleWriteError&) {
            return 0;
        }
    }
    auto bundle = engine::AssetBundle::LoadFromFile(file.string());
    if (!bundle) return 0;
    for (auto& name : bundle->GetAllAssetNames()) {
        for (auto kind : {engine::AssetKind::Template, engine::AssetKind::Texture, engine::AssetKind::SpriteSheet,
                          engine::AssetKind::Sprite, engine::AssetKind::AudioClip})
            (void)bundle->LoadAsset(name, kind);
        (void)bundle->LoadSprites(name);
    }
    bundle->Unload(true);
    return 0;
}
