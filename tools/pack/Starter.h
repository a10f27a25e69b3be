#pragma once
// The starter game that brimble-pack --init writes: the smallest game that works with the
// development server (pack.json, a settings file, a gate answer, Main.lua, a launcher and a
// game script that opens one panel with two buttons). Its files are dist/starter, built into
// the packer, so the installed package and --init give the same game.
#include <string>
#include <vector>

namespace brimble::tools {

// Writes the starter game into `dir` (created; it must not exist or be empty), with cipher
// keys of its own in its settings file. Returns the files written, relative to `dir`. Throws
// PackError naming the folder when it cannot.
std::vector<std::string> WriteStarter(const std::string& dir);

}  // namespace brimble::tools
