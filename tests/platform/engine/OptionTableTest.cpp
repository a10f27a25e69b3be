/*
 * Feeds argument lists to an option table and checks the returned status, both output streams and
 * the values the callbacks store. A Program builds the table, and the table's callbacks write back
 * into that same Program, so each run starts from a fresh one. Parse returns no status when the
 * caller may go on, and a number when the run is to end there. String streams stand in for
 * standard output and the error stream, which lets a case check that nothing was printed.
 */
#include "platform/engine/OptionTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using brimble::engine::OptionTable;

namespace {

// A small program's table: a switch, a checked value, an action, operands.
struct Program {
    bool verbose = false;
    std::string level;
    std::vector<std::string> operands;
    std::string acted;

    // The callbacks capture `this`, so the Program must stay in place for as long as the returned
    // table is used.
    OptionTable Table(OptionTable::Conventions conventions) {
        OptionTable table("tool", "9.9", "usage: tool [options] FILE...\n\noptions:\n", "\nexit status: 0.\n", conventions);
        table.Flag("--verbose", "say more", [this] { verbose = true; });
        table.Value("--level", "N", "how much,\nfrom 1 to 3", [this](const std::string& v) {
            // A check answers with the reason for refusal, which Parse prints after the program's
            // name: "9" gives "tool: bad --level '9'". An empty reason means the value was taken.
            if (v != "1" && v != "2" && v != "3") return "bad --level '" + v + "'";
            level = v;
            // Both returns must be std::string, since the lambda's return type is deduced from
            // them; a plain "" here would not compile.
            return std::string();
        });
        table.Action("--dump", "FORMAT", "write and exit", "text or json",
                     [this](const std::string& v, std::ostream& out, std::ostream&) {
                         acted = v;
                         out << "dumped " << v << "\n";
                         // The action's result becomes the status of Parse. 7 differs from the 0
                         // of help and the 2 of a refusal, so a case can tell where its status
                         // came from.
                         return 7;
                     });
        table.Operands([this](const std::string& v) {
            // The limit is checked before the push, so for "a b c" the third name is refused and
            // the list stays at two.
            if (operands.size() == 2) return std::string("two files at most");
            operands.push_back(v);
            return std::string();
        });
        return table;
    }
};

// An empty `out` or `err` is a check of its own: that stream must hold nothing.
struct Case {
    const char* name;
    std::vector<const char*> args;
    OptionTable::Conventions conventions;
    std::optional<int> status;
    std::string out;  // a part of the standard output, or "" for none
    std::string err;  // the first line of the error stream, or "" for none
    bool helpOnErr = false;
};

// Under kPlain "-h" asks for help, an empty value counts as missing, and a value refused by its
// check prints no help. Under kLoose "-h" is unknown, the empty value reaches the check, and the
// refusal brings the help text. 16 is the column where help texts start.
const OptionTable::Conventions kPlain{"-h", false, false, 16};
const OptionTable::Conventions kLoose{nullptr, true, true, 16};

}  // namespace

// Arguments are read from the left and the first one that ends the run decides: "--help --bogus"
// gives 0, "--bogus --help" gives 2, and "--dump json --bogus" gives 7 without reaching the
// unknown option.
TEST(OptionTable, ReadsArgumentsInOrderAndRefusesWithTheReason) {
    const std::vector<Case> cases = {
        {"nothing", {}, kPlain, std::nullopt, "", ""},
        {"switch and value", {"--verbose", "--level", "2"}, kPlain, std::nullopt, "", ""},
        {"operands", {"a", "b"}, kPlain, std::nullopt, "", ""},
        {"too many operands", {"a", "b", "c"}, kPlain, 2, "", "tool: two files at most", true},
        {"unknown option", {"--bogus"}, kPlain, 2, "", "tool: unknown option '--bogus'", true},
        {"a lone dash is an option", {"-"}, kPlain, 2, "", "tool: unknown option '-'", true},
        {"missing value", {"--level"}, kPlain, 2, "", "tool: option --level needs a value", true},
        {"empty value refused", {"--level", ""}, kPlain, 2, "", "tool: option --level needs a value", true},
        {"empty value taken to the check", {"--level", ""}, kLoose, 2, "", "tool: bad --level ''", true},
        {"bad value without help", {"--level", "9"}, kPlain, 2, "", "tool: bad --level '9'", false},
        {"bad value with help", {"--level", "9"}, kLoose, 2, "", "tool: bad --level '9'", true},
        {"help", {"--help"}, kPlain, 0, "usage: tool", ""},
        {"help alias", {"-h"}, kPlain, 0, "usage: tool", ""},
        {"no alias without convention", {"-h"}, kLoose, 2, "", "tool: unknown option '-h'", true},
        {"help before a fault wins", {"--help", "--bogus"}, kPlain, 0, "usage: tool", ""},
        {"a fault before help wins", {"--bogus", "--help"}, kPlain, 2, "", "tool: unknown option '--bogus'", true},
        {"version", {"--version"}, kPlain, 0, "tool 9.9\n", ""},
        {"action ends at once", {"--dump", "json", "--bogus"}, kPlain, 7, "dumped json", ""},
        {"action with an empty value", {"--dump", ""}, kPlain, 7, "dumped \n", ""},
        {"action without value", {"--dump"}, kPlain, 2, "", "tool: option --dump needs text or json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        const OptionTable table = program.Table(c.conventions);
        // Parse expects the program's name first and does not count it as an operand; otherwise "a
        // b" would already break the limit of two.
        std::vector<const char*> argv{"tool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out, err;
        EXPECT_EQ(table.Parse(static_cast<int>(argv.size()), argv.data(), out, err), c.status);
        // Searching for an empty string succeeds in any text, so "prints nothing" needs a
        // comparison of its own.
        if (c.out.empty())
            EXPECT_EQ(out.str(), "");
        else
            EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
        // Without a newline find gives npos and substr takes the whole text, so a silent stream
        // yields "".
        const std::string firstLine = err.str().substr(0, err.str().find('\n'));
        EXPECT_EQ(firstLine, c.err);
        EXPECT_EQ(err.str().find("usage: tool") != std::string::npos, c.helpOnErr) << err.str();
    }
}

TEST(OptionTable, TakesTheValuesItReads) {
    Program program;
    const OptionTable table = program.Table(kPlain);
    // Operands stand before, between and after the options; they must still be collected in their
    // order.
    const char* argv[] = {"tool", "in.txt", "--level", "3", "--verbose", "out.txt"};
    std::ostringstream out, err;
    EXPECT_EQ(table.Parse(6, argv, out, err), std::nullopt);
    EXPECT_TRUE(program.verbose);
    EXPECT_EQ(program.level, "3");
    EXPECT_EQ(program.operands, (std::vector<std::string>{"in.txt", "out.txt"}));
}

// The help text: the header, one line per option at the column (further lines of a help text
// indented to it, a name too long for the column followed by two spaces), --version and
// --help last, the footer.
TEST(OptionTable, HelpTextLaysTheTableOut) {
    Program program;
    // "  --level N" takes 11 characters and is padded by 5 to reach column 16. "  --dump FORMAT"
    // takes 15, which leaves room for one space only, so it gets two and its text starts at 17.
    EXPECT_EQ(program.Table(kPlain).Help(),
              "usage: tool [options] FILE...\n"
              "\n"
              "options:\n"
              "  --verbose     say more\n"
              "  --level N     how much,\n"
              "                from 1 to 3\n"
              "  --dump FORMAT  write and exit\n"
              "  --version     print the version and exit\n"
              "  --help, -h    show this text and exit\n"
              "\n"
              "exit status: 0.\n");
}
