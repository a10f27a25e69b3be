#include "platform/engine/Prefs.h"

#include <sqlite3.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/engine/Log.h"

namespace brimble::engine {

namespace {

// One stored value: an integer or a text.
struct Value {
    // Tells which of the two fields below counts; the other keeps its default.
    bool isInt = false;
    int number = 0;
    std::string text;
};

using Entries = std::map<std::string, Value>;

// The whole store. Reads are served from `entries`; `pending` holds what Save still has to
// write (a missing optional is a deletion), `clearAll` a DeleteAll not yet saved.
struct Store {
    std::mutex mutex;
    Entries entries;
    std::map<std::string, std::optional<Value>> pending;
    bool clearAll = false;
    sqlite3* db = nullptr;
    std::string path;
};

Store& TheStore() {
    static Store store;
    return store;
}

// A statement that finalises itself.
class Statement {
public:
    // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts, so the destructor needs
    // no check.
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

std::string OpenError(const std::string& path, const std::string& what) {
    return "cannot open the persistent store \"" + path + "\": " + what;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Opens the file and reads every entry. Throws PrefsError; closes what it opened on failure.
sqlite3* OpenAndLoad(const std::string& path, Entries& out) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);

    // A folder at the store's name is damage to the data root, not a store that cannot be used.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        throw PrefsError(OpenError(path, "a folder stands at its name"), true);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    auto fail = [&](const std::string& what, bool damaged = false) {
        // SQLite names contents that are no store, or a store it cannot read, by these codes.
        const int code = (db ? sqlite3_errcode(db) : rc) & 0xff;
        damaged = damaged || code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
        sqlite3_close_v2(db);
        throw PrefsError(OpenError(path, what), damaged);
    };
    if (rc != SQLITE_OK) fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite quietly falls back to read-only for a write-protected file; every later save
    // would fail, so refuse it now.
    if (sqlite3_db_readonly(db, "main") == 1) fail("the file is read-only");
    sqlite3_busy_timeout(db, 2000);
    // Synchronous mode belongs to the connection, not to the file: set it on every open so
    // that a finished Save is on the disk.
    if (!Exec(db, "PRAGMA synchronous=FULL")) fail(sqlite3_errmsg(db));

    {
        Statement check(db, "PRAGMA quick_check");
        if (!check.ok()) fail(sqlite3_errmsg(db));
        rc = sqlite3_step(check.get());
        if (rc != SQLITE_ROW) fail(sqlite3_errmsg(db));
        const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        if (!verdict || std::string(verdict) != "ok") {
            // The check lists every fault, one per line; the first names the damage well enough.
            std::string first = verdict ? verdict : "";
            first = first.substr(0, first.find('\n'));
            fail("the file is corrupt (" + first + ")", true);
        }
    }
    if (!Exec(db, "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)"))
        fail(sqlite3_errmsg(db));

    Statement select(db, "SELECT key, value FROM prefs");
    if (!select.ok()) fail(sqlite3_errmsg(db));
    Entries entries;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = select.get();
        const char* k = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        std::string key(k ? k : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        Value v;
        switch (sqlite3_column_type(s, 1)) {
            case SQLITE_INTEGER: {
                const sqlite3_int64 n = sqlite3_column_int64(s, 1);
                if (n < INT_MIN || n > INT_MAX) {
                    Log::Warning("persistent store: entry \"" + key + "\" holds an integer out of range; ignored");
                    continue;
                }
                v.isInt = true;
                v.number = static_cast<int>(n);
                break;
            }
            case SQLITE_TEXT: {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
                v.text.assign(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
                break;
            }
            default:
                Log::Warning("persistent store: entry \"" + key + "\" is neither an integer nor a text; ignored");
                continue;
        }
        entries[std::move(key)] = std::move(v);
    }
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
    out = std::move(entries);
    return db;
}

bool BindText(sqlite3_stmt* s, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how long
    // `text` lives.
    return sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Writes what is pending in one transaction. Caller holds the lock.
bool SaveLocked(Store& st) {
    if (!st.db) {
        st.pending.clear();
        st.clearAll = false;
        return true;
    }
    if (st.pending.empty() && !st.clearAll) return true;

    sqlite3* db = st.db;
    auto fail = [&]() {
        Log::Error("persistent store: cannot save \"" + st.path + "\": " + sqlite3_errmsg(db));
        Exec(db, "ROLLBACK");
        return false;
    };
    if (!Exec(db, "BEGIN IMMEDIATE")) {
        Log::Error("persistent store: cannot save \"" + st.path + "\": " + sqlite3_errmsg(db));
        return false;
    }
    if (st.clearAll && !Exec(db, "DELETE FROM prefs")) return fail();
    Statement put(db, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)");
    Statement del(db, "DELETE FROM prefs WHERE key = ?1");
    if (!put.ok() || !del.ok()) return fail();
    for (const auto& [key, value] : st.pending) {
        sqlite3_stmt* s = value ? put.get() : del.get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (!BindText(s, 1, key)) return fail();
        if (value) {
            const int rc = value->isInt ? sqlite3_bind_int(s, 2, value->number)
                                        : (BindText(s, 2, value->text) ? SQLITE_OK : SQLITE_ERROR);
            if (rc != SQLITE_OK) return fail();
        }
        if (sqlite3_step(s) != SQLITE_DONE) return fail();
    }
    if (!Exec(db, "COMMIT")) return fail();
    st.pending.clear();
    st.clearAll = false;
    return true;
}

void CloseLocked(Store& st) {
    if (st.db) {
        if (!SaveLocked(st)) Log::Error("persistent store: unsaved changes to \"" + st.path + "\" are lost on close");
        sqlite3_close_v2(st.db);
    }
    st.db = nullptr;
    st.path.clear();
    st.entries.clear();
    st.pending.clear();
    st.clearAll = false;
}

void Put(const std::string& key, Value value) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    // Copies the value here and moves it on the next line; swapping the two lines would record a
    // moved-from value.
    st.pending[key] = value;
    st.entries[key] = std::move(value);
}

}  // namespace

void Prefs::Open(const std::string& filePath) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    // Reopening the open file: what is pending goes to it first, so that the entries read
    // back hold it (closing the old connection below would save it only after the read).
    std::error_code ec;
    // Compares the files themselves, so another spelling of the same path is recognised. With `ec`
    // passed, a missing file counts as different instead of throwing.
    if (st.db && std::filesystem::equivalent(st.path, filePath, ec)) SaveLocked(st);
    Entries loaded;
    sqlite3* db = OpenAndLoad(filePath, loaded);  // throws before anything else changes
    CloseLocked(st);
    st.db = db;
    st.path = filePath;
    st.entries = std::move(loaded);
}

std::string Prefs::OpenOrSetAside(const std::string& filePath) {
    try {
        Open(filePath);
        return {};
    } catch (const PrefsError& e) {
        if (!e.damaged()) throw;
        // The damaged file keeps its bytes under a name that says what it is, beside it, with
        // the journal files that belong to it; the run starts with an empty store.
        const std::string aside = AsideName(filePath);
        std::error_code ec;
        std::filesystem::rename(filePath, aside, ec);
        if (ec) throw PrefsError(std::string(e.what()) + "; it cannot be set aside: " + ec.message());
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            std::error_code sidecar;
            if (std::filesystem::exists(std::filesystem::symlink_status(filePath + suffix, sidecar)))
                std::filesystem::rename(filePath + suffix, aside + suffix, sidecar);
        }
        Log::Warning(std::string(e.what()) + "; set aside as \"" + aside + "\", the run starts with an empty store");
        Open(filePath);
        return aside;
    }
}

std::string Prefs::AsideName(const std::string& filePath) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = filePath + ".damaged-" + stamp;
    std::string name = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

void Prefs::Close() {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    CloseLocked(st);
}

bool Prefs::IsOpen() {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    return st.db != nullptr;
}

std::string Prefs::FilePath() {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    return st.path;
}

int Prefs::GetInt(const std::string& key, int defaultValue) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    auto it = st.entries.find(key);
    return it != st.entries.end() && it->second.isInt ? it->second.number : defaultValue;
}

void Prefs::SetInt(const std::string& key, int value) { Put(key, Value{true, value, {}}); }

std::string Prefs::GetString(const std::string& key, const std::string& defaultValue) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    auto it = st.entries.find(key);
    return it != st.entries.end() && !it->second.isInt ? it->second.text : defaultValue;
}

void Prefs::SetString(const std::string& key, const std::string& value) { Put(key, Value{false, 0, value}); }

bool Prefs::HasKey(const std::string& key) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    return st.entries.count(key) != 0;
}

void Prefs::DeleteKey(const std::string& key) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    st.entries.erase(key);
    // The empty optional replaces any unsaved value for the key, so setting and then deleting it
    // ends in a deletion. If the file has no such row, the deletion simply matches nothing.
    st.pending[key] = std::nullopt;
}

void Prefs::DeleteAll() {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    st.entries.clear();
    // Earlier unsaved changes are pointless once the table is to be emptied; changes made from
    // here on collect anew and are applied after the clearing.
    st.pending.clear();
    st.clearAll = true;
}

bool Prefs::Reload(const std::string& key) {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    // A DeleteAll not yet saved already decides what the file will hold.
    if (!st.db || st.clearAll) return true;
    Statement select(st.db, "SELECT value FROM prefs WHERE key = ?1");
    if (!select.ok() || !BindText(select.get(), 1, key)) return false;
    const int rc = sqlite3_step(select.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Log::Warning("persistent store: cannot read \"" + key + "\" again: " + sqlite3_errmsg(st.db));
        return false;
    }
    st.pending.erase(key);
    if (rc == SQLITE_DONE) {
        st.entries.erase(key);
        return true;
    }
    sqlite3_stmt* s = select.get();
    Value v;
    if (sqlite3_column_type(s, 0) == SQLITE_INTEGER) {
        const sqlite3_int64 n = sqlite3_column_int64(s, 0);
        if (n < INT_MIN || n > INT_MAX) {
            st.entries.erase(key);
            return true;
        }
        v.isInt = true;
        v.number = static_cast<int>(n);
    } else {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        v.text.assign(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    st.entries[key] = std::move(v);
    return true;
}

bool Prefs::Save() {
    Store& st = TheStore();
    std::lock_guard lock(st.mutex);
    return SaveLocked(st);
}

}  // namespace brimble::engine
