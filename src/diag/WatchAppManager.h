#pragma once
// The companion-watch bridge. There is no watch in this system: the operations accept their
// arguments and do nothing. The component makes itself the one Instance when it is created and
// keeps its object alive across scene loads; the host carries it on "HostServices".
#include <string>

#include "platform/engine/Component.h"

namespace brimble {

class WatchAppManager : public engine::Component {
public:
    // The one instance; null until the component is created and after it is destroyed.
    static WatchAppManager* Instance();

    void InitInfo(const std::string& username, const std::string& password, const std::string& version,
                  const std::string& platformid, const std::string& packageChannelid, const std::string& macAddr,
                  const std::string& gameServerHost, const std::string& gameServerPort, const std::string& confServerHost,
                  const std::string& confName);
    void Gain(const std::string& key);
    // The entry point by which the device side could report back to the game.
    void WatchAppGain(const std::string& value);

protected:
    void Awake() override;
    void OnDestroy() override;
};

}  // namespace brimble
