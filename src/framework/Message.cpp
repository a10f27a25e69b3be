/*
 * Turns message bodies into text: BodyText gives a printable form for any body, which
 * Message::ToString uses, while BodyAsText hands out only a real std::string payload.
 */
#include "framework/Message.h"

#include <charconv>
#include <cstdint>

namespace brimble {

namespace {
// The shortest text that reads back as the same number: 1.5 is "1.5", 0.1 is "0.1".
template <class Real>
std::string ShortestText(Real value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}
}  // namespace

std::string BodyText(const std::any& body) {
    if (!body.has_value()) return "null";
    // any_cast matches the exact stored type without conversions, so a short, for example, falls
    // through to the type name at the end.
    if (auto* s = std::any_cast<std::string>(&body)) return *s;
    // A null pointer held in the body prints like an empty body.
    if (auto* s = std::any_cast<const char*>(&body)) return *s ? *s : "null";
    if (auto* i = std::any_cast<int>(&body)) return std::to_string(*i);
    if (auto* l = std::any_cast<int64_t>(&body)) return std::to_string(*l);
    if (auto* u = std::any_cast<unsigned>(&body)) return std::to_string(*u);
    if (auto* u = std::any_cast<uint64_t>(&body)) return std::to_string(*u);
    if (auto* d = std::any_cast<double>(&body)) return ShortestText(*d);
    if (auto* f = std::any_cast<float>(&body)) return ShortestText(*f);
    if (auto* b = std::any_cast<bool>(&body)) return *b ? "True" : "False";
    return body.type().name();
}

std::string Message::ToString() const {
    return "Notification Name: " + m_name + "\nBody:" + BodyText(m_body) + "\nType:" + (m_type ? *m_type : "null");
}

std::string BodyAsText(const IMessage& message) {
    // A body holding a const char* gives the empty text here, although BodyText prints it.
    if (auto* s = std::any_cast<std::string>(&message.Body())) return *s;
    return {};
}

}  // namespace brimble
