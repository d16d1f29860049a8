// The one loop that reads a child's two outputs, over each platform's pipes.
#pragma once

#include "platform/output_bytes.hpp"

#include <chrono>
#include <new>
#include <optional>
#include <span>
#include <system_error>

namespace platform::detail {

// What one wait of the platform's pipes brought for one of them.
struct pipe_read {
  std::size_t bytes = 0;  // landed in the room it was given
  bool ended = false;     // end of stream: every writer has closed its end
  std::error_code error;  // the read failed; the stream ends with it
};

using deadline_type = std::optional<std::chrono::steady_clock::time_point>;

// Each platform's pipes provide
//   bool read_some(const bool open[2], const std::span<char> rooms[2], pipe_read got[2],
//                  const deadline_type& deadline, std::error_code& ec);
// which waits, at most until the deadline, until one of the open pipes has bytes or has ended,
// reads what is there into the rooms, and returns false when the deadline came first; `ec` is
// set when waiting itself failed.

// Room asked for before each wait: a whole pipe's worth at least.
inline constexpr std::size_t least_room = std::size_t{64} << 10;

enum class drain_end { both_ended, limit_reached, failed };

// Reads standard output and standard error into `outputs` until both end or the deadline
// passes. An output whose memory ran out or whose read failed gets its `errors` entry, holds
// nothing from then on, and is still drained (its bytes dropped), so that the child never
// blocks on a full pipe. `ec` is set when waiting failed (drain_end::failed).
template <typename Pipes>
drain_end drain(Pipes& pipes, output_bytes* const outputs[2], std::error_code errors[2], const deadline_type& deadline,
                std::error_code& ec) {
  bool open[2] = {true, true};
  // Where the bytes of a failed output go, to be dropped.
  alignas(64) char dropped[2][least_room];
  while (open[0] || open[1]) {
    std::span<char> rooms[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      if (!errors[i]) {
        try {
          rooms[i] = outputs[i]->room(least_room);
          continue;
        } catch (const std::bad_alloc&) {
          errors[i] = std::make_error_code(std::errc::not_enough_memory);
          outputs[i]->release();
        }
      }
      rooms[i] = dropped[i];
    }
    pipe_read got[2];
    if (!pipes.read_some(open, rooms, got, deadline, ec)) return drain_end::limit_reached;
    if (ec) return drain_end::failed;
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      if (got[i].bytes > 0 && !errors[i]) outputs[i]->commit(got[i].bytes);
      if (got[i].error && !errors[i]) {
        errors[i] = got[i].error;
        outputs[i]->release();
      }
      if (got[i].ended || got[i].error) open[i] = false;
    }
  }
  return drain_end::both_ended;
}

}  // namespace platform::detail
