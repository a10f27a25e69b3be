/*
 * Puts the static configuration back to its defaults by handing the work to one RestoreDefaults
 * per concern, so a concern left out here would keep its changed values.
 */
#include "config/ConfigDefaults.h"

#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/GateAnnouncement.h"
#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"

namespace brimble {

void RestoreConfigDefaults() {
    ClientSettings::RestoreDefaults();
    CipherKeys::RestoreDefaults();
    Versions::RestoreDefaults();
    ServerDirectory::RestoreDefaults();
    HttpProxy::RestoreDefaults();
    HintTexts::RestoreDefaults();
    GateAnnouncement::RestoreDefaults();
}

}  // namespace brimble
