// Lexical path components, read from the last one towards the first (internal to handoff).
#pragma once

#include <cstddef>
#include <string_view>

namespace handoff::detail {

enum class component_kind : unsigned char {
  verbatim,       // \\?\text
  verbatim_unc,   // \\?\UNC\server\share
  verbatim_disk,  // \\?\C:
  device,         // \\.\text
  unc,            // \\server\share
  disk,           // C:
  root,
  current_dir,
  parent_dir,
  normal,
};

// A component as a view into the path it was read from. `first` holds the text of a normal
// component, the verbatim or device text, the server, or the drive letter; `second` the share.
struct component {
  component_kind kind = component_kind::normal;
  std::string_view first;
  std::string_view second;
};

// Same kind and same contents; drive letters compare by their upper-cased value.
bool same_component(const component& a, const component& b) noexcept;

// Yields the components of one path from the last to the first, without allocating.
//   windows  "C:\a\.\b\"   => b, a, root, disk(C)
//   windows  "\\?\C:\a\.\b" => b, current_dir, a, root, verbatim_disk(C)
//   windows  "./a/../b"    => b, parent_dir, a, current_dir
//   posix    "/a//b/."     => b, a, root
class reverse_components {
 public:
  reverse_components(std::string_view path, bool windows) noexcept;

  // The next component towards the start of the path; false once all have been yielded.
  bool next(component& out) noexcept;

 private:
  bool is_separator(char c) const noexcept;

  std::string_view path_;
  bool windows_;
  bool verbatim_ = false;  // '/' is an ordinary character in the body, "." a component
  bool has_prefix_ = false;
  bool has_root_ = false;
  bool has_current_dir_ = false;
  component prefix_;
  std::size_t body_begin_ = 0;
  std::size_t body_end_ = 0;  // the part of the body not yet yielded is [body_begin_, body_end_)
};

}  // namespace handoff::detail
