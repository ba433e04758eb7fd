#include "platform/secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include <map>

namespace valtric::platform::secrets {
namespace {

const SecretQuery kItem{"dev.valtric.valtric-mac-cli.iphone", "Valtric iPhone"};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A Secret Service kept in memory, which the test starts and stops.
class MemoryService final : public SecretStore {
 public:
  explicit MemoryService(std::map<std::string, std::vector<std::uint8_t>>& items) : items_(items) {}
  std::int32_t find(const SecretQuery& item, std::vector<std::uint8_t>& data) override {
    auto found = items_.find(item.account);
    if (found == items_.end()) return kSecretItemNotFound;
    data = found->second;
    return kSecretSuccess;
  }
  std::int32_t add(const SecretQuery& item, const std::string&, const std::vector<std::uint8_t>& data) override {
    return items_.emplace(item.account, data).second ? kSecretSuccess : kSecretDuplicateItem;
  }
  std::int32_t update(const SecretQuery& item, const std::vector<std::uint8_t>& data) override {
    auto found = items_.find(item.account);
    if (found == items_.end()) return kSecretItemNotFound;
    found->second = data;
    return kSecretSuccess;
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>>& items_;
};

class StoreChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-choice-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::unique_ptr<SecretStore> store() {
    return openSecretStore(folder, [this]() -> std::unique_ptr<SecretStore> {
      return running ? std::make_unique<MemoryService>(keyring) : nullptr;
    });
  }
  std::int32_t find(std::vector<std::uint8_t>& data) { return store()->find(kItem, data); }

  std::filesystem::path folder;
  bool running = true;
  std::map<std::string, std::vector<std::uint8_t>> keyring;
};

// A record made in the keyring stays the keyring's: with the Secret Service gone it is not
// available (never "not found"), and nothing goes to the file store meanwhile.
TEST_F(StoreChoice, ARecordInTheKeyringIsNeverMissingWhenTheServiceGoes) {
  ASSERT_EQ(store()->add(kItem, "Valtric iPhone", bytes("kept")), kSecretSuccess);
  EXPECT_TRUE(std::filesystem::exists(folder / secretServiceMarker));
  running = false;
  std::vector<std::uint8_t> data;
  EXPECT_EQ(find(data), kSecretNotAvailable);
  EXPECT_EQ(store()->add(kItem, "Valtric iPhone", bytes("new")), kSecretNotAvailable);
  EXPECT_EQ(store()->update(kItem, bytes("new")), kSecretNotAvailable);
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.json"));
  running = true;
  ASSERT_EQ(find(data), kSecretSuccess);
  EXPECT_EQ(data, bytes("kept"));
}

// A record in the file store stays there when a Secret Service turns up later.
TEST_F(StoreChoice, ARecordInTheFileStoreStaysThereWhenAServiceAppears) {
  running = false;
  ASSERT_EQ(store()->add(kItem, "Valtric iPhone", bytes("filed")), kSecretSuccess);
  running = true;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(find(data), kSecretSuccess);
  EXPECT_EQ(data, bytes("filed"));
  EXPECT_EQ(store()->update(kItem, bytes("refiled")), kSecretSuccess);
  EXPECT_EQ(store()->add(kItem, "Valtric iPhone", bytes("again")), kSecretDuplicateItem);
  EXPECT_TRUE(keyring.empty());
  EXPECT_FALSE(std::filesystem::exists(folder / secretServiceMarker));
  ASSERT_EQ(fileSecretStore(folder)->find(kItem, data), kSecretSuccess);
  EXPECT_EQ(data, bytes("refiled"));
}

// A record an earlier version left in the keyring is remembered as the keyring's once it is read.
TEST_F(StoreChoice, AKeyringRecordFoundWithoutTheMarkerIsRememberedAndNothingFoundIsNot) {
  std::vector<std::uint8_t> data;
  EXPECT_EQ(find(data), kSecretItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(folder / secretServiceMarker));
  keyring[kItem.account] = bytes("earlier");
  ASSERT_EQ(find(data), kSecretSuccess);
  EXPECT_TRUE(std::filesystem::exists(folder / secretServiceMarker));
  running = false;
  EXPECT_EQ(find(data), kSecretNotAvailable);
}

}  // namespace
}  // namespace valtric::platform::secrets
