#include "app/core/JsonEdit.hpp"

#include "app/core/WiringError.hpp"
#include "kit/JsonReader.hpp"

namespace vellacort::app::JsonEdit {

namespace {

constexpr const char* kNotJson = "that file is not JSON we could read, so nothing was written to it";
constexpr const char* kNotServers = "mcpServers in that file is not a list of servers, so nothing was written to it";
constexpr const char* kServersKey = "mcpServers";

// written lays the document out for a person who opens the file: two
// spaces a level, keys in byte order (the json type keeps them so), text
// as its UTF-8 bytes with "/" left alone.
std::string written(const nlohmann::json& root) {
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

nlohmann::json serversOf(const nlohmann::json& root) {
  const auto found = root.find(kServersKey);
  if (found == root.end()) {
    return nlohmann::json::object();
  }
  if (!found->is_object()) {
    throw WiringError(kNotServers);
  }
  return *found;
}

std::string edited(std::string_view bytes, const auto& change) {
  nlohmann::json root = object(bytes);
  nlohmann::json list = serversOf(root);
  change(list);
  root[kServersKey] = std::move(list);
  return written(root);
}

}  // namespace

nlohmann::json object(std::string_view bytes) {
  if (bytes.empty()) {
    return nlohmann::json::object();
  }
  nlohmann::json root;
  try {
    // The reader caps nesting, so writing the document back cannot run out
    // of stack, and refuses numbers it could not write back.
    root = kit::JsonReader::read(bytes);
  } catch (const kit::JsonReadError&) {
    throw WiringError(kNotJson);
  }
  if (!root.is_object()) {
    throw WiringError(kNotJson);
  }
  return root;
}

nlohmann::json servers(std::string_view bytes) { return serversOf(object(bytes)); }

std::string withEntry(std::string_view bytes, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name) {
  return edited(bytes, [&](nlohmann::json& list) {
    list[name] = {{"type", "stdio"}, {"command", command}, {"args", args}};
  });
}

std::string without(std::string_view bytes, const std::string& name) {
  return edited(bytes, [&](nlohmann::json& list) { list.erase(name); });
}

}  // namespace vellacort::app::JsonEdit
