// Fuzzes path equality in both styles: no crash; reflexive and symmetric; the same answer as a
// plain front-to-back reading of the component rules; and a path stays equal to itself after
// separators are doubled and "." pieces are put between its components.
//
// Input: path a, a NUL byte, path b. The bytes of b (of a when b is empty) also steer where a
// is rewritten.
#include "handoff/handoff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using handoff::path_style;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b, bool windows) {
  std::fprintf(stderr, "invariant broken (%s): %s\n  a = \"%.*s\"\n  b = \"%.*s\"\n", windows ? "windows" : "posix",
               what, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

bool is_any_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

enum class kind { verbatim, verbatim_unc, verbatim_disk, device, unc, disk, root, current_dir, parent_dir, normal };

struct part {
  kind k;
  std::string first;
  std::string second;
  bool operator==(const part&) const = default;
};

// How a path reads: its components front to back, and the facts the rewriting needs.
struct reading {
  std::vector<part> parts;
  bool verbatim = false;
  std::size_t prefix_length = 0;
  bool explicit_root = false;    // a separator right after the prefix (or first, without one)
  std::size_t fixed_length = 0;  // leading bytes a rewrite must leave alone
};

std::size_t find_from(std::string_view p, std::size_t from, bool (*pred)(char)) {
  while (from < p.size() && !pred(p[from])) ++from;
  return from;
}

bool is_backslash(char c) { return c == '\\'; }

// Fills in the Windows prefix; a separate, simple reading of the prefix table.
void read_windows_prefix(std::string_view p, reading& r) {
  const std::size_t n = p.size();
  if (p.starts_with("\\\\?\\")) {
    r.verbatim = true;
    if (p.substr(4).starts_with("UNC\\")) {
      const std::size_t server_end = find_from(p, 8, is_backslash);
      const std::size_t share_end = server_end == n ? n : find_from(p, server_end + 1, is_backslash);
      const std::string share(server_end == n ? std::string_view()
                                              : p.substr(server_end + 1, share_end - server_end - 1));
      r.parts.push_back({kind::verbatim_unc, std::string(p.substr(8, server_end - 8)), share});
      r.prefix_length = share_end;
    } else if (n >= 6 && is_letter(p[4]) && p[5] == ':' && (n == 6 || p[6] == '\\')) {
      r.parts.push_back({kind::verbatim_disk, std::string(1, upper(p[4])), ""});
      r.prefix_length = 6;
    } else {
      const std::size_t end = find_from(p, 4, is_backslash);
      r.parts.push_back({kind::verbatim, std::string(p.substr(4, end - 4)), ""});
      r.prefix_length = end;
    }
    return;
  }
  if (n >= 2 && is_any_separator(p[0]) && is_any_separator(p[1])) {
    if (n >= 4 && p[2] == '.' && is_any_separator(p[3])) {
      const std::size_t end = find_from(p, 4, is_any_separator);
      r.parts.push_back({kind::device, std::string(p.substr(4, end - 4)), ""});
      r.prefix_length = end;
      return;
    }
    const std::size_t server_end = find_from(p, 2, is_any_separator);
    const std::size_t share_end = server_end == n ? n : find_from(p, server_end + 1, is_any_separator);
    if (server_end > 2 && share_end > server_end + 1) {
      r.parts.push_back({kind::unc, std::string(p.substr(2, server_end - 2)),
                         std::string(p.substr(server_end + 1, share_end - server_end - 1))});
      r.prefix_length = share_end;
      return;
    }
    // No prefix after all, but the bytes up to the would-be share were read to decide that:
    // a rewrite there could turn the path into a UNC or device path.
    r.fixed_length = std::min(n, server_end + 2);
    return;
  }
  if (n >= 2 && is_letter(p[0]) && p[1] == ':') {
    r.parts.push_back({kind::disk, std::string(1, upper(p[0])), ""});
    r.prefix_length = 2;
  }
}

reading read_path(std::string_view p, bool windows) {
  reading r;
  if (windows) read_windows_prefix(p, r);
  const bool has_prefix = !r.parts.empty();
  auto separates = [&](char c) { return !windows ? c == '/' : r.verbatim ? c == '\\' : is_any_separator(c); };

  std::size_t pos = r.prefix_length;
  if (pos < p.size() && (windows ? is_any_separator(p[pos]) : p[pos] == '/')) {
    r.explicit_root = true;
    r.parts.push_back({kind::root, "", ""});
    ++pos;
  } else if (has_prefix && (r.parts[0].k == kind::device || r.parts[0].k == kind::unc)) {
    r.parts.push_back({kind::root, "", ""});
  }
  if (!has_prefix && !r.explicit_root && !p.empty() && p[0] == '.' && (p.size() == 1 || separates(p[1]))) {
    r.parts.push_back({kind::current_dir, "", ""});
    pos = 1;
  }
  // Without a prefix, a Windows root doubled would start a UNC path.
  if (windows && !has_prefix && r.explicit_root) r.fixed_length = std::max<std::size_t>(r.fixed_length, 1);
  r.fixed_length = std::max(r.fixed_length, r.prefix_length);

  while (pos <= p.size()) {
    std::size_t end = pos;
    while (end < p.size() && !separates(p[end])) ++end;
    const std::string_view piece = p.substr(pos, end - pos);
    if (piece == "." && r.verbatim) {
      r.parts.push_back({kind::current_dir, "", ""});
    } else if (piece == "..") {
      r.parts.push_back({kind::parent_dir, "", ""});
    } else if (!piece.empty() && piece != ".") {
      r.parts.push_back({kind::normal, std::string(piece), ""});
    }
    pos = end + 1;
  }
  return r;
}

// `p` with some separators doubled and "." pieces put after some others, as `steer` says,
// never inside the bytes that decide the prefix; maybe a trailing separator or "." piece too.
std::string rewrite(std::string_view p, bool windows, std::string_view steer) {
  const reading r = read_path(p, windows);
  auto separates = [&](char c) { return !windows ? c == '/' : r.verbatim ? c == '\\' : is_any_separator(c); };
  std::size_t k = 0;
  auto next = [&]() -> unsigned {
    if (steer.empty()) return 1;
    return static_cast<unsigned char>(steer[k++ % steer.size()]);
  };
  auto addition = [&](unsigned choice) -> std::string {
    const char sep = !windows ? '/' : r.verbatim || (choice & 4) != 0 ? '\\' : '/';
    switch (choice % 3) {
      case 1: return std::string(1, sep);
      case 2:
        // In a verbatim path "." is a component of its own.
        return r.verbatim ? std::string(1, sep) : std::string(".") + sep;
      default: return {};
    }
  };

  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    out += p[i];
    if (i >= r.fixed_length && separates(p[i])) out += addition(next());
  }
  const std::size_t body_start = std::max(r.fixed_length, r.prefix_length + (r.explicit_root ? 1 : 0));
  if (p.size() > body_start) {
    const std::string tail = addition(next());
    // The addition ends with a separator; appended, it must start with one instead.
    if (!tail.empty()) out += tail.size() == 1 ? tail : std::string(1, tail.back()) + tail.front();
  }
  return out;
}

void check_style(std::string_view a, std::string_view b, path_style style, std::string_view steer) {
  const bool windows = style == path_style::windows;
  if (!handoff::paths_equal(a, a, style) || !handoff::paths_equal(b, b, style)) fail("not reflexive", a, b, windows);
  const bool ab = handoff::paths_equal(a, b, style);
  if (ab != handoff::paths_equal(b, a, style)) fail("not symmetric", a, b, windows);
  if (ab != (read_path(a, windows).parts == read_path(b, windows).parts)) fail("differs from the rules", a, b, windows);

  const std::string t = rewrite(a, windows, steer);
  if (read_path(a, windows).parts != read_path(t, windows).parts) fail("rewrite changed the reading", a, t, windows);
  if (!handoff::paths_equal(a, t, style) || !handoff::paths_equal(t, a, style))
    fail("rewritten path differs", a, t, windows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const std::string_view steer = b.empty() ? a : b;

  check_style(a, b, path_style::windows, steer);
  check_style(a, b, path_style::posix, steer);
#ifndef _WIN32
  if (handoff::paths_equal(a, b, path_style::native) != handoff::paths_equal(a, b, path_style::posix)) {
    fail("native style is not posix", a, b, false);
  }
#endif
  return 0;
}
