/*
 * Copies the files named in a packaged index into the data folder, spread over many calls. Open
 * must succeed first: it loads the index text and the list of entries that Next then walks, one
 * file per call. The index text is held in memory from Open until the last step writes it, so the
 * stored index matches the list that was copied. The first failure is remembered and ends the run.
 */
#include "resources/PackageExtraction.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/Log.h"
#include "resources/AtomicFile.h"

namespace fs = std::filesystem;

namespace brimble {

using engine::Log;

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Binary mode keeps the bytes as they are on disk. `out` is assigned only on success, and an empty
// file counts as a success with empty text.
bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = std::move(text).str();
    return true;
}

}  // namespace

PackageExtraction::PackageExtraction(std::string contentFolder, std::string dataFolder, std::string indexName,
                                     std::vector<std::string> reserved)
    : m_content(std::move(contentFolder)),
      m_data(std::move(dataFolder)),
      m_indexName(std::move(indexName)),
      m_reserved(std::move(reserved)) {}

bool PackageExtraction::FileExists(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool PackageExtraction::DataFolderComplete(const std::string& dataFolder, const std::string& launchIndex,
                                           const std::string& gameIndex) {
    // Paths are joined by plain concatenation, so dataFolder needs its final "/": "/d/" gives
    // "/d/lua/", but "/d" would give "/dlua/". Only presence is tested, not the files the indexes
    // list.
    return IsFolder(dataFolder) && IsFolder(dataFolder + "lua/") && FileExists(dataFolder + launchIndex) &&
           FileExists(dataFolder + gameIndex);
}

void PackageExtraction::ResetDataFolder(const std::string& dataFolder) {
    // The folder's own name, without the final "/": it may be a file standing there.
    const fs::path folder = fs::path(dataFolder).parent_path();
    std::error_code ec;
    // The final "/" matters here: "/x/data/" yields "/x/data", while "/x/data" would yield "/x"
    // and remove the parent.
    fs::remove_all(folder, ec);
    if (ec) throw FileWriteError("cannot remove " + folder.string() + ": " + ec.message());
    fs::create_directories(folder, ec);
    if (ec) throw FileWriteError("cannot create folder " + dataFolder + ": " + ec.message());
}

bool PackageExtraction::Open() {
    const std::string indexTarget = m_data + m_indexName;
    std::error_code ec;
    if (FileExists(indexTarget)) fs::remove(indexTarget, ec);
    if (!ReadWhole(m_content + m_indexName, m_indexText)) {
        Log::Error("extract failed: cannot read " + m_content + m_indexName);
        return false;
    }
    IndexFile::Parsed parsed = IndexFile::ParsePaths(m_indexText, m_reserved);
    // A rejected entry costs a warning only; the accepted ones are still extracted.
    for (const std::string& why : parsed.rejected) Log::Warning("extract " + m_indexName + ": " + why + "; skipped");
    m_entries = std::move(parsed.entries);
    return true;
}

PackageExtraction::Status PackageExtraction::Next() {
    if (m_failure != Status::Done) return m_failure;  // nothing more after a failure
    try {
        // With three entries, the third call copies the last file and also writes the index; with
        // none, the first call writes it. Calls after that do nothing and return Done.
        if (m_next < m_entries.size()) {
            const std::string& path = m_entries[m_next++].path;
            AtomicFile::PrepareTarget(m_data, path);
            AtomicFile::Copy(m_content + path, m_data + path);
        }
        if (m_next == m_entries.size() && !m_indexWritten) {
            AtomicFile::PrepareTarget(m_data, m_indexName);
            AtomicFile::Write(m_data + m_indexName, m_indexText);
            m_indexWritten = true;
        }
    } catch (const FileReadError& e) {
        return Fail(Status::ReadFailed, e.what());
    } catch (const FileWriteError& e) {
        return Fail(Status::WriteFailed, e.what());
    }
    return Status::Done;
}

PackageExtraction::Status PackageExtraction::Fail(Status status, std::string error) {
    // Both fields are set together, so Error() describes the status that Next keeps returning.
    m_error = std::move(error);
    m_failure = status;
    return status;
}

}  // namespace brimble
