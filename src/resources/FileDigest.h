#pragma once
// FileDigest: MD5 digests as 32 lower-case hexadecimal digits, two per byte.
//
// What it promises:
// - OfBytes and OfFile give the digest of the whole contents; OfFile streams the file in
//   large blocks and never holds it whole.
// - OfFile throws DigestError (naming the file and the system's reason) when the file
//   cannot be opened or read; it never reports a digest for a file it could not read whole.
// - OfFiles digests many files on several threads and returns the results in the order of
//   the paths given, whatever the order in which the threads finish.
// Safe to call from any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

class BeneathFolder;

class DigestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileDigest {
public:
    // A digest built piece by piece (for bytes that arrive over time). Throws DigestError
    // when MD5 is not available.
    class Stream {
    public:
        Stream();
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        void Update(const void* data, std::size_t size);
        // The digest of everything given so far; the stream is then spent.
        std::string Finish();

    private:
        void* m_ctx;
    };

    static std::string OfBytes(std::string_view bytes);
    static std::string OfFile(const std::string& path);

    // The outcome for one path of OfFiles: the digest, or why there is none. A path where
    // no file is (nothing there, a folder, or a folder on the way missing) is `missing`.
    struct Result {
        std::optional<std::string> digest;
        bool missing = false;
        std::string error;  // set when digest is empty
    };
    // `threads` 0 picks one per core (at most 8); small batches run on the calling thread.
    static std::vector<Result> OfFiles(const std::vector<std::string>& paths, unsigned threads = 0);
    // The same on threads the caller provides: `runAll` runs a batch of tasks and returns when
    // all have run (the worker-thread manager's RunAll); `threads` is how many may run at once.
    using BatchRunner = std::function<void(std::vector<std::function<void()>>)>;
    static std::vector<Result> OfFiles(const std::vector<std::string>& paths, unsigned threads, const BatchRunner& runAll);
    // The same for paths relative to `folder`, opened without following any link
    // (BeneathFolder.h): a path with a link on the way or at the end gets no digest and is
    // not missing; its error says so. Without `runAll`, on threads of its own.
    static std::vector<Result> OfFilesBeneath(const BeneathFolder& folder, const std::vector<std::string>& relatives,
                                              unsigned threads, const BatchRunner& runAll = {});
};

}  // namespace brimble
