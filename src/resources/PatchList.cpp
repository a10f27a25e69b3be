/*
 * Reads the text of a patch list into entries and writes an entry back as a line. Parse cuts out
 * one line at a time, Fields splits it at the bars, and Reject checks the fields while it fills
 * the entry. Only a line for which Reject gives no reason joins the entries; for another, its
 * number and the reason are kept. Line writes the fields in the order Reject reads them.
 */
#include "PatchList.h"

#include <charconv>

#include "IndexFile.h"

namespace brimble {
namespace {

bool IsDigest(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A bar at the end opens one more, empty field: "a|b|" gives three fields and an empty line gives
// one. The views point into the text behind `line`, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return out;
        start = bar + 1;
    }
}

// Why a line cannot be used, or empty.
std::string Reject(const std::vector<std::string_view>& f, PatchEntry& e) {
    // The count comes first because the checks below index f[0] to f[5] directly.
    if (f.size() != 6) return "has " + std::to_string(f.size()) + " fields, not 6";
    e.path = std::string(f[0]);
    if (std::string why = IndexFile::CheckPath(e.path); !why.empty()) return "path: " + why;
    if (!IsDigest(f[1])) return "the old digest is not 32 lower-case hexadecimal digits";
    if (!IsDigest(f[2])) return "the new digest is not 32 lower-case hexadecimal digits";
    if (f[1] == f[2]) return "the old and new digests are the same";
    e.oldDigest = std::string(f[1]);
    e.newDigest = std::string(f[2]);
    e.patchFile = std::string(f[3]);
    if (std::string why = PatchList::CheckPatchFile(e.patchFile); !why.empty()) return "patch file: " + why;
    if (!IsDigest(f[4])) return "the patch digest is not 32 lower-case hexadecimal digits";
    e.patchDigest = std::string(f[4]);
    const std::string_view size = f[5];
    // from_chars stops at the first character that is no digit: "12k" reads 12 and leaves `end` at
    // the k, so the comparison with the end of the field refuses it. A number too large for the
    // type sets ec.
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), e.patchSize);
    if (size.empty() || ec != std::errc() || end != size.data() + size.size() || e.patchSize < 1)
        return "the patch size is not a decimal integer from 1 up";
    return {};
}

}  // namespace

std::string PatchList::CheckPatchFile(std::string_view file) {
    for (char c : file)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '/'))
            return "holds a character other than letters, digits, '.', '_', '-' and '/'";
    return IndexFile::CheckPath(file);
}

PatchList::Parsed PatchList::Parse(std::string_view text) {
    Parsed parsed;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        // Counted before blank and "#" lines are skipped, so the number in an entry or a reason is
        // the line's place in the text.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        PatchEntry entry;
        entry.line = number;
        if (std::string why = Reject(Fields(line), entry); !why.empty()) {
            parsed.rejected.push_back("line " + std::to_string(number) + ": " + why);
            continue;
        }
        parsed.entries.push_back(std::move(entry));
    }
    return parsed;
}

std::string PatchList::Line(const PatchEntry& e) {
    return e.path + "|" + e.oldDigest + "|" + e.newDigest + "|" + e.patchFile + "|" + e.patchDigest + "|" +
           std::to_string(e.patchSize);
}

}  // namespace brimble
