#include "phone/words/shortcut.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <variant>

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/fresh_uuid.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "base/waits.hpp"
#include "phone/words/phone_cli.hpp"
#include "platform/run_program.hpp"

namespace valtric::phone::words {

namespace {

constexpr const char* actionPrefix = "is.workflow.actions.";
constexpr const char* attachmentCharacter = "\uFFFC";

plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t d = plist_new_dict();
  for (auto& [key, value] : items) plist_dict_set_item(d, key, value);
  return d;
}

plist_t str(const std::string& text) { return plist_new_string(text.c_str()); }

// An output reference, kept as a template that each use copies.
struct Output {
  std::string uuid;
  std::string name;
  plist_t reference() const {
    return dict({{"Type", str("ActionOutput")}, {"OutputUUID", str(uuid)}, {"OutputName", str(name)}});
  }
};

using Part = std::variant<std::string, Output>;

plist_t text(const std::vector<Part>& parts) {
  std::string joined;
  plist_t attachments = plist_new_dict();
  for (const auto& part : parts) {
    if (auto literal = std::get_if<std::string>(&part)) {
      joined += *literal;
      continue;
    }
    auto key = "{" + std::to_string(base::utf16(joined).size()) + ", 1}";
    plist_dict_set_item(attachments, key.c_str(), std::get<Output>(part).reference());
    joined += attachmentCharacter;
  }
  return dict({{"WFSerializationType", str("WFTextTokenString")},
               {"Value", dict({{"string", str(joined)}, {"attachmentsByRange", attachments}})}});
}

plist_t attachment(const Output& output) {
  return dict({{"WFSerializationType", str("WFTextTokenAttachment")}, {"Value", output.reference()}});
}

Output action(const std::string& identifier, plist_t parameters, const std::string& name, plist_t actions) {
  Output output{base::freshUUID(), name};
  plist_dict_set_item(parameters, "UUID", str(output.uuid));
  plist_dict_set_item(parameters, "CustomOutputName", str(name));
  plist_array_append_item(actions, dict({{"WFWorkflowActionIdentifier", str(actionPrefix + identifier)},
                                         {"WFWorkflowActionParameters", parameters}}));
  return output;
}

plist_t actions(const record::PhoneConfig& record) {
  const std::string base = "http://" + record.host + ":8421";
  plist_t list = plist_new_array();
  auto request = action("dictatetext", dict({{"WFDictateTextStopListening", str("After Pause")}}), "Request", list);
  auto challenge = action("downloadurl", dict({{"WFURL", str(base + "/challenge")}, {"WFHTTPMethod", str("GET")}}),
                          "Challenge", list);
  auto input = action("gettext", dict({{"WFTextActionText", text({challenge, "\n", request, "\n", record.key})}}),
                      "Signature input", list);
  auto signature =
      action("hash", dict({{"WFInput", attachment(input)}, {"WFHashType", str("SHA256")}}), "Signature", list);
  auto message = action("gettext", dict({{"WFTextActionText", text({challenge, "\n", signature, "\n", request})}}),
                        "Message", list);
  auto receipt = action("downloadurl",
                        dict({{"WFURL", str(base + "/task")},
                              {"WFHTTPMethod", str("POST")},
                              {"WFHTTPBodyType", str("File")},
                              {"WFRequestVariable", attachment(message)}}),
                        "Receipt", list);
  action("notification",
         dict({{"WFNotificationActionTitle", str("Valtric Remote")},
               {"WFNotificationActionBody", text({receipt})},
               {"WFNotificationActionSound", plist_new_bool(0)}}),
         "Status", list);
  return list;
}

std::filesystem::path setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void writeNew(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool written = base::writeAll(fd, rest);
  int error = errno;
  ::close(fd);
  if (!written) ::unlink(path.c_str());
  if (!written) throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace

ShortcutTools ShortcutTools::system() {
  return {setting("VALTRIC_SHORTCUTS", "/usr/bin/shortcuts"), setting("VALTRIC_OPEN", "/usr/bin/xdg-open")};
}

std::vector<std::uint8_t> workflow(const record::PhoneConfig& record) {
  plist_t root = dict({
      {"WFWorkflowActions", actions(record)},
      {"WFWorkflowIcon", dict({{"WFWorkflowIconStartColor", plist_new_uint(463140863)},
                               {"WFWorkflowIconGlyphNumber", plist_new_uint(59511)}})},
      {"WFWorkflowTypes", plist_new_array()},
      {"WFWorkflowImportQuestions", plist_new_array()},
      {"WFWorkflowInputContentItemClasses", plist_new_array()},
      {"WFWorkflowOutputContentItemClasses", plist_new_array()},
      {"WFWorkflowClientVersion", str("4000.0.0")},
      {"WFWorkflowMinimumClientVersion", plist_new_uint(900)},
      {"WFWorkflowMinimumClientVersionString", str("900")},
      {"WFWorkflowHasShortcutInputVariables", plist_new_bool(0)},
  });
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  if (!bytes) throw std::runtime_error("The Shortcut could not be encoded.");
  std::vector<std::uint8_t> out(bytes, bytes + length);
  plist_to_bin_free(bytes);
  return out;
}

void PhoneCLI::shortcut(const record::PhoneConfig& record, const std::filesystem::path& folder,
                        const ShortcutTools& tools) {
  if (!record.hasTailscale()) {
    throw base::Failure("The dictation shortcut needs Travel. For Wi-Fi voice control use Toggle Varora Orrin.",
                        base::ExitCode::appUnavailable, "travel_required");
  }
  const auto unsigned_ = folder / (base::freshUUID() + ".shortcut");
  const auto signed_ = folder / shortcutName;
  struct Remove {
    std::filesystem::path path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  };
  auto bytes = workflow(record);
  writeNew(unsigned_, bytes);
  Remove cleanup{unsigned_};
  int status = platform::runProgram(tools.signer.string(), {"sign", "--mode", "people-who-know-me", "--input",
                                                            unsigned_.string(), "--output", signed_.string()});
  // An opener that cannot be started does not open the signed file either.
  auto opened = [&] {
    try {
      return platform::runProgram(tools.opener.string(), {signed_.string()}) == 0;
    } catch (const std::system_error&) {
      return false;
    }
  };
  if (status != 0 || !opened()) {
    throw base::Failure("Shortcut signing failed. Check iCloud and Shortcuts.", base::ExitCode::appUnavailable,
                        "shortcut_signing");
  }
  if (!base::wantsJSON()) {
    base::printLine(
        "Add the private Valtric Remote shortcut. On the iPhone select it under Settings \u2192 Action Button \u2192 "
        "Shortcut. Do not share the personalized shortcut.");
  }
}

void PhoneCLI::shortcut(const record::PhoneConfig& record) {
  shortcut(record, record::PhoneConfig::folder(), ShortcutTools::system());
}

}  // namespace valtric::phone::words
