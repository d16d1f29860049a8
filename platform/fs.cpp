// The temporary-directory facility: unique names, exclusive creation, removal with the handle.
#include "platform/fs.hpp"

#include "platform/fs_detail.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>
#include <random>
#include <thread>

namespace platform {
namespace {

class temp_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vesk.temp"; }
  std::string message(int code) const override {
    switch (static_cast<temp_errc>(code)) {
      case temp_errc::too_many_temporary_files: return "too many temporary files exist";
      case temp_errc::no_temporary_folder:
        return "the system gives no temporary folder (TMP and TEMP name none it can use)";
      case temp_errc::temporary_folder_too_long:
        return "its path is too long: the suite's folders in it would pass the system's path limit of 259 "
               "characters (TMP may name a folder of at most " +
               std::to_string(detail::longest_temp_parent) + " characters)";
    }
    return "unknown temporary-directory error";
  }
};

// Seeded once per thread, so names differ between threads that start at the same moment.
std::mt19937_64 seeded_engine() {
  std::seed_seq::result_type words[6] = {};
  try {
    std::random_device device;
    for (int i = 0; i < 4; ++i) words[i] = device();
  } catch (...) {
    // No system entropy: the clock and the thread's identity below still tell threads apart.
  }
  const auto ticks = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  words[4] = static_cast<std::seed_seq::result_type>(ticks ^ (ticks >> 32));
  words[5] = static_cast<std::seed_seq::result_type>(thread ^ (thread >> 32));
  std::seed_seq seq(std::begin(words), std::end(words));
  return std::mt19937_64(seq);
}

// Removal of a tree whose failure nobody can act on at that moment; true when it is gone.
bool remove_tree_quietly(const std::filesystem::path& dir) noexcept { return dir.empty() || detail::remove_tree(dir); }

// Every directory that make_temp_dir made and nobody has removed yet. A removal can fail for
// lack of descriptors or memory while other cases still hold theirs, and an interrupted run
// must find what its cases own: both go through this list.
struct tracked_dirs {
  std::mutex lock;
  std::vector<std::filesystem::path> paths;
  std::vector<std::filesystem::path> kept;  // left for the user, unless the run is interrupted
  bool refused = false;                     // no new directory once an interrupted run has cleared the list
};

tracked_dirs& tracked() {
  // Never destroyed: an interruption may clean up while the process is already exiting.
  static tracked_dirs& dirs = *new tracked_dirs;
  return dirs;
}

// Removes `dir` and forgets it; a failed removal keeps it listed for a later attempt.
void release_dir(const std::filesystem::path& dir) noexcept {
  if (dir.empty() || !remove_tree_quietly(dir)) return;
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  std::erase(t.paths, dir);
}

}  // namespace

std::error_code make_error_code(temp_errc code) noexcept {
  static const temp_category category;
  return {static_cast<int>(code), category};
}

temp_name_source random_temp_names() {
  return [] {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine = seeded_engine();
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(engine)];
    return name;
  };
}

std::filesystem::path create_temp_directory(const std::filesystem::path& parent, const temp_name_source& names,
                                            std::error_code& ec) {
  ec.clear();
  if (parent.empty() || !names) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  const std::filesystem::path base = std::filesystem::absolute(parent, ec);
  if (ec) return {};
  for (unsigned attempt = 0; attempt < temp_name_attempts; ++attempt) {
    std::filesystem::path candidate = base / path_from_utf8(names());
    switch (detail::create_directory_exclusive(candidate, ec)) {
      case detail::create_outcome::created: return candidate;
      case detail::create_outcome::exists: continue;
      case detail::create_outcome::failed: return {};
    }
  }
  ec = make_error_code(temp_errc::too_many_temporary_files);
  return {};
}

temp_dir& temp_dir::operator=(temp_dir&& other) noexcept {
  if (this != &other) {
    if (owned_) release_dir(path_);
    path_ = std::move(other.path_);
    owned_ = other.owned_;
    other.path_.clear();
  }
  return *this;
}

temp_dir::~temp_dir() {
  // A child that still holds a file open may block removal; the tree then stays listed, and
  // remove_remaining_temp_dirs tries again.
  if (owned_) release_dir(path_);
}

bool temp_dir::keep() noexcept {
  if (!owned_ || path_.empty()) return false;
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  const auto listed = std::find(t.paths.begin(), t.paths.end(), path_);
  if (t.refused || listed == t.paths.end()) return false;
  try {
    t.kept.push_back(std::move(*listed));
  } catch (...) {
    return false;  // no memory to list it: it goes with its handle
  }
  t.paths.erase(listed);
  path_.clear();
  return true;
}

namespace {

// A new directory in `parent`, or (null) in the system's temporary folder, made under the list's
// lock, so that nothing is made once an interrupted run has cleared the list. One in the
// system's folder is made and listed in one step, so that an interrupted run never misses one;
// one in another goes, or stays, with that parent.
temp_dir make_listed_temp_dir(const std::filesystem::path* parent, std::error_code& ec, const temp_name_source& names) {
  ec.clear();
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  if (t.refused) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return {};
  }
  if (parent != nullptr) {
    std::filesystem::path dir = create_temp_directory(*parent, names, ec);
    if (ec) return {};
    return temp_dir(std::move(dir), false);
  }
  t.paths.reserve(t.paths.size() + 1);
  const std::filesystem::path system = system_temp_directory();
  if ((ec = detail::temp_parent_problem(system))) return {};
  std::filesystem::path dir = create_temp_directory(system, names, ec);
  if (ec) return {};
  t.paths.push_back(dir);
  return temp_dir(std::move(dir));
}

}  // namespace

temp_dir make_temp_dir(std::error_code& ec, const temp_name_source& names) {
  return make_listed_temp_dir(nullptr, ec, names);
}

temp_dir make_temp_dir_in(const std::filesystem::path& parent, std::error_code& ec, const temp_name_source& names) {
  return make_listed_temp_dir(&parent, ec, names);
}

std::string temp_dir_error(const std::error_code& ec, const std::filesystem::path& parent) {
  const std::filesystem::path where = parent.empty() ? system_temp_directory() : parent;
  return "cannot create a directory in " +
         (where.empty() ? std::string("the system's temporary folder") : path_to_utf8(where)) + ": " + ec.message();
}

std::string temp_folder_problem() {
  const std::filesystem::path folder = system_temp_directory();
  const std::error_code ec = detail::temp_parent_problem(folder);
  if (!ec) return {};
  std::string named = "the temporary folder " + path_to_utf8(folder);
  // One that the system cannot give is named as such.
  if (folder.empty()) {
    named = ec == temp_errc::temporary_folder_too_long ? "the temporary folder that TMP names"
                                                       : "the system's temporary folder";
  }
  return "cannot use " + named + ": " + ec.message();
}

void refuse_new_temp_dirs() noexcept {
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  t.refused = true;
  // Kept directories belong to cases that have ended, so nothing works in them any more. One
  // that cannot go now is tried again with the rest.
  std::erase_if(t.kept, [](const std::filesystem::path& dir) { return remove_tree_quietly(dir); });
  try {
    t.paths.insert(t.paths.end(), t.kept.begin(), t.kept.end());
    t.kept.clear();
  } catch (...) {
    // No memory to list them again: they stay where they are.
  }
}

std::size_t remove_remaining_temp_dirs() noexcept {
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  std::size_t left = 0;
  for (const std::filesystem::path& dir : t.paths) {
    detail::removal_error why;
    if (detail::remove_tree(dir, &why)) continue;
    ++left;
    try {
      std::fprintf(stderr, "warning: scratch directory %s is left behind: %s: %s\n", path_to_utf8(dir).c_str(),
                   path_to_utf8(why.entry.empty() ? dir : why.entry).c_str(), why.error.message().c_str());
    } catch (...) {
      // Out of memory for the names: the count still tells.
      std::fprintf(stderr, "warning: a scratch directory is left behind\n");
    }
  }
  std::fflush(stderr);
  t.paths.clear();
  return left;
}

std::size_t temp_dirs_in_use() noexcept {
  tracked_dirs& t = tracked();
  std::lock_guard guard(t.lock);
  return t.paths.size();
}

}  // namespace platform
