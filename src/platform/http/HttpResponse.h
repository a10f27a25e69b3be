#pragma once
// The answer to a request: status code, headers of the final response, and the body held
// whole in memory. A response exists only for a request that finished (whatever its status
// code); failed, aborted and timed-out requests have none. Immutable once built.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimble::http {

class HttpResponse {
public:
    using Header = std::pair<std::string, std::string>;

    // `hold` lives as long as the response (the client's memory claim for the body).
    HttpResponse(int statusCode, std::string body, std::vector<Header> headers = {}, std::shared_ptr<const void> hold = {});

    int StatusCode() const { return m_statusCode; }
    // True exactly when the status code is from 200 to 299 or is 304.
    bool IsSuccess() const { return IsSuccessStatus(m_statusCode); }
    static bool IsSuccessStatus(int statusCode) { return (statusCode >= 200 && statusCode <= 299) || statusCode == 304; }

    // The body exactly as received.
    std::span<const std::uint8_t> Data() const {
        return {reinterpret_cast<const std::uint8_t*>(m_body.data()), m_body.size()};
    }
    const std::string& Bytes() const { return m_body; }
    // The body decoded as UTF-8: valid text unchanged, each ill-formed sequence replaced by
    // U+FFFD. Decoded on first use and kept.
    const std::string& DataAsText() const;

    // Headers of the final response in the order received (names as the server wrote them).
    const std::vector<Header>& Headers() const { return m_headers; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> GetHeader(std::string_view name) const;

private:
    int m_statusCode;
    std::string m_body;
    std::vector<Header> m_headers;
    mutable std::optional<std::string> m_text;
    std::shared_ptr<const void> m_hold;
};

// `bytes` as UTF-8 with every ill-formed subsequence replaced by U+FFFD (one per maximal
// ill-formed subpart, the usual practice).
std::string DecodeUtf8(std::string_view bytes);

}  // namespace brimble::http
