// A stack trace of the calling thread: each frame's module and offset, which any build has, and
// its function, file and line where the system's symbol handler finds them.
#include "platform/system.hpp"

#include "platform/demangle.hpp"
#include "platform/wide_text.hpp"

#include "platform/win32.hpp"

#include <dbghelp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// "handoff_integration.exe+0x1a2b3", or the address alone outside every module.
std::string module_and_offset(std::uintptr_t address) {
  char text[64];
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module) &&
      ::GetModuleFileNameW(module, path, MAX_PATH) != 0) {
    std::wstring_view name(path);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    std::snprintf(text, sizeof text, "+0x%jx",
                  static_cast<std::uintmax_t>(address - reinterpret_cast<std::uintptr_t>(module)));
    return narrow(name) + text;
  }
  std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(address));
  return text;
}

}  // namespace

std::string stack_trace() {
  void* frames[64];
  // From the caller of this function on.
  const USHORT n = ::CaptureStackBackTrace(1, 64, frames, nullptr);
  // The symbol handler is not thread-safe.
  static std::mutex lock;
  const std::lock_guard guard(lock);
  const HANDLE process = ::GetCurrentProcess();
  static const bool symbols = [process] {
    ::SymSetOptions(::SymGetOptions() | SYMOPT_LOAD_LINES);
    return ::SymInitializeW(process, nullptr, TRUE) != FALSE;
  }();
  std::string text;
  alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)];
  for (USHORT i = 0; i < n; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    text += "  " + std::to_string(i) + ": " + module_and_offset(address);
    if (symbols) {
      // A return address points past its call: one byte back lies in the call itself.
      const DWORD64 call = address - 1;
      auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
      symbol->MaxNameLen = 255;
      DWORD64 displacement = 0;
      if (::SymFromAddrW(process, call, &displacement, symbol)) {
        text += ' ' + demangled(narrow(std::wstring_view(symbol->Name, symbol->NameLen)).c_str());
      }
      IMAGEHLP_LINEW64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (::SymGetLineFromAddrW64(process, call, &column, &line) && line.FileName != nullptr) {
        text += "\n             at " + narrow(line.FileName) + ':' + std::to_string(line.LineNumber);
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace platform
