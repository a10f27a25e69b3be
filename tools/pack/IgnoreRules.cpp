/*
 * Turns the text of an ignore file into an ordered list of rules and uses that list to decide
 * which entries of a folder tree go into a pack. ForSource and WithDefaults feed Add the built-in
 * lines first and the project's lines after them, Match runs one path through the rules, and
 * PackedEntries walks a tree putting what it meets to Match. The order of the list carries
 * meaning, since a later rule overrides an earlier one.
 */
#include "IgnoreRules.h"

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brimble::tools {

const std::vector<std::string>& IgnoreRules::Defaults() {
    static const std::vector<std::string> defaults = {
        ".git/",
        ".svn/",
        ".hg/",  // version control
        "*~",
        "*.swp",
        "*.swo",
        "*.bak",
        "*.orig",
        "*.tmp",
        ".#*",
        "\\#*#",  // editors
        ".DS_Store",
        "._*",
        "Thumbs.db",
        "desktop.ini",  // operating systems
        ".brimbleignore",
    };
    return defaults;
}

IgnoreRules IgnoreRules::WithDefaults(const std::string& text) {
    IgnoreRules rules;
    for (const std::string& line : Defaults()) rules.Add(line);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        rules.Add(text.substr(start, end - start));
        // A last line without a line break has its end at text.size(), so start moves past the
        // size and the loop stops: "a\nb" adds "a", then "b".
        start = end + 1;
    }
    return rules;
}

IgnoreRules IgnoreRules::ForSource(const std::filesystem::path& sourceDir) {
    const std::filesystem::path file = sourceDir / ".brimbleignore";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return WithDefaults("");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return WithDefaults(text.str());
}

void IgnoreRules::Add(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // Only a bare "#" in first place makes a comment; the escaped form gets past this test and
    // loses its backslash below.
    if (text.empty() || text[0] == '#') return;
    Rule rule;
    rule.text = text;
    std::string p = text;
    if (p[0] == '!') {
        rule.keep = true;
        p.erase(0, 1);
    } else if (p[0] == '\\' && p.size() > 1 && (p[1] == '#' || p[1] == '!')) {
        p.erase(0, 1);  // "\#..." and "\!..." name files that begin with those
    }
    if (!p.empty() && p.back() == '/') {
        rule.foldersOnly = true;
        p.pop_back();
    }
    if (!p.empty() && p[0] == '/') {
        rule.anchored = true;
        p.erase(0, 1);
    }
    // Both outer slashes are gone by now, so only an inner one counts here: "tmp/" stays a name
    // pattern, while "/build/" has already become the anchored, folders-only pattern "build".
    if (p.find('/') != std::string::npos) rule.anchored = true;
    // A line such as "/" or "!" leaves nothing to match and adds no rule.
    if (p.empty()) return;
    rule.pattern = p;
    m_rules.push_back(std::move(rule));
}

std::string IgnoreRules::Match(const std::string& relPath, bool isFolder) const {
    const std::size_t slash = relPath.rfind('/');
    const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
    const Rule* decided = nullptr;
    // The loop runs to the end without stopping at a match: with "*.bak" followed by "!keep.bak",
    // the file "keep.bak" matches both and the second rule packs it.
    for (const Rule& rule : m_rules) {
        if (rule.foldersOnly && !isFolder) continue;
        const std::string& subject = rule.anchored ? relPath : name;
        if (::fnmatch(rule.pattern.c_str(), subject.c_str(), FNM_PATHNAME) == 0) decided = &rule;
    }
    return decided && !decided->keep ? decided->text : std::string();
}

std::vector<std::filesystem::path> IgnoreRules::PackedEntries(const std::filesystem::path& root,
                                                              std::vector<std::string>* skipped, bool bundleSources) const {
    namespace fs = std::filesystem;
    std::vector<fs::path> entries;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const bool folder = it->is_directory();
        const std::string rel = fs::relative(p, root).generic_string();
        if (const std::string pattern = Match(rel, folder); !pattern.empty()) {
            // Nothing below an ignored folder is visited, so a "!" rule for a file inside it has
            // no effect.
            if (folder) it.disable_recursion_pending();
            if (skipped)
                skipped->push_back(root.filename().string() + "/" + rel + (folder ? "/" : "") + " (" + pattern + ")");
            continue;
        }
        if (folder && bundleSources && p.extension() == ".bnd") {
            it.disable_recursion_pending();
            entries.push_back(p);
        } else if (it->is_regular_file()) {
            entries.push_back(p);
        }
    }
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace brimble::tools
