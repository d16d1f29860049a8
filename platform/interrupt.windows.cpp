// Interruption on Windows: the console control handler cleans up on the thread the system
// starts for it.
#include "platform/interrupt.hpp"

#include "platform/win32.hpp"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

// The status a console program ends with when Ctrl+C ends it.
constexpr UINT control_c_exit = 0xC000013AU;

std::atomic<bool> interrupted{false};
std::chrono::milliseconds grace_period{0};

BOOL WINAPI on_control(DWORD event) {
  const char* what = nullptr;
  switch (event) {
    case CTRL_C_EVENT: what = "Ctrl+C"; break;
    case CTRL_BREAK_EVENT: what = "Ctrl+Break"; break;
    case CTRL_CLOSE_EVENT: what = "console closed"; break;
    default: return FALSE;
  }
  // A second interruption ends the process at once.
  if (interrupted.exchange(true)) ExitProcess(control_c_exit);
  detail::clean_up_after_interrupt(what, grace_period);
  ExitProcess(control_c_exit);
}

}  // namespace

void handle_interrupts(std::chrono::milliseconds grace) noexcept {
  static std::once_flag once;
  std::call_once(once, [grace] {
    grace_period = grace;
    SetConsoleCtrlHandler(on_control, TRUE);
  });
}

void wait_if_interrupted() noexcept {
  while (interrupted) Sleep(INFINITE);
}

}  // namespace platform
