#pragma once
// Helpers shared by the tests: the number of the error a call raises, and a scratch folder
// that lives as long as the object.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/errors.h"

namespace platform::testing {

// The number of the platform::Error that f raises, 0 when it raises none.
template <class F>
int32_t errorOf(F&& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

// A new, empty folder <temporary folder>/<prefix>-XXXXXX, made with mkdtemp so that runs
// side by side never share one; the folder and everything in it go with the object.
class ScratchFolder {
  public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit ScratchFolder(std::string_view prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch folder " + pattern);
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A test may have taken the owner's rights to the folder away.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to the file at `relative`, creating its folders; throws
    // std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& relative, std::string_view bytes) const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }

  private:
    std::filesystem::path path_;
};

}  // namespace platform::testing
