// The children that runs are waiting for, so that an interrupted suite can end every tree.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform::detail {

// Each child is listed by what ends its whole tree (POSIX: its guard; Windows: its job). A start holds `start_lock`
// shared from before its check to after its listing; ending them all takes it alone, so no child is ever between its
// start and its listing then.
template <typename Tree>
class live_children {
 public:
  std::shared_mutex start_lock;

  // Before a start, with start_lock held shared: false once all were ended. Reserves room, so
  // that listing the started child cannot fail.
  bool may_start() {
    std::lock_guard guard(lock_);
    if (refused_) return false;
    trees_.reserve(trees_.size() + 1);
    return true;
  }

  void add(Tree tree) noexcept {
    std::lock_guard guard(lock_);
    trees_.push_back(tree);
  }

  void forget(Tree tree) noexcept {
    std::lock_guard guard(lock_);
    std::erase(trees_, tree);
    if (trees_.empty()) none_left_.notify_all();
  }

  // Waits, at most until `deadline`, until every listed tree is forgotten: each run has taken
  // what became of its child. Answers whether none is left.
  bool await_none_until(std::chrono::steady_clock::time_point deadline) noexcept {
    std::unique_lock guard(lock_);
    return none_left_.wait_until(guard, deadline, [this] { return trees_.empty(); });
  }

  // What is listed now.
  std::vector<Tree> listed() {
    std::lock_guard guard(lock_);
    return trees_;
  }

  // Whether end_all has run: a run ended since then was cut off by it.
  bool all_ended() {
    std::lock_guard guard(lock_);
    return refused_;
  }

  // Ends every listed tree with `end` and refuses every later start.
  template <typename End>
  void end_all(End end) noexcept {
    std::unique_lock starting(start_lock);
    std::lock_guard guard(lock_);
    refused_ = true;
    for (const Tree tree : trees_) end(tree);
  }

 private:
  std::mutex lock_;
  std::condition_variable none_left_;
  std::vector<Tree> trees_;
  bool refused_ = false;
};

}  // namespace platform::detail
