// Interruption on Windows: the console control handler cleans up on the thread the system
// starts for it.
#include "platform/interrupt.hpp"

#include "platform/win32.hpp"

#include <mutex>

namespace platform {
namespace {

// The status a console program ends with when Ctrl+C ends it.
constexpr UINT control_c_exit = 0xC000013AU;

std::chrono::milliseconds grace_period{0};

// A later event runs a handler of its own, which cuts the grace short itself.
bool sleep_a_while(std::chrono::milliseconds wait) {
  Sleep(static_cast<DWORD>(wait.count()));
  return false;
}

BOOL WINAPI on_control(DWORD event) {
  const char* what = nullptr;
  switch (event) {
    case CTRL_C_EVENT: what = "Ctrl+C"; break;
    case CTRL_BREAK_EVENT: what = "Ctrl+Break"; break;
    case CTRL_CLOSE_EVENT: what = "console closed"; break;
    default: return FALSE;
  }
  switch (detail::begin_interruption(what)) {
    case detail::interruption_kind::first:
      detail::clean_up_after_interrupt(grace_period, sleep_a_while);
      ExitProcess(control_c_exit);
    case detail::interruption_kind::later:
      // The clean-up ends the process; returning could let the system end it first (a console
      // close does once its handler returns).
      for (;;) Sleep(INFINITE);
    case detail::interruption_kind::after_the_run: break;
  }
  return FALSE;  // the usual effect: the next handler ends the process
}

}  // namespace

void handle_interrupts(std::chrono::milliseconds grace, void (*wake)()) noexcept {
  static std::once_flag once;
  std::call_once(once, [grace, wake] {
    detail::set_wake(wake);
    grace_period = grace;
    SetConsoleCtrlHandler(on_control, TRUE);
  });
}

namespace detail {
void park() noexcept { Sleep(INFINITE); }
}  // namespace detail

}  // namespace platform
