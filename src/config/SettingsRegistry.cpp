#include "config/SettingsRegistry.h"

#include <arpa/inet.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/engine/JsonText.h"

namespace brimble {

namespace {

using nlohmann::json;

// The map is created on first use, so registration works even when it is called while other static
// objects are still being set up.
std::map<std::string, std::map<std::string, SettingsRegistry::Preparer>>& Entries() {
    static std::map<std::string, std::map<std::string, SettingsRegistry::Preparer>> entries;
    return entries;
}

// Being marked noreturn, it can stand at the end of a reader that must return a value, as in the
// int overload.
[[noreturn]] void WrongType(const char* expected, const json& v) {
    throw std::invalid_argument(std::string("should be ") + expected + ", found " + JsonText::KindOf(v));
}

template <class T>
SettingsRegistry::Preparer Typed(T* target, std::function<T(const json&)> read, SettingsRegistry::Validator<T> validator) {
    // The target is kept as a bare pointer for as long as the entry exists, so it has to point to
    // something that lives that long, such as a static variable. It is written only by the
    // returned closure; reading and validating leave it alone.
    return [target, read = std::move(read), validator = std::move(validator)](const json& v) -> std::function<void()> {
        T value = read(v);
        if (validator) validator(value);
        return [target, value = std::move(value)]() { *target = value; };
    };
}

std::string JoinLengths(std::initializer_list<std::size_t> lengths) {
    std::string out;
    size_t i = 0;
    for (std::size_t n : lengths) {
        // The last length is joined with "or", the others with commas: 16, 24 and 32 give "16, 24
        // or 32", and a single length stands alone.
        if (i > 0) out += (i + 1 == lengths.size()) ? " or " : ", ";
        out += std::to_string(n);
        ++i;
    }
    return out;
}

}  // namespace

void SettingsRegistry::Add(const std::string& section, const std::string& name, bool* target) {
    AddCustom(section, name,
              Typed<bool>(target,
                          [](const json& v) {
                              if (!v.is_boolean()) WrongType("true or false", v);
                              return v.get<bool>();
                          },
                          {}));
}

void SettingsRegistry::Add(const std::string& section, const std::string& name, int* target, Validator<int> validator) {
    AddCustom(section, name,
              Typed<int>(
                  target,
                  [](const json& v) {
                      if (v.is_number_unsigned()) {
                          if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                              throw std::invalid_argument("is beyond the 32-bit range");
                          return static_cast<int>(v.get<std::uint64_t>());
                      }
                      if (v.is_number_integer()) {
                          const auto n = v.get<std::int64_t>();
                          if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                              throw std::invalid_argument("is beyond the 32-bit range");
                          return static_cast<int>(n);
                      }
                      WrongType("a whole number", v);
                  },
                  std::move(validator)));
}

void SettingsRegistry::Add(const std::string& section, const std::string& name, double* target) {
    AddCustom(section, name,
              Typed<double>(target,
                            [](const json& v) {
                                if (!v.is_number()) WrongType("a number", v);
                                return v.get<double>();
                            },
                            {}));
}

void SettingsRegistry::Add(const std::string& section, const std::string& name, float* target) {
    AddCustom(section, name,
              Typed<float>(target,
                           [](const json& v) {
                               if (!v.is_number()) WrongType("a number", v);
                               const double value = v.get<double>();
                               if (std::fabs(value) > std::numeric_limits<float>::max())
                                   throw std::invalid_argument("is beyond the range of a single-precision number");
                               return static_cast<float>(value);
                           },
                           {}));
}

void SettingsRegistry::Add(const std::string& section, const std::string& name, std::string* target,
                           Validator<std::string> validator) {
    AddCustom(section, name,
              Typed<std::string>(
                  target,
                  [](const json& v) {
                      if (!v.is_string()) WrongType("a text", v);
                      return v.get<std::string>();
                  },
                  std::move(validator)));
}

void SettingsRegistry::Add(const std::string& section, const std::string& name, std::vector<std::string>* target,
                           Validator<std::vector<std::string>> validator) {
    AddCustom(section, name,
              Typed<std::vector<std::string>>(
                  target,
                  [](const json& v) {
                      if (!v.is_array()) WrongType("a list of texts", v);
                      std::vector<std::string> out;
                      for (const json& e : v) {
                          if (!e.is_string()) {
                              throw std::invalid_argument("should be a list of texts, entry " + std::to_string(out.size()) +
                                                          " is " + JsonText::KindOf(e));
                          }
                          out.push_back(e.get<std::string>());
                      }
                      return out;
                  },
                  std::move(validator)));
}

void SettingsRegistry::AddCustom(const std::string& section, const std::string& name, Preparer prepare) {
    // Registering a name again replaces its preparer. The first name in a section also creates the
    // section, which is what HasSection looks for.
    Entries()[section][name] = std::move(prepare);
}

bool SettingsRegistry::HasSection(const std::string& section) { return Entries().count(section) != 0; }

std::vector<std::string> SettingsRegistry::Sections() {
    std::vector<std::string> names;
    for (const auto& [section, members] : Entries()) names.push_back(section);
    return names;
}

std::vector<std::string> SettingsRegistry::Members(const std::string& section) {
    std::vector<std::string> names;
    auto s = Entries().find(section);
    if (s != Entries().end())
        for (const auto& [name, prepare] : s->second) names.push_back(name);
    return names;
}

const SettingsRegistry::Preparer* SettingsRegistry::Find(const std::string& section, const std::string& name) {
    // Uses find and not [], which would create an empty section and make HasSection true for it.
    // The returned pointer stays good while other settings are added, since map nodes do not move,
    // but not after Clear.
    auto s = Entries().find(section);
    if (s == Entries().end()) return nullptr;
    auto e = s->second.find(name);
    return e == s->second.end() ? nullptr : &e->second;
}

void SettingsRegistry::Clear() { Entries().clear(); }

SettingsRegistry::Validator<std::string> SettingsRegistry::ByteLength(std::initializer_list<std::size_t> lengths) {
    // The lengths are copied because the array behind an initializer_list does not outlive the
    // call, while the returned validator does.
    std::vector<std::size_t> allowed(lengths);
    std::string expected = JoinLengths(lengths);
    return [allowed, expected](const std::string& value) {
        for (std::size_t n : allowed) {
            if (value.size() == n) return;
        }
        throw std::invalid_argument("should be " + expected + " bytes long, found " + std::to_string(value.size()));
    };
}

SettingsRegistry::Validator<std::string> SettingsRegistry::IPv4WithOptionalPort() {
    return [](const std::string& value) {
        const auto colon = value.find(':');
        const std::string host = value.substr(0, colon);
        in_addr a{};
        if (inet_pton(AF_INET, host.c_str(), &a) != 1)
            throw std::invalid_argument("should be an IPv4 address, optionally with \":port\"; found \"" + value + "\"");
        if (colon == std::string::npos) return;
        const std::string port = value.substr(colon + 1);
        // At most five digits keeps the number at 99999 or less, well within what std::stoi can
        // return.
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && c >= '0' && c <= '9';
        // The digit test has to come first, because std::stoi throws its own errors on an empty or
        // non-numeric text. Ports 0 and 65536 are refused.
        if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
            throw std::invalid_argument("has a port that is not from 1 to 65535: \"" + port + "\"");
    };
}

SettingsRegistry::Validator<std::string> SettingsRegistry::NotEmpty() {
    return [](const std::string& value) {
        if (value.empty()) throw std::invalid_argument("should not be empty");
    };
}

SettingsRegistry::Validator<std::string> SettingsRegistry::FileName() {
    return [](const std::string& value) {
        if (value.empty()) throw std::invalid_argument("should not be empty");
        if (value == "." || value == ".." || value.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            throw std::invalid_argument("should be a plain file name (no folder), found \"" + value + "\"");
    };
}

SettingsRegistry::Validator<int> SettingsRegistry::Range(int min, int max) {
    return [min, max](int value) {
        if (value < min || value > max) {
            throw std::invalid_argument("should be from " + std::to_string(min) + " to " + std::to_string(max) + ", found " +
                                        std::to_string(value));
        }
    };
}

SettingsRegistry::Validator<std::vector<std::string>> SettingsRegistry::Count(std::size_t count) {
    return [count](const std::vector<std::string>& value) {
        // The number must match exactly; a longer list is refused just as a shorter one is.
        if (value.size() != count) {
            throw std::invalid_argument("should have " + std::to_string(count) + " entries, found " +
                                        std::to_string(value.size()));
        }
    };
}

}  // namespace brimble
