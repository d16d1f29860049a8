// Runs a child process on Windows: CreateProcessW with the three standard streams on pipes.
#include "platform/error.hpp"
#include "platform/fs_detail.hpp"
#include "platform/handle.hpp"
#include "platform/run_started.hpp"
#include "platform/environment.hpp"
#include "platform/live_children.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_command_line.hpp"

#include "platform/win32.hpp"

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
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

// The path of the program that `process` runs; empty when the system cannot say.
std::wstring image_path(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// The command line of process `id` as it was started (read from the process's own parameters),
// or else its program's path; empty when neither can be read.
std::string command_line_of(DWORD id) {
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (process.get() == nullptr) {
    process = unique_handle();
    return {};
  }
  PROCESS_BASIC_INFORMATION basic{};
  RTL_USER_PROCESS_PARAMETERS* parameters = nullptr;
  UNICODE_STRING line{};
  if (NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
      basic.PebBaseAddress != nullptr &&
      ReadProcessMemory(process.get(),
                        reinterpret_cast<const std::byte*>(basic.PebBaseAddress) + offsetof(PEB, ProcessParameters),
                        &parameters, sizeof parameters, nullptr) &&
      ReadProcessMemory(
          process.get(),
          reinterpret_cast<const std::byte*>(parameters) + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine), &line,
          sizeof line, nullptr) &&
      line.Buffer != nullptr && line.Length > 0) {
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    if (ReadProcessMemory(process.get(), line.Buffer, text.data(), text.size() * sizeof(wchar_t), nullptr))
      return narrow(text);
  }
  return narrow(image_path(process.get()));
}

// Whether `id` runs the system's console host, which serves a console (the child's hidden one)
// and ends with it: machinery of the run, not a process of the CLI's. (Wine's also inherits the
// child's inheritable handles, the run's pipes among them.)
bool console_host(DWORD id) {
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (process.get() == nullptr) {
    process = unique_handle();
    return false;
  }
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring host = std::wstring(system, length) + L"\\conhost.exe";
  const std::wstring path = image_path(process.get());
  return !path.empty() && CompareStringOrdinal(path.data(), static_cast<int>(path.size()), host.data(),
                                               static_cast<int>(host.size()), TRUE) == CSTR_EQUAL;
}

// The processes of `job` now, but `skip` (the child) and console hosts, each with its command
// line as the process was given it, or else its program's path. Empty when the system cannot say.
std::vector<process_entry> job_processes(HANDLE job, DWORD skip) noexcept {
  std::vector<process_entry> found;
  try {
    std::vector<std::byte> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 63 * sizeof(ULONG_PTR));
    for (;;) {
      auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
      if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(storage.size()),
                                    nullptr) ||
          GetLastError() == ERROR_MORE_DATA) {
        if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
          storage.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                         (list->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
          continue;
        }
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
          const auto id = static_cast<DWORD>(list->ProcessIdList[i]);
          if (id != skip && !console_host(id)) found.push_back({static_cast<std::int64_t>(id), command_line_of(id)});
        }
      }
      return found;
    }
  } catch (...) {
    // No memory for the list: what is known so far.
    return found;
  }
}

// The completion key of the job's messages on a run's port; the pipes' reads carry their index.
constexpr ULONG_PTR job_key = 2;

// The suite's read ends of a child's standard output and error, for the drain loop. Their reads
// complete on the run's port, where the run's job also reports its processes' ends, so that one
// wait sees either: each call starts a read on every open pipe, waits for the first to complete
// (or for the job to empty) and cancels the others, keeping whatever they completed meanwhile.
// Once the child has exited and no process of its job is left, whatever else still holds the
// pipes (a process outside the run that the CLI handed them to) no longer keeps the run open:
// each pipe ends with the bytes it holds.
class windows_pipes {
 public:
  // `job` is null when the child has none: then only the streams' end ends the drain.
  windows_pipes(HANDLE out, HANDLE err, HANDLE port, HANDLE job, HANDLE process, DWORD child_id)
      : pipes_{out, err}, port_(port), job_(job), process_(process), child_id_(child_id) {}

  // The child exited while its outputs were still open: since when, and the processes of its
  // job then.
  std::optional<std::chrono::steady_clock::time_point> held_since;
  std::vector<process_entry> holders;

  bool read_some(const bool open[2], const std::span<char> rooms[2], detail::pipe_read got[2],
                 const detail::deadline_type& deadline, std::error_code& ec) {
    bool reading[2] = {open[0], open[1]};
    if (child_exiting_ && !child_gone_) {
      // Its end is under way: once it is over, its own handles of the pipes are closed.
      WaitForSingleObject(process_, 10000);
      child_gone_ = true;
      gone_at_ = std::chrono::steady_clock::now();
    }
    if (job_empty_) {
      // Nothing of the run is left to write: a pipe ends once it holds nothing more. One that
      // still has a writer is held by a process outside the run.
      bool any = false;
      for (int i = 0; i < 2; ++i) {
        if (!reading[i]) continue;
        DWORD held = 0;
        const bool writers = PeekNamedPipe(pipes_[i], nullptr, 0, nullptr, &held, nullptr) != 0;
        if (writers && held == 0 && !held_since) held_since = gone_at_;
        if (!writers || held == 0) {
          got[i].ended = true;
          reading[i] = false;
          any = true;
        }
      }
      if (any) return true;
    }
    bool pending[2] = {false, false};
    bool went_pending = false;
    bool done = false;
    for (int i = 0; i < 2; ++i) {
      if (!reading[i]) continue;
      reads_[i] = OVERLAPPED{};
      // A read takes what the pipe holds, far less than a large room; and some systems touch
      // (so make resident) all of the room a read is given, ahead of any byte.
      const DWORD size = static_cast<DWORD>(std::min(rooms[i].size(), detail::least_room));
      if (ReadFile(pipes_[i], rooms[i].data(), size, nullptr, &reads_[i])) {
        done = true;
        pending[i] = true;  // completed at once; its completion still arrives on the port
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending[i] = true;
        went_pending = true;
      } else {
        finish(i, GetLastError(), 0, got);
        done = true;
      }
    }
    if (went_pending && child_gone_ && !held_since && !done) {
      // The child is gone and a pipe waits for bytes: another process of its tree holds it open
      // (or, when the tree is empty, one outside the run: then the job's end says so).
      std::vector<process_entry> others;
      if (job_ != nullptr) others = job_processes(job_, child_id_);
      if (!others.empty() || job_ == nullptr) {
        held_since = gone_at_;
        holders = std::move(others);
      }
    }
    bool timed_out = false;
    while (!done && (pending[0] || pending[1])) {
      DWORD wait = INFINITE;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
      }
      // The system may drop a job's messages: its state is looked at now and then as well.
      if (job_ != nullptr) wait = std::min<DWORD>(wait, 2000);
      if (!take_packets(wait, pending, got, ec)) {
        if (ec) break;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
          timed_out = true;
          break;
        }
        if (job_ != nullptr) look_at_job();
      }
      done = done || got[0].bytes > 0 || got[1].bytes > 0 || got[0].ended || got[1].ended || got[0].error ||
             got[1].error || job_empty_ || (child_exiting_ && !child_gone_);
    }
    // A read still pending is cancelled; one that completed meanwhile keeps its bytes.
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (pending[i]) CancelIoEx(pipes_[i], &reads_[i]);
    }
    std::error_code ignored;
    while (pending[0] || pending[1]) {
      if (!take_packets(INFINITE, pending, got, ignored) && ignored) break;
    }
    for (int i = 0; i < 2; ++i) any = any || got[i].bytes > 0 || got[i].ended || got[i].error;
    return !timed_out || any;
  }

 private:
  HANDLE pipes_[2];
  HANDLE port_;
  HANDLE job_;
  HANDLE process_;  // the child
  DWORD child_id_;
  OVERLAPPED reads_[2] = {};
  bool child_exiting_ = false;  // the job said the child exited
  bool child_gone_ = false;     // and its end is over
  std::chrono::steady_clock::time_point gone_at_;
  bool job_empty_ = false;  // no process of the run is left

  // Takes what arrived on the port within `wait` ms: false when nothing did (`ec` when waiting
  // failed). A completed read clears its `pending` entry.
  bool take_packets(DWORD wait, bool pending[2], detail::pipe_read got[2], std::error_code& ec) {
    OVERLAPPED_ENTRY entries[8];
    ULONG count = 0;
    if (!GetQueuedCompletionStatusEx(port_, entries, 8, &count, wait, FALSE)) {
      if (GetLastError() != WAIT_TIMEOUT) ec = last_error();
      return false;
    }
    for (ULONG k = 0; k < count; ++k) {
      const OVERLAPPED_ENTRY& entry = entries[k];
      if (entry.lpCompletionKey == job_key) {
        const DWORD message = entry.dwNumberOfBytesTransferred;
        const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry.lpOverlapped));
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
          job_empty_ = true;
          child_exiting_ = true;
        } else if ((message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) &&
                   id == child_id_) {
          child_exiting_ = true;
        }
        continue;
      }
      const auto i = static_cast<int>(entry.lpCompletionKey);
      if (i < 0 || i > 1 || !pending[i] || entry.lpOverlapped != &reads_[i]) continue;
      pending[i] = false;
      const DWORD error = static_cast<DWORD>(RtlNtStatusToDosError(static_cast<NTSTATUS>(entry.Internal)));
      if (error != ERROR_OPERATION_ABORTED) finish(i, error, entry.dwNumberOfBytesTransferred, got);
    }
    return true;
  }

  // The job's state asked directly, for messages that the system dropped.
  void look_at_job() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) &&
        accounting.ActiveProcesses == 0) {
      job_empty_ = true;
    }
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) child_exiting_ = true;
  }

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

  // Names the only handles the child may inherit and, unless null, the process that stands as
  // its parent (whose handles these are). `handles` and `parent` must outlive the list.
  std::error_code inherit_only(HANDLE* handles, std::size_t count, HANDLE* parent) {
    const DWORD attributes = parent != nullptr ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    if (!InitializeProcThreadAttributeList(get(), attributes, 0, &size)) return last_error();
    ready_ = true;
    if (!UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                   nullptr, nullptr) ||
        (parent != nullptr && !UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, parent,
                                                         sizeof(HANDLE), nullptr, nullptr))) {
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
// without a debugger or an error box that nobody would answer. It reports the ends of its
// processes on `port`.
unique_handle make_job(HANDLE port, std::error_code& ec) {
  unique_handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) {
    ec = last_error();
    return {};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT reports{reinterpret_cast<void*>(job_key), port};
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &reports, sizeof reports)) {
    ec = last_error();
    return {};
  }
  return job;
}

// The process ids that a child can find (its parent's; the suite's, in every listener
// registration) must not let it reach into the suite: ending it, starting a thread in it that
// ends it, copying its handles (the run's job, to let itself out of it) or rewriting these
// rules would each end the suite without a report, or leave processes behind. Others may only
// wait for the process and ask for its id and times, which a liveness test of a registered
// listener needs. The owner's own rights to read and rewrite the rules are given by an entry of
// the owner-rights identity, so the user that runs the suite (and its CLI) gets no more than
// everyone. Null when the system cannot make it; never freed.
SECURITY_DESCRIPTOR* closed_descriptor() noexcept {
  static SECURITY_DESCRIPTOR* const made = []() -> SECURITY_DESCRIPTOR* {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID everyone = nullptr;
    PSID owner_rights = nullptr;
    PACL rules = nullptr;
    if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
        AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0, 0, 0, 0, &owner_rights)) {
      EXPLICIT_ACCESSW grants[2] = {};
      PSID trustees[2] = {everyone, owner_rights};
      for (int i = 0; i < 2; ++i) {
        grants[i].grfAccessPermissions = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
        grants[i].grfAccessMode = SET_ACCESS;
        grants[i].grfInheritance = NO_INHERITANCE;
        grants[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grants[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        grants[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
      }
      if (SetEntriesInAclW(2, grants, nullptr, &rules) != ERROR_SUCCESS) rules = nullptr;
    }
    if (owner_rights != nullptr) FreeSid(owner_rights);
    if (everyone != nullptr) FreeSid(everyone);
    if (rules == nullptr) return nullptr;
    auto* descriptor = new (std::nothrow) SECURITY_DESCRIPTOR;
    if (descriptor == nullptr || !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, rules, FALSE) ||
        !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return nullptr;
    }
    return descriptor;
  }();
  return made;
}

// Set once, before the first child starts. Handles opened before keep their rights, so
// whatever started the suite can still end it; Ctrl+C and closing the console still work.
void close_to_others() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    SECURITY_DESCRIPTOR* closed = closed_descriptor();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL rules = nullptr;
    // Best effort: a system that refuses it still runs the children.
    if (closed != nullptr && GetSecurityDescriptorDacl(closed, &present, &rules, &defaulted)) {
      SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, rules,
                      nullptr);
    }
  });
}

// The process that stands as the parent of every child when the suite has a console: a copy
// of the suite's program that never runs (started suspended) and has no console, so that a CLI
// that attaches to its parent's console (AttachConsole(ATTACH_PARENT_PROCESS)) finds none: it
// cannot read the user's keys, write into the report or send the suite a Ctrl+C. Closed to
// others as the suite is, and in a job of its own that ends it with the suite; the children it
// stands for stay out of that job. Null without a console, or when the system refuses any of
// it: the suite is then the children's parent.
HANDLE console_free_parent() noexcept {
  static const HANDLE parent = []() -> HANDLE {
    DWORD attached = 0;
    if (GetConsoleProcessList(&attached, 1) == 0) return nullptr;
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) return nullptr;
    self.resize(length);
    // Open for the suite's life: its end ends the stand-in.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(job);
      return nullptr;
    }
    SECURITY_ATTRIBUTES closed{sizeof(SECURITY_ATTRIBUTES), closed_descriptor(), FALSE};
    std::wstring line = L"\"" + self + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self.c_str(), line.data(), &closed, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &info)) {
      CloseHandle(job);
      return nullptr;
    }
    CloseHandle(info.hThread);
    if (!AssignProcessToJobObject(job, info.hProcess)) {
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hProcess);
      CloseHandle(job);
      return nullptr;
    }
    return info.hProcess;
  }();
  return parent;
}

// The child's ends of its pipes as copies that the console-free parent holds, for the child to
// inherit from it; closed there again when the start is over.
class parent_copies {
 public:
  parent_copies(HANDLE parent, const HANDLE (&ends)[3], std::error_code& ec) : parent_(parent) {
    for (int i = 0; i < 3; ++i) {
      if (!DuplicateHandle(GetCurrentProcess(), ends[i], parent_, &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        ec = last_error();
        return;
      }
      ++made_;
    }
  }
  parent_copies(const parent_copies&) = delete;
  parent_copies& operator=(const parent_copies&) = delete;
  ~parent_copies() {
    for (int i = 0; i < made_; ++i) {
      HANDLE back = nullptr;
      if (DuplicateHandle(parent_, copies[i], GetCurrentProcess(), &back, 0, FALSE,
                          DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
        CloseHandle(back);
      }
    }
  }

  HANDLE copies[3] = {};

 private:
  HANDLE parent_;
  int made_ = 0;
};

// The child, the job that holds its tree, and its time limit.
class job_child {
 public:
  job_child(HANDLE process, DWORD id, HANDLE job) : process_(process), id_(id), job_(job) {}
  job_child(const job_child&) = delete;
  job_child& operator=(const job_child&) = delete;
  // On every way out: whatever the child left running ends with its run.
  ~job_child() { end_tree(); }

  detail::deadline_type deadline;
  bool limit_reached = false;
  // What else of the job still ran when its tree was first ended.
  std::vector<process_entry> strays;

  // Ends the child, if it still runs, and every process of its job with exit code 1.
  void end_tree() noexcept {
    if (job_ != nullptr && !ended_) strays = job_processes(job_, id_);
    ended_ = true;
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
  DWORD id_;
  HANDLE job_;  // null when the child could not be placed in one
  bool ended_ = false;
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
  HANDLE parent = console_free_parent();
  std::optional<parent_copies> copies;
  if (parent != nullptr) {
    copies.emplace(parent, inherited, ec);
    if (ec) return {};
    std::copy(std::begin(copies->copies), std::end(copies->copies), std::begin(inherited));
  }
  attribute_list attributes;
  if ((ec = attributes.inherit_only(inherited, 3, parent != nullptr ? &parent : nullptr))) return {};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();
  close_to_others();

  // Both outputs' reads and the job's reports arrive on one port.
  unique_handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (port.get() == nullptr) {
    port = unique_handle();
    ec = last_error();
    return {};
  }
  for (const ULONG_PTR i : {ULONG_PTR{0}, ULONG_PTR{1}}) {
    if (CreateIoCompletionPort((i == 0 ? out : err).read.get(), port.get(), i, 0) == nullptr) {
      ec = last_error();
      return {};
    }
  }
  unique_handle job = make_job(port.get(), ec);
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
  copies.reset();  // the child has its own now
  unique_handle process(info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  // Unlisted before the job closes, which ends whatever the child left running.
  struct unlist {
    HANDLE job;
    ~unlist() { forget_job(job); }
  } unlisted{job.get()};
  job_child child(process.get(), info.dwProcessId, job.get());
  // The parent drops the child's ends at once: a reader sees end of stream only when every
  // writer has closed, and the writer thread's close must be the last one on stdin.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  windows_pipes pipes(out.read.get(), err.read.get(), port.get(), job.get(), process.get(), info.dwProcessId);
  run_result result = detail::run_started(child, pipes, std::move(in.write), request, ec);
  if (ec) return result;
  // Outputs that reached their end while every process named as holding them still ran were not
  // held by those (under wine the console host keeps copies of the pipes for a moment).
  bool holders_ran_on = pipes.held_since && !result.limit_reached && !pipes.holders.empty();
  if (holders_ran_on) {
    const std::vector<process_entry> running = job_processes(job.get(), info.dwProcessId);
    for (const process_entry& holder : pipes.holders) {
      const auto same = [&](const process_entry& p) { return p.id == holder.id; };
      holders_ran_on = holders_ran_on && std::any_of(running.begin(), running.end(), same);
    }
  }
  if (pipes.held_since && !holders_ran_on) {
    result.outputs_held =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *pipes.held_since);
    result.holders = std::move(pipes.holders);
  }
  child.end_tree();
  result.strays = std::move(child.strays);
  return result;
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
