// Runs a child process on Windows: CreateProcessW with the three standard streams on pipes.
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_command_line.hpp"

#include "platform/win32.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Listed by job object: terminating the job ends the child's whole tree.
detail::live_children<HANDLE>& children() {
  // Never destroyed: an interruption may end the children while the process is exiting.
  static auto& live = *new detail::live_children<HANDLE>;
  return live;
}

class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(HANDLE handle) : handle_(handle) {}
  unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  HANDLE get() const { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct pipe_ends {
  unique_handle read;
  unique_handle write;
};

// Both ends start non-inheritable; the caller marks the child's end, which then reaches only
// the child whose inheritance list names it.
std::error_code make_pipe(pipe_ends& ends, bool child_reads) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return last_error();
  ends.read = unique_handle(read);
  ends.write = unique_handle(write);
  HANDLE child_end = child_reads ? read : write;
  if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
  return {};
}

// Counts the reader threads still at work, so that a time limit can bound the wait for them.
class readers_left {
 public:
  explicit readers_left(int count) : count_(count) {}
  void one_done() noexcept {
    std::lock_guard guard(lock_);
    if (--count_ == 0) done_.notify_all();
  }
  // False when the deadline came first.
  bool wait_until(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    std::unique_lock guard(lock_);
    if (!deadline) {
      done_.wait(guard, [&] { return count_ == 0; });
      return true;
    }
    return done_.wait_until(guard, *deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int count_;
};

// Reads one output stream to its end. After memory ran out or a read failed, the stream holds
// nothing and `error` says why; what still arrives is drained and dropped, so the child never
// blocks on a full pipe.
void read_all(HANDLE pipe, std::string& into, std::error_code& error, readers_left& left) noexcept {
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, sizeof chunk, &n, nullptr)) {
      // A broken pipe is the end of stream: every writer has closed its end.
      if (GetLastError() != ERROR_BROKEN_PIPE && !error) error = last_error();
      break;
    }
    if (n == 0 || error) continue;
    try {
      into.append(chunk, n);
    } catch (const std::bad_alloc&) {
      error = std::make_error_code(std::errc::not_enough_memory);
    }
  }
  if (error) into = std::string();
  left.one_done();
}

void write_all(unique_handle pipe, const std::string& data) noexcept {
  std::string_view rest = data;
  while (!rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    DWORD written = 0;
    // Fails once the child and every process that inherited its stdin are gone.
    if (!WriteFile(pipe.get(), rest.data(), chunk, &written, nullptr) || written == 0) break;
    rest.remove_prefix(written);
  }
  // `pipe` closes here: the child sees end of input.
}

class attribute_list {
 public:
  attribute_list() = default;
  attribute_list(const attribute_list&) = delete;
  attribute_list& operator=(const attribute_list&) = delete;
  ~attribute_list() {
    if (ready_) DeleteProcThreadAttributeList(get());
  }

  // Names the only handles the child may inherit. `handles` must outlive the list.
  std::error_code inherit_only(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_error();
    ready_ = true;
    if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                   nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

 private:
  std::unique_ptr<std::byte[]> storage_;
  bool ready_ = false;
};

std::wstring_view name_of(std::wstring_view entry) {
  // Hidden entries such as "=C:=C:\work" start with '='; their name runs to the second one.
  return entry.substr(0, entry.find(L'=', 1));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  // The comparison the system itself uses for variable names: ordinal, case-insensitive.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::vector<std::wstring> merge_wide(std::vector<std::wstring> base,
                                     const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
  for (const auto& [name, value] : changes) {
    std::wstring entry = name + L"=" + value;
    bool replaced = false;
    for (std::wstring& existing : base) {
      if (same_name(name_of(existing), name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) base.push_back(std::move(entry));
  }
  return base;
}

std::vector<std::wstring> own_environment() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  try {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += entries.back().size() + 1) {
      entries.emplace_back(entry);
    }
  } catch (...) {
    FreeEnvironmentStringsW(block);
    throw;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

void remove_named(std::vector<std::wstring>& entries, const std::vector<std::string>& removed) {
  for (const std::string& name : removed) {
    const std::wstring wide_name = widen(name);
    std::erase_if(entries, [&](const std::wstring& entry) { return same_name(name_of(entry), wide_name); });
  }
}

// "NAME=value\0" entries, then one more '\0' (two when there is no entry at all).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes,
                               const std::vector<std::string>& removed) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_changes;
  wide_changes.reserve(changes.size());
  for (const auto& [name, value] : changes) wide_changes.emplace_back(widen(name), widen(value));
  std::vector<std::wstring> base = own_environment();
  remove_named(base, removed);
  std::wstring block;
  for (const std::wstring& entry : merge_wide(std::move(base), wide_changes)) {
    block += entry;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A job object for one child's tree. Closing its last handle ends whatever is left of the
// tree, also when the suite itself ends abruptly; a crash inside it ends the crashed process
// without a debugger or an error box that nobody would answer.
unique_handle make_job(std::error_code& ec) {
  unique_handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) {
    ec = last_error();
    return {};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ec = last_error();
    return {};
  }
  return job;
}

// The child, the job that holds its tree, and its time limit.
class child_watch {
 public:
  child_watch(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  child_watch(const child_watch&) = delete;
  child_watch& operator=(const child_watch&) = delete;
  ~child_watch() { end_tree(1); }

  std::optional<std::chrono::steady_clock::time_point> deadline;

  // Waits for the child's end, at most until the deadline; then ends its tree, exit code 1.
  std::error_code wait() {
    for (;;) {
      DWORD slice = INFINITE;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        // A wait of INFINITE or more is split, so that a huge limit still ends.
        slice = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
      }
      const DWORD waited = WaitForSingleObject(process_, slice);
      if (waited == WAIT_OBJECT_0) return {};
      if (waited == WAIT_FAILED) return last_error();
      if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
    }
    end_tree(1);
    if (WaitForSingleObject(process_, INFINITE) == WAIT_FAILED) return last_error();
    return {};
  }

  // Ends the child, if it still runs, and every process of its job with `code`.
  void end_tree(UINT code) noexcept {
    // Fails only when the processes have ended meanwhile.
    if (job_ != nullptr)
      TerminateJobObject(job_, code);
    else
      TerminateProcess(process_, code);
  }

 private:
  HANDLE process_;
  HANDLE job_;  // null when the child could not be placed in one
};

void forget_job(HANDLE job) noexcept {
  if (job != nullptr) children().forget(job);
}

}  // namespace

run_result detail::run_platform(const run_request& request, std::error_code& ec) {
  const std::wstring program = widen(request.program);
  std::wstring command_line = widen(windows_command_line(request.program, request.args));
  std::wstring environment = environment_block(request.env, request.env_unset);

  pipe_ends in, out, err;
  if ((ec = make_pipe(in, true)) || (ec = make_pipe(out, false)) || (ec = make_pipe(err, false))) return {};

  // A child started by another thread at the same moment must not inherit this run's pipes,
  // or this run's readers would wait for that child too: the child inherits these three and
  // nothing else, whatever else is inheritable at this instant.
  HANDLE inherited[3] = {in.read.get(), out.write.get(), err.write.get()};
  attribute_list attributes;
  if ((ec = attributes.inherit_only(inherited, 3))) return {};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.read.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = attributes.get();

  unique_handle job = make_job(ec);
  if (ec) return {};

  PROCESS_INFORMATION info{};
  {
    std::shared_lock starting(children().start_lock);
    if (!children().may_start()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return {};
    }
    // A new process may fail in its own start-up for reasons of the moment (an address-space
    // clash in some Windows environments), reported as ERROR_INTERNAL_ERROR. Nothing runs
    // then, so another attempt is safe.
    for (int attempt = 1;; ++attempt) {
      // Suspended until it is in its job, so that nothing it starts can escape the job.
      if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                         environment.data(), nullptr, &startup.StartupInfo, &info)) {
        break;
      }
      ec = last_error();
      if (ec.value() != ERROR_INTERNAL_ERROR || attempt == 3) return {};
      ec.clear();
      Sleep(10);
    }
    // A system that refuses a nested job still runs the child: the limit then ends the child
    // alone.
    if (!AssignProcessToJobObject(job.get(), info.hProcess)) job.reset();
    if (job.get() != nullptr) children().add(job.get());
  }
  unique_handle process(info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  // Unlisted before the job closes, which ends whatever the child left running.
  struct unlist {
    HANDLE job;
    ~unlist() { forget_job(job); }
  } unlisted{job.get()};
  child_watch child(process.get(), job.get());
  // The parent drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  run_result result;
  std::error_code out_error, err_error;
  readers_left readers(2);
  std::thread writer, out_reader, err_reader;
  try {
    if (request.stdin_data) {
      writer = std::thread(write_all, std::move(in.write), std::cref(*request.stdin_data));
    } else {
      in.write.reset();
    }
    out_reader = std::thread(read_all, out.read.get(), std::ref(result.out), std::ref(out_error), std::ref(readers));
    err_reader = std::thread(read_all, err.read.get(), std::ref(result.err), std::ref(err_error), std::ref(readers));
  } catch (const std::system_error& e) {
    // Without both readers the child could block on a full pipe for ever: end it.
    child.end_tree(1);
    WaitForSingleObject(process.get(), INFINITE);
    in.write.reset();
    for (std::thread* t : {&writer, &out_reader, &err_reader}) {
      if (t->joinable()) t->join();
    }
    ec = e.code();
    run_result failed;
    failed.thread_failed = true;
    return failed;
  }

  if (request.time_limit) child.deadline = std::chrono::steady_clock::now() + *request.time_limit;
  std::error_code wait_error = child.wait();
  // Not knowing whether the child runs, end its tree: the readers must reach end of stream.
  if (wait_error) child.end_tree(1);
  // A process that the child started may hold its outputs open; at the limit it ends too, and
  // with every process of the job gone the readers reach the end of their streams.
  if (!readers.wait_until(child.deadline)) child.end_tree(1);
  // The writer ends once its data is in or the child's end of stdin is gone with the child.
  for (std::thread* t : {&writer, &out_reader, &err_reader}) {
    if (t->joinable()) t->join();
  }
  DWORD code = 0;
  if (!wait_error && !GetExitCodeProcess(process.get(), &code)) wait_error = last_error();
  // A stream whose bytes were lost must not pass for an empty one.
  if (!wait_error) wait_error = out_error ? out_error : err_error;
  if (wait_error) {
    ec = wait_error;
    return {};
  }
  result.exit_code = static_cast<std::int32_t>(code);
  return result;
}

void copy_executable(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) noexcept {
  // Children inherit only the handles listed for them, so a copy is never held open by one.
  try {
    ec = detail::copy_file_contents(from, to);
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
}

void end_all_children() noexcept {
  children().end_all([](HANDLE job) { TerminateJobObject(job, 1); });
}

std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& changes,
                                           const std::vector<std::string>& removed) {
  std::vector<std::wstring> wide_base;
  wide_base.reserve(base.size());
  for (const std::string& entry : base) wide_base.push_back(widen(entry));
  remove_named(wide_base, removed);
  std::vector<std::pair<std::wstring, std::wstring>> wide_changes;
  wide_changes.reserve(changes.size());
  for (const auto& [name, value] : changes) wide_changes.emplace_back(widen(name), widen(value));
  std::vector<std::string> merged;
  for (const std::wstring& entry : merge_wide(std::move(wide_base), wide_changes)) {
    merged.push_back(narrow(entry));
  }
  return merged;
}

}  // namespace platform
