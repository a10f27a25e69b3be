/*
 * Turns a bundle description and its asset files into a zip archive, stopping at the first fault
 * found. The folder overload of WriteBundle reads the JSON and the files it names into a
 * BundleSource and hands that to the in-memory overload. There a Builder makes a checked manifest
 * record from each source record and gathers file contents in m_entries, the map that WriteArchive
 * then writes out. The source is fully checked before the output path is touched, so a bad source
 * leaves an existing bundle as it was.
 */
#include "platform/bundlewriter/BundleWriter.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/Assets.h"

namespace brimble::engine {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both the file looked up in a source folder and the label that opens messages about records, even
// when the source came from memory.
constexpr const char* kDescriptionFile = "bundle.json";

// Callers rely on this never returning: the code after a failed check reads the value as if the
// check had passed.
[[noreturn]] void Fail(const std::string& message) { throw BundleWriteError(message); }

// " at line L, column C" for text the JSON reader refuses, so the author can find the fault.
std::string WhereJsonFails(const std::vector<uint8_t>& bytes) {
    try {
        // Callers parse without exceptions and learn only that the text is bad. This second,
        // throwing parse is run for the byte position its exception carries.
        const json parsed = json::parse(bytes.begin(), bytes.end());
        static_cast<void>(parsed);
    } catch (const json::parse_error& e) {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i + 1 < e.byte && i < bytes.size(); ++i) {
            if (bytes[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return " at line " + std::to_string(line) + ", column " + std::to_string(column);
    } catch (const std::exception&) {}
    // Empty when no position is known; callers append the result to their message without testing
    // it.
    return {};
}

std::string Lower(std::string s) {
    // tolower is only defined for unsigned char values and EOF, and a plain char from a non-ASCII
    // name can be negative, hence the unsigned parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A file path inside the bundle: relative, "/"-separated, no "." or ".." segments.
bool SafeEntryPath(const std::string& path) {
    // The manifest's own name is refused because Build stores the generated manifest under it and
    // would overwrite an asset of that name.
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos || path == AssetBundle::ManifestFile)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        // Takes one segment per round, the last one running to the end of the text. "a/../b" fails
        // on its second segment, and "a//b" fails because the segment between the slashes is
        // empty.
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Decides by extension alone, in any letter case; the contents are not looked at. WriteArchive
// stores these entries without deflating them, since a second compression gains next to nothing.
bool AlreadyCompressed(const std::string& path) {
    std::string ext = Lower(fs::path(path).extension().string());
    return ext == ".png" || ext == ".ogg" || ext == ".mp3" || ext == ".jpg" || ext == ".jpeg";
}

// Replaces whatever `out` held. An empty file succeeds with an empty vector; false means the file
// could not be opened or a read failed partway.
bool ReadWhole(const fs::path& file, std::vector<uint8_t>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool IsNumbers(const json& v, std::size_t n) {
    return v.is_array() && v.size() == n && std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_number(); });
}

// Catches misspelt optional members, which would otherwise be dropped without a word. Missing
// members and wrong types are left to the callers.
void CheckMembers(const json& record, const std::set<std::string>& allowed, const std::string& label) {
    for (auto it = record.begin(); it != record.end(); ++it)
        if (!allowed.count(it.key())) Fail(label + ": unknown member \"" + it.key() + "\"");
}

// Good for one Build: the finished entries are moved out of it. It keeps a reference to the
// source, which must outlive it.
class Builder {
public:
    Builder(const BundleSource& source, const fs::path& outFile) : m_source(source), m_outFile(outFile) {}

    std::map<std::string, std::vector<uint8_t>> Build(std::size_t& assetCount) {
        const json& d = m_source.description;
        if (!d.is_object()) Fail(std::string(kDescriptionFile) + ": expected a JSON object");
        CheckMembers(d, {"name", "assets"}, kDescriptionFile);
        json manifest = {{"format", AssetBundle::FormatName}, {"version", AssetBundle::FormatVersion}};
        if (d.contains("name")) {
            if (!d["name"].is_string() || d["name"].get<std::string>().empty())
                Fail(std::string(kDescriptionFile) + " name: expected a non-empty text");
            manifest["name"] = d["name"];
        } else {
            // An output of "out/login.bnd" gives the name "login".
            manifest["name"] = m_outFile.stem().string();
        }
        if (!d.contains("assets") || !d["assets"].is_array())
            Fail(std::string(kDescriptionFile) + " assets: expected an array");
        json assets = json::array();
        // Each call also puts the record's data file into m_entries, so the file check below
        // depends on this loop having finished.
        for (std::size_t i = 0; i < d["assets"].size(); ++i) assets.push_back(Record(d["assets"][i], i));
        manifest["assets"] = std::move(assets);

        // The reader's own rules, last: duplicate names and anything this writer missed.
        std::string fault =
            AssetBundle::CheckManifest(manifest, [this](const std::string& f) { return m_entries.count(f) > 0; });
        if (!fault.empty()) Fail(std::string(kDescriptionFile) + " " + fault);
        // Added after the check, so that while CheckManifest asks about files, m_entries holds
        // asset data only.
        m_entries[AssetBundle::ManifestFile] = Bytes(manifest.dump(2));
        assetCount = manifest["assets"].size();
        // A member is not moved implicitly on return; without std::move every file's bytes would
        // be copied.
        return std::move(m_entries);
    }

private:
    // Checks the record's "file", copies its bytes into the bundle and sets `path` to the entry
    // name. The returned reference points into m_source, not m_entries, so later additions to the
    // bundle cannot disturb it. Two records may name the same file; they then share one entry.
    const std::vector<uint8_t>& SourceFile(const json& record, const std::string& label, std::string& path) {
        if (!record.contains("file") || !record["file"].is_string()) Fail(label + ": file: expected a relative path");
        path = record["file"].get<std::string>();
        if (!SafeEntryPath(path))
            Fail(label + ": file \"" + path + "\" must be a relative path without \".\" or \"..\" segments");
        auto it = m_source.files.find(path);
        if (it == m_source.files.end()) Fail(label + ": file \"" + path + "\" not found");
        m_entries[path] = it->second;
        return it->second;
    }

    // Builds the manifest record from scratch instead of copying the source record, so it carries
    // only members checked or filled in here. The kind picks both the permitted members and the
    // method that adds the rest to `out`.
    json Record(const json& r, std::size_t i) {
        std::string label = std::string(kDescriptionFile) + " assets[" + std::to_string(i) + "]";
        if (!r.is_object()) Fail(label + ": expected an object");
        if (!r.contains("name") || !r["name"].is_string() || r["name"].get<std::string>().empty())
            Fail(label + ": name: expected a non-empty text");
        const std::string name = r["name"].get<std::string>();
        // From here on, messages carry the asset's name as well as its index.
        label += " (" + name + ")";
        if (!r.contains("kind") || !r["kind"].is_string()) Fail(label + ": kind: expected a text");
        const std::string kind = r["kind"].get<std::string>();
        json out = {{"name", name}, {"kind", kind}};
        if (kind == "template") {
            CheckMembers(r, {"name", "kind", "file", "template"}, label);
            Template(r, name, label, out);
        } else if (kind == "texture" || kind == "spritesheet") {
            CheckMembers(r,
                         kind == "texture" ? std::set<std::string>{"name", "kind", "file", "width", "height"}
                                           : std::set<std::string>{"name", "kind", "file", "width", "height", "sprites",
                                                                   "premultipliedAlpha"},
                         label);
            Image(r, label, out, kind == "spritesheet");
        } else if (kind == "audio") {
            CheckMembers(r, {"name", "kind", "file", "format", "channels", "frequency", "samples", "length"}, label);
            Audio(r, label, out);
        } else {
            Fail(label + ": kind \"" + kind + "\" is not template, texture, spritesheet or audio");
        }
        return out;
    }

    void Template(const json& r, const std::string& name, const std::string& label, json& out) {
        bool file = r.contains("file"), inline_ = r.contains("template");
        // Equal flags mean both or neither were given, and both cases are refused.
        if (file == inline_) Fail(label + ": give either file or template");
        json tree;
        std::string path;
        if (file) {
            const auto& bytes = SourceFile(r, label, path);
            tree = json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (tree.is_discarded()) Fail(label + ": file \"" + path + "\" is not valid JSON" + WhereJsonFails(bytes));
        } else {
            tree = r["template"];
            path = "templates/" + name + ".json";
            // The inline tree needs an entry name of its own. For an asset "Tip" it tries
            // templates/Tip.json, then templates/Tip-2.json, and so on. Source files are tested as
            // well as entries, because a later record may still bring in a file of that name.
            for (int n = 2; m_entries.count(path) || m_source.files.count(path); ++n)
                path = "templates/" + name + "-" + std::to_string(n) + ".json";
            // The asset name is free text, so the path made from it is checked like any other. A
            // slash is allowed and makes a subfolder, but a name such as "../x" is refused.
            if (!SafeEntryPath(path)) Fail(label + ": name cannot be used as a file name");
            m_entries[path] = Bytes(tree.dump(2));
        }
        try {
            // The node is thrown away; the call is made for the exception it raises on a tree that
            // is not a valid template.
            TemplateNode::FromJson(tree);
        } catch (const std::exception& e) {
            Fail(label + ": " + e.what());
        }
        out["file"] = path;
    }

    void Image(const json& r, const std::string& label, json& out, bool sheet) {
        std::string path;
        const auto& bytes = SourceFile(r, label, path);
        out["file"] = path;
        int pngW = 0, pngH = 0;
        // The size in the PNG itself is used when the record gives none. If both exist they must
        // agree, and for other image types the record has to give the size.
        bool png = Texture::ReadPngSize(bytes, pngW, pngH);
        bool given = r.contains("width") || r.contains("height");
        int w = pngW, h = pngH;
        if (given) {
            // One of the two alone is refused. Values are compared as 64-bit numbers, with 1048576
            // as the upper limit, before being narrowed to int below, so an oversized number
            // cannot wrap into a plausible one.
            if (!r.contains("width") || !r.contains("height") || !r["width"].is_number_integer() ||
                !r["height"].is_number_integer() || r["width"].get<int64_t>() <= 0 || r["height"].get<int64_t>() <= 0 ||
                r["width"].get<int64_t>() > 1 << 20 || r["height"].get<int64_t>() > 1 << 20)
                Fail(label + ": width and height: expected two positive integers");
            w = r["width"].get<int>();
            h = r["height"].get<int>();
            if (png && (w != pngW || h != pngH))
                Fail(label + ": width and height " + std::to_string(w) + "x" + std::to_string(h) +
                     " differ from the PNG's " + std::to_string(pngW) + "x" + std::to_string(pngH));
        } else if (!png) {
            Fail(label + ": file \"" + path + "\" is not a PNG image and gives no width and height");
        }
        out["width"] = w;
        out["height"] = h;
        // Plain textures are complete here; what follows applies to sprite sheets.
        if (!sheet) return;
        if (r.contains("premultipliedAlpha")) {
            if (!r["premultipliedAlpha"].is_boolean()) Fail(label + ": premultipliedAlpha: expected true or false");
            out["premultipliedAlpha"] = r["premultipliedAlpha"];
        }
        // The sprite records: an array, or the path of a JSON file in the source that holds one.
        json records;
        if (r.contains("sprites") && r["sprites"].is_string()) {
            const std::string recordsPath = r["sprites"].get<std::string>();
            if (!SafeEntryPath(recordsPath))
                Fail(label + ": sprites \"" + recordsPath + "\" must be a relative path without \".\" or \"..\" segments");
            // Looked up directly and not through SourceFile, which would add the file to the
            // bundle. The records end up in the manifest, so the archive does not need their file.
            auto it = m_source.files.find(recordsPath);
            if (it == m_source.files.end()) Fail(label + ": sprites file \"" + recordsPath + "\" not found");
            records = json::parse(it->second.begin(), it->second.end(), nullptr, false);
            if (records.is_discarded() || !records.is_array())
                Fail(label + ": sprites file \"" + recordsPath + "\" is not a JSON array of sprite records");
        } else if (r.contains("sprites") && r["sprites"].is_array()) {
            records = r["sprites"];
        } else {
            Fail(label + ": sprites: expected an array or the path of a JSON file of records");
        }
        json sprites = json::array();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const json& s = records[i];
            std::string at = label + " sprites[" + std::to_string(i) + "]";
            if (!s.is_object()) Fail(at + ": expected an object");
            CheckMembers(s, {"name", "rect", "pivot", "border"}, at);
            if (!s.contains("name") || !s["name"].is_string()) Fail(at + ": name: expected a text");
            at += " (" + s["name"].get<std::string>() + ")";
            if (!s.contains("rect") || !IsNumbers(s["rect"], 4)) Fail(at + ": rect: expected [x, y, width, height]");
            double x = s["rect"][0], y = s["rect"][1], rw = s["rect"][2], rh = s["rect"][3];
            // Touching the edge is allowed: in a 64x32 image [0, 0, 64, 32] fits, while [1, 0, 64,
            // 32] fails because 1 + 64 is more than 64.
            if (x < 0 || y < 0 || rw < 0 || rh < 0 || x + rw > w || y + rh > h)
                Fail(at + ": rect lies outside the " + std::to_string(w) + "x" + std::to_string(h) + " image");
            // Defaults are written out in full, so each sprite record in the manifest has a pivot
            // and a border.
            json pivot = s.value("pivot", json::array({0.5, 0.5}));
            if (!IsNumbers(pivot, 2)) Fail(at + ": pivot: expected [x, y]");
            json border = s.value("border", json::array({0, 0, 0, 0}));
            if (!IsNumbers(border, 4)) Fail(at + ": border: expected [left, bottom, right, top]");
            double l = border[0], b = border[1], rr = border[2], t = border[3];
            // Opposite borders are added together, since they must not overlap. [8, 8, 8, 8] takes
            // 16 each way: it fits a 64x32 sprite but not one 10 wide.
            if (l < 0 || b < 0 || rr < 0 || t < 0 || l + rr > rw || b + t > rh)
                Fail(at + ": border is negative or wider than the sprite");
            sprites.push_back({{"name", s["name"]}, {"rect", s["rect"]}, {"pivot", pivot}, {"border", border}});
        }
        out["sprites"] = std::move(sprites);
    }

    void Audio(const json& r, const std::string& label, json& out) {
        std::string path;
        const auto& bytes = SourceFile(r, label, path);
        out["file"] = path;
        // A format given as text wins over the file's extension. Either may have a leading dot or
        // capitals, so ".WAV" becomes "wav".
        std::string format = r.contains("format") && r["format"].is_string() ? r["format"].get<std::string>()
                                                                             : fs::path(path).extension().string();
        if (!format.empty() && format[0] == '.') format.erase(0, 1);
        format = Lower(format);
        out["format"] = format;
        if (format == "wav") {
            int channels = 0, frequency = 0;
            int64_t samples = 0;
            std::string error;
            // For WAV the facts come from the file's bytes; values given in the record are not
            // consulted.
            if (!AudioClip::ReadWavFacts(bytes, channels, frequency, samples, error))
                Fail(label + ": file \"" + path + "\": " + error);
            out["channels"] = channels;
            out["frequency"] = frequency;
            out["samples"] = samples;
            // The cast keeps fractions of a second: 33075 samples at 22050 per second give 1.5,
            // where integer division would give 1.
            out["length"] = static_cast<double>(samples) / frequency;
        } else if (format == "ogg" || format == "mp3") {
            for (const char* k : {"channels", "frequency", "samples", "length"})
                if (r.contains(k)) out[k] = r[k];  // checked by the manifest rules
        } else {
            Fail(label + ": sound format \"" + format + "\" is not wav, ogg or mp3");
        }
    }

    const BundleSource& m_source;
    fs::path m_outFile;
    // Archive entry name to contents. The map's sorted order becomes the order of entries in the
    // archive.
    std::map<std::string, std::vector<uint8_t>> m_entries;
};

// Returns a copy, because libzip's text belongs to the archive handle and is gone once that is
// discarded.
std::string ZipError(zip_t* zip) { return zip ? zip_strerror(zip) : "unknown error"; }

// Gives every entry one fixed time stamp (1980-01-01 00:00, the first the format holds, set
// as the format's own date and time so no time zone enters): the same entries then give the
// same bytes, and a bundle only gets a new digest when its contents change. Done on the
// closed archive because an entry's time is taken from its data when the data is written.
void FixTimes(const fs::path& archive) {
    // Works on the temporary file, before it is renamed, so a failure here never touches the real
    // bundle.
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), 0, &code);
    if (!zip) Fail("cannot reopen " + archive.string() + " to set its times");
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The format packs a date as day in bits 0 to 4, month in bits 5 to 8 and years since 1980
        // above them. (1 << 5) | 1 is therefore month 1, day 1, year 1980; the 0 before it is
        // midnight.
        if (zip_file_set_dostime(zip, static_cast<zip_uint64_t>(i), 0, (1 << 5) | 1, 0) != 0) {
            const std::string why = ZipError(zip);
            zip_discard(zip);
            Fail("cannot set the times in " + archive.string() + ": " + why);
        }
    }
    if (zip_close(zip) != 0) {
        const std::string why = ZipError(zip);
        // A failed zip_close leaves the handle open, so it still has to be discarded.
        zip_discard(zip);
        Fail("cannot write " + archive.string() + ": " + why);
    }
}

}  // namespace

void WriteArchive(const std::map<std::string, std::vector<uint8_t>>& entries, const fs::path& outFile) {
    // libzip writes no file at all for an archive without entries, which would leave nothing to
    // reopen or rename.
    if (entries.empty()) Fail("an archive needs at least one entry");
    std::error_code ec;
    if (outFile.has_parent_path()) fs::create_directories(outFile.parent_path(), ec);
    if (ec) Fail("cannot create the folder " + outFile.parent_path().string() + ": " + ec.message());
    // In the same folder as the output, so the rename stays within one file system. The process id
    // keeps two processes writing the same bundle out of each other's file.
    const fs::path temp = outFile.string() + ".writing-" + std::to_string(::getpid());
    fs::remove(temp, ec);
    int code = 0;
    zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
        zip_error_t error;
        // A failed zip_open leaves no handle to ask for the error, so its code is turned into text
        // through a separate error object, which must be released after the text is copied.
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        Fail("cannot create " + temp.string() + ": " + text);
    }
    // Never returns, since Fail throws; the loop below depends on that after a failed add.
    // Discarding drops the archive without writing it.
    auto abandon = [&](const std::string& why) {
        zip_discard(zip);
        fs::remove(temp, ec);
        Fail(why);
    };
    for (const auto& [name, data] : entries) {
        // The final 0 leaves the buffer owned by `entries`. libzip keeps only the pointer and
        // reads the data in zip_close, so `entries` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            // zip_file_add takes ownership of the source only when it succeeds.
            if (source) zip_source_free(source);
            abandon("cannot add \"" + name + "\": " + ZipError(zip));
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 AlreadyCompressed(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // The compressing and writing happen here, so a full disk shows up at this call and not in the
    // loop.
    if (zip_close(zip) != 0) abandon("cannot write " + temp.string() + ": " + ZipError(zip));
    try {
        FixTimes(temp);
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
    fs::rename(temp, outFile, ec);
    if (ec) {
        // A separate code, so that the cleanup does not overwrite the rename's error before it is
        // reported.
        std::error_code ignored;
        fs::remove(temp, ignored);
        Fail("cannot rename " + temp.string() + " to " + outFile.string() + ": " + ec.message());
    }
}

std::size_t WriteBundle(const BundleSource& source, const fs::path& outFile) {
    std::size_t count = 0;
    auto entries = Builder(source, outFile).Build(count);
    WriteArchive(entries, outFile);
    return count;
}

std::size_t WriteBundle(const fs::path& sourceDir, const fs::path& outFile) {
    BundleSource source;
    const fs::path descriptionPath = sourceDir / kDescriptionFile;
    std::vector<uint8_t> bytes;
    std::error_code ec;
    if (!fs::is_regular_file(descriptionPath, ec) || !ReadWhole(descriptionPath, bytes))
        Fail("cannot read " + descriptionPath.string());
    source.description = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (source.description.is_discarded()) Fail(descriptionPath.string() + " is not valid JSON" + WhereJsonFails(bytes));
    // Read the files the records name; the builder reports the ones that are missing or unsafe.
    if (source.description.is_object() && source.description.contains("assets") && source.description["assets"].is_array()) {
        for (const auto& record : source.description["assets"]) {
            if (!record.is_object()) continue;
            // The data file, and a sprite sheet's records when they are given as a file.
            for (const char* member : {"file", "sprites"}) {
                if (!record.contains(member) || !record[member].is_string()) continue;
                const std::string path = record[member].get<std::string>();
                // Checked before the path is joined to sourceDir, so a name such as "../x" is not
                // read from disk. A file that several records name is read once.
                if (!SafeEntryPath(path) || source.files.count(path)) continue;
                std::vector<uint8_t> data;
                if (fs::is_regular_file(sourceDir / path, ec) && ReadWhole(sourceDir / path, data))
                    source.files[path] = std::move(data);
            }
        }
    }
    return WriteBundle(source, outFile);
}

}  // namespace brimble::engine
