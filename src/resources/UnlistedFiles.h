#pragma once
// UnlistedFiles: removes the files of the data folder that left the game.
//
// The update pass replaces a stored index with the downloaded one before it fetches anything,
// and never compares the two; a file the new index no longer lists would stay on the disk and
// could still be loaded. So, just before an index is replaced, the paths the stored one lists
// are remembered in the data folder (".NAME.listed", added to what an interrupted earlier pass
// remembered). When a pass of that index has ended with every file of its update list in
// place, each remembered path that neither the new index nor the other phase's stored index
// lists is removed, and the record goes.
//
// What it promises:
// - Only a path some stored index listed is ever removed; a file no index listed is never
//   touched, nor are the indexes, the records or any folder.
// - Only under the data folder, and never through a link: a path the index reader rejects,
//   or one with a link (or a file) on the way, is left alone; a link at the path itself is
//   removed as the link, never what it leads to.
// - A pass that ended with files missing (skipped, refused, stopped), or whose new index
//   lists no file at all (an empty answer is taken for a server fault, not for a game
//   without files), removes nothing; its record is kept for the next complete pass.
// - Failures are logged; none stops the pass.
// Switched off by the setting AppConst.RemoveUnlistedFiles (on by default).
#include <string>
#include <vector>

namespace brimble {

class UnlistedFiles {
public:
    // The record's name for an index: "." + index name + ".listed".
    static std::string RecordName(const std::string& indexName);

    // Before `indexName` in `dataFolder` (ending in "/") is replaced by a downloaded one.
    static void BeforeIndexReplaced(const std::string& dataFolder, const std::string& indexName);

    // After a pass of `indexName` whose update list was `updateList`: when every file of the
    // list is present, removes the remembered paths that neither `indexName` nor
    // `otherIndexName` lists now. Returns the paths removed.
    static std::vector<std::string> AfterPass(const std::string& dataFolder, const std::string& indexName,
                                              const std::string& otherIndexName, const std::vector<std::string>& updateList);
};

}  // namespace brimble
