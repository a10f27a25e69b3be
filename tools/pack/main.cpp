// brimble-pack: packs a game source folder (see Packer.h) into a package content folder
// and a resource-server folder that any static HTTP server can serve, and tells what the
// update costs the players.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "Packer.h"
#include "Signing.h"
#include "Starter.h"
#include "TemplateCheck.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/OptionTable.h"

namespace {

constexpr const char* kHeader =
    "usage: brimble-pack SOURCE --config FILE [--content OUT] [--server OUT] [--diff OLD_SERVER_DIR]\n"
    "                   [--patches-from OLD_SERVER_DIR [--patch-min-size BYTES]]\n"
    "                   [--sign-key KEY_FILE]\n"
    "       brimble-pack --new-key KEY_FILE\n"
    "\n"
    "Packs the game source folder SOURCE (pack.json, files/, an optional update/ overlay,\n"
    "the gate answer and .brimbleignore) into a package content folder and a resource-server\n"
    "folder. The same source always gives the same bytes. Each output is written as a new\n"
    "version beside it (.OUT.versions/N) and OUT, a symbolic link, is switched to it in one\n"
    "step: a pack that fails or is stopped leaves the published output as it was. An output\n"
    "that brimble-pack did not make is refused unless it is empty. Files that .brimbleignore\n"
    "leaves out are listed as skipped.\n"
    "\n"
    "options:\n";

// Check, NewKey, Init and Pack return 0 or 1. Errors in the options themselves go through the
// table, by Parse or Refuse, so a new option error in main must do so too to keep to the statuses
// promised here.
constexpr const char* kFooter =
    "At least one of --content, --server and --diff is needed.\n"
    "\n"
    "exit status: 0 when packed, 1 when the source, the settings or an output is refused (the\n"
    "message names it; nothing published changes), 2 for bad options.\n";

// What the command line chose.
struct Choices {
    // An empty text means the option or operand was not given; main and the modes test for that,
    // so there are no separate flags.
    std::string source, config, signKey, newKey, init;
    bool check = false;
    brimble::tools::PackOutputs outputs;
};

brimble::engine::OptionTable::Take Store(std::string& target) {
    // The handler holds a reference to `target`, which must live until parsing is over. The empty
    // text it returns means the value was accepted; other handlers return a message there to
    // refuse one. A second call overwrites the first value.
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

brimble::engine::OptionTable CommandLine(Choices& c) {
    brimble::engine::OptionTable table("brimble-pack", BRIMBLE_VERSION, kHeader, kFooter, {nullptr, false, false, 25});
    table.Value("--config", "FILE", "the host's settings file (the script and protocol keys, the IV)", Store(c.config));
    table.Value("--content", "OUT", "publish the package content folder at OUT", Store(c.outputs.content));
    table.Value("--server", "OUT",
                "publish the resource-server folder at OUT; when its files differ\n"
                "from those published there, the gate answer's resource revision\n"
                "is raised past the published one (an unchanged publish keeps it)",
                Store(c.outputs.server));
    table.Value("--diff", "OLD_SERVER_DIR",
                "list what players of OLD_SERVER_DIR would download (added,\n"
                "changed, removed; sizes and the MiB the update query shows);\n"
                "it may be the --server output itself, compared before the switch",
                Store(c.outputs.diffAgainst));
    // Only the path is stored. Check and Pack each read the key themselves, so a bad key file is a
    // failure of the run and not an option error.
    table.Value("--sign-key", "KEY_FILE",
                "sign the server side's indexes with this Ed25519 private key:\n"
                "each index gets NAME.sig beside it, for the resource revision\n"
                "of the gate answer as published (hosts with the public key in\n"
                "GameManager.IndexPublicKey use only signed indexes); --check\n"
                "checks the key file too",
                Store(c.signKey));
    table.Value("--new-key", "KEY_FILE",
                "write a new private key to KEY_FILE (readable by its owner\n"
                "only; never over an existing file) and print its public key,\n"
                "the Base64 text for GameManager.IndexPublicKey; keep the file\n"
                "out of the game source and off the server",
                Store(c.newKey));
    table.Value("--init", "DIR",
                "write a starter game into DIR (a new or empty folder): pack.json,\n"
                "brimble.json (settings with keys of its own), gate.json, Main.lua,\n"
                "a launcher and a game script with one panel; scripts/dev DIR\n"
                "(brimble-dev when installed) runs it",
                Store(c.init));
    table.Value("--patches-from", "OLD_SERVER_DIR",
                "write patches from the files of OLD_SERVER_DIR (the previous\n"
                "published version; it may be the --server output itself) to the\n"
                "changed files of at least --patch-min-size bytes, and a patch list\n"
                "beside each index; a patch is kept when under half the file",
                Store(c.outputs.patches.from));
    table.Value("--patch-min-size", "BYTES", "the smallest file that gets a patch (default 262144, at least 65536)",
                [&c](const std::string& value) {
                    // These start values make a failed stoll, as for "abc" or a number too large,
                    // end in the refusal below: `bytes` stays at -1, under the floor. An empty
                    // text has `used` equal to its size, 0 and 0, and is refused for the same -1.
                    std::size_t used = 0;
                    long long bytes = -1;
                    try {
                        bytes = std::stoll(value, &used);
                    } catch (const std::exception&) {}
                    // stoll stops at the first character that does not belong to the number, so
                    // "70000x" gives `used` 5 against a size of 6 and is refused. "70000" passes
                    // both tests with the floor at 65536, as the help states it.
                    if (used != value.size() || bytes < brimble::tools::kPatchMinSizeFloor)
                        return "--patch-min-size needs a whole number of bytes, at least " +
                               std::to_string(brimble::tools::kPatchMinSizeFloor) + " ('" + value + "')";
                    c.outputs.patches.minSize = bytes;
                    // std::string() and not "": both returns of the lambda must have one type for
                    // its return type to be deduced.
                    return std::string();
                });
    table.Flag("--check",
               "only list the source's faults, each with its file and line\n"
               "(Lua syntax, pack.json, gate.json, bundles and their templates'\n"
               "component types and fields); with --config, also that the gate\n"
               "answer has an entry for the settings' Global.Platform",
               [&c] { c.check = true; });
    // A folder already stored shows that this is a second operand, which is refused with both
    // names in the message.
    table.Operands([&c](const std::string& folder) {
        if (!c.source.empty()) return "one source folder only ('" + c.source + "' and '" + folder + "')";
        c.source = folder;
        return std::string();
    });
    return table;
}

// With --check and --config: what the source must hold for the host under these settings
// (the gate answer's entry for the settings' platform, naming the pack's postfix).
void CheckAgainstSettings(const std::string& source, const std::string& config, std::vector<std::string>& faults) {
    std::string platform;
    // Settings that cannot be read become a fault in the list, and without a platform there is
    // nothing left to compare.
    try {
        platform = brimble::tools::SettingsPlatform(config);
    } catch (const std::exception& e) {
        faults.push_back(e.what());
        return;
    }
    brimble::tools::PackManifest manifest;
    try {
        manifest = brimble::tools::ReadManifest(source);
    } catch (const std::exception&) {
        return;  // CheckSource has reported pack.json
    }
    // A manifest that names no gate file has no gate answer to hold against the platform.
    if (!manifest.gateFile.empty())
        brimble::tools::CheckGatePlatform(source, manifest.gateFile, platform, manifest.postfix, faults);
}

// --new-key: nothing else is done in the same run.
int NewKey(const Choices& c) {
    try {
        // The qualified name calls the library function; the function around it has the same name.
        const std::string publicKey = brimble::tools::NewKey(c.newKey);
        // The words go to the error stream and the key alone to standard output, so redirecting
        // the output gives a file with just the Base64 text.
        std::cerr << "brimble-pack: wrote the private key " << c.newKey
                  << " (mode 0600); its public key, for GameManager.IndexPublicKey:\n";
        std::cout << publicKey << "\n";
    } catch (const std::exception& e) {
        std::cerr << "brimble-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// --init: the starter game, and what to do next.
int Init(const Choices& c) {
    try {
        // WriteStarter returns its list only after the last file is written, so the "wrote" lines
        // never describe a starter left half done.
        const auto files = brimble::tools::WriteStarter(c.init);
        for (const std::string& file : files) std::cout << "wrote " << c.init << "/" << file << "\n";
        std::cout << "run it with: scripts/dev " << c.init << "   (installed: brimble-dev " << c.init << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "brimble-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// --check: the source's faults, one a line.
int Check(const Choices& c, const brimble::tools::BundleBuilder& build) {
    // The checks add to one list and a fault in one does not stop the next, so a single run shows
    // the faults of the source, the settings and the key file together.
    auto faults = brimble::tools::CheckSource(c.source, build);
    if (!c.config.empty()) CheckAgainstSettings(c.source, c.config, faults);
    if (!c.signKey.empty()) {
        try {
            // Read only to see whether it throws; the key itself is not used.
            brimble::tools::ReadSigningKey(c.signKey);
        } catch (const std::exception& e) {
            faults.push_back(e.what());
        }
    }
    for (const auto& fault : faults) std::cerr << "brimble-pack: " << fault << "\n";
    if (!faults.empty()) return 1;
    std::cout << c.source << ": no faults found\n";
    return 0;
}

// Packs and publishes, and tells what was packed and what the update costs.
int Pack(const Choices& c, const brimble::tools::BundleBuilder& build) {
    try {
        auto settings = brimble::tools::LoadToolSettings(c.config);
        // A copy, since `c` is const and the key's text has to be added to the outputs.
        brimble::tools::PackOutputs outputs = c.outputs;
        // Read before anything is packed, so a bad key file ends the run with the published
        // outputs untouched.
        if (!c.signKey.empty()) outputs.signingKeyPem = brimble::tools::ReadSigningKey(c.signKey);
        // The packing and publishing happen in this one call. What follows only reports, reading
        // the result.
        auto result = brimble::tools::Pack(c.source, settings, outputs, build);
        for (const std::string& skipped : result.skipped) std::cout << "skipped " << skipped << "\n";
        for (const std::string& note : result.patchNotes) std::cout << note << "\n";
        for (const auto& [index, list] : result.patchLists)
            std::cout << "patches: " << brimble::PatchList::Parse(list).entries.size() << " listed in "
                      << brimble::PatchList::NameFor(index) << "\n";
        if (result.cost) std::cout << brimble::tools::DescribeCost(*result.cost) << result.signatureReport;
        // The public key is derived from `outputs`, the copy that was given the private key;
        // `c.outputs` was not.
        if (!result.signatures.empty())
            std::cout << "signed " << result.signatures.size() << " indexes for version " << result.signedVersion
                      << " with the key " << brimble::tools::PublicKeyText(outputs.signingKeyPem) << "\n";
        // files(1, "launch") gives "1 launch file" and files(3, "game") gives "3 game files".
        const auto files = [](std::size_t n, const char* what) {
            return std::to_string(n) + " " + what + (n == 1 ? " file" : " files");
        };
        std::cout << "packed " << files(result.launchFiles.size(), "launch") << " and "
                  << files(result.gameFiles.size(), "game");
        if (result.hasOverlay)
            std::cout << "; " << result.updatedOnServer.size()
                      << " files of the update overlay differ on the server (what a first run downloads after extracting;"
                         " --diff tells what an update costs)";
        std::cout << "\n";
        // An empty version means there is nothing to report for that output, and its line is left
        // out; the server line below works the same way.
        if (!result.contentVersion.empty())
            std::cout << "content: " << c.outputs.content << " -> " << result.contentVersion << "\n";
        for (const auto& r : result.revisions)
            std::cout << "revision of " << r.entry << ": " << r.to
                      << (result.serverChanged ? " (raised: the server files changed)"
                                               : " (kept: the server files did not change)")
                      << "\n";
        if (!result.serverVersion.empty())
            std::cout << "server: " << c.outputs.server << " -> " << result.serverVersion << "\n";
    } catch (const std::exception& e) {
        // A refused source lists each of its faults on a line of its own.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "brimble-pack: " << line << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared before the table, whose handlers write into it, so that it is destroyed after the
    // table.
    Choices choices;
    const brimble::engine::OptionTable table = CommandLine(choices);
    // A status from Parse ends the run at once; without one, `choices` is filled and the run goes
    // on.
    if (auto status = table.Parse(argc, argv, std::cout, std::cerr)) return *status;
    // The order of the tests sets the mode: --init, --new-key, --check, then packing. The first
    // two come before the test for a missing source because they take none.
    if (!choices.init.empty()) {
        if (!choices.source.empty()) return table.Refuse("--init is used alone", std::cerr);
        return Init(choices);
    }
    if (!choices.newKey.empty()) {
        if (!choices.source.empty() || !choices.signKey.empty()) return table.Refuse("--new-key is used alone", std::cerr);
        return NewKey(choices);
    }
    if (choices.source.empty()) return table.Refuse("the source folder is missing", std::cerr);
    // Check and Pack get the same builder, so a bundle is built by the same code in both.
    const brimble::tools::BundleBuilder build = [](const std::string& dir, const std::string& out) {
        brimble::engine::WriteBundle(dir, out);
    };
    // Comes before the tests for --config and an output, as --check needs neither.
    if (choices.check) return Check(choices, build);
    if (choices.config.empty()) return table.Refuse("--config FILE is missing", std::cerr);
    // --patches-from and --sign-key are not tested here: they add to an output and do not count as
    // one.
    if (choices.outputs.content.empty() && choices.outputs.server.empty() && choices.outputs.diffAgainst.empty())
        return table.Refuse("nothing to do: give --content, --server or --diff", std::cerr);
    return Pack(choices, build);
}
