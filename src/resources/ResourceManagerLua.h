#pragma once
// The scripts' face of the asset bundle manager: ResourceManager (initialize, LoadBundle,
// PreloadBundle, LoadAsset, LoaddAssetAsync, LoadSprite, LoadSound, LoadSpriteFromResource,
// both UnloadBundle forms) and the asset classes it hands out (AssetBundle, ObjectTemplate,
// Sprite, Texture, AudioClip), which other exposures reuse.
namespace brimble::script {
class LuaState;
}

namespace brimble {

// Binds the asset classes and ResourceManager. GameObject must be bound too (the framework's
// exposure) for LoaddAssetAsync's callback and ObjectTemplate:Instantiate.
void BindResourceManager(script::LuaState& lua);
// The asset classes alone (AssetBundle, ObjectTemplate, Sprite, Texture, AudioClip).
void BindAssetTypes(script::LuaState& lua);

}  // namespace brimble
