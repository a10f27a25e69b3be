// Decoding response bodies as UTF-8 text (DataAsText) and encoding form fields.
#include <benchmark/benchmark.h>

#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

namespace {

// Times the body decoder and the form encoder on text built before the timed loop. Body repeats
// sample lines up to a requested size, and the decode cases divide that size by time to report
// bytes per second.
std::string Body(size_t size, bool mixed) {
    std::string s;
    s.reserve(size + 8);
    const std::string ascii = "{\"name\":\"item\",\"id\":12345,\"tags\":[\"a\",\"b\"]}\n";
    // The ASCII line is 44 bytes and this run is 12. A mixed body starts with one line, adds runs
    // from 44 up to 92 bytes, then takes a line again because 92 / 44 is even.
    const std::string cjk = "\xE9\xA3\x9E\xE8\x88\xB9\xE6\xAD\xA3\xE5\x9C\xA8";  // four CJK characters
    while (s.size() < size) s += mixed && (s.size() / ascii.size()) % 2 ? cjk : ascii;
    // The cut can fall inside a three-byte character at the end.
    s.resize(size);
    return s;
}

void DecodeUtf8Ascii(benchmark::State& state) {
    const std::string body = Body(static_cast<size_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(brimble::http::DecodeUtf8(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
// 4096 and 10485760 bytes.
BENCHMARK(DecodeUtf8Ascii)->Arg(4 << 10)->Arg(10 << 20);

void DecodeUtf8Mixed(benchmark::State& state) {
    const std::string body = Body(static_cast<size_t>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(brimble::http::DecodeUtf8(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(DecodeUtf8Mixed)->Arg(4 << 10)->Arg(10 << 20);

void EncodeForm(benchmark::State& state) {
    const std::vector<brimble::http::HttpRequest::Field> fields = {
        {"m", std::string(2000, 'Q') + "+/=="}, {"uid", "12345"}, {"name", "two words"}};
    for (auto _ : state) benchmark::DoNotOptimize(brimble::http::HttpRequest::EncodeForm(fields));
}
BENCHMARK(EncodeForm);

}  // namespace

BENCHMARK_MAIN();
