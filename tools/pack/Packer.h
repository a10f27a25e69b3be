#pragma once
// The resource packer: turns a game source folder into a package content folder and a
// resource-server folder.
//
// The source folder:
//   pack.json   { "launch": [path or folder prefix, ...],   files of the launch index
//                 "postfix": "res",                         the resource path on the server
//                 "gate": "gate.json",                      the gate answer (JSON), optional
//                 "update": "update",                       overlay for the server side, optional
//                 "resources": "resources" }                built-in resources, optional
//   files/      the game's files. Scripts (files/lua/**.lua) are stored enciphered (Base64 of
//               AES under the script key); a folder named NAME.bnd is a bundle source and is
//               built into the bundle file NAME.bnd (lower case); everything else is copied.
//   update/     files that differ on the server (same layout as files/): they replace or add
//               to the server side only, so a first run extracts, then downloads an update.
//   resources/  the application's built-in resources, copied unchanged to content/Resources/
//               (read by Resources::Load* and SoundManager.LoadAudioClip); in no index.
//
// Output: content/ holds every file plus "gamelaunchfiles.dat" (the launch files) and
// "gamefiles.dat" (all other files), each line "path|md5|size", sorted by path. server/
// holds the same layout under the postfix (with the overlay applied and indexes to match)
// and the enciphered gate answer at "Vendrel/ServerInfo". Every file is written to a
// temporary name and renamed into place.
//
// Both outputs are wiped and rewritten, so neither may overlap the source or the other
// output. Everything is read, built and enciphered before an output is touched: a pack that
// fails (PackError naming the file or member) leaves the previous outputs as they were.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolSettings.h"

namespace brimble::tools {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackResult {
    std::vector<std::string> launchFiles;
    std::vector<std::string> gameFiles;
    std::vector<std::string> updatedOnServer;
};

// Builds a bundle file from its source folder (set by the program to the bundle writer).
using BundleBuilder = std::function<void(const std::string& sourceDir, const std::string& outFile)>;

PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const std::string& contentOut,
                const std::string& serverOut, const BundleBuilder& buildBundle);

}  // namespace brimble::tools
