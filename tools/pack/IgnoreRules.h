#pragma once
// The rules of a game source's ".brimbleignore": which files of files/ and update/ are left
// out of a pack.
//
// One pattern a line; empty lines and lines starting with "#" say nothing. A pattern with no
// "/" but a trailing one matches a file or folder name at any depth ("*.psd", "Thumbs.db"); a
// pattern holding a "/" before its end is matched against the whole path from the tree's top
// ("art/raw/*.png"; a leading "/" is allowed). A trailing "/" matches folders only ("tmp/").
// "*" and "?" never match "/", "[...]" is a character class. "!" before a pattern keeps what
// it matches; "\#" and "\!" begin patterns for names that start with "#" or "!". The last rule that matches decides; a
// folder left out takes everything in it.
//
// The defaults come first, so a project's file can keep one of them with "!": version
// control folders, editor backups and swap files, files the operating systems leave behind,
// and the ignore file itself.
#include <filesystem>
#include <string>
#include <vector>

namespace brimble::tools {

class IgnoreRules {
public:
    static const std::vector<std::string>& Defaults();

    // The defaults followed by the lines of `text`.
    static IgnoreRules WithDefaults(const std::string& text);
    // The rules of a game source folder: the defaults and its ".brimbleignore", if it has one.
    static IgnoreRules ForSource(const std::filesystem::path& sourceDir);

    void Add(const std::string& line);
    // The pattern that leaves out `relPath` ("/"-separated, from the tree's top), or empty
    // when it is packed. Folders are asked for with `isFolder`.
    std::string Match(const std::string& relPath, bool isFolder) const;

    // What a pack takes of the tree at `root` (files/, update/ or resources/), sorted: its
    // regular files and, with `bundleSources`, its bundle sources (folders named NAME.bnd)
    // without what is in them. Packing and the checks before it both walk a tree this way,
    // so they see the same files. What
    // the rules leave out is added to `skipped` (when given) as "TREE/path (pattern)", a
    // folder with a final "/". A missing root gives nothing.
    std::vector<std::filesystem::path> PackedEntries(const std::filesystem::path& root,
                                                     std::vector<std::string>* skipped = nullptr,
                                                     bool bundleSources = true) const;

private:
    struct Rule {
        std::string text;     // the line as written, for the listing
        std::string pattern;  // without "!", the leading and the trailing "/"
        bool keep = false;
        bool foldersOnly = false;
        bool anchored = false;
    };
    std::vector<Rule> m_rules;
};

}  // namespace brimble::tools
