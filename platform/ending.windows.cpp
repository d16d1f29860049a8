// How a child ended on Windows: an unhandled exception ends a process with the exception's code
// as its exit code, an NTSTATUS of the error severity.
#include "platform/ending.hpp"

#include <cstdio>
#include <iterator>
#include <string_view>

namespace platform {
namespace {

struct status_name {
  std::uint32_t code;
  std::string_view name;
};

// The names that the system's headers (ntstatus.h) give the codes with which a crashing
// program ends.
constexpr status_name status_names[] = {
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},       {0xC0000006, "STATUS_IN_PAGE_ERROR"},
    {0xC0000008, "STATUS_INVALID_HANDLE"},         {0xC0000017, "STATUS_NO_MEMORY"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},    {0xC0000025, "STATUS_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "STATUS_INVALID_DISPOSITION"},    {0xC000008C, "STATUS_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "STATUS_FLOAT_DENORMAL_OPERAND"}, {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC000008F, "STATUS_FLOAT_INEXACT_RESULT"},   {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION"},
    {0xC0000091, "STATUS_FLOAT_OVERFLOW"},         {0xC0000092, "STATUS_FLOAT_STACK_CHECK"},
    {0xC0000093, "STATUS_FLOAT_UNDERFLOW"},        {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000095, "STATUS_INTEGER_OVERFLOW"},       {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},         {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND"},   {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC0000142, "STATUS_DLL_INIT_FAILED"},        {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},   {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER"},
    {0xC0000420, "STATUS_ASSERTION_FAILURE"},
};

}  // namespace

std::optional<std::string> abnormal_ending(std::int32_t exit_code, int) {
  const auto code = static_cast<std::uint32_t>(exit_code);
  // Error severity, not a customer code: 0xC0000000 to 0xDFFFFFFF. An exit code a program
  // chooses, such as -1 (0xFFFFFFFF), lies outside.
  if ((code & 0xE0000000U) != 0xC0000000U) return std::nullopt;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = "exception ";
  text += hex;
  for (const status_name& known : status_names) {
    if (known.code != code) continue;
    text += ' ';
    text += known.name;
  }
  return text;
}

}  // namespace platform
