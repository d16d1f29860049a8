// Reads the install folder of the plugin zol@bazrow out of a parsed host manifest.
#include "handoff/handoff.hpp"

#include <string_view>

namespace handoff {
namespace {

using json = nlohmann::json;

// The member `name` of `value` when `value` is an object that has it, else null. The
// object's comparator is transparent, so the lookup builds no key string.
const json* member(const json& value, std::string_view name) noexcept {
  const auto* object = value.get_ptr<const json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const json& manifest) noexcept {
  const json* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const json* records = member(*plugins, "zol@bazrow");
  if (records == nullptr) return std::nullopt;
  const auto* list = records->get_ptr<const json::array_t*>();
  if (list == nullptr || list->empty()) return std::nullopt;
  // Only the first record counts, even when a later one would have a path.
  const json* install_path = member(list->front(), "installPath");
  if (install_path == nullptr) return std::nullopt;
  const auto* text = install_path->get_ptr<const json::string_t*>();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace handoff
