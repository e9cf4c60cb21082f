#pragma once
// Helpers shared by the tests: the number of the error a call raises, a scratch folder
// that lives as long as the object, and a program run with its output captured.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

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

// What a program run by runProgram did: its exit status (-1 when it did not exit normally)
// and everything it wrote to standard output and standard error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in the folder `folder`, without a shell; both outputs are
// captured through files in a scratch folder of their own.
inline ProgramRun runProgram(const std::string& program, const std::string& folder,
                             const std::vector<std::string>& args) {
    ScratchFolder output("program-output");
    const std::string outFile = (output.path() / "stdout").string();
    const std::string errFile = (output.path() / "stderr").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = platform::readFile(outFile);
    run.err = platform::readFile(errFile);
    return run;
}

}  // namespace platform::testing
