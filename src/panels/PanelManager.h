#pragma once
// PanelManager: creates the game's UI panels for the scripts. A panel named P is the object
// template P + "Panel" of an asset bundle B (B = P for the single-name operations); its
// script controller is named P + "Ctrl".
//
// Every creation runs its own routine on the manager and returns at once:
//   1. the bundle is loaded with ResourceManager::LoadBundle(B) (lower-cased there); the panel
//      owns its bundle when B equals P as exact text;
//   2. the template is loaded synchronously or asynchronously, then one frame end passes;
//   3. no template (missing bundle or asset): "Failed to load panel - " + P + "Panel" is
//      logged and nothing else happens, `func` is not called;
//   4. the copy is made at the top level of the scene, named P + "Panel", in the layer
//      "Default", local scale 1 and local position 0;
//   5. with modifyFit and a UIRoot on the copy, the root's fit flags become fitWidth and
//      fitHeight and it updates its scale, anchors included (without a root nothing changes);
//   6. one more frame end passes;
//   7. a LuaBehaviour is added and given data "" , the bundle and the own-bundle flag;
//   8. `func` (when present) gets (P + "Ctrl", the copy).
// So a panel is never delivered in the frame step of its request. A copy destroyed before
// step 7 ends its routine quietly. The manager keeps no record of its panels; a panel lives
// until the scripts destroy it, and its bridge then unloads an owned bundle.
// Main thread only.
#include <functional>
#include <string>

#include "framework/Base.h"
#include "platform/engine/Routine.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble {

class PanelManager : public Manager {
public:
    using PanelCallback = std::function<void(const std::string& controllerName, engine::GameObject* panel)>;

    void CreatePanel(const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight, PanelCallback func);
    void CreatePanel(const std::string& bundleName, const std::string& panelName, bool modifyFit, bool fitWidth,
                     bool fitHeight, PanelCallback func);
    void CreatePanelAsync(const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight, PanelCallback func);
    void CreatePanelAsync(const std::string& bundleName, const std::string& panelName, bool modifyFit, bool fitWidth,
                          bool fitHeight, PanelCallback func);

    // The routine behind the four operations.
    engine::Routine StartCreatePanel(std::string bundleName, std::string panelName, bool async, bool modifyFit,
                                     bool fitWidth, bool fitHeight, PanelCallback func);
};

}  // namespace brimble
