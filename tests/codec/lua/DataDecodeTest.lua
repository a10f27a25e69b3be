-- The scripts' view of DataDecode. Runs every case and fails at the end with the names and
-- messages of the failed ones. Keys are test-only values.
-- The shared assertions: eq(actual, expected, what) and fails(part, fn, ...), the call
-- failing with a message that contains `part`.
local testing = require("testing")
local eq, fails = testing.eq, testing.raises
local case, finish = testing.cases()

local key = "luaTestKey012345"
local dnsKey = "luaDns08"
local binary = "\0\1\2\255\254 bytes \0 with zeros\n"

case("texts round-trip; failures of the WithKey pair return their input", function()
    local text = "caf\195\169 \228\184\150"
    local enc = DataDecode.EncryptWithKey(text, key)
    eq(DataDecode.EncryptLuaString(text, key), enc)
    eq(DataDecode.DecryptWithKey(enc, key), text)
    eq(DataDecode.DecryptLuaString(enc, key), text)
    eq(#DataDecode.EncryptWithKey("", key), 24)
    eq(DataDecode.DecryptWithKey("not base64!", key), "not base64!")
    eq(DataDecode.EncryptWithKey("x", "short"), "x")
end)

case("script files and protocol messages carry bytes unchanged", function()
    for _, gzip in ipairs({ false, true }) do
        local msg = DataDecode.EncryptLuaProto(binary, gzip, key)
        eq(DataDecode.DecryptLuaProto(msg, gzip, key), (binary:gsub("\255\254", "\239\191\189\239\191\189")))
    end
    -- A stored script file is the Base64 of the ciphertext: the plain protocol form.
    local file = DataDecode.EncryptLuaProto(binary, false, key)
    eq(DataDecode.DecryptLuaBuffer(file, key), binary)
    eq(DataDecode.DecryptLuaProto(file, true, key), "")
    fails("DataDecode.DecryptLuaBuffer: Base64: invalid character", DataDecode.DecryptLuaBuffer, "print('hi')", key)
    fails("DataDecode.EncryptLuaProto: AES key must be 16, 24 or 32 bytes", DataDecode.EncryptLuaProto, "x", false, "k")
end)

case("DNS cipher and gzip", function()
    local hex = DataDecode.EncryptDNS("example.co", dnsKey)
    eq(#hex, 32)
    eq(hex:find("[^0-9a-f]"), nil)
    eq(DataDecode.DecryptDNS(hex:upper(), dnsKey), "example.co")
    fails("DataDecode.DecryptDNS: hex text has an odd number of digits", DataDecode.DecryptDNS, "abc", dnsKey)

    local gz = DataDecode.CompressBufferUseGZip(binary)
    eq(gz:sub(1, 2), "\31\139")
    eq(DataDecode.UncompressBufferUseGZip(gz), binary)
    eq(DataDecode.UncompressStringUseGZip(DataDecode.CompressStringUseGZip("h\195\169")), "h\195\169")
    fails("DataDecode.UncompressBufferUseGZip: gzip data is damaged", DataDecode.UncompressBufferUseGZip,
        gz:sub(1, 10) .. string.rep("x", #gz - 10))
end)

case("arguments are checked; HexStringToBytes is the host's only", function()
    fails("boolean expected", DataDecode.EncryptLuaProto, "x", "yes", key)
    fails("string expected", DataDecode.EncryptWithKey, nil, key)
    fails("HexStringToBytes", function() return DataDecode.HexStringToBytes end)
end)

return finish()
