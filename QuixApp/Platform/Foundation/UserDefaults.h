#pragma once

// The application's small settings (window frames, layouts, recents): one
// JSON object in one file, by default UserDefaults.json in the application's
// configuration folder (Places.h).
//
// Reads come from memory. Each change is stored in memory at once, a notice
// goes out, and the whole object is written to the file off the calling
// thread, atomically: a new file beside the old one, synchronized, renamed
// over it, and the folder synchronized, so a crash leaves either the old or
// the new settings, never a mix. Writes run in order and only the newest
// state is written when several changes wait. The file is 0600, its folder
// 0700.
//
// Used on the main thread; the notices go out there.
//
// A missing file means no settings. A file that cannot be read or parsed is
// treated as empty (a line on standard error says so) and is replaced by the
// next change; settings are conveniences, and a damaged file must not keep
// the application from starting.

#include "Platform/Foundation/NotificationCenter.h"

#include "Values/JSON.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quix {
class SerialQueue;
} // namespace quix

namespace quix::app {

class UserDefaults {
    struct WriteState;

public:
    // The notice posted after each change, about this object, with userInfo
    // {"key": the changed key}.
    static constexpr std::string_view didChangeNotification = "UserDefaultsDidChange";

    // Reads `file` now. Notices go to `center`, which must outlive this.
    explicit UserDefaults(std::filesystem::path file, NotificationCenter& center = NotificationCenter::defaultCenter());
    // Waits for the writes already started.
    ~UserDefaults();

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The stored value, else the registered default, else none.
    [[nodiscard]] std::optional<JSON> object(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] std::optional<double> number(std::string_view key) const;
    // False when absent or not a bool.
    [[nodiscard]] bool boolValue(std::string_view key) const;

    // Stores `value` (null removes the key) and posts the change notice.
    void set(std::string key, JSON value);
    void removeObject(std::string key);

    // Values answered for keys that hold nothing; never written to the file.
    void registerDefaults(JSON::Object defaults);

    // Waits until every change made so far is in the file. Returns false when
    // the last write failed (the failure was reported on standard error).
    bool synchronize();

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    void scheduleWrite();

    std::filesystem::path file_;
    NotificationCenter& center_;
    JSON::Object values_;
    JSON::Object defaults_;
    std::shared_ptr<WriteState> writes_;
    std::unique_ptr<SerialQueue> writer_;
};

} // namespace quix::app
