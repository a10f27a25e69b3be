#pragma once
// VerifiedDownload: the body sink of an update file. The bytes go to a staging file (a name
// of the caller's choosing, in the data folder's top level) and into an MD5 digest as they
// arrive, on the HTTP client's network thread. When the body is complete and its digest is
// the expected one, the file's place is made ready (AtomicFile::PrepareTarget: its folders,
// nothing else standing there) and the staging file is renamed into place. Anything else
// (another digest, a failed transfer, a write error) removes the staging file and touches
// nothing else, so the real name only ever holds verified bytes, also when the process is
// killed half-way.
//
// Bodies of 1 MiB or more (announced, or received so far) go through a ChunkPipeline: the
// network thread only copies them into a ring of fixed chunks, which one thread writes and
// another digests meanwhile. A download's memory is then bounded by that ring, whatever the
// size of the file, and a large file costs about the larger of transfer and digest.
//
// After a commit it opens `next` (the gate of the following request of a sequential pass),
// so that request starts at once without waiting for the main thread; with `openNextAlways`
// it opens it however the download ended (a slot of a concurrent pass coming free).
//
// The outcome and its details are written on the network thread before the request's end is
// delivered, and are read on the main thread afterwards.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/BodySink.h"

namespace brimble {

class VerifiedDownload : public http::BodySink {
public:
    enum class Outcome {
        None,         // no body came to the sink (the request failed before, or not a 2xx answer)
        Committed,    // verified and under its real name
        Mismatch,     // complete, but another digest: nothing written under the real name
        WriteFailed,  // the temporary file could not be created, written or renamed
        Incomplete,   // the transfer ended before the body was complete
    };

    // The file is `root` + `relative` (a checked relative path, see AtomicFile::PrepareTarget);
    // `staging` is a path on the same file system that no other download uses meanwhile.
    VerifiedDownload(std::string root, std::string relative, std::string staging, std::string expectedDigest,
                     std::shared_ptr<http::RequestGate> next = {}, bool openNextAlways = false);
    ~VerifiedDownload() override;

    // Creates the staging file ahead of the body, so that this work is not on the way between
    // one file and the next. Any thread (the network thread while the request waits, or a
    // worker); the first call does it, later ones nothing. Begin does it when nobody has (and
    // waits when it is under way). A failure here is reported by Begin, which tries again.
    void Prepare() noexcept override;

    // For a download stopped before its transfer began (a gated request aborted with its
    // pass): the staging file goes now, and a later Prepare or Begin does nothing. A transfer
    // already under way is settled by its End instead.
    void Withdraw() noexcept;

    bool Begin(int status, std::int64_t expectedLength) override;
    bool Write(const char* data, std::size_t size) override;
    void End(bool complete) override;
    std::string ErrorText() const override { return m_error; }

    Outcome outcome() const { return m_outcome; }
    // The digest of the complete body (empty before End).
    const std::string& digest() const { return m_digest; }
    const std::string& expected() const { return m_expected; }
    // The write error, for WriteFailed.
    const std::string& error() const { return m_error; }
    const std::shared_ptr<http::RequestGate>& next() const { return m_next; }

private:
    void Fail(std::string error);
    void Settle(bool complete);
    void CloseAndDiscard();

    std::string m_root;
    std::string m_relative;
    std::string m_target;
    std::string m_temp;
    std::string m_expected;
    std::shared_ptr<http::RequestGate> m_next;
    bool m_openNextAlways = false;
    struct State;
    std::unique_ptr<State> m_state;
    std::mutex m_prepareMutex;  // Prepare against Begin and End
    bool m_prepared = false;
    bool m_ended = false;
    int m_fd = -1;
    Outcome m_outcome = Outcome::None;
    std::string m_digest;
    std::string m_error;
};

}  // namespace brimble
