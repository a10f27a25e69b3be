#include "framework/Util.h"

#include <cctype>

#include "framework/AppConst.h"
#include "platform/engine/Paths.h"

namespace brimble {

std::string Util::DataPath() {
    std::string name = AppConst::AppName;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return engine::Paths::DataRoot() + "/" + name + "/";
}

std::string Util::ContentPath() { return engine::Paths::ContentRoot() + "/"; }

}  // namespace brimble
