-- The data codec: AES under a key of the settings, the protocol message form (gzip, then
-- AES, then Base64), the HTTP DNS form (DES, hex), and gzip on its own.
local Codec = { Title = "codec: encipher, decipher, gzip" }

local TEXT = "Brimble sample: grüße, привет, 你好"

function Codec.Run(done)
  local key = Global.KeyValueGeneral
  local ok = true
  local function check(label, same, detail)
    print("   " .. label .. ": " .. detail .. (same and "" or "  (MISMATCH)"))
    ok = ok and same
  end

  -- The text operations hand their input back when they fail, so a round trip alone would
  -- not show a key the cipher refused: the cipher text must differ from the text too.
  local cipher = DataDecode.EncryptWithKey(TEXT, key)
  check("AES", cipher ~= TEXT and DataDecode.DecryptWithKey(cipher, key) == TEXT,
        string.format("%d bytes -> %d Base64 characters -> deciphered back", #TEXT, #cipher))

  local message = DataDecode.EncryptLuaProto(TEXT, true, Global.KeyValueProto)
  check("protocol message", DataDecode.DecryptLuaProto(message, true, Global.KeyValueProto) == TEXT,
        string.format("gzip + AES + Base64 gives %d characters and reads back", #message))

  local desKey = key:sub(1, 8)
  local hex = DataDecode.EncryptDNS("res.brimble.test", desKey)
  check("DES", DataDecode.DecryptDNS(hex:upper(), desKey) == "res.brimble.test",
        "a domain as " .. #hex .. " hex digits, read back from upper case too")

  local long = string.rep("the quick brown fox jumps over the lazy dog. ", 100)
  local packed = DataDecode.CompressStringUseGZip(long)
  check("gzip", DataDecode.UncompressStringUseGZip(packed) == long,
        string.format("%d bytes -> %d bytes -> %d bytes", #long, #packed, #long))

  done(ok, not ok and "a round trip changed its text" or nil)
end

return Codec
