#include "Starter.h"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>

#include "Packer.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

struct StarterFile {
    const char* path;
    const char* text;
};

// dist/starter, file by file (made by the build from the folder).
const StarterFile kFiles[] = {
#include "StarterFiles.inc"
};

// The keys of dist/starter/brimble.json, each replaced by a fresh one of its length: no two
// games started from it share their secrets.
const char* const kTemplateKeys[] = {"StarterGeneral16", "StarterScripts16", "StarterProtoc016", "StarterInitVec16",
                                     "StrtDes8"};

// A key of `length` letters and digits from the system's cryptographic generator, each of the
// 62 equally likely (bytes from 248 up are drawn again).
std::string FreshKey(std::size_t length) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kCount = sizeof kLetters - 1;
    std::string key;
    while (key.size() < length) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) throw PackError("no random bytes for the starter's keys");
        for (unsigned char b : bytes)
            if (b < 256 / kCount * kCount && key.size() < length) key += kLetters[b % kCount];
    }
    return key;
}

}  // namespace

std::vector<std::string> WriteStarter(const std::string& dir) {
    const fs::path root(dir);
    std::error_code ec;
    if (fs::exists(root, ec) && !(fs::is_directory(root, ec) && fs::is_empty(root, ec)))
        throw PackError(dir + " exists and is not an empty folder: the starter game goes into a new one");
    std::vector<std::string> written;
    for (const StarterFile& f : kFiles) {
        std::string text = f.text;
        if (std::string(f.path) == "brimble.json")
            for (const char* key : kTemplateKeys)
                if (const auto at = text.find(key); at != std::string::npos)
                    text.replace(at, std::string(key).size(), FreshKey(std::string(key).size()));
        const fs::path file = root / f.path;
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary);
        out << text;
        out.close();
        if (!out) throw PackError("cannot write " + file.string());
        written.push_back(f.path);
    }
    return written;
}

}  // namespace brimble::tools
