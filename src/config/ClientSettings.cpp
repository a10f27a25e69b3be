#include "config/ClientSettings.h"

#include "platform/engine/Device.h"

namespace brimble {

std::string ClientSettings::deviceIdentifier() { return engine::Device::Identifier(); }
std::string ClientSettings::httpPrefix() { return "http://"; }
std::string ClientSettings::currentPlatform() { return Platform; }

void ClientSettings::RestoreDefaults() {
    ChannelId = 2;
    ProductMode = 3;
    Platform = "android";
    fitWidth = fitHeight = false;
    UploadQuestionLink.clear();
}

}  // namespace brimble
