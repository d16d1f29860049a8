// Path equality by components, for Windows and POSIX path syntax, without the file system.
#include "handoff/handoff.hpp"
#include "handoff/path_components.hpp"

namespace handoff::detail {
namespace {

// Two paths are equal when they split into the same sequence of components, read from the back.
// paths_equal steps two reverse_components readers together and stops at the first pair that
// same_component rejects. A reader's constructor settles the front of the path once: prefix, root
// and leading ".". The rest is the body, which next() consumes from its end before it hands out
// those front parts. Components are views into the caller's text, so that text must outlive the
// reader.
bool is_any_separator(char c) noexcept { return c == '\\' || c == '/'; }
bool is_backslash(char c) noexcept { return c == '\\'; }
bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Changes ASCII letters only, whatever the locale. It serves drive letters; names, servers and
// shares are compared byte for byte.
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the first character at or after `from` that satisfies `pred`, else the path's size.
template <class Pred>
std::size_t find_from(std::string_view p, std::size_t from, Pred pred) noexcept {
  while (from < p.size() && !pred(p[from])) ++from;
  return from;
}

// Reads the Windows prefix at the start of `p` into `out`; answers its length, 0 for none.
std::size_t windows_prefix(std::string_view p, component& out, bool& verbatim) noexcept {
  // The order of the tests matters: "\\.\x" would also pass as a UNC path with server "." and
  // share "x", so the device form comes first. When the answer is 0, `out` and `verbatim` are
  // untouched.
  const std::size_t n = p.size();
  // Only the backslash spelling is verbatim; "\\?/..." falls through to the UNC rule.
  if (p.starts_with("\\\\?\\")) {
    verbatim = true;
    const std::string_view rest = p.substr(4);
    if (rest.starts_with("UNC\\")) {
      const std::size_t server_end = find_from(p, 8, is_backslash);
      out = {component_kind::verbatim_unc, p.substr(8, server_end - 8), {}};
      // A missing share is accepted with `second` empty, so "\\?\UNC\srv" and "\\?\UNC\srv\"
      // compare equal.
      if (server_end == n) return n;
      const std::size_t share_end = find_from(p, server_end + 1, is_backslash);
      out.second = p.substr(server_end + 1, share_end - server_end - 1);
      return share_end;
    }
    // The drive form needs the end or a backslash after the colon; "\\?\C:x" is read below as
    // verbatim text "C:x".
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\')) {
      out = {component_kind::verbatim_disk, p.substr(4, 1), {}};
      return 6;
    }
    const std::size_t end = find_from(p, 4, is_backslash);
    out = {component_kind::verbatim, p.substr(4, end - 4), {}};
    return end;
  }
  if (n >= 4 && is_any_separator(p[0]) && is_any_separator(p[1]) && p[2] == '.' && is_any_separator(p[3])) {
    const std::size_t end = find_from(p, 4, is_any_separator);
    out = {component_kind::device, p.substr(4, end - 4), {}};
    return end;
  }
  if (n >= 2 && is_any_separator(p[0]) && is_any_separator(p[1])) {
    const std::size_t server_end = find_from(p, 2, is_any_separator);
    // Without both a server and a share there is no prefix, and the leading separators become a
    // plain root: "\\srv" reads like "\srv".
    if (server_end == 2 || server_end == n) return 0;
    const std::size_t share_end = find_from(p, server_end + 1, is_any_separator);
    if (share_end == server_end + 1) return 0;
    out = {component_kind::unc, p.substr(2, server_end - 2), p.substr(server_end + 1, share_end - server_end - 1)};
    return share_end;
  }
  if (n >= 2 && is_letter(p[0]) && p[1] == ':') {
    out = {component_kind::disk, p.substr(0, 1), {}};
    return 2;
  }
  return 0;
}

}  // namespace

bool same_component(const component& a, const component& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // The index is valid because windows_prefix stores exactly one character in `first` for both
    // drive kinds.
    case component_kind::disk:
    case component_kind::verbatim_disk: return upper(a.first[0]) == upper(b.first[0]);
    case component_kind::root:
    case component_kind::current_dir:
    case component_kind::parent_dir: return true;
    default: return a.first == b.first && a.second == b.second;
  }
}

reverse_components::reverse_components(std::string_view path, bool windows) noexcept : path_(path), windows_(windows) {
  std::size_t pos = 0;
  if (windows_) {
    pos = windows_prefix(path_, prefix_, verbatim_);
    has_prefix_ = pos != 0;
  }
  // Device and UNC prefixes carry a root even when no separator follows, which makes "\\srv\share"
  // equal to "\\srv\share\".
  const bool implied_root =
      has_prefix_ && (prefix_.kind == component_kind::device || prefix_.kind == component_kind::unc);
  // is_separator depends on `verbatim_`, so the prefix must be read before this. One separator is
  // consumed; further ones give empty pieces that next() skips.
  if (pos < path_.size() && is_separator(path_[pos])) {
    has_root_ = true;
    ++pos;
  } else if (implied_root) {
    has_root_ = true;
  }
  // A leading "." is recorded here because next() drops "." from a body that is not verbatim.
  // After a prefix or root it is not recorded, so "C:.\a" equals "C:a".
  if (!has_prefix_ && !has_root_ && !path_.empty() && path_[0] == '.' &&
      (path_.size() == 1 || is_separator(path_[1]))) {
    has_current_dir_ = true;
    pos = 1;
  }
  body_begin_ = pos;
  body_end_ = path_.size();
}

bool reverse_components::is_separator(char c) const noexcept {
  if (!windows_) return c == '/';
  return verbatim_ ? c == '\\' : is_any_separator(c);
}

bool reverse_components::next(component& out) noexcept {
  while (body_end_ > body_begin_) {
    std::size_t start = body_end_;
    while (start > body_begin_ && !is_separator(path_[start - 1])) --start;
    const std::string_view piece = path_.substr(start, body_end_ - start);
    // Steps over the separator before the piece. At the start of the body there is none, and
    // subtracting from a start of 0 would wrap around.
    body_end_ = start > body_begin_ ? start - 1 : body_begin_;
    if (piece.empty()) continue;
    if (piece == ".") {
      // Verbatim paths are taken as written, so "." stays a component there.
      if (!verbatim_) continue;
      out = {component_kind::current_dir, {}, {}};
      return true;
    }
    out = piece == ".." ? component{component_kind::parent_dir, {}, {}} : component{component_kind::normal, piece, {}};
    return true;
  }
  // The front parts come out in reverse order, each flag cleared as it is used, so a finished
  // reader keeps answering false.
  if (has_current_dir_) {
    has_current_dir_ = false;
    out = {component_kind::current_dir, {}, {}};
    return true;
  }
  if (has_root_) {
    has_root_ = false;
    out = {component_kind::root, {}, {}};
    return true;
  }
  if (has_prefix_) {
    has_prefix_ = false;
    out = prefix_;
    return true;
  }
  return false;
}

}  // namespace handoff::detail

namespace handoff {

bool paths_equal(std::string_view a, std::string_view b, path_style style) noexcept {
#ifdef _WIN32
  const bool windows = style != path_style::posix;
#else
  const bool windows = style == path_style::windows;
#endif
  // Identical texts split into identical components (and agree on being verbatim): no need
  // to split them.
  if (a == b) return true;
  // Paths that differ mostly differ near their end (file names), so compare from there.
  detail::reverse_components ra(a, windows);
  detail::reverse_components rb(b, windows);
  detail::component ca;
  detail::component cb;
  for (;;) {
    const bool more_a = ra.next(ca);
    const bool more_b = rb.next(cb);
    // "/a" against "a" ends here: the names match, then only one side still has a root. Both end
    // tests must precede the comparison, since a finished reader leaves its component unchanged.
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (!detail::same_component(ca, cb)) return false;
  }
}

}  // namespace handoff
