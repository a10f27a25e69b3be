#pragma once
// Publishing an output folder so that whoever reads it (a web server, the host) never sees a
// half-written tree.
//
// The published path OUT is a symbolic link to a complete version folder in the store beside
// it, ".OUT.versions/N" (a relative link, so the whole parent folder can be moved). A new
// version is written into ".OUT.versions/N.partial", renamed to "N" once complete, and then
// a new link is renamed over OUT: one atomic step, so OUT always names either the old tree
// or the new one, whatever happens to the packer. The version before the new one stays (for
// readers still on it, and to go back by hand); older ones are removed. Leftover ".partial"
// folders of interrupted runs are removed by the next run.
//
// The store holds the marker file "brimble-pack.marker". OUT is refused (PublishError naming
// it) unless it is missing, an empty folder, or a link into a store that has the marker; a
// store folder without the marker is refused unless empty. Nothing that the packer did not
// make is ever deleted.
#include <map>
#include <stdexcept>
#include <string>

namespace brimble::tools {

class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of the marker file in a store folder.
inline constexpr const char* kPublishMarker = "brimble-pack.marker";

// The store folder of an output path: its sibling ".NAME.versions".
std::string StoreFolderOf(const std::string& out);

// Checks that `out` may be published to; throws PublishError naming what is in the way.
void CheckPublishable(const std::string& out);

// Writes `files` (relative path -> bytes) as a new version and switches `out` to it.
// Returns the new version folder.
std::string Publish(const std::string& out, const std::map<std::string, std::string>& files);

}  // namespace brimble::tools
