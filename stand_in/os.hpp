// What the stand-in CLI needs from the operating system; one implementation per platform.
#pragma once

#include "platform/path_text.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in::os {

// The program's arguments as UTF-8, the program name first.
std::vector<std::string> arguments(int argc, char** argv);

// The absolute path (UTF-8) of the running executable, or nullopt when the system cannot tell.
std::optional<std::string> current_executable();

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> get_env(const char* name);

// Sets a variable in this process's environment, which programs it starts inherit. Answers
// an empty text, or why it failed.
std::string set_env(const char* name, const char* value);

std::uint64_t process_id() noexcept;

// Whether a process with this id is running now. Ids that no process can have answer false.
bool process_alive(std::uint64_t pid) noexcept;

// How the platform hands over to another executable: "exec" or "spawn".
extern const char* const run_in_place_verb;

struct run_in_place_result {
  int exit_code = 0;
  std::string error;  // empty when the program ran
};

// Runs `program` with `args` (program name first) in place of this process: POSIX replaces the
// process image and returns only when that failed; Windows starts the program on the same
// standard streams, waits for it and answers its exit code.
run_in_place_result run_in_place(const std::string& program, const std::vector<std::string>& args);

// UTF-8 text <-> file system paths, the same on every platform.
inline std::filesystem::path to_path(std::string_view utf8) { return platform::path_from_utf8(utf8); }
inline std::string path_text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

}  // namespace stand_in::os
