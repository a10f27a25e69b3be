#pragma once
// The device's persistent key-value store: integers and texts under text keys.
//
// What it promises:
// - A value set is visible to every later Get at once, before any Save.
// - Save() writes every change since the last Save to the store file in one SQLite
//   transaction with full synchronisation: when it returns true, the changes survive a crash
//   of the process or of the machine. A failed Save is logged and returns false; the changes
//   stay pending and the next Save tries again.
// - Close() saves what is pending, then closes the file. A later Open of the same file sees
//   everything that was saved.
// - A store file that is corrupt, not a store, read-only or unreadable is never replaced or
//   overwritten: Open throws PrefsError naming the file and SQLite's message, and the store
//   stays as it was before the call. OpenOrSetAside moves a damaged one out of the way
//   (keeping its bytes) and starts empty instead; the program opens its store that way.
// - Until Open is called (and after Close) the store lives in memory only and Save has
//   nothing to write to; the app opens its file in the data root at start-up.
//
// Each key holds one value, an integer or a text. Setting a key replaces its value whatever
// its type; GetInt of a key holding a text (and GetString of one holding an integer) gives
// the default. Main thread only in the host; a mutex keeps a stray call from another thread
// from corrupting the store.
#include <stdexcept>
#include <string>

namespace brimble::engine {

class PrefsError : public std::runtime_error {
public:
    explicit PrefsError(const std::string& what, bool damaged = false) : std::runtime_error(what), m_damaged(damaged) {}
    // True when the file's contents are no store or a damaged one, or a folder stands at its
    // name; false when it could not be used for another reason (permissions, a full disk).
    bool damaged() const { return m_damaged; }

private:
    bool m_damaged;
};

class Prefs {
public:
    // Opens (creating if missing) the store file and loads its entries, replacing the
    // in-memory entries. A store already open is closed first (saving what is pending).
    // Throws PrefsError when the file cannot be used; nothing changes then.
    static void Open(const std::string& filePath);
    // Open, but a damaged store (PrefsError::damaged) is first set aside: renamed, with its
    // journal files, to AsideName and logged, and an empty store is opened in its place.
    // Returns the name it was set aside under (empty when it opened as it was). Throws
    // PrefsError when the file cannot be used for another reason, or cannot be set aside.
    static std::string OpenOrSetAside(const std::string& filePath);
    // "FILE.damaged-YYYYMMDDTHHMMSSZ" (UTC), with "-2", "-3", ... when that name is taken.
    static std::string AsideName(const std::string& filePath);
    // Saves what is pending and closes the file; the store is then empty and in memory.
    static void Close();
    static bool IsOpen();
    // The file of the open store; empty when none is open.
    static std::string FilePath();

    static int GetInt(const std::string& key, int defaultValue = 0);
    static void SetInt(const std::string& key, int value);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static void SetString(const std::string& key, const std::string& value);
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();

    // Reads the key's value from the open file again, for an entry that another process may
    // have changed since Open (the local notifications): the value in memory is replaced, a
    // change of it not yet saved is dropped. False when the file could not be read (logged);
    // nothing changes then. No file open: nothing to read, true.
    static bool Reload(const std::string& key);
    // Makes every change since the last Save durable at once. True on success (and when
    // there is nothing to save or no file is open).
    static bool Save();
};

}  // namespace brimble::engine
