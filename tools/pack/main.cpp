// brimble-pack SOURCE --config FILE --content OUT --server OUT
// Packs a game source folder (see Packer.h) into a package content folder and a
// resource-server folder that any static HTTP server can serve.
#include <iostream>

#include "Packer.h"
#include "platform/engine/BundleWriter.h"

int main(int argc, char** argv) {
    std::string source, config, content, server;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "brimble-pack: option " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--config") config = next();
        else if (a == "--content") content = next();
        else if (a == "--server") server = next();
        else if (a == "--help" || a[0] == '-') {
            std::cerr << "usage: brimble-pack SOURCE --config FILE --content OUT --server OUT\n";
            return a == "--help" ? 0 : 2;
        } else source = a;
    }
    if (source.empty() || config.empty() || content.empty() || server.empty()) {
        std::cerr << "usage: brimble-pack SOURCE --config FILE --content OUT --server OUT\n";
        return 2;
    }
    try {
        auto settings = brimble::tools::LoadToolSettings(config);
        auto result = brimble::tools::Pack(source, settings, content, server, [](const std::string& dir, const std::string& out) {
            brimble::engine::WriteBundle(dir, out);
        });
        std::cout << "packed " << result.launchFiles.size() << " launch files and " << result.gameFiles.size()
                  << " game files; " << result.updatedOnServer.size() << " differ on the server\n";
    } catch (const std::exception& e) {
        std::cerr << "brimble-pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
