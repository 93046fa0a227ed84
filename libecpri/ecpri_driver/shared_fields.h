// Fields that one thread writes and others read without a lock: the flow-control counters and
// sequence numbers of a channel, and the process-wide response flag. Each has a single writer,
// so relaxed atomic loads and stores are all the ordering they need.
#pragma once

namespace ecpri::shared {

template <class T>
inline T load(const volatile T &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T, class V>
inline void store(volatile T &field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELAXED);
}

// Adds to a field that only the calling thread writes.
template <class T, class V>
inline void add(volatile T &field, V value) {
    store(field, load(field) + value);
}

}  // namespace ecpri::shared
