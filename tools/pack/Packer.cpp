/*
 * Builds two in-memory trees, maps from relative path to stored bytes, and publishes them as the
 * package content and the server folder. Collect reads and converts a source tree, WithIndexes
 * adds the two indexes, and Pack lays the overlay, patches, gate answer and signatures over the
 * server side in that order. The order matters: the gate answer depends on how the finished files
 * compare with the published ones, and the signatures depend on the gate answer. Failures of the
 * helpers are turned into PackError on the way, so that the message can name the file or step
 * concerned.
 */
#include "Packer.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "IgnoreRules.h"
#include "Patches.h"
#include "Publish.h"
#include "Revision.h"
#include "Signing.h"
#include "codec/DataDecode.h"
#include "resources/FileDigest.h"
#include "resources/SignedIndex.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

// Unlike ReadOrEmpty, this throws when the file cannot be opened, so a missing input cannot pass
// for an empty one.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError("cannot read " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The same test as in IgnoreRules::PackedEntries, extension case included; the two must agree, or
// Collect would try to read a folder as a file.
bool IsBundleSource(const fs::path& p) { return fs::is_directory(p) && p.extension() == ".bnd"; }

// An index line is "path|md5|size": a path holding "|" or a line break cannot be listed, and
// the host trims the path it reads, so white space at either end would name another file.
void CheckListable(const std::string& rel) {
    if (rel.find_first_of("|\r\n") != std::string::npos)
        throw PackError("file name '" + rel + "' holds '|' or a line break and cannot be listed in an index");
    // front() and back() need a non-empty name, which holds for the entries below a tree's root
    // that Collect passes.
    if (std::isspace(static_cast<unsigned char>(rel.front())) || std::isspace(static_cast<unsigned char>(rel.back())))
        throw PackError("file name '" + rel + "' begins or ends with white space and cannot be listed in an index");
}

// Scripts are stored as the Base64 of their AES ciphertext under the script key. The
// throwing codec operation is used: a key or IV the cipher refuses must stop the pack, not
// leave the script unenciphered.
std::string EncipherScript(const std::string& rel, const std::string& bytes, const ToolSettings& settings) {
    try {
        return DataDecode::EncryptLuaProto(bytes, false, settings.keyValueLua);
    } catch (const std::exception& e) {
        throw PackError("cannot encipher " + rel + ": " + e.what());
    }
}

// The stored bytes of every file of a tree, by relative path ("lua/Main.lua", "ui.bnd").
// What the ignore rules leave out is added to `skipped` as "TREE/path (pattern)".
std::map<std::string, std::string> Collect(const fs::path& root, const ToolSettings& settings,
                                           const BundleBuilder& buildBundle, const fs::path& scratch,
                                           const IgnoreRules& ignore, std::vector<std::string>& skipped) {
    std::map<std::string, std::string> files;
    const std::vector<fs::path> paths = ignore.PackedEntries(root, &skipped);
    for (const fs::path& p : paths) {
        std::string rel = fs::relative(p, root).generic_string();
        CheckListable(rel);
        if (IsBundleSource(p)) {
            // The whole relative path is lowered, folders included: the source "UI/Menu.bnd" is
            // stored and indexed as "ui/menu.bnd". Other files keep their case.
            std::string name = Lower(rel);
            fs::path out = scratch / name;
            // The lowered name may contain folders, and the scratch folder itself is not made
            // anywhere else, so the parents are created before the builder writes there.
            fs::create_directories(out.parent_path());
            // A BundleBuilder is a std::function and may be empty; calling an empty one would
            // throw bad_function_call without naming the bundle.
            if (!buildBundle) throw PackError("bundle source " + rel + " found, but no bundle writer is available");
            try {
                buildBundle(p.string(), out.string());
            } catch (const std::exception& e) {
                throw PackError("bundle " + rel + ": " + e.what());
            }
            files[name] = ReadAll(out);
            continue;
        }
        std::string bytes = ReadAll(p);
        // The prefix is tested from the top of the tree: "lua/ui/Menu.lua" is enciphered, while
        // "data/lua/x.lua" is stored as it is. The same holds in the overlay, whose paths are
        // relative to its own root.
        if (rel.rfind("lua/", 0) == 0 && p.extension() == ".lua") bytes = EncipherScript(rel, bytes, settings);
        files[rel] = std::move(bytes);
    }
    return files;
}

// An entry is a full path or, when it ends in "/", a prefix. "lua/" takes "lua/Main.lua", but
// "lua" without the slash matches only a file of exactly that name.
bool IsLaunchFile(const std::string& rel, const std::vector<std::string>& launch) {
    for (auto& entry : launch) {
        if (rel == entry) return true;
        if (!entry.empty() && entry.back() == '/' && rel.rfind(entry, 0) == 0) return true;
    }
    return false;
}

// Digest and size are taken from the stored bytes, after scripts are enciphered and bundles built,
// because those are the bytes that are published. Each name must be a key of `files`, or at()
// throws.
std::string IndexText(const std::map<std::string, std::string>& files, const std::vector<std::string>& names) {
    std::string out;
    for (auto& name : names) {
        const std::string& bytes = files.at(name);
        out += name + "|" + FileDigest::OfBytes(bytes) + "|" + std::to_string(bytes.size()) + "\n";
    }
    return out;
}

// A tree with its two indexes added, each listing its files sorted by path.
std::map<std::string, std::string> WithIndexes(std::map<std::string, std::string> files,
                                               const std::vector<std::string>& launch, PackResult* result) {
    std::vector<std::string> launchNames, gameNames;
    // The map iterates in key order, so both lists come out sorted without a sort of their own,
    // and each file lands in exactly one of them.
    for (auto& [name, bytes] : files) (IsLaunchFile(name, launch) ? launchNames : gameNames).push_back(name);
    // Both texts are made before either is inserted, so the indexes do not list themselves or each
    // other.
    std::string launchIndex = IndexText(files, launchNames), gameIndex = IndexText(files, gameNames);
    files["gamelaunchfiles.dat"] = std::move(launchIndex);
    files["gamefiles.dat"] = std::move(gameIndex);
    // Only the package side passes a result, so launchFiles and gameFiles describe the package
    // without the overlay's changes.
    if (result) {
        result->launchFiles = launchNames;
        result->gameFiles = gameNames;
    }
    return files;
}

// An output may neither be, hold nor lie inside the source folder or the other output.
void CheckOutputs(const fs::path& source, const std::string& content, const std::string& server) {
    // Resolves links in the part of the path that exists. A path written with a final "/" has an
    // empty file name and would carry an extra empty component, so its parent is used:
    // "out/content/" becomes "out/content".
    auto norm = [](const fs::path& p) {
        fs::path n = fs::weakly_canonical(fs::absolute(p));
        return n.filename().empty() ? n.parent_path() : n;
    };
    // True when `outer` is a leading run of `inner`'s components, equality included. Working on
    // components rather than characters keeps "/a/bc" from counting as inside "/a/b".
    auto within = [](const fs::path& inner, const fs::path& outer) {
        return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
    };
    auto overlap = [&](const fs::path& a, const fs::path& b) { return within(a, b) || within(b, a); };
    const fs::path s = norm(source);
    // An output is compared through its store, where its files really are.
    const fs::path c = content.empty() ? fs::path() : norm(StoreFolderOf(content));
    const fs::path v = server.empty() ? fs::path() : norm(StoreFolderOf(server));
    // Both the path as given and its store are tested, since either one could reach into the
    // source folder.
    if (!content.empty() && (overlap(c, s) || overlap(norm(content), s)))
        throw PackError("the content output " + content + " overlaps the source folder");
    if (!server.empty() && (overlap(v, s) || overlap(norm(server), s)))
        throw PackError("the server output " + server + " overlaps the source folder");
    if (!content.empty() && !server.empty() && (overlap(norm(content), norm(server)) || c == v))
        throw PackError("the content and server outputs overlap");
}

// Removes the scratch folder however the pack ends.
struct ScratchFolder {
    fs::path path;
    // Clears what an earlier process with the same id may have left, so that old bundle files do
    // not mix with new ones.
    explicit ScratchFolder(fs::path p) : path(std::move(p)) { fs::remove_all(path); }
    ~ScratchFolder() {
        // The error_code overload is used because an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Sits at the top of the server tree, outside the postfix under which the other server files are
// placed.
constexpr const char* kGateAnswerPath = "Vendrel/ServerInfo";

// The enciphered gate answer of a server tree: the source's, with its revisions raised when
// the tree differs from the one published at `serverOut` (Revision.h).
std::string GateAnswerFor(const std::string& gate, const std::map<std::string, std::string>& serverTree,
                          const std::string& serverOut, const std::string& prefix, const ToolSettings& settings,
                          PackResult& result) {
    std::string text = gate;
    // symlink_status looks at the link itself, so an output whose link target is gone still counts
    // as published. Before a first publish this block is skipped: the source's gate text is used
    // unchanged and serverChanged keeps its initial true.
    if (!serverOut.empty() && fs::exists(fs::symlink_status(serverOut))) {
        std::string published;
        // An output without a gate answer leaves `published` empty, and the comparison below still
        // runs.
        if (std::ifstream in(fs::path(serverOut) / kGateAnswerPath, std::ios::binary); in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            published = DataDecode::DecryptLuaProto(ss.str(), false, settings.keyValueProto);
        }
        // The patches and their lists say nothing about which bytes a file's URL names.
        const auto ignored = [&](const std::string& path) {
            // These paths must stay in step with what Pack adds beside the game files. One that is
            // not listed here would take part in the comparison, and could raise the revisions
            // although no game file changed.
            return path == kGateAnswerPath || path.starts_with(prefix + kPatchFolder) ||
                   path == prefix + PatchList::NameFor("gamelaunchfiles.dat") ||
                   path == prefix + PatchList::NameFor("gamefiles.dat") ||
                   // Nor do the signature files: they follow from the indexes and the revision.
                   path == prefix + "gamelaunchfiles.dat" + SignedIndex::kSuffix ||
                   path == prefix + "gamefiles.dat" + SignedIndex::kSuffix;
        };
        result.serverChanged =
            ServerTreeDiffers(serverTree, serverOut, ignored, {prefix + "gamelaunchfiles.dat", prefix + "gamefiles.dat"});
        text = GateAnswerWithRevisions(gate, published, result.serverChanged, &result.revisions);
    }
    try {
        return DataDecode::EncryptLuaProto(text, false, settings.keyValueProto);
    } catch (const std::exception& e) {
        throw PackError("cannot encipher the gate answer: " + std::string(e.what()));
    }
}

}  // namespace

PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const std::string& contentOut,
                const std::string& serverOut, const BundleBuilder& buildBundle) {
    // The fields not set here keep their empty defaults, so this form compares with no old server
    // and signs nothing.
    PackOutputs outputs;
    outputs.content = contentOut;
    outputs.server = serverOut;
    return Pack(sourceDir, settings, outputs, buildBundle);
}

PackManifest ReadManifest(const std::string& sourceDir) {
    const fs::path source(sourceDir);
    if (!fs::is_regular_file(source / "pack.json")) throw PackError("cannot read " + (source / "pack.json").string());
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(ReadAll(source / "pack.json"));
    } catch (const nlohmann::json::exception& e) {
        throw PackError("pack.json is not JSON: " + std::string(e.what()));
    }
    if (!manifest.is_object()) throw PackError("pack.json must hold a JSON object");
    // Unknown members are refused so that a misspelt optional one, such as "updates", is reported
    // instead of being taken as absent.
    for (auto& [key, value] : manifest.items())
        if (key != "launch" && key != "postfix" && key != "gate" && key != "update" && key != "resources")
            throw PackError("pack.json: unknown member '" + key + "' (expected launch, postfix, gate, update, resources)");
    PackManifest m;
    // Absent members keep their empty defaults; one of the wrong type makes get() throw, which is
    // reported as a fault of pack.json.
    try {
        if (manifest.contains("launch")) m.launch = manifest["launch"].get<std::vector<std::string>>();
        if (manifest.contains("postfix")) m.postfix = manifest["postfix"].get<std::string>();
        if (manifest.contains("gate")) m.gateFile = manifest["gate"].get<std::string>();
        if (manifest.contains("update")) m.updateDir = manifest["update"].get<std::string>();
        if (manifest.contains("resources")) m.resourcesDir = manifest["resources"].get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw PackError("pack.json: " + std::string(e.what()));
    }
    // Any ".." in the text is refused, even inside a name such as "a..b". Final slashes are then
    // cut, so "res/" becomes "res" and Pack can append exactly one.
    if (m.postfix.find("..") != std::string::npos || (!m.postfix.empty() && m.postfix[0] == '/'))
        throw PackError("pack.json: postfix must be a relative path");
    while (!m.postfix.empty() && m.postfix.back() == '/') m.postfix.pop_back();
    if (!m.updateDir.empty() && !fs::is_directory(source / m.updateDir))
        throw PackError("pack.json: the update folder " + (source / m.updateDir).string() + " does not exist");
    if (!m.resourcesDir.empty() && !fs::is_directory(source / m.resourcesDir))
        throw PackError("pack.json: the resources folder " + (source / m.resourcesDir).string() + " does not exist");
    if (!m.gateFile.empty() && !fs::is_regular_file(source / m.gateFile))
        throw PackError("pack.json: the gate answer " + m.gateFile + " does not exist");
    return m;
}

PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const PackOutputs& outputs,
                const BundleBuilder& buildBundle) {
    const fs::path source(sourceDir);
    // All faults are reported together, one on a line, rather than only the first.
    if (auto faults = CheckSource(sourceDir, buildBundle); !faults.empty()) {
        std::string all;
        for (const auto& f : faults) all += (all.empty() ? "" : "\n") + f;
        throw PackError(all);
    }
    const PackManifest m = ReadManifest(sourceDir);
    // The names bind by position to the members of PackManifest. Four of the five are strings, so
    // reordering the struct would still compile and swap their meanings here.
    const auto& [launch, postfix, gateFile, updateDir, resourcesDir] = m;
    CheckOutputs(source, outputs.content, outputs.server);
    // Asked before the slow work of reading and building, so an output that would be refused stops
    // the pack early.
    try {
        if (!outputs.content.empty()) CheckPublishable(outputs.content);
        if (!outputs.server.empty()) CheckPublishable(outputs.server);
    } catch (const PublishError& e) {
        throw PackError(e.what());
    }
    IgnoreRules ignore;
    try {
        ignore = IgnoreRules::ForSource(source);
    } catch (const std::exception& e) {
        throw PackError(e.what());
    }

    // Everything is read, built and checked before either output is touched, so a failed
    // pack leaves the previous outputs as they were.
    PackResult result;
    // The process id keeps packs running at the same time out of each other's scratch folders.
    // "files" and "update" get separate subfolders below, as both trees may hold a bundle of the
    // same name.
    ScratchFolder scratch(fs::temp_directory_path() / ("brimble-pack-" + std::to_string(::getpid())));
    auto packaged = Collect(source / "files", settings, buildBundle, scratch.path / "files", ignore, result.skipped);
    if (packaged.empty()) throw PackError("no files under " + (source / "files").string());
    // Each entry is tried alone against the package files, so a misspelt one is caught even when
    // others match. An entry that only an overlay file would satisfy is refused too.
    for (auto& entry : launch)
        if (std::none_of(packaged.begin(), packaged.end(), [&](auto& f) { return IsLaunchFile(f.first, {entry}); }))
            throw PackError("pack.json: launch entry '" + entry + "' names no file");

    // A copy, taken before the overlay is applied and before `packaged` is moved away: the package
    // keeps the original bytes while the server gets the changed ones.
    auto served = packaged;
    if (!updateDir.empty()) {
        result.hasOverlay = true;
        for (auto& [name, bytes] :
             Collect(source / updateDir, settings, buildBundle, scratch.path / "update", ignore, result.skipped)) {
            // The overlay can replace or add a file, but it has no means of removing one.
            served[name] = bytes;
            result.updatedOnServer.push_back(name);
        }
    }
    std::string gate;
    if (!gateFile.empty()) {
        gate = ReadAll(source / gateFile);
        if (!nlohmann::json::accept(gate)) throw PackError(gateFile + " is not JSON");
    }

    // The built-in resources are copied as they are, beside the packaged files: part of the
    // package only, in no index and not on the server.
    std::map<std::string, std::string> builtIn;
    // With bundleSources false a folder named NAME.bnd is walked like any other and its files are
    // copied singly. The file "icons/a.png" is stored as "Resources/icons/a.png".
    if (!resourcesDir.empty()) {
        const fs::path root = source / resourcesDir;
        for (const fs::path& p : ignore.PackedEntries(root, &result.skipped, false))
            builtIn["Resources/" + fs::relative(p, root).generic_string()] = ReadAll(p);
    }

    auto content = WithIndexes(std::move(packaged), launch, &result);
    // Added after WithIndexes has run, which is what keeps these files out of the indexes.
    for (auto& [name, bytes] : builtIn) content[name] = std::move(bytes);
    const auto serverFiles = WithIndexes(std::move(served), launch, nullptr);
    for (const char* index : {"gamelaunchfiles.dat", "gamefiles.dat"}) result.serverIndexes[index] = serverFiles.at(index);
    // With postfix "res" the file "ui.bnd" goes to "res/ui.bnd"; with an empty postfix it stays at
    // the top.
    const std::string prefix = postfix.empty() ? "" : postfix + "/";
    PatchOptions patchOptions = outputs.patches;
    if (!patchOptions.from.empty()) {
        // The --server output itself before its first publish has nothing to patch from.
        std::error_code ec;
        // Only the given folder must exist. The postfix folder inside it may be missing, in which
        // case MakePatches returns no patches.
        if (fs::is_directory(patchOptions.from, ec))
            patchOptions.from = (fs::path(patchOptions.from) / postfix).string();
        else if (!outputs.server.empty() && !fs::exists(fs::symlink_status(outputs.server, ec)) &&
                 fs::absolute(patchOptions.from).lexically_normal() == fs::absolute(outputs.server).lexically_normal())
            patchOptions.from.clear();
        else
            throw PackError("--patches-from: " + patchOptions.from + " is not a folder");
    }
    // Works on names without the prefix, matching the old folder, to which the postfix was
    // appended above.
    MadePatches patches = MakePatches(serverFiles, patchOptions);
    result.patchLists = patches.lists;
    result.patchNotes = std::move(patches.notes);
    // When diffAgainst is empty this is only the postfix and means nothing; both uses are guarded
    // by the same test.
    const std::string oldFolder = (fs::path(outputs.diffAgainst) / postfix).string();
    if (!outputs.diffAgainst.empty()) result.cost = CompareIndexes(result.serverIndexes, oldFolder, result.patchLists);

    std::map<std::string, std::string> serverTree;
    for (const auto& [name, bytes] : serverFiles) serverTree[prefix + name] = bytes;
    // The patch bytes are moved because they are needed nowhere else, while the lists are copied
    // since the result has its own use for them.
    for (auto& [name, bytes] : patches.files) serverTree[prefix + name] = std::move(bytes);
    for (const auto& [index, text] : patches.lists) serverTree[prefix + PatchList::NameFor(index)] = text;
    // Must come after the files are in the tree, which is compared with the published one, and
    // before the signatures, which need the final revision.
    if (!gateFile.empty()) {
        serverTree[kGateAnswerPath] = GateAnswerFor(gate, serverTree, outputs.server, prefix, settings, result);
    }
    // The version is read back by deciphering the answer just placed in the tree, so it matches
    // what is published. Without a gate file SignedVersionOf is given an empty text.
    if (!outputs.signingKeyPem.empty()) {
        // Signed for the revision of the gate answer as published (raised above when the files changed).
        result.signedVersion = SignedVersionOf(
            gateFile.empty() ? "" : DataDecode::DecryptLuaProto(serverTree[kGateAnswerPath], false, settings.keyValueProto));
        result.signatures = SignatureFiles(result.serverIndexes, result.signedVersion, outputs.signingKeyPem);
        for (const auto& [name, text] : result.signatures) serverTree[prefix + name] = text;
    }
    if (!outputs.diffAgainst.empty())
        result.signatureReport = DescribeSignatures(result.serverIndexes, result.signatures, oldFolder);
    try {
        if (!outputs.content.empty()) result.contentVersion = Publish(outputs.content, content);
        if (!outputs.server.empty()) result.serverVersion = Publish(outputs.server, serverTree);
    } catch (const PublishError& e) {
        throw PackError(e.what());
    }
    return result;
}

}  // namespace brimble::tools
