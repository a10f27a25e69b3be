#pragma once
// The settings that the settings file may set, by section and member name.
//
// Each class that owns settings registers them once, before the file is loaded, with a
// pointer to its static variable and an optional validator:
//
//     SettingsRegistry::Add("HttpManager", "GateTimeout", &HttpManager::GateTimeout);
//     SettingsRegistry::Add("DataDecode", "IV", &DataDecode::IV, SettingsRegistry::ByteLength({16}));
//
// The file's top-level members are the sections (named after the classes), and each
// section's members are the settings (see SettingsFile.h). Registering the same section and
// name again replaces the earlier entry.
//
// A validator throws std::invalid_argument with the reason when a value cannot be used; the
// loader reports it with the section and member name. A custom entry (AddCustom) gets the raw
// JSON value and returns the action that applies it, so the loader can check everything
// before it changes anything.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brimble {

// A settings file that cannot be used; the message names the file and the member.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsRegistry {
public:
    template <class T>
    using Validator = std::function<void(const T&)>;
    // Checks the JSON value (throwing std::invalid_argument with the reason) and returns what
    // sets it.
    using Preparer = std::function<std::function<void()>(const nlohmann::json& value)>;

    // JSON true or false.
    static void Add(const std::string& section, const std::string& name, bool* target);
    // A whole JSON number within 32 bits.
    static void Add(const std::string& section, const std::string& name, int* target, Validator<int> validator = {});
    // Any JSON number; for a float, one within its range.
    static void Add(const std::string& section, const std::string& name, double* target);
    static void Add(const std::string& section, const std::string& name, float* target);
    // A JSON text.
    static void Add(const std::string& section, const std::string& name, std::string* target,
                    Validator<std::string> validator = {});
    // A JSON list of texts.
    static void Add(const std::string& section, const std::string& name, std::vector<std::string>* target,
                    Validator<std::vector<std::string>> validator = {});
    static void AddCustom(const std::string& section, const std::string& name, Preparer prepare);

    static bool HasSection(const std::string& section);
    // The registered sections, and the members of one (empty for an unknown section), sorted.
    static std::vector<std::string> Sections();
    static std::vector<std::string> Members(const std::string& section);
    // The entry's preparer, or nullptr when the section has no such member.
    static const Preparer* Find(const std::string& section, const std::string& name);
    // Forgets every entry (tests).
    static void Clear();

    // ---- Validators ----
    // A text whose length in bytes is one of `lengths` (cipher keys and IVs).
    static Validator<std::string> ByteLength(std::initializer_list<std::size_t> lengths);
    // A dotted-quad IPv4 address, optionally followed by ":" and a port from 1 to 65535.
    static Validator<std::string> IPv4WithOptionalPort();
    static Validator<std::string> NotEmpty();
    // A plain file name: not empty, not "." or "..", no "/", "\\" or NUL character.
    static Validator<std::string> FileName();
    static Validator<int> Range(int min, int max);
    static Validator<std::vector<std::string>> Count(std::size_t count);
};

}  // namespace brimble
