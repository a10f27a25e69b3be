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
//   .brimbleignore  files of files/ and update/ to leave out (IgnoreRules.h; defaults for
//               version control folders, editor backups and operating system files).
//
// Output: the content output holds every file plus "gamelaunchfiles.dat" (the launch files)
// and "gamefiles.dat" (all other files), each line "path|md5|size", sorted by path. The
// server output holds the same layout under the postfix (with the overlay applied and
// indexes to match), with a signing key the signature file of each index beside it
// ("gamefiles.dat.sig", Signing.h), and the enciphered gate answer at "Vendrel/ServerInfo",
// whose resource revisions are raised when the server files differ from those published
// before (Revision.h). Either output may be left out. The same source always gives the same
// bytes (bundles have fixed time stamps and sorted entries), so an update only carries what changed.
//
// Each output is published as a new version folder and switched atomically (Publish.h): a
// pack that fails or is killed leaves the published outputs as they were. Neither output may
// overlap the source or the other output; an output the packer did not make is refused
// unless empty. Everything is read, built and enciphered before an output is touched
// (PackError names the file or member).
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstdint>
#include <map>
#include <optional>

#include "Patches.h"
#include "Revision.h"
#include "ToolSettings.h"
#include "UpdateCost.h"

namespace brimble::tools {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackResult {
    std::vector<std::string> launchFiles;
    std::vector<std::string> gameFiles;
    // The files of the update overlay, when pack.json names one (hasOverlay).
    std::vector<std::string> updatedOnServer;
    bool hasOverlay = false;
    // What the ignore rules left out: "files/lua/Main.lua~ (*~)", a folder with a final "/".
    std::vector<std::string> skipped;
    // The two indexes of the server side, by name.
    std::map<std::string, std::string> serverIndexes;
    // Against the old server folder, when one was given.
    std::optional<UpdateCost> cost;
    // The resource revisions the gate answer was published with, where they are not the
    // source's (Revision.h), and whether the server files differ from those published before.
    std::vector<RevisionChange> revisions;
    bool serverChanged = true;
    // The patch lists written beside the indexes (index name -> text; Patches.h), and the
    // changed files that got no patch and why.
    std::map<std::string, std::string> patchLists;
    std::vector<std::string> patchNotes;
    // The version folders the outputs now link to (empty for an output left out).
    std::string contentVersion, serverVersion;
    // With a signing key: "NAME.sig" -> text for each server index, the version they are
    // signed for, and (with --diff) how they stand against the old server's (Signing.h).
    std::map<std::string, std::string> signatures;
    std::int64_t signedVersion = 0;
    std::string signatureReport;
};

struct PackOutputs {
    std::string content;             // the package content output, or empty
    std::string server;              // the resource-server output, or empty
    std::string diffAgainst;         // an old server folder to compare the new server side with, or empty
    PatchOptions patches;            // patches against an old server folder (Patches.h); none when its `from` is empty
    std::string signingKeyPem = {};  // an Ed25519 private key (PEM) to sign the server indexes with, or empty
};

// Builds a bundle file from its source folder (set by the program to the bundle writer).
using BundleBuilder = std::function<void(const std::string& sourceDir, const std::string& outFile)>;

// pack.json as read and checked; PackError names the member (or the line of a JSON fault).
struct PackManifest {
    std::vector<std::string> launch;
    std::string postfix, gateFile, updateDir, resourcesDir;
};
PackManifest ReadManifest(const std::string& sourceDir);

// Every fault a game source folder has, each as one line naming the file (and the line where
// there is one): pack.json; every Lua file under files/ and the update folder compiled;
// gate.json read as the host reads a gate answer, with each server entry applied as the host
// would (GameVersion's four pieces, the game server's port); every bundle source built. An
// empty list means none. Pack runs the same checks and refuses a source with any fault.
std::vector<std::string> CheckSource(const std::string& sourceDir, const BundleBuilder& buildBundle);

PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const PackOutputs& outputs,
                const BundleBuilder& buildBundle);
// Both outputs (either may be empty), no comparison.
PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const std::string& contentOut,
                const std::string& serverOut, const BundleBuilder& buildBundle);

}  // namespace brimble::tools
