// Runs a child process on Windows: CreateProcessW with the three standard streams on pipes.
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/handle.hpp"
#include "platform/drain.hpp"
#include "platform/environment.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_command_line.hpp"

#include "platform/win32.hpp"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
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

using detail::unique_handle;

struct pipe_ends {
  unique_handle read;
  unique_handle write;
};

// Standard input: both ends start non-inheritable; the child's (read) end is then marked, and
// reaches only the child whose inheritance list names it.
std::error_code make_pipe(pipe_ends& ends) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return last_error();
  ends.read = unique_handle(read);
  ends.write = unique_handle(write);
  if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
  return {};
}

// An output pipe: a named pipe whose suite end reads with overlapped I/O, so that one thread
// can wait on both outputs; the child's end is an ordinary handle.
std::error_code make_output_pipe(pipe_ends& ends) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\vesk-handoff-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  ends.read = unique_handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 16, 0, nullptr));
  if (ends.read.get() == INVALID_HANDLE_VALUE) {
    ends.read = unique_handle();
    return last_error();
  }
  ends.write = unique_handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (ends.write.get() == INVALID_HANDLE_VALUE) {
    ends.write = unique_handle();
    return last_error();
  }
  if (!SetHandleInformation(ends.write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
  return {};
}

// The suite's read ends of a child's standard output and error, for the drain loop: each wait
// starts a read on every open pipe, waits for the first to complete and cancels the others,
// keeping whatever they completed meanwhile.
struct windows_pipes {
  HANDLE pipes[2];
  unique_handle events[2];

  bool read_some(const bool open[2], const std::span<char> rooms[2], detail::pipe_read got[2],
                 const detail::deadline_type& deadline, std::error_code& ec) {
    for (unique_handle& event : events) {
      if (event.valid()) continue;
      event = unique_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (event.get() == nullptr) {
        event = unique_handle();
        ec = last_error();
        return true;
      }
    }
    OVERLAPPED reads[2] = {};
    bool pending[2] = {false, false};
    bool done = false;
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      reads[i].hEvent = events[i].get();
      // A read takes what the pipe holds, far less than a large room; and some systems touch
      // (so make resident) all of the room a read is given, ahead of any byte.
      const DWORD size = static_cast<DWORD>(std::min(rooms[i].size(), detail::least_room));
      if (ReadFile(pipes[i], rooms[i].data(), size, nullptr, &reads[i])) {
        done = true;
        pending[i] = true;  // completed at once: its count is collected below
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending[i] = true;
      } else {
        finish(i, GetLastError(), 0, got);
        done = true;
      }
    }
    bool timed_out = false;
    if (!done) {
      HANDLE waited[2];
      DWORD count = 0;
      for (int i = 0; i < 2; ++i) {
        if (pending[i]) waited[count++] = events[i].get();
      }
      DWORD wait = INFINITE;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
      }
      const DWORD result = WaitForMultipleObjects(count, waited, FALSE, wait);
      if (result == WAIT_FAILED) ec = last_error();
      timed_out = result == WAIT_TIMEOUT;
    }
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (!pending[i]) continue;
      // A read still pending is cancelled; one that completed meanwhile keeps its bytes.
      CancelIoEx(pipes[i], &reads[i]);
      DWORD n = 0;
      const bool ok = GetOverlappedResult(pipes[i], &reads[i], &n, TRUE);
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      if (ok || error != ERROR_OPERATION_ABORTED) {
        finish(i, error, n, got);
        any = true;
      }
    }
    return !timed_out || any;
  }

 private:
  static void finish(int i, DWORD error, DWORD n, detail::pipe_read got[2]) {
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
      got[i].bytes = n;
    } else if (error == ERROR_BROKEN_PIPE) {
      // Every writer has closed its end.
      got[i].ended = true;
    } else {
      got[i].error = native_error(static_cast<int>(error));
    }
  }
};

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

bool same_name(std::wstring_view a, std::wstring_view b) {
  // The comparison the system itself uses for variable names: ordinal, case-insensitive.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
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

// The entries of the suite's own environment are merged as they are, wide: one that is not
// valid UTF-16 reaches the child unchanged.
std::vector<std::wstring> merge_wide(std::vector<std::wstring> base,
                                     const std::vector<std::pair<std::string, std::string>>& changes,
                                     const std::vector<std::string>& removed) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_changes;
  wide_changes.reserve(changes.size());
  for (const auto& [name, value] : changes) wide_changes.emplace_back(widen(name), widen(value));
  std::vector<std::wstring> wide_removed;
  wide_removed.reserve(removed.size());
  for (const std::string& name : removed) wide_removed.push_back(widen(name));
  return detail::merge_entries(std::move(base), wide_changes, wide_removed, same_name);
}

// "NAME=value\0" entries, then one more '\0' (two when there is no entry at all).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes,
                               const std::vector<std::string>& removed) {
  std::wstring block;
  for (const std::wstring& entry : merge_wide(own_environment(), changes, removed)) {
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

// The process ids that a child can find (its parent's; the suite's, in every listener
// registration) must not let it end the suite, which would vanish without a report and leave
// its scratch folders. Set once, before the first child starts: opening this process to
// terminate it is refused to everyone. Handles opened before keep their rights, so whatever
// started the suite can still end it; Ctrl+C and closing the console still work.
void refuse_termination_by_id() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
      return;
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
      EXPLICIT_ACCESSW deny{};
      deny.grfAccessPermissions = PROCESS_TERMINATE;
      deny.grfAccessMode = DENY_ACCESS;
      deny.grfInheritance = NO_INHERITANCE;
      deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
      deny.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
      PACL protected_acl = nullptr;
      if (SetEntriesInAclW(1, &deny, current, &protected_acl) == ERROR_SUCCESS) {
        // Best effort: a system that refuses it still runs the children.
        SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        protected_acl, nullptr);
        LocalFree(protected_acl);
      }
      FreeSid(everyone);
    }
    LocalFree(descriptor);
  });
}

// The child, the job that holds its tree, and its time limit.
class job_child {
 public:
  job_child(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  job_child(const job_child&) = delete;
  job_child& operator=(const job_child&) = delete;
  // On every way out: whatever the child left running ends with its run.
  ~job_child() { end_tree(); }

  detail::deadline_type deadline;
  bool limit_reached = false;

  // Ends the child, if it still runs, and every process of its job with exit code 1.
  void end_tree() noexcept {
    // Fails only when the processes have ended meanwhile.
    if (job_ != nullptr)
      TerminateJobObject(job_, 1);
    else
      TerminateProcess(process_, 1);
  }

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
    limit_reached = true;
    end_tree();
    return {};
  }

  std::int32_t finish(std::error_code& ec) noexcept {
    DWORD code = 1;
    if (WaitForSingleObject(process_, INFINITE) == WAIT_FAILED || !GetExitCodeProcess(process_, &code)) {
      ec = last_error();
    }
    return static_cast<std::int32_t>(code);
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
  if ((ec = make_pipe(in)) || (ec = make_output_pipe(out)) || (ec = make_output_pipe(err))) return {};

  // A child started by another thread at the same moment must not inherit this run's pipes,
  // or this run's drain would wait for that child too: the child inherits these three and
  // nothing else, whatever else is inheritable at this instant.
  HANDLE inherited[3] = {in.read.get(), out.write.get(), err.write.get()};
  attribute_list attributes;
  if ((ec = attributes.inherit_only(inherited, 3))) return {};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = in.read.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = attributes.get();
  refuse_termination_by_id();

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
      // Suspended until it is in its job, so that nothing it starts can escape the job. It
      // gets a hidden console of its own: no keyboard reaches it, so a CLI that reads the
      // console as a prompt cannot wait on the user's keys (under wine the read fails at once),
      // and console programs that it starts (cmd.exe's children, say) share that console and
      // write to the run's pipes. Without any console they would get one each and write there.
      if (CreateProcessW(
              program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
              EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_CONSOLE,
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
  job_child child(process.get(), job.get());
  // The parent drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  windows_pipes pipes{{out.read.get(), err.read.get()}, {}};
  return detail::run_started(child, pipes, std::move(in.write), request, ec);
}

void detail::write_input(unique_handle pipe, const std::string& data) noexcept {
  // Fails once the child and every process that inherited its stdin are gone.
  detail::write_all(pipe.get(), data);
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
  std::vector<std::string> merged;
  for (const std::wstring& entry : merge_wide(std::move(wide_base), changes, removed)) merged.push_back(narrow(entry));
  return merged;
}

}  // namespace platform
