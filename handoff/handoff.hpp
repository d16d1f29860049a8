// The hand-off functions of the CLI's library: install-path lookup and same-file check.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace handoff {

// The first install record's `installPath` of the plugin `zol@bazrow`, as a view into
// `manifest` (valid while the value lives unchanged), or nullopt when the shape differs.
// Allocates nothing, copies nothing, never throws.
std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept;

// Path syntax rules: the native ones, or Windows' on every platform (for tests).
enum class path_style { posix, windows, native };

// Whether two paths are equal component by component, without touching the file system.
//   "a/b" == "a\\b" == "a//b" == "a/b/" == "a/./b"   (windows)
//   "./a" != "a";  "a/../b" != "b";  "C:\\x" == "c:\\x";  "C:x" != "C:\\x"
bool paths_equal(std::string_view a, std::string_view b, path_style style = path_style::native) noexcept;

// Whether `a` and `b` name the same file: equal as paths, or else their canonical paths
// are equal. Anything that goes wrong answers false.
bool is_same_file(std::string_view a, std::string_view b) noexcept;

}  // namespace handoff
