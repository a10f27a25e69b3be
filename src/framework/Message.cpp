#include "framework/Message.h"

#include <cstdint>

namespace brimble {

std::string BodyText(const std::any& body) {
    if (!body.has_value()) return "null";
    if (auto* s = std::any_cast<std::string>(&body)) return *s;
    if (auto* s = std::any_cast<const char*>(&body)) return *s ? *s : "null";
    if (auto* i = std::any_cast<int>(&body)) return std::to_string(*i);
    if (auto* l = std::any_cast<int64_t>(&body)) return std::to_string(*l);
    if (auto* d = std::any_cast<double>(&body)) return std::to_string(*d);
    if (auto* b = std::any_cast<bool>(&body)) return *b ? "True" : "False";
    return body.type().name();
}

std::string Message::ToString() const {
    return "Notification Name: " + m_name + "\nBody:" + BodyText(m_body) + "\nType:" + (m_type ? *m_type : "null");
}

std::string BodyAsText(const IMessage& message) {
    if (auto* s = std::any_cast<std::string>(&message.Body())) return *s;
    return {};
}

}  // namespace brimble
