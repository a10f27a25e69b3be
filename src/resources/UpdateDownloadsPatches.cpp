// UpdateDownloads: the requests of patched files and their fall-back to the whole file.
#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "resources/PatchDownload.h"
#include "resources/StagingFile.h"
#include "resources/UpdateDownloads.h"

namespace brimble {

using engine::Log;
using http::HttpRequest;

// The patch travels as an ordinary download under the file's own name and position, so
// HandleInOrder treats it like any other entry until its end, where FallBackFromPatch decides
// whether that end counts.
void UpdateDownloads::SendPatch(HttpManager& manager, const std::string& url, std::int32_t position, FilePatch patch,
                                std::shared_ptr<http::RequestGate> gate) {
    const std::string& fileName = m_files[static_cast<std::size_t>(position)];
    Issued& issued = m_issued[position];
    // Applied as it arrives; its commit opens the next request's gate itself.
    const std::string data = Util::DataPath();
    auto sink =
        std::make_shared<PatchDownload>(data, fileName, data + StagingFile::NameFor(++m_stagingSerial), std::move(patch),
                                        m_digests.DigestOf(fileName), issued.nextGate, m_knownFolders);
    // Set before the request starts: the progress callback drops figures while this is null, and
    // HandleInOrder tells a patch's end from a whole file's by it.
    issued.patch = sink;
    // The progress of a patch is shown as that of its file: the part of the patch received
    // is the part of the file done, so the figures end where the whole file's would.
    const std::int64_t patchSize = sink->patch().entry.patchSize, fileSize = sink->patch().size;
    // Held weakly, so once Stop replaces the generation, late callbacks find nothing instead of
    // touching an entry of the next pass.
    std::weak_ptr<Generation> current = m_generation;
    manager.StartCoroutine(manager.StartDownLoad(
        url, m_events.host ? m_events.host() : std::string(), http::HttpMethod::Get, fileName,
        EndOf(current, position, "patch"),
        [current, position, patchSize, fileSize](HttpRequest&, std::int64_t received, std::int64_t) {
            const Found found = IssuedAt(current, position);
            if (!found.issued || !found.issued->patch) return;
            // Capped so the figure can't pass the file's size. With a 200-byte patch for a
            // 1000-byte file, 50 bytes received are reported as 250 of 1000. Working in doubles
            // keeps the product from overflowing 64 bits.
            const std::int64_t part = std::min(received, patchSize);
            found.downloads->Report(*found.issued,
                                    static_cast<std::int64_t>(static_cast<double>(fileSize) * static_cast<double>(part) /
                                                              static_cast<double>(patchSize)),
                                    fileSize);
        },
        SetUpOf(current, position, std::move(sink), std::move(gate), {})));
}

// Called from HandleInOrder in the file's turn. After true the loop looks at the entry afresh and
// waits for the new request; after false it delivers the end to the owner.
bool UpdateDownloads::FallBackFromPatch(std::int32_t position, Issued& issued) {
    const std::string& fileName = m_files[static_cast<std::size_t>(position)];
    const PatchDownload& patch = *issued.patch;
    if (patch.outcome() == PatchDownload::Outcome::Committed) {
        Log::Info("patched " + fileName + " from the copy it had (" + std::to_string(patch.patch().entry.patchSize) +
                  " bytes fetched instead of " + std::to_string(patch.patch().size) + ")");
        return false;
    }
    std::string why = patch.why();
    if (issued.request) {
        why += std::string(why.empty() ? "" : "; ") + "request state: " + http::RequestStateName(issued.request->State());
        if (const http::HttpResponse* response = issued.request->Response())
            why += "; status code: " + std::to_string(response->StatusCode());
    }
    Log::Info("patch of " + fileName + " not used (" + why + "); the whole file is fetched");
    // `patch` refers to this object, so its reason is copied and logged first. With the field
    // null, the whole file's end cannot come back here, even if nothing could be sent.
    issued.patch.reset();
    issued.request.reset();
    issued.ended = false;
    issued.hasProgress = false;
    issued.received = 0;
    issued.total = -1;
    // No start gate, as the files before this one are already handled. The entry keeps its
    // `nextGate`, which the new sink takes over for the requests behind. Passing false stops a
    // second patch attempt.
    Request(position, m_sequential, m_slots, nullptr, false);
    return true;
}

}  // namespace brimble
