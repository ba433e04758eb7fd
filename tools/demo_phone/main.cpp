// valtric-demo-phone: the Mac's side of the demo's phone steps. It opens the paired phone through
// the device library's C interface with the pairing record the program's own pairing road stored,
// and shows what a user wants to see of its screen.
//
//   valtric-demo-phone HOST PORT screen
//   valtric-demo-phone HOST PORT elements
//   valtric-demo-phone HOST PORT screenshot FILE [EARLIER_FILE]
//   valtric-demo-phone HOST PORT tap X Y            (X and Y fractions 0...1 of the screen)
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "brindle_device.h"
#include "phone/record/phone_config.hpp"
#include "phone/video/png_image.hpp"

namespace {

constexpr const char* kUsage =
    "usage: valtric-demo-phone HOST PORT screen | elements | screenshot FILE [EARLIER_FILE] | tap X Y\n";
// More than the simulated phone ever shows at once.
constexpr std::uint32_t kElementLimit = 50;
// Returned when arguments are too few or when run() matches no command. A PORT, X or Y that is not
// a number makes the conversion throw, so that ends in kFailureExit through main's handlers.
constexpr int kUsageExit = 64;
constexpr int kFailureExit = 1;

// Takes over a string the C library allocated: the copy is made before the release, so callers
// never hold the freed pointer. A null pointer becomes an empty string.
std::string take(char* text) {
  std::string copy = text ? text : "";
  br_string_free(text);
  return copy;
}

// The reply's "error" when it has one.
std::optional<std::string> failureOf(const std::string& reply) {
  // Parsing with exceptions off turns malformed text into a value that is no object, so it falls
  // through to the last return and the raw reply becomes the message. {"ok":true} gives nullopt,
  // {"ok":false,"error":"busy"} gives busy, and an object with neither key comes back whole.
  const auto json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_object() && json.value("ok", false)) return std::nullopt;
  if (json.is_object() && json.contains("error") && json["error"].is_string()) return json["error"].get<std::string>();
  return reply;
}

// A file that cannot be opened gives an empty vector, not an error; screenshot() leaves it to
// readPng to turn that down.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The share of pixels of two pictures of one size that differ, in percent.
std::optional<double> changed(const valtric::platform::Image& a, const valtric::platform::Image& b) {
  // Besides making the share meaningful, equal sizes keep the loops below inside both pictures.
  if (a.width != b.width || a.height != b.height) return std::nullopt;
  std::size_t differ = 0;
  // A pixel takes four bytes in a row, but only the first three are compared, so a difference in
  // the fourth does not count.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c)
        if (a.row(y)[4 * x + c] != b.row(y)[4 * x + c]) {
          // The break leaves only the channel loop, so a pixel counts once however many of its
          // channels differ. With 25 differing pixels in a 100 x 50 picture the result is 100 * 25
          // / 5000 = 0.5.
          ++differ;
          break;
        }
  return 100.0 * static_cast<double>(differ) / (static_cast<double>(a.width) * a.height);
}

int screen(BRDevice* device) {
  const std::string reply = take(br_device_screen(device));
  if (auto failure = failureOf(reply)) {
    std::cerr << "valtric-demo-phone: screen: " << *failure << std::endl;
    return kFailureExit;
  }
  // failureOf() has already parsed this same text as an object with a true "ok", so the throwing
  // parse cannot fail on syntax here.
  const auto json = nlohmann::json::parse(reply);
  std::cout << "The phone's screen is " << json["width"] << " x " << json["height"] << " pixels" << std::endl;
  return 0;
}

int elements(BRDevice* device) {
  const std::string reply = take(br_device_elements(device, kElementLimit));
  if (auto failure = failureOf(reply)) {
    std::cerr << "valtric-demo-phone: elements: " << *failure << std::endl;
    return kFailureExit;
  }
  const auto json = nlohmann::json::parse(reply);
  std::cout << "The phone's screen shows:";
  // Starts as a space and becomes a comma after the first caption, so the line reads "shows: A, B"
  // with nothing trailing. An empty list prints just the opening words.
  const char* separator = " ";
  for (const auto& element : json["elements"]) {
    std::cout << separator << element.value("caption", "?");
    separator = ", ";
  }
  std::cout << std::endl;
  return 0;
}

int screenshot(BRDevice* device, const std::string& file, const std::optional<std::string>& earlier) {
  size_t length = 0;
  char* err = nullptr;
  std::uint8_t* png = br_device_screenshot(device, &length, &err);
  if (!png) {
    std::cerr << "valtric-demo-phone: screenshot: " << take(err) << std::endl;
    return kFailureExit;
  }
  // The bytes move into a vector so that the library's buffer can go back at once, with the length
  // it reported; everything below works on the copy.
  const std::vector<std::uint8_t> bytes(png, png + length);
  br_bytes_free(png, length);
  // Written before decoding, so a reply that is no PNG is still on disk afterwards. The temporary
  // stream closes at the end of this statement, ahead of the read of the earlier file. Both paths
  // must therefore differ, or the new picture is compared with itself.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const auto picture = valtric::phone::video::readPng(bytes);
  if (!picture) {
    std::cerr << "valtric-demo-phone: the screenshot is no PNG picture" << std::endl;
    return kFailureExit;
  }
  std::cout << "Saved a screenshot of " << picture->width << " x " << picture->height << " pixels (" << bytes.size()
            << " bytes of PNG) as " << file << std::endl;
  if (!earlier) return 0;
  const auto before = valtric::phone::video::readPng(readFile(*earlier));
  // An earlier file that does not decode and one of another size both end as nullopt and share one
  // message. The new screenshot stays saved in either case.
  const auto share = before ? changed(*before, *picture) : std::nullopt;
  if (!share) {
    std::cerr << "valtric-demo-phone: " << *earlier << " is no screenshot of this size" << std::endl;
    return kFailureExit;
  }
  char text[32];
  // The wording below goes by the unrounded share: 3 differing pixels in 10000 make 0.03, which
  // prints as "The screen changed: 0.0%".
  std::snprintf(text, sizeof text, "%.1f", *share);
  std::cout << (*share > 0 ? "The screen changed: " : "The screen did not change: ") << text
            << "% of its pixels differ from " << *earlier << std::endl;
  return 0;
}

int tap(BRDevice* device, double x, double y) {
  const std::string reply = take(br_device_tap(device, x, y));
  if (auto failure = failureOf(reply)) {
    std::cerr << "valtric-demo-phone: tap: " << *failure << std::endl;
    return kFailureExit;
  }
  std::cout << "Tapped the phone's screen at " << x << ", " << y << std::endl;
  return 0;
}

// Needs at least one word, which main's argument count guarantees. Each command also demands its
// exact number of words, so "screen now" prints the usage text.
int run(BRDevice* device, const std::vector<std::string>& words) {
  if (words[0] == "screen" && words.size() == 1) return screen(device);
  if (words[0] == "elements" && words.size() == 1) return elements(device);
  if (words[0] == "screenshot" && (words.size() == 2 || words.size() == 3))
    return screenshot(device, words[1], words.size() == 3 ? std::optional(words[2]) : std::nullopt);
  if (words[0] == "tap" && words.size() == 3) return tap(device, std::stod(words[1]), std::stod(words[2]));
  std::cerr << kUsage;
  return kUsageExit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << kUsage;
    return kUsageExit;
  }
  try {
    const unsigned long port = std::stoul(argv[2]);
    const valtric::phone::record::PhoneConfig config = valtric::phone::record::PhoneConfig::read();
    char* err = nullptr;
    // The pairing bytes stay owned by config, which lives to the end of the try block and so
    // outlasts the open device.
    BRDevice* device =
        br_device_open(argv[1], static_cast<std::uint16_t>(port), config.pairing.data(), config.pairing.size(), &err);
    if (!device) {
      std::cerr << "valtric-demo-phone: cannot open the phone: " << take(err) << std::endl;
      return kFailureExit;
    }
    // The status is kept in a variable so that the device is closed before main returns it,
    // whether the command succeeded or not.
    const int status = run(device, std::vector<std::string>(argv + 3, argv + argc));
    br_device_close(device);
    return status;
  } catch (const valtric::base::Failure& failure) {
    // Stands ahead of the general handler so that a Failure sets the exit status with its own
    // code.
    std::cerr << "valtric-demo-phone: " << failure.message() << std::endl;
    return failure.code();
  } catch (const std::exception& e) {
    std::cerr << "valtric-demo-phone: " << e.what() << std::endl;
    return kFailureExit;
  }
}
