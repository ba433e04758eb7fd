// Loading an audio plug-in bundle and finding its factory.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host_interface/audio_server_plugin.hpp"

namespace valtric::platform::audio_server {

// A plug-in bundle that cannot be loaded; the text says why.
class PlugInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The CFBundleIdentifier of the bundle's information list; none when the list
// cannot be read or names none.
std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle);

// A loaded plug-in: its executable opened, the factory its information list
// registers for the plug-in type called, and its driver interface obtained.
class PlugInBundle {
 public:
  // Throws PlugInError.
  static std::unique_ptr<PlugInBundle> load(const std::filesystem::path& bundle);
  // Releases the driver and closes the executable.
  ~PlugInBundle();

  PlugInBundle(const PlugInBundle&) = delete;
  PlugInBundle& operator=(const PlugInBundle&) = delete;

  AudioServerPlugInDriverRef driver() const { return driver_; }
  AudioServerPlugInDriverInterface& operator*() const { return **driver_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& identifier() const { return identifier_; }

 private:
  PlugInBundle(std::filesystem::path path, std::string identifier, void* library, AudioServerPlugInDriverRef driver);

  std::filesystem::path path_;
  std::string identifier_;
  void* library_;
  AudioServerPlugInDriverRef driver_;
};

}  // namespace valtric::platform::audio_server
