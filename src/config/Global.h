#pragma once
// Global: the host's static configuration as the scripts see it (the "Global" table bound in
// GlobalLua.cpp). C++ code names the concern that holds a setting or operation; Global only
// unites them under the names the scripts use: ClientSettings, CipherKeys, Versions,
// ServerDirectory, HttpProxy, HintTexts and GateAnnouncement (with ApplyGateInfo). It has no
// instances.
#include <string>

#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/GateAnnouncement.h"
#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"

namespace brimble {

class Global : public ClientSettings,
               public CipherKeys,
               public Versions,
               public ServerDirectory,
               public HttpProxy,
               public HintTexts,
               public GateAnnouncement {
public:
    Global() = delete;

    // Opens an http or https URL in the device's web browser (logged where there is none).
    static void OpenURL(const std::string& url);
};

}  // namespace brimble
