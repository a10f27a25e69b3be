#include "Packer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/DataDecode.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError("cannot read " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    fs::path tmp = file;
    tmp += ".tmp-pack";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw PackError("cannot write " + tmp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) throw PackError("cannot write " + tmp.string());
    }
    fs::rename(tmp, file);
}

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsBundleSource(const fs::path& p) { return fs::is_directory(p) && p.extension() == ".bnd"; }

// An index line is "path|md5|size": a path holding "|" or a line break cannot be listed, and
// the host trims the path it reads, so white space at either end would name another file.
void CheckListable(const std::string& rel) {
    if (rel.find_first_of("|\r\n") != std::string::npos)
        throw PackError("file name '" + rel + "' holds '|' or a line break and cannot be listed in an index");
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
std::map<std::string, std::string> Collect(const fs::path& root, const ToolSettings& settings,
                                           const BundleBuilder& buildBundle, const fs::path& scratch) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        std::string rel = fs::relative(p, root).generic_string();
        CheckListable(rel);
        if (IsBundleSource(p)) {
            it.disable_recursion_pending();
            std::string name = Lower(rel);
            fs::path out = scratch / name;
            fs::create_directories(out.parent_path());
            if (!buildBundle) throw PackError("bundle source " + rel + " found, but no bundle writer is available");
            try {
                buildBundle(p.string(), out.string());
            } catch (const std::exception& e) {
                throw PackError("bundle " + rel + ": " + e.what());
            }
            files[name] = ReadAll(out);
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string bytes = ReadAll(p);
        if (rel.rfind("lua/", 0) == 0 && p.extension() == ".lua") bytes = EncipherScript(rel, bytes, settings);
        files[rel] = std::move(bytes);
    }
    return files;
}

bool IsLaunchFile(const std::string& rel, const std::vector<std::string>& launch) {
    for (auto& entry : launch) {
        if (rel == entry) return true;
        if (!entry.empty() && entry.back() == '/' && rel.rfind(entry, 0) == 0) return true;
    }
    return false;
}

std::string IndexText(const std::map<std::string, std::string>& files, const std::vector<std::string>& names) {
    std::string out;
    for (auto& name : names) {
        const std::string& bytes = files.at(name);
        out += name + "|" + Md5Hex(bytes) + "|" + std::to_string(bytes.size()) + "\n";
    }
    return out;
}

void WriteTree(const fs::path& out, const std::map<std::string, std::string>& files, const std::vector<std::string>& launch,
               PackResult* result) {
    std::vector<std::string> launchNames, gameNames;
    for (auto& [name, bytes] : files) {
        WriteAll(out / name, bytes);
        (IsLaunchFile(name, launch) ? launchNames : gameNames).push_back(name);
    }
    WriteAll(out / "gamelaunchfiles.dat", IndexText(files, launchNames));
    WriteAll(out / "gamefiles.dat", IndexText(files, gameNames));
    if (result) {
        result->launchFiles = launchNames;
        result->gameFiles = gameNames;
    }
}

// Output folders are wiped before they are written: neither may be, hold or lie inside the
// source folder or the other output.
void CheckOutputs(const fs::path& source, const fs::path& content, const fs::path& server) {
    auto norm = [](const fs::path& p) {
        fs::path n = fs::weakly_canonical(fs::absolute(p));
        return n.filename().empty() ? n.parent_path() : n;
    };
    auto within = [](const fs::path& inner, const fs::path& outer) {
        return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
    };
    auto overlap = [&](const fs::path& a, const fs::path& b) { return within(a, b) || within(b, a); };
    const fs::path s = norm(source), c = norm(content), v = norm(server);
    if (overlap(c, s)) throw PackError("the content output " + content.string() + " overlaps the source folder");
    if (overlap(v, s)) throw PackError("the server output " + server.string() + " overlaps the source folder");
    if (overlap(c, v)) throw PackError("the content and server outputs overlap");
}

// Removes the scratch folder however the pack ends.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(fs::path p) : path(std::move(p)) { fs::remove_all(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

PackResult Pack(const std::string& sourceDir, const ToolSettings& settings, const std::string& contentOut,
                const std::string& serverOut, const BundleBuilder& buildBundle) {
    const fs::path source(sourceDir);
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(ReadAll(source / "pack.json"));
    } catch (const nlohmann::json::exception& e) {
        throw PackError("pack.json is not JSON: " + std::string(e.what()));
    }
    if (!manifest.is_object()) throw PackError("pack.json must hold a JSON object");
    for (auto& [key, value] : manifest.items())
        if (key != "launch" && key != "postfix" && key != "gate" && key != "update" && key != "resources")
            throw PackError("pack.json: unknown member '" + key + "' (expected launch, postfix, gate, update, resources)");
    std::vector<std::string> launch;
    std::string postfix, gateFile, updateDir, resourcesDir;
    try {
        if (manifest.contains("launch")) launch = manifest["launch"].get<std::vector<std::string>>();
        if (manifest.contains("postfix")) postfix = manifest["postfix"].get<std::string>();
        if (manifest.contains("gate")) gateFile = manifest["gate"].get<std::string>();
        if (manifest.contains("update")) updateDir = manifest["update"].get<std::string>();
        if (manifest.contains("resources")) resourcesDir = manifest["resources"].get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw PackError("pack.json: " + std::string(e.what()));
    }
    if (postfix.find("..") != std::string::npos || (!postfix.empty() && postfix[0] == '/'))
        throw PackError("pack.json: postfix must be a relative path");
    if (!updateDir.empty() && !fs::is_directory(source / updateDir))
        throw PackError("pack.json: the update folder " + (source / updateDir).string() + " does not exist");
    if (!resourcesDir.empty() && !fs::is_directory(source / resourcesDir))
        throw PackError("pack.json: the resources folder " + (source / resourcesDir).string() + " does not exist");
    CheckOutputs(source, contentOut, serverOut);

    // Everything is read, built and checked before either output is touched, so a failed
    // pack leaves the previous outputs as they were.
    fs::path contentPath = fs::absolute(contentOut).lexically_normal();
    if (contentPath.filename().empty()) contentPath = contentPath.parent_path();
    ScratchFolder scratch(contentPath.parent_path() / ("." + contentPath.filename().string() + ".pack-scratch"));
    auto packaged = Collect(source / "files", settings, buildBundle, scratch.path / "files");
    if (packaged.empty()) throw PackError("no files under " + (source / "files").string());
    for (auto& entry : launch)
        if (std::none_of(packaged.begin(), packaged.end(), [&](auto& f) { return IsLaunchFile(f.first, {entry}); }))
            throw PackError("pack.json: launch entry '" + entry + "' names no file");

    PackResult result;
    auto served = packaged;
    if (!updateDir.empty()) {
        for (auto& [name, bytes] : Collect(source / updateDir, settings, buildBundle, scratch.path / "update")) {
            served[name] = bytes;
            result.updatedOnServer.push_back(name);
        }
    }
    std::string gateAnswer;
    if (!gateFile.empty()) {
        std::string gate = ReadAll(source / gateFile);
        if (!nlohmann::json::accept(gate)) throw PackError(gateFile + " is not JSON");
        try {
            gateAnswer = DataDecode::EncryptLuaProto(gate, false, settings.keyValueProto);
        } catch (const std::exception& e) {
            throw PackError("cannot encipher " + gateFile + ": " + e.what());
        }
    }

    // The built-in resources are copied as they are, beside the packaged files: part of the
    // package only, in no index and not on the server.
    std::map<std::string, std::string> builtIn;
    if (!resourcesDir.empty())
        for (auto& entry : fs::recursive_directory_iterator(source / resourcesDir))
            if (entry.is_regular_file())
                builtIn[fs::relative(entry.path(), source / resourcesDir).generic_string()] = ReadAll(entry.path());

    fs::remove_all(contentOut);
    WriteTree(contentOut, packaged, launch, &result);
    for (auto& [name, bytes] : builtIn) WriteAll(fs::path(contentOut) / "Resources" / name, bytes);
    fs::path serverRoot(serverOut);
    fs::remove_all(serverRoot);
    WriteTree(postfix.empty() ? serverRoot : serverRoot / postfix, served, launch, nullptr);
    if (!gateFile.empty()) WriteAll(serverRoot / "Vendrel" / "ServerInfo", gateAnswer);
    return result;
}

}  // namespace brimble::tools
