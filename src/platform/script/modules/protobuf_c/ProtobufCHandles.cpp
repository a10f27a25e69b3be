// protobuf.c: the registry of live handles. Each handle given out is recorded with its kind,
// so a stale, foreign or NULL pointer is refused instead of being followed.
#include <mutex>
#include <unordered_map>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- handles

namespace {

std::mutex g_handleLock;
std::unordered_map<const void*, Kind> g_handles;

}  // namespace

void Track(const void* p, Kind k) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles[p] = k;
}
void Untrack(const void* p) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles.erase(p);
}
bool IsLive(const void* p, Kind k) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = g_handles.find(p);
    if (it == g_handles.end()) return false;
    if (k == Kind::SubRead) return it->second == Kind::Read || it->second == Kind::SubRead;     // any reader
    if (k == Kind::SubWrite) return it->second == Kind::Write || it->second == Kind::SubWrite;  // any writer
    return it->second == k;
}

void UntrackRead(ReadMessage* m) {
    Untrack(m);
    for (auto& [field, values] : m->values)
        for (auto& v : values)
            if (v.message) UntrackRead(v.message.get());
}

void UntrackWrite(WriteMessage* w) {
    Untrack(w);
    for (auto& [field, sub] : w->subs) UntrackWrite(sub.get());
}

}  // namespace brimble::script::detail::pbc
