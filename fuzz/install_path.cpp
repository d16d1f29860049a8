// Fuzzes the install-path lookup: for any bytes that parse as JSON it never throws, and a path
// it answers is a view of a string stored in the parsed value, the one that checked element
// access reaches at plugins / "zol@bazrow" / 0 / installPath.
#include "handoff/handoff.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json = nlohmann::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Whether `view` is exactly the storage of a string somewhere in `value`. Iterative, so that
// deeply nested input does not exhaust the stack here.
bool is_string_in(const json& value, std::string_view view) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* v = pending.back();
    pending.pop_back();
    if (const auto* text = v->get_ptr<const json::string_t*>()) {
      if (text->data() == view.data() && text->size() == view.size()) return true;
    } else if (v->is_structured()) {
      for (const json& child : *v) pending.push_back(&child);
    }
  }
  return false;
}

// The same lookup through the checked accessors, which throw where the shape differs.
const std::string* expected_path(const json& manifest) {
  try {
    const json& path = manifest.at("plugins").at("zol@bazrow").at(0).at("installPath");
    return path.get_ptr<const json::string_t*>();
  } catch (const json::exception&) {
    return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json manifest = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) return 0;

  const std::optional<std::string_view> path = handoff::extract_install_path(manifest);
  const std::string* expected = expected_path(manifest);
  if (path.has_value() != (expected != nullptr)) fail("found a path where the accessors find none, or the reverse");
  if (!path) return 0;
  if (path->data() != expected->data() || path->size() != expected->size())
    fail("not a view of the first record's path");
  if (!is_string_in(manifest, *path)) fail("the view points outside the parsed value");
  return 0;
}
