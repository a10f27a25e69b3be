-- The benchmark's message: every field set, three items, two buffs, ten skills.
local bag = {}
for i = 1, 3 do bag[i] = { id = 1000 + i, name = "item " .. i, count = i * 7, bound = i % 2 == 0 } end
return {
  uid = 123456789012, name = "Adventurer", level = 57, exp = 9876543210, hp = 1200, hp_max = 1500,
  mp = 300, mp_max = 450, class = "MAGE", pos = { x = 10.5, y = 0, z = -3.25 }, dir = { x = 0, y = 1, z = 0 },
  speed = 5.5, online = true, guild = "Night Watch", guild_rank = 3, gold = 4000000, gems = 250,
  bag = bag, buffs = { { id = 7, ends_at = 1735000000, stacks = { 1, 2 } }, { id = 9, ends_at = 1735000100, stacks = { 3 } } },
  skills = { 1, 2, 3, 5, 8, 13, 21, 34, 55, 89 }, stats = { str = 10, int = 44, agi = 12 },
  last_login = 1734999999, play_time = 12345.5, karma = -12, flags = 0x0F0F, avatar = "\0\1\2\3\4\5\6\7",
  title = "the Brave", friends = { "ann", "bob", "cid" }, vip = 2, session = 42,
}
