#pragma once
// Writes asset bundles (".bnd" zip archives, docs/bundle-format.md) from a source description.
//
// A source folder holds "bundle.json" and the asset files it names:
//   {
//     "name": "login",                                   (optional; default: the output's stem)
//     "assets": [
//       {"name": "LoginPanel", "kind": "template", "file": "LoginPanel.json"},
//       {"name": "Tip",        "kind": "template", "template": { ...inline template... }},
//       {"name": "common",     "kind": "spritesheet", "file": "common.png",
//        "sprites": [{"name": "btn", "rect": [0, 0, 64, 32], "border": [8, 8, 8, 8]}]},
//       {"name": "logo",       "kind": "texture", "file": "logo.png"},
//       {"name": "click",      "kind": "audio", "file": "click.wav"}
//     ]
//   }
// The writer checks everything the reader will rely on, fills in the facts it can read from
// the files (PNG sizes, WAV channels, rate, samples and length), stores already-compressed
// files (PNG, Ogg, MP3) as they are and deflates the rest, and writes the archive to a
// temporary name beside the output before renaming it into place, so a failed or interrupted
// write never leaves a half bundle under the real name. Entries are written in name order
// with one fixed time stamp: the same source always gives the same bytes.
//
// Errors (BundleWriteError) name the asset record and what is wrong: "bundle.json assets[2] (logo): file
// \"logo.png\" is not a PNG image and gives no width and height".
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimble::engine {

// Thrown with a message naming the record and the fault.
class BundleWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bundle source held in memory: the "bundle.json" description and the files it names,
// by relative path.
struct BundleSource {
    nlohmann::json description;
    std::map<std::string, std::vector<uint8_t>> files;
};

// Reads `sourceDir`/bundle.json and its files and writes the bundle to `outFile` (parent
// folders are created). Returns the number of assets written; throws BundleWriteError.
std::size_t WriteBundle(const std::filesystem::path& sourceDir, const std::filesystem::path& outFile);
// The same from a source in memory.
std::size_t WriteBundle(const BundleSource& source, const std::filesystem::path& outFile);

// Writes a zip archive of exactly these entries, with no checks: for tools and tests that
// need a deliberately broken bundle (a bad manifest, a missing entry). Throws BundleWriteError.
void WriteArchive(const std::map<std::string, std::vector<uint8_t>>& entries, const std::filesystem::path& outFile);

}  // namespace brimble::engine
