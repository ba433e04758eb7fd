// Conversions between XPC values and property-list values.
#include "core/pelorus_error.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {

namespace {

struct ToPlist {
  plist::Value operator()(XPCNull) const { return plist::Value(std::string()); }
  plist::Value operator()(bool v) const { return plist::Value(v); }
  plist::Value operator()(const XPCDictionary& d) const {
    plist::Dictionary out;
    for (const auto& [key, value] : d) out.insert(key, value.to_plist());
    return out;
  }
  plist::Value operator()(const XPCArray& a) const {
    plist::Array out;
    out.reserve(a.size());
    for (const auto& item : a) out.push_back(item.to_plist());
    return out;
  }
  plist::Value operator()(double v) const { return plist::Value(v); }
  plist::Value operator()(std::int64_t v) const { return plist::Integer::from_signed(v); }
  plist::Value operator()(std::uint64_t v) const { return plist::Integer::from_unsigned(v); }
  plist::Value operator()(const XPCDate& v) const {
    const auto ns = v.time_since_epoch().count();
    return plist::Date::from_unix_seconds(double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9);
  }
  plist::Value operator()(const std::string& v) const { return plist::Value(v); }
  plist::Value operator()(const XPCData& v) const { return plist::Value(v.bytes); }
  plist::Value operator()(const XPCUuid& v) const { return plist::Value(v.to_string()); }
  plist::Value operator()(const XPCFileTransfer& v) const {
    return plist::Dictionary{{"msg_id", plist::Integer::from_signed(static_cast<std::int64_t>(v.msg_id))},
                             {"data", v.data->to_plist()}};
  }
};

[[noreturn]] void no_conversion() { throw PelorusError(PelorusError::Kind::InvalidArgument); }

}  // namespace

plist::Value XPCObject::to_plist() const { return std::visit(ToPlist{}, v_); }

XPCObject XPCObject::from_plist(const plist::Value& value) {
  switch (value.type()) {
    case plist::Type::Array: {
      XPCArray out;
      out.reserve(value.as_array()->size());
      for (const auto& item : *value.as_array()) out.push_back(from_plist(item));
      return out;
    }
    case plist::Type::Dictionary: {
      XPCDictionary out;
      for (const auto& [key, item] : *value.as_dictionary()) out.insert(key, from_plist(item));
      return out;
    }
    case plist::Type::Boolean:
      return *value.as_boolean();
    case plist::Type::Data:
      return XPCData{*value.as_data()};
    case plist::Type::Real:
      return *value.as_real();
    case plist::Type::String:
      return *value.as_string();
    case plist::Type::Integer:
      if (const auto v = value.as_integer()->as_signed()) return *v;
      no_conversion();
    case plist::Type::Date:
    case plist::Type::Uid:
      no_conversion();
  }
  no_conversion();
}

}  // namespace pelorus::xpc
