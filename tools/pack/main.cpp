// brimble-pack: packs a game source folder (see Packer.h) into a package content folder
// and a resource-server folder that any static HTTP server can serve, and tells what the
// update costs the players.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "Packer.h"
#include "Signing.h"
#include "platform/engine/BundleWriter.h"

namespace {

constexpr const char* kUsage =
    "usage: brimble-pack SOURCE --config FILE [--content OUT] [--server OUT] [--diff OLD_SERVER_DIR]\n"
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
    "options:\n"
    "  --config FILE          the host's settings file (the script and protocol keys, the IV)\n"
    "  --content OUT          publish the package content folder at OUT\n"
    "  --server OUT           publish the resource-server folder at OUT\n"
    "  --diff OLD_SERVER_DIR  list what players of OLD_SERVER_DIR would download (added,\n"
    "                         changed, removed; sizes and the MiB the update query shows);\n"
    "                         it may be the --server output itself, compared before the switch\n"
    "  --sign-key KEY_FILE    sign the server side's indexes with this Ed25519 private key:\n"
    "                         each index gets NAME.sig beside it, for the resource version of\n"
    "                         the gate answer (players' hosts with the public key in\n"
    "                         GameManager.IndexPublicKey use only signed indexes); --check\n"
    "                         checks the key file too\n"
    "  --new-key KEY_FILE     write a new private key to KEY_FILE (readable by its owner only;\n"
    "                         never over an existing file) and print its public key, the Base64\n"
    "                         text for GameManager.IndexPublicKey; keep the file out of the game\n"
    "                         source and off the server\n"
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

// --new-key: nothing else is done in the same run.
int NewKeyCommand(const std::string& file, const std::string& source, const std::string& signKey) {
    if (!source.empty() || !signKey.empty()) return Usage("--new-key is used alone");
    try {
        const std::string publicKey = brimble::tools::NewKey(file);
        std::cerr << "brimble-pack: wrote the private key " << file
                  << " (mode 0600); its public key, for GameManager.IndexPublicKey:\n";
        std::cout << publicKey << "\n";
    } catch (const std::exception& e) {
        std::cerr << "brimble-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, config, signKey, newKey;
    bool check = false;
    brimble::tools::PackOutputs outputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* value = a == "--config"    ? &config
                             : a == "--content" ? &outputs.content
                             : a == "--server"  ? &outputs.server
                             : a == "--diff"    ? &outputs.diffAgainst
                             : a == "--sign-key" ? &signKey
                             : a == "--new-key"  ? &newKey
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
    if (!newKey.empty()) return NewKeyCommand(newKey, source, signKey);
    if (source.empty()) return Usage("the source folder is missing");
    auto build = [](const std::string& dir, const std::string& out) { brimble::engine::WriteBundle(dir, out); };
    if (check) {
        auto faults = brimble::tools::CheckSource(source, build);
        if (!signKey.empty()) {
            try {
                brimble::tools::ReadSigningKey(signKey);
            } catch (const std::exception& e) {
                faults.push_back(e.what());
            }
        }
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
        if (!signKey.empty()) outputs.signingKeyPem = brimble::tools::ReadSigningKey(signKey);
        auto result = brimble::tools::Pack(source, settings, outputs, build);
        for (const std::string& skipped : result.skipped) std::cout << "skipped " << skipped << "\n";
        if (result.cost) std::cout << brimble::tools::DescribeCost(*result.cost) << result.signatureReport;
        if (!result.signatures.empty())
            std::cout << "signed " << result.signatures.size() << " indexes for version " << result.signedVersion
                      << " with the key " << brimble::tools::PublicKeyText(outputs.signingKeyPem) << "\n";
        std::cout << "packed " << result.launchFiles.size() << " launch files and " << result.gameFiles.size()
                  << " game files; " << result.updatedOnServer.size() << " differ on the server\n";
        if (!result.contentVersion.empty()) std::cout << "content: " << outputs.content << " -> " << result.contentVersion << "\n";
        if (!result.serverVersion.empty()) std::cout << "server: " << outputs.server << " -> " << result.serverVersion << "\n";
    } catch (const std::exception& e) {
        // A refused source lists each of its faults on a line of its own.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "brimble-pack: " << line << "\n";
        return 1;
    }
    return 0;
}
