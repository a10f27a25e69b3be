#include "platform/engine/OptionTable.h"

#include <ostream>
#include <utility>

namespace brimble::engine {

OptionTable::OptionTable(std::string program, std::string version, std::string header, std::string footer,
                         Conventions conventions)
    : m_program(std::move(program)),
      m_version(std::move(version)),
      m_header(std::move(header)),
      m_footer(std::move(footer)),
      m_conventions(conventions) {}

OptionTable& OptionTable::Flag(std::string name, std::string help, std::function<void()> set) {
    m_options.push_back(Option{std::move(name), {}, std::move(help), {}, std::move(set), {}, {}});
    return *this;
}

OptionTable& OptionTable::Value(std::string name, std::string placeholder, std::string help, Take take) {
    m_options.push_back(
        Option{std::move(name), std::move(placeholder), std::move(help), "a value", {}, std::move(take), {}});
    return *this;
}

OptionTable& OptionTable::Action(std::string name, std::string placeholder, std::string help, std::string missing, Act act) {
    m_options.push_back(
        Option{std::move(name), std::move(placeholder), std::move(help), std::move(missing), {}, {}, std::move(act)});
    return *this;
}

OptionTable& OptionTable::Operands(Take take) {
    m_operands = std::move(take);
    return *this;
}

const OptionTable::Option* OptionTable::Find(const std::string& arg) const {
    for (const Option& option : m_options)
        if (option.name == arg) return &option;
    return nullptr;
}

std::optional<int> OptionTable::Parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) const {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || (m_conventions.helpAlias && arg == m_conventions.helpAlias)) {
            out << Help();
            return 0;
        }
        if (arg == "--version") {
            out << m_program << " " << m_version << "\n";
            return 0;
        }
        const Option* option = Find(arg);
        if (!option) {
            // Without operands every argument is an option; with them only what looks like one.
            if (!m_operands || (!arg.empty() && arg[0] == '-')) return Refuse("unknown option '" + arg + "'", err);
            if (std::string why = m_operands(arg); !why.empty()) return Refuse(why, err);
            continue;
        }
        if (option->set) {
            option->set();
            continue;
        }
        const bool present = i + 1 < argc && (m_conventions.emptyValues || *argv[i + 1]);
        if (option->act) {
            if (i + 1 >= argc) return Fail("option " + arg + " needs " + option->missing, 2, err);
            return option->act(argv[i + 1], out, err);
        }
        if (!present) return Refuse("option " + arg + " needs " + option->missing, err);
        if (std::string why = option->take(argv[++i]); !why.empty())
            return m_conventions.helpAfterBadValue ? Refuse(why, err) : Fail(why, 2, err);
    }
    return std::nullopt;
}

int OptionTable::Refuse(const std::string& message, std::ostream& err) const {
    err << m_program << ": " << message << "\n" << Help();
    return 2;
}

int OptionTable::Fail(const std::string& message, int status, std::ostream& err) const {
    err << m_program << ": " << message << "\n";
    return status;
}

std::string OptionTable::Help() const {
    std::string text = m_header;
    const std::size_t column = static_cast<std::size_t>(m_conventions.helpColumn);
    auto line = [&](std::string left, const std::string& help) {
        left = "  " + left;
        left += std::string(left.size() + 2 <= column ? column - left.size() : 2, ' ');
        // Further lines of the help text start at the column.
        std::string body;
        for (char c : help) {
            body += c;
            if (c == '\n') body += std::string(column, ' ');
        }
        text += left + body + "\n";
    };
    for (const Option& option : m_options)
        line(option.placeholder.empty() ? option.name : option.name + " " + option.placeholder, option.help);
    line("--version", "print the version and exit");
    line(m_conventions.helpAlias ? std::string("--help, ") + m_conventions.helpAlias : std::string("--help"),
         "show this text and exit");
    return text + m_footer;
}

}  // namespace brimble::engine
