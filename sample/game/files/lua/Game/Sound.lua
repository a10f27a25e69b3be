-- Sounds: the music from the application's built-in resources (Sound/bgm_main) and a click
-- from the bundle fx.bnd, through the game's sound system. The switches "Brimble_BackSound"
-- and "Brimble_SoundEffect" are what a settings screen writes (Prefs.SetInt, then Prefs.Save);
-- the host only reads them.
local Sound = { Title = "sound: music from the built-in resources, a click from fx.bnd" }

-- The game's sound system: the host's SoundPlayer components hand it sound names.
SoundSystem = {}

function SoundSystem.PlaySoundOfName(name)
  local resources = AppFacade.Instance:GetManager("ResourceManager")
  local sound = AppFacade.Instance:GetManager("SoundManager")
  local clip = resources:LoadSound("FX", name)
  if not clip then return false end
  sound:Play(clip, Vector3.New(0, 0, 0))
  return true
end

function Sound.Run(done)
  local sound = AppFacade.Instance:GetManager("SoundManager")
  print("   music " .. (sound:CanPlayBackSound() and "on" or "off") .. ", effects "
        .. (sound:CanPlaySoundEffect() and "on" or "off"))
  local clip = sound:LoadAudioClip("Sound/bgm_main")
  if not clip then
    done(false, "no built-in clip Sound/bgm_main")
    return
  end
  print(string.format("   built-in clip '%s': %.2f s, %d Hz", clip.name, clip.length, clip.frequency))
  local music = AudioSource.Get(GameObject.Find("GameManager"))
  sound:PlayBacksound("Sound/bgm_main", sound:CanPlayBackSound())
  sound:PlayBacksound("Sound/bgm_main", sound:CanPlayBackSound())  -- the same music: not restarted
  print("   music playing: " .. tostring(music and music.isPlaying) .. ", clip "
        .. tostring(music and music.clip and music.clip.name))
  if not SoundSystem.PlaySoundOfName("click") then
    done(false, "no clip 'click' in fx.bnd")
    return
  end
  print("   click played from fx.bnd")
  done(true)
end

return Sound
