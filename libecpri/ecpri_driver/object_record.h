// A process-wide record of one value per object (a driver object, a node, a DMA record), under
// a mutex of its own. Objects are told apart by their address only: nothing of them is read.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ecpri {

template <typename Key, typename Value>
class ObjectRecord {
  public:
    // Records the object's value, replacing one it had.
    void put(const Key *key, Value value) {
        std::lock_guard<std::mutex> lock(mutex_);
        erase(key);
        entries_.emplace_back(key, std::move(value));
    }

    // Takes the object's value out of the record; nothing when it has none.
    std::optional<Value> take(const Key *key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        std::optional<Value> value(std::move(it->second));
        entries_.erase(it);
        return value;
    }

    // What `look(value)` makes of the object's value, or `none` when it has none.
    template <typename Result, typename Look>
    Result peek(const Key *key, Result none, Look look) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = find(key);
        return it == entries_.end() ? none : look(it->second);
    }

  private:
    using Entries = std::vector<std::pair<const Key *, Value>>;

    typename Entries::const_iterator find(const Key *key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [key](const auto &e) { return e.first == key; });
    }
    typename Entries::iterator find(const Key *key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [key](const auto &e) { return e.first == key; });
    }
    void erase(const Key *key) {
        const auto it = find(key);
        if (it != entries_.end()) {
            entries_.erase(it);
        }
    }

    mutable std::mutex mutex_;
    Entries entries_;
};

}  // namespace ecpri
