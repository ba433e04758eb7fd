// Diagnostic renderings of XPC values and messages.
#include <cstdio>

#include "core/pelorus_error.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {

namespace {

void render(const XPCObject& object, std::string& out);

struct Renderer {
  std::string& out;
  void operator()(XPCNull) const { out += "Null"; }
  void operator()(bool v) const { out += v ? "Bool(true)" : "Bool(false)"; }
  void operator()(const XPCDictionary& d) const {
    out += "Dictionary({";
    bool first = true;
    for (const auto& [key, value] : d) {
      if (!first) out += ", ";
      first = false;
      out += debug_quote(key);
      out += ": ";
      render(value, out);
    }
    out += "})";
  }
  void operator()(const XPCArray& a) const {
    out += "Array([";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out += ", ";
      render(a[i], out);
    }
    out += "])";
  }
  void operator()(double v) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += "Double(";
    out += buf;
    out += ")";
  }
  void operator()(std::int64_t v) const { out += "Int64(" + std::to_string(v) + ")"; }
  void operator()(std::uint64_t v) const { out += "UInt64(" + std::to_string(v) + ")"; }
  void operator()(const XPCDate& v) const {
    const auto ns = v.time_since_epoch().count();
    out += "Date(" + std::to_string(ns / 1'000'000'000) + "s " + std::to_string(ns % 1'000'000'000) + "ns)";
  }
  void operator()(const std::string& v) const { out += "String(" + debug_quote(v) + ")"; }
  void operator()(const XPCData& v) const {
    out += "Data([";
    for (std::size_t i = 0; i < v.bytes.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(v.bytes[i]);
    }
    out += "])";
  }
  void operator()(const XPCUuid& v) const { out += "Uuid(" + v.to_string() + ")"; }
  void operator()(const XPCFileTransfer& v) const {
    out += "FileTransfer { msg_id: " + std::to_string(v.msg_id) + ", data: ";
    render(*v.data, out);
    out += " }";
  }
};

void render(const XPCObject& object, std::string& out) { std::visit(Renderer{out}, object.variant()); }

}  // namespace

std::string XPCObject::debug() const {
  std::string out;
  render(*this, out);
  return out;
}

std::string xpc_flags_debug(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNamed[] = {{0x1, "AlwaysSet"},
                                                                     {0x100, "DataFlag"},
                                                                     {0x10000, "WantingReply"},
                                                                     {0x20000, "Reply"},
                                                                     {0x400000, "InitHandshake"}};
  std::string out;
  for (const auto& [bit, name] : kNamed) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  if (const std::uint32_t rest = flags & 0xFFBCFEFE; rest != 0) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "Custom(0x%08X)", rest);
    if (!out.empty()) out += " | ";
    out += buf;
  }
  return out;
}

std::string XPCMessage::debug() const {
  std::string out = "XPCMessage { flags: [" + xpc_flags_debug(flags) + "], message_id: ";
  out += message_id ? "Some(" + std::to_string(*message_id) + ")" : std::string("None");
  out += ", message: ";
  if (message) {
    out += "Some(";
    out += message->debug();
    out += ")";
  } else {
    out += "None";
  }
  return out + " }";
}

}  // namespace pelorus::xpc
