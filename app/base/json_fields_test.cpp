/*
 * Checks both families of JSON readers on small parsed objects. The plain readers are run over a
 * table of keys against the types they accept, then over values that are not objects. The stored
 * readers are checked for what they return and for which of two errors they throw: out_of_range
 * for a member that is missing, type_error for one of the wrong type.
 */
#include "base/json_fields.hpp"

#include <gtest/gtest.h>

namespace valtric::base {
namespace {

using nlohmann::json;

TEST(JsonFields, PlainReadersTakeAFieldOnlyOfItsType) {
  // As parsed from a message: a whole number without a sign is unsigned.
  const json object = json::parse(R"({"s": "text", "n": -2.5, "u": 7, "neg": -7, "b": false, "null": null})");
  EXPECT_EQ(textField(object, "s"), "text");
  EXPECT_EQ(numberField(object, "n"), -2.5);
  // The same field answers two readers: an unsigned number is also a finite number.
  EXPECT_EQ(numberField(object, "u"), 7.0);
  EXPECT_EQ(unsignedField(object, "u"), 7u);
  // The optional holds false here, which is not the same as being empty.
  EXPECT_EQ(flagField(object, "b"), false);

  struct Case {
    const char* key;
    bool text, number, whole, flag;  // which readers take the field
  };
  const Case cases[] = {{"s", true, false, false, false},     {"n", false, true, false, false},
                        {"neg", false, true, false, false},   {"b", false, false, false, true},
                        {"null", false, false, false, false}, {"absent", false, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(textField(object, c.key).has_value(), c.text);
    EXPECT_EQ(numberField(object, c.key).has_value(), c.number);
    EXPECT_EQ(unsignedField(object, c.key).has_value(), c.whole);
    EXPECT_EQ(flagField(object, c.key).has_value(), c.flag);
  }
  // The array has "s" as an element, not as a key, and "0" must not be taken as an index.
  for (const json& notAnObject : {json::array({"s"}), json("s"), json(nullptr)}) {
    EXPECT_FALSE(textField(notAnObject, "s"));
    EXPECT_FALSE(unsignedField(notAnObject, "0"));
  }
}

TEST(JsonFields, StoredReadersCountNullAsAbsentAndRefuseAnotherType) {
  const json record = json::parse(R"({"name": "Phone", "on": true, "gone": null, "port": 49152})");
  EXPECT_EQ(storedRequired<std::string>(record, "name"), "Phone");
  EXPECT_EQ(storedOptional<bool>(record, "on"), true);
  EXPECT_FALSE(storedOptional<std::string>(record, "gone"));
  EXPECT_EQ(storedMember(record, "gone"), nullptr);
  EXPECT_EQ(storedPort(record, "port"), 49152);
  // Null counts as absent, so the error is the one for a missing member, not for a wrong type.
  EXPECT_THROW(storedRequired<std::string>(record, "gone"), json::out_of_range);
  EXPECT_THROW(storedOptional<std::string>(record, "on"), json::type_error);
  EXPECT_THROW(storedOptional<bool>(record, "name"), json::type_error);
  EXPECT_THROW(storedMember(json::array(), "name"), json::type_error);
  // Each text is spliced in as raw JSON, so the last one is the string "80" and not a number.
  for (const char* bad : {"65536", "-1", "80.5", "\"80\""})
    EXPECT_THROW(storedPort(json::parse(std::string(R"({"port": )") + bad + "}"), "port"), json::type_error) << bad;
  EXPECT_EQ(storedPort(json::parse(R"({"port": 65535})"), "port"), 65535);
  EXPECT_THROW(storedPort(json::object(), "port"), json::out_of_range);
}

}  // namespace
}  // namespace valtric::base
