/*
 * Publishes a tree by writing it into a numbered folder of a hidden store beside the output path,
 * then renaming a symbolic link over that path. Publish runs CheckPublishable first, picks the
 * next number from the folders in the store, fills a ".partial" folder and renames it, and only
 * then switches the link and prunes. The disk is the only state: the marker file, the folder names
 * and the link's target tell a later run where things stand.
 */
#include "Publish.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

// A trailing slash leaves an empty last component, so "/srv/site/" is cut back to "/srv/site" and
// filename() gives "site". The path is worked out as text only: following links would turn an
// already published output into its version folder.
fs::path Normal(const std::string& out) {
    fs::path p = fs::absolute(fs::path(out)).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    return p;
}

bool IsMarkedStore(const fs::path& store) {
    std::error_code ec;
    return fs::is_regular_file(store / kPublishMarker, ec);
}

// is_directory follows links, so a link to an empty folder passes too; callers that must tell them
// apart look at symlink_status as well.
bool IsEmptyFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && fs::is_empty(p, ec) && !ec;
}

// A version folder's name: decimal digits only.
bool IsVersionName(const std::string& name) {
    // At most nine digits, so std::stoul cannot overflow on an accepted name.
    return !name.empty() && name.size() < 10 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw PublishError("cannot create the folder " + file.parent_path().string() + ": " + ec.message());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // One check covers the open, the write and the flush, since a stream that has failed stays
    // failed. Without the flush, an error on buffered bytes would show up only in the destructor.
    if (!out) throw PublishError("cannot write " + file.string());
}

// The version folder that `out` links to now, or empty.
std::string CurrentVersion(const fs::path& out) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(out, ec))) return {};
    fs::path target = fs::read_symlink(out, ec);
    if (ec) return {};
    // A target of ".site.versions/7" gives "7", which compares directly with the folder names in
    // the store.
    return target.filename().string();
}

}  // namespace

std::string StoreFolderOf(const std::string& out) {
    const fs::path p = Normal(out);
    return (p.parent_path() / ("." + p.filename().string() + ".versions")).string();
}

void CheckPublishable(const std::string& out) {
    const fs::path p = Normal(out);
    const fs::path store = StoreFolderOf(out);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (fs::is_symlink(status)) {
        const fs::path target = fs::read_symlink(p, ec);
        // A relative target counts from the link's own folder; an absolute one replaces the left
        // side. The result must lie exactly one level below the store.
        const fs::path resolved = (p.parent_path() / target).lexically_normal();
        if (ec || resolved.parent_path() != store || !IsMarkedStore(store))
            throw PublishError("the output " + p.string() +
                               " is a link that brimble-pack did not make; remove it or choose another output");
    } else if (fs::exists(status)) {
        if (!IsEmptyFolder(p))
            throw PublishError("the output " + p.string() +
                               " was not made by brimble-pack and is not empty; give a new or empty folder");
    }
    if (fs::exists(fs::symlink_status(store, ec)) && !IsMarkedStore(store) && !IsEmptyFolder(store))
        throw PublishError("the folder " + store.string() + " was not made by brimble-pack and is not empty");
}

std::string Publish(const std::string& out, const std::map<std::string, std::string>& files) {
    CheckPublishable(out);
    const fs::path p = Normal(out);
    const fs::path store = StoreFolderOf(out);
    std::error_code ec;
    fs::create_directories(store, ec);
    if (ec) throw PublishError("cannot create the folder " + store.string() + ": " + ec.message());
    // The marker goes in before any version does, so a store left by an interrupted run is
    // accepted by the next check.
    if (!IsMarkedStore(store))
        WriteFile(store / kPublishMarker, "Versions of " + p.filename().string() + ", made by brimble-pack. " +
                                              p.filename().string() + " links to the current one.\n");

    // Leftovers of interrupted runs go; the next number follows the highest one there.
    unsigned long next = 1;
    for (const auto& entry : fs::directory_iterator(store, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.ends_with(".partial")) {
            fs::remove_all(entry.path(), ec);
            continue;
        }
        // With 3 and 7 in the store the next version is 8. Names are compared as numbers, so 10
        // follows 9.
        if (IsVersionName(name)) next = std::max(next, std::stoul(name) + 1);
    }
    if (ec) throw PublishError("cannot list " + store.string() + ": " + ec.message());

    const std::string version = std::to_string(next);
    const fs::path partial = store / (version + ".partial");
    // An exception here leaves the ".partial" folder behind, and the output still links to its old
    // version.
    for (const auto& [rel, bytes] : files) WriteFile(partial / rel, bytes);
    fs::create_directories(partial, ec);  // an empty tree is still a version
    fs::rename(partial, store / version, ec);
    if (ec) throw PublishError("cannot rename " + partial.string() + ": " + ec.message());

    // The switch: a new link renamed over the old one (or into the place of an empty folder).
    const std::string previous = CurrentVersion(p);
    const fs::path link = p.parent_path() / ("." + p.filename().string() + ".link-" + version);
    // A link of this name left by an earlier run would make the creation below fail.
    fs::remove(link, ec);
    fs::create_directory_symlink(fs::path(store.filename()) / version, link, ec);
    if (ec) throw PublishError("cannot create the link " + link.string() + ": " + ec.message());
    // rename cannot put a link over a directory, so an empty folder has to go first. The symlink
    // test keeps a link to an empty version in place; removing it would leave a moment without any
    // output.
    if (IsEmptyFolder(p) && !fs::is_symlink(fs::symlink_status(p))) fs::remove(p, ec);
    if (std::rename(link.c_str(), p.c_str()) != 0) {
        fs::remove(link, ec);
        throw PublishError("cannot switch " + p.string() + " to the new version");
    }

    // Every older version but the one just replaced goes.
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(store, ec)) {
        const std::string name = entry.path().filename().string();
        // With the output on 6 and 5 and 6 in the store, publishing 7 removes 5. If the link was
        // set back to 5 by hand, 5 stays and 6 goes. On a first publish previous is empty and
        // matches no name.
        if (IsVersionName(name) && name != version && name != previous) old.push_back(entry.path());
    }
    // Errors are ignored because the switch has already happened; a folder that stays is a
    // candidate again on the next publish.
    for (const fs::path& folder : old) fs::remove_all(folder, ec);
    return (store / version).string();
}

}  // namespace brimble::tools
