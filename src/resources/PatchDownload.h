#pragma once
// PatchDownload: the body sink of a patch fetched in place of a whole update file
// (UpdatePatches.h). The patch is applied as it arrives, on the HTTP client's network thread:
// the kept copy of the old version is mapped read-only, a staging file the size the index
// gives is reserved on disk and mapped, and the decoder writes the new version straight into
// it (codec/ZstdPatch.h), so memory stays at the decoder's block buffer whatever the file's
// size (mapped pages well behind are let go). The patch's bytes are digested as they arrive,
// the result on a thread of its own as it is written. Only when the patch has its
// listed size and digest, the decoder ended exactly at the file's size and the result has the
// index digest is the staging file renamed to the real name (StagingFile::Commit), and the
// next request's gate opened; the kept copy is let go either way.
//
// Anything else (no 2xx answer, another size or digest, a damaged patch, a result that does
// not verify, no room on the disk) removes the staging file and leaves the outcome Failed
// with the reason; UpdateDownloads then fetches the whole file in the same pass.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/BodySink.h"
#include "resources/UpdatePatches.h"

namespace brimble {

class KnownFolders;

namespace codec {
class PatchDecoder;
}
namespace http {
class HttpRequest;
}

class PatchDownload : public http::BodySink {
public:
    enum class Outcome { None, Committed, Failed };

    PatchDownload(std::string root, std::string relative, std::string staging, FilePatch patch, std::string expectedDigest,
                  std::shared_ptr<http::RequestGate> next, std::shared_ptr<KnownFolders> known);
    ~PatchDownload() override;

    bool Begin(int status, std::int64_t expectedLength) override;
    bool Write(const char* data, std::size_t size) override;
    void End(bool complete) override;
    std::string ErrorText() const override { return m_why; }

    // Read on the main thread once the request has ended.
    Outcome outcome() const { return m_outcome; }
    const std::string& why() const { return m_why; }
    const FilePatch& patch() const { return m_patch; }
    // The request's patch sink, or null when it carries another.
    static const PatchDownload* Of(const http::HttpRequest& request);

private:
    bool Fail(std::string why);
    void Release();

    std::string m_root, m_relative, m_staging, m_fallback, m_expected;
    FilePatch m_patch;
    std::shared_ptr<http::RequestGate> m_next;
    std::shared_ptr<KnownFolders> m_known;
    struct State;
    std::unique_ptr<State> m_state;
    Outcome m_outcome = Outcome::None;
    std::string m_why;
};

}  // namespace brimble
