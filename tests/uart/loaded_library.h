// libsdrtarvo.so loaded as a caller loads it (dlopen, RTLD_NOW | RTLD_LOCAL), its C names
// looked up with the types the public headers declare.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sdrtarvo_test {

class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char *path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
    }
    ~LoadedLibrary() { dlclose(handle_); }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    // The exported function `name` with the type of the declaration `F`.
    template <class F>
    F *get(const char *name) const {
        void *p = dlsym(handle_, name);
        if (p == nullptr) {
            throw std::runtime_error(std::string("not exported: ") + name);
        }
        return reinterpret_cast<F *>(p);
    }

  private:
    void *handle_;
};

}  // namespace sdrtarvo_test

#define SDRTARVO_FN(lib, name) (lib).get<decltype(name)>(#name)
