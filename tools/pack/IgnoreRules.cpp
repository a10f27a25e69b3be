#include "IgnoreRules.h"

#include <fnmatch.h>

namespace brimble::tools {

const std::vector<std::string>& IgnoreRules::Defaults() {
    static const std::vector<std::string> defaults = {
        ".git/", ".svn/", ".hg/",                                       // version control
        "*~", "*.swp", "*.swo", "*.bak", "*.orig", "*.tmp", ".#*", "\\#*#",  // editors
        ".DS_Store", "._*", "Thumbs.db", "desktop.ini",                 // operating systems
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
        start = end + 1;
    }
    return rules;
}

void IgnoreRules::Add(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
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
    if (p.find('/') != std::string::npos) rule.anchored = true;
    if (p.empty()) return;
    rule.pattern = p;
    m_rules.push_back(std::move(rule));
}

std::string IgnoreRules::Match(const std::string& relPath, bool isFolder) const {
    const std::size_t slash = relPath.rfind('/');
    const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
    const Rule* decided = nullptr;
    for (const Rule& rule : m_rules) {
        if (rule.foldersOnly && !isFolder) continue;
        const std::string& subject = rule.anchored ? relPath : name;
        if (::fnmatch(rule.pattern.c_str(), subject.c_str(), FNM_PATHNAME) == 0) decided = &rule;
    }
    return decided && !decided->keep ? decided->text : std::string();
}

}  // namespace brimble::tools
