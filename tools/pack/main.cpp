// brimble-pack: packs a game source folder (see Packer.h) into a package content folder
// and a resource-server folder that any static HTTP server can serve, and tells what the
// update costs the players.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "Packer.h"
#include "platform/engine/BundleWriter.h"

namespace {

constexpr const char* kUsage =
    "usage: brimble-pack SOURCE --config FILE [--content OUT] [--server OUT] [--diff OLD_SERVER_DIR]\n"
    "\n"
    "Packs the game source folder SOURCE (pack.json, files/, an optional update/ overlay,\n"
    "the gate answer and .brimbleignore) into a package content folder and a resource-server\n"
    "folder. The same source always gives the same bytes. Each output is written as a new\n"
    "version beside it (.OUT.versions/N) and OUT, a symbolic link, is switched to it in one\n"
    "step: a pack that fails or is stopped leaves the published output as it was. An output\n"
    "that brimble-pack did not make is refused unless it is empty. Files that .brimbleignore\n"
    "leaves out are listed as skipped.\n"
    "\n"
    "options:\n"
    "  --config FILE          the host's settings file (the script and protocol keys, the IV)\n"
    "  --content OUT          publish the package content folder at OUT\n"
    "  --server OUT           publish the resource-server folder at OUT; when its files differ\n"
    "                         from those published there, the gate answer's resource revision\n"
    "                         is raised past the published one (an unchanged publish keeps it)\n"
    "  --diff OLD_SERVER_DIR  list what players of OLD_SERVER_DIR would download (added,\n"
    "                         changed, removed; sizes and the MiB the update query shows);\n"
    "                         it may be the --server output itself, compared before the switch\n"
    "  --check                only list the source's faults, each with its file and line\n"
    "                         (Lua syntax, pack.json, gate.json, bundles); no --config needed\n"
    "  --version              print the version and exit\n"
    "  --help                 show this text and exit\n"
    "At least one of --content, --server and --diff is needed.\n"
    "\n"
    "exit status: 0 when packed, 1 when the source, the settings or an output is refused (the\n"
    "message names it; nothing published changes), 2 for bad options.\n";

int Usage(const std::string& message) {
    std::cerr << "brimble-pack: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, config;
    bool check = false;
    brimble::tools::PackOutputs outputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* value = a == "--config"    ? &config
                             : a == "--content" ? &outputs.content
                             : a == "--server"  ? &outputs.server
                             : a == "--diff"    ? &outputs.diffAgainst
                                                : nullptr;
        if (value) {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) return Usage("option " + a + " needs a value");
            *value = argv[++i];
        } else if (a == "--check") {
            check = true;
        } else if (a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "brimble-pack " << BRIMBLE_VERSION << "\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option '" + a + "'");
        } else if (!source.empty()) {
            return Usage("one source folder only ('" + source + "' and '" + a + "')");
        } else {
            source = a;
        }
    }
    if (source.empty()) return Usage("the source folder is missing");
    auto build = [](const std::string& dir, const std::string& out) { brimble::engine::WriteBundle(dir, out); };
    if (check) {
        const auto faults = brimble::tools::CheckSource(source, build);
        for (const auto& fault : faults) std::cerr << "brimble-pack: " << fault << "\n";
        if (!faults.empty()) return 1;
        std::cout << source << ": no faults found\n";
        return 0;
    }
    if (config.empty()) return Usage("--config FILE is missing");
    if (outputs.content.empty() && outputs.server.empty() && outputs.diffAgainst.empty())
        return Usage("nothing to do: give --content, --server or --diff");
    try {
        auto settings = brimble::tools::LoadToolSettings(config);
        auto result = brimble::tools::Pack(source, settings, outputs, build);
        for (const std::string& skipped : result.skipped) std::cout << "skipped " << skipped << "\n";
        if (result.cost) std::cout << brimble::tools::DescribeCost(*result.cost);
        std::cout << "packed " << result.launchFiles.size() << " launch files and " << result.gameFiles.size()
                  << " game files; " << result.updatedOnServer.size() << " differ on the server\n";
        if (!result.contentVersion.empty()) std::cout << "content: " << outputs.content << " -> " << result.contentVersion << "\n";
        for (const auto& r : result.revisions)
            std::cout << "revision of " << r.entry << ": " << r.to
                      << (result.serverChanged ? " (raised: the server files changed)" : " (kept: the server files did not change)")
                      << "\n";
        if (!result.serverVersion.empty()) std::cout << "server: " << outputs.server << " -> " << result.serverVersion << "\n";
    } catch (const std::exception& e) {
        // A refused source lists each of its faults on a line of its own.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "brimble-pack: " << line << "\n";
        return 1;
    }
    return 0;
}
