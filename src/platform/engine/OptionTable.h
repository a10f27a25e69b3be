#pragma once
// OptionTable: the command line of a program as one table of options (name, value, help text,
// check). The table reads the arguments, answers --help and --version, and makes the --help
// text (and with it the manual page, which the build makes from --help). Every program of the
// project reads its command line through one.
//
// A refused command line prints "PROGRAM: what was wrong" on the error stream, then the help
// text (for an unknown option, a missing value and the program's own checks after parsing;
// after a value its check refused only where the table asks for it), and the program exits
// with status 2.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace brimble::engine {

class OptionTable {
public:
    // Takes an option's value: "" when accepted, otherwise what is wrong with it.
    using Take = std::function<std::string(const std::string& value)>;
    // An option that ends the program at once (--dump-api): the status to exit with.
    using Act = std::function<int(const std::string& value, std::ostream& out, std::ostream& err)>;

    struct Conventions {
        const char* helpAlias = nullptr;  // "-h" beside --help, or none
        bool emptyValues = false;         // "" is a value (otherwise "needs a value")
        bool helpAfterBadValue = false;   // a refused value is followed by the help text
        int helpColumn = 21;              // where the help texts of the options start
    };

    // `header` is the help text before the options (the usage line and what the program
    // does, ending with "options:\n"); `footer` the text after them.
    OptionTable(std::string program, std::string version, std::string header, std::string footer, Conventions conventions);

    // A switch. `help` may hold line breaks; each further line is indented to the column.
    OptionTable& Flag(std::string name, std::string help, std::function<void()> set);
    // An option with a value, shown as "name PLACEHOLDER".
    OptionTable& Value(std::string name, std::string placeholder, std::string help, Take take);
    // An option with a value that ends the program when it is read; `missing` is the
    // message when the value is missing ("needs markdown or json").
    OptionTable& Action(std::string name, std::string placeholder, std::string help, std::string missing, Act act);
    // The arguments that are not options (none when not called: each is an unknown option).
    OptionTable& Operands(Take take);

    // Reads argv. Returns the status to exit with (after --help, --version, an action or a
    // refused argument), or nothing when the program goes on.
    std::optional<int> Parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) const;
    // A fault found after parsing: "PROGRAM: message" and the help text on `err`; status 2.
    int Refuse(const std::string& message, std::ostream& err) const;
    // A fault without the help text: "PROGRAM: message" on `err`; returns `status`.
    int Fail(const std::string& message, int status, std::ostream& err) const;

    std::string Help() const;
    const std::string& Program() const { return m_program; }

private:
    struct Option {
        std::string name;
        std::string placeholder;  // empty for a switch
        std::string help;
        std::string missing;  // the "needs ..." text
        std::function<void()> set;
        Take take;
        Act act;
    };
    const Option* Find(const std::string& arg) const;

    std::string m_program;
    std::string m_version;
    std::string m_header;
    std::string m_footer;
    Conventions m_conventions;
    std::vector<Option> m_options;
    Take m_operands;
};

}  // namespace brimble::engine
