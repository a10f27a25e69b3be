-- The scripts' view of Global, its enumerations, the gate answer records and Prefs.
-- Runs every case and fails at the end with the names and messages of the failed ones.
-- The shared assertions: eq(actual, expected, what) and fails(part, fn, ...), the call
-- failing with a message that contains `part`.
local testing = require("testing")
local eq, fails = testing.eq, testing.raises
local case, finish = testing.cases()

case("settings are the host's own variables", function()
    eq(Global.CurrentBigVersion(), 10000)
    Global.MinorVersion = 3
    eq(Global.CurrentBigVersion(), 10003)
    eq(Global.IsGreaterThanVersion(1, 2), true)
    Global.fitWidth = true
    eq(Global.fitWidth, true)
    Global.GatePort = 8080
    eq(Global.GateUrlOf("10.0.0.7"), "http://10.0.0.7:8080/")
end)

case("constants, properties and names are checked", function()
    eq(Global.LANGUAGE_EN, 2)
    fails("read-only", function() Global.LANGUAGE_EN = 5 end)
    fails("read-only", function() Global.httpPrefix = "ftp://" end)
    fails("MinorVerison", function() return Global.MinorVerison end)
    fails("integer expected", function() Global.MinorVersion = "three" end)
    eq(Global.httpPrefix, "http://")
    eq(Global.currentPlatform, "android")
    eq(Global.deviceIdentifier, "a1b2c3d4e5f60718293a4b5c6d7e8f90")
end)

case("versions by numbers or by text", function()
    eq(Global.GetBigVersion(1, 10000), Global.GetBigVersion(2, 0))
    eq(Global.GetBigVersion("2.15"), 20015)
    eq(Global.GetBigVersion("1.2.3"), 0)
    fails("not a decimal", Global.GetBigVersion, "1.")
    eq(Global.IsCheckVersion(), false)
end)

case("enumerations", function()
    eq(ServerType.Unknown, -1)
    eq(ServerType.Resource, 2)
    eq(NetworkAddressSource.Unknown, -2)
    eq(NetworkAddressSource.DomainProxy, 4)
    eq(HintCode.GameInitializing, 17)
    eq(Global.PeekNextAddressSource(NetworkAddressSource.Unknown, "10.0.0.1"), NetworkAddressSource.DomainIP)
    eq(Global.PeekNextAddressSource(NetworkAddressSource.Unknown, "gate.example.test"), NetworkAddressSource.Cache)
    eq(Global.HasNextAddressSource(7), true)
    eq(Global.NeedCheckAddress(ServerType.Game), false)
    eq(Global.IsIPAddress("::1"), true)
end)

case("server directory", function()
    Global.GameHost = "game.example.test"
    Global.GamePort = 9001
    eq(Global.GameUrl, "http://game.example.test:9001/")
    Global.SetServerAddress(ServerType.Resource, "10.0.0.8", NetworkAddressSource.Dns)
    eq(Global.ResourceAddress, "10.0.0.8")
    eq(Global.ResourceAddressSource, NetworkAddressSource.Dns)
    Global.ResetAddress()
    eq(Global.GameHost, "")
    eq(Global.ResourceAddressSource, NetworkAddressSource.Unknown)
    Global.SetServerCache(ServerType.Gate, "gate.example.test;10.0.0.1")
    eq(Global.GetServerCache(ServerType.Gate), "gate.example.test;10.0.0.1")
    Global.CleanServerCache(ServerType.Gate)
    eq(Prefs.HasKey("GateServer"), true)
    eq(Global.GetCheckUrl(ServerType.Game, "10.0.0.1"), "")
end)

case("hint texts and language", function()
    eq(Global.GetLanguage(), -1)
    eq(Global.GetHintMessage(HintCode.Retry), "Retry")
    Global.SetLanguage(Global.LANGUAGE_CN_HANT)
    eq(Global.GetValidLangauge(), 3)
    eq(Global.GetHintMessage(HintCode.Retry), "重試")
    Global.SetLanguage(Global.LANGUAGE_EN)
    fails("hint code 18", Global.GetHintMessage, 18)
    eq(Global.GetHttpHintMessage(7, false, 0), "Process timed out")
    eq(Global.GetHttpHintMessage(3, true, 404), "Error code: 404")
    -- The tables are live and indexed by hint code: writing an entry changes the host's text.
    local en = Global.HintMessageEN
    eq(#en, 18)
    eq(en[HintCode.Retry], "Retry")
    eq(en[HintCode.None], Global.GetHintMessage(HintCode.None))
    eq(en[18], nil)
    en[HintCode.Retry] = "Try again"
    eq(Global.GetHintMessage(HintCode.Retry), "Try again")
    fails("no hint code 20", function() en[20] = "far away" end)
    -- Assigning replaces the table: a live table or one indexed from 0 by code, or a plain list
    -- whose entry k + 1 is code k.
    local saved = {}
    for code = 0, #en - 1 do saved[code] = en[code] end
    Global.HintMessageEN = Global.HintMessageCN_Hans
    eq(Global.GetHintMessage(HintCode.Retry), Global.HintMessageCN_Hans[HintCode.Retry])
    local list = {}
    for code = 0, 17 do list[code + 1] = "text " .. code end
    Global.HintMessageEN = list
    eq(Global.GetHintMessage(HintCode.Retry), "text " .. HintCode.Retry)
    Global.HintMessageEN = saved
    eq(Global.GetHintMessage(HintCode.Retry), "Try again")
end)

case("gate answer records and applying one", function()
    local info = GateInfo.CreateFromJSON([[{"ServerInfo":{"ServerList":[
        {"Platform":"android","GameServer":"game.example.test:9001","Resource":"res.example.test:cdn",
         "GameVersion":"1.0:1.5:1.6:327","Status":4}]}}]])
    local entry = info.ServerInfo.ServerList[1]
    eq(entry.Platform, "android")
    eq(entry.Status, 4)
    eq(Global.ApplyGateInfo(info), true)
    eq(Global.GamePort, 9001)
    eq(Global.SvnVersion, 327)
    eq(Global.ResourcePostfix, "cdn")
    fails("not JSON", GateInfo.CreateFromJSON, "<html>")
    local bad = GateInfo.CreateFromJSON([[{"ServerInfo":{"ServerList":[{"Platform":"android","GameServer":"g:x"}]}}]])
    fails("port", Global.ApplyGateInfo, bad)
end)

case("Prefs", function()
    eq(Prefs.GetInt("Brimble_Count"), 0)
    eq(Prefs.GetInt("Brimble_Count", 7), 7)
    Prefs.SetInt("Brimble_Count", 3)
    eq(Prefs.GetInt("Brimble_Count", 7), 3)
    eq(Prefs.GetString("Brimble_Name", "none"), "none")
    Prefs.SetString("Brimble_Name", "ok")
    eq(Prefs.GetString("Brimble_Name"), "ok")
    eq(Prefs.HasKey("Brimble_Name"), true)
    Prefs.DeleteKey("Brimble_Name")
    eq(Prefs.HasKey("Brimble_Name"), false)
    eq(Prefs.Save(), true)
    fails("bad argument #1", Prefs.SetInt, 5, 5)
end)

return finish()
