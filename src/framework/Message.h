#pragma once
// Bus messages: a name compared exactly, an optional body of any type and an optional type
// tag. A CallbackMessage also carries a confirm action (ICallback).
#include <any>
#include <functional>
#include <optional>
#include <string>

namespace brimble {

class IMessage {
public:
    virtual ~IMessage() = default;
    virtual const std::string& Name() const = 0;
    virtual const std::any& Body() const = 0;
    virtual void SetBody(std::any body) = 0;
    virtual const std::optional<std::string>& Type() const = 0;
    virtual void SetType(std::optional<std::string> type) = 0;
    // "Notification Name: " + name + "\nBody:" + body text or "null" + "\nType:" + type or "null".
    virtual std::string ToString() const = 0;
};

// The body's own text form: texts as they are, numbers in their shortest decimal form
// (1.5 is "1.5"), booleans as "True"/"False", anything else by its type name; an empty body
// is "null".
std::string BodyText(const std::any& body);

class ICallback {
public:
    virtual ~ICallback() = default;
    virtual const std::function<void()>& Callback() const = 0;
    virtual void SetCallback(std::function<void()> callback) = 0;
};

class Message : public IMessage {
public:
    explicit Message(std::string name) : m_name(std::move(name)) {}
    Message(std::string name, std::any body) : m_name(std::move(name)), m_body(std::move(body)) {}
    Message(std::string name, std::any body, std::optional<std::string> type)
        : m_name(std::move(name)), m_type(std::move(type)), m_body(std::move(body)) {}

    const std::string& Name() const override { return m_name; }
    const std::any& Body() const override { return m_body; }
    void SetBody(std::any body) override { m_body = std::move(body); }
    const std::optional<std::string>& Type() const override { return m_type; }
    void SetType(std::optional<std::string> type) override { m_type = std::move(type); }
    std::string ToString() const override;

private:
    std::string m_name;
    std::optional<std::string> m_type;
    std::any m_body;
};

class CallbackMessage : public Message, public ICallback {
public:
    CallbackMessage(std::string name, std::any body, std::function<void()> callback)
        : Message(std::move(name), std::move(body)), _callback(std::move(callback)) {}
    const std::function<void()>& Callback() const override { return _callback; }
    void SetCallback(std::function<void()> callback) override { _callback = std::move(callback); }

private:
    std::function<void()> _callback;
};

// The text held by a message body, or the empty text when the body is not a text.
std::string BodyAsText(const IMessage& message);

}  // namespace brimble
