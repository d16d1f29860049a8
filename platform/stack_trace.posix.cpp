// A stack trace of the calling thread that names each frame's function and, where the build
// holds line information, its file and line: from the unwinder and debug-information reader
// that the compiler's runtime ships (libbacktrace); without it, addresses as the C library
// names them.
#include "platform/system.hpp"

#ifdef VESK_BACKTRACE_HEADER
#include VESK_BACKTRACE_HEADER

#include "platform/demangle.hpp"
#else
#include <execinfo.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform {
namespace {

// "0x55d0c0de1234"
std::string address_text(std::uintptr_t pc) {
  char text[2 + 2 * sizeof pc + 1];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(pc));
  return text;
}

}  // namespace

#ifdef VESK_BACKTRACE_HEADER

namespace {

// An error of the reader (no debug information, say) leaves the frame with what it has.
void ignore_error(void*, const char*, int) {}

// The reader's state for this executable, made once: the reader keeps what it has read (the
// symbol table, the line tables) for every later trace, and cannot free it.
backtrace_state* reader() {
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return state;
}

struct frame {
  std::uintptr_t pc = 0;
  std::string function;  // empty when unknown
  std::string file;      // empty when the build holds no line information
  int line = 0;
};

int add_pc(void* data, std::uintptr_t pc) {
  // The last frame of some unwinds is the end marker, not a return address.
  if (pc != static_cast<std::uintptr_t>(-1)) static_cast<std::vector<frame>*>(data)->push_back({pc, {}, {}, 0});
  return 0;
}

// The innermost place of the pc: the line that runs, in the function it is inlined into or its own.
int add_place(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& f = *static_cast<frame*>(data);
  if (!f.file.empty() || file == nullptr) return 0;
  f.file = file;
  f.line = line;
  if (f.function.empty() && function != nullptr) f.function = demangled(function);
  return 1;
}

// The symbol table's name: qualified in full, where the line tables hold only the bare name.
void add_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name != nullptr) static_cast<frame*>(data)->function = demangled(name);
}

}  // namespace

std::string stack_trace() {
  backtrace_state* state = reader();
  if (state == nullptr) return {};
  std::vector<frame> frames;
  // From the caller of this function on.
  backtrace_simple(state, 1, add_pc, ignore_error, &frames);
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frame& f = frames[i];
    backtrace_syminfo(state, f.pc, add_symbol, ignore_error, &f);
    backtrace_pcinfo(state, f.pc, add_place, ignore_error, &f);
    text += "  " + std::to_string(i) + ": " + (f.function.empty() ? address_text(f.pc) : f.function) + '\n';
    if (!f.file.empty()) text += "             at " + f.file + ':' + std::to_string(f.line) + '\n';
  }
  return text;
}

#else

std::string stack_trace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string text;
  const std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  for (int i = 0; i < n; ++i) {
    text += "  " + std::to_string(i) + ": ";
    text += names ? std::string(names.get()[i]) : address_text(reinterpret_cast<std::uintptr_t>(frames[i]));
    text += '\n';
  }
  return text;
}

#endif

}  // namespace platform
