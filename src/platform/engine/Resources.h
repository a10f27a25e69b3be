#pragma once
// The application's built-in resources: the "Resources" folder of the package content folder
// (Paths::ContentRoot() + "/Resources"), read with ordinary file operations.
//
// A resource is named by its path below that folder, with "/" separators and without the
// file's extension, the way the scripts name them ("Sound/bgm_login", "UI/logo"). Each kind
// looks for its own extensions:
//   texture          .png (its size read from the PNG header)
//   audio clip       .wav, .ogg, .mp3 (in that order; facts read from WAV headers)
//   object template  .json (the template form of docs/bundle-format.md)
// An asset's name is the last part of its path ("bgm_login").
//
// What it promises: a resource is read once and kept, so loading the same path again gives the
// same object until UnloadUnusedAssets drops the ones nobody else holds. A missing resource
// gives null silently; a path that is absolute, empty or has a ".." segment, and a file that
// cannot be read as its kind, give null with a warning. Never throws. Main thread only.
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/Assets.h"

namespace brimble::engine {

class Resources {
public:
    // The folder the resources are read from.
    static std::string Folder();

    static std::shared_ptr<Asset> Load(std::string_view path, AssetKind kind);
    template <class T>
    static std::shared_ptr<T> Load(std::string_view path) {
        return std::static_pointer_cast<T>(Load(path, T::Kind));
    }
    static std::shared_ptr<Texture> LoadTexture(std::string_view path) { return Load<Texture>(path); }
    static std::shared_ptr<AudioClip> LoadAudioClip(std::string_view path) { return Load<AudioClip>(path); }
    static std::shared_ptr<ObjectTemplate> LoadTemplate(std::string_view path) { return Load<ObjectTemplate>(path); }
    // A new sprite over the whole texture at `path` (pivot at the centre), or null.
    static std::shared_ptr<Sprite> LoadSprite(std::string_view path);

    // Forgets every kept resource that no one else holds (a clip's decoded samples go with
    // it once no sound plays them); returns how many went.
    static int UnloadUnusedAssets();
    // Forgets every kept resource (tests; a change of content folder).
    static void Clear();
};

}  // namespace brimble::engine
