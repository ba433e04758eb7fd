/*
 * Turns a PNG shot of the viewer's window into the lines of text on the phone's part of it.
 * phonePicture finds that part from a text chunk in the PNG, Tesseract then reads the whole window
 * into one row per word, and linesInside keeps the words within the part and joins them to lines.
 * The area comes first, so a shot without one costs no Tesseract run. An empty optional means the
 * screen could not be read; an empty list means it was read and no word was kept.
 */
#include "desktop/server/screen_reading.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "platform/child_program.hpp"

namespace tools::desktop {
namespace {

constexpr const char* tesseract = "/usr/bin/tesseract";
constexpr double leastConfidence = 60;
constexpr std::uint32_t mostChunk = 1u << 20;
constexpr double readLimit = 10;              // seconds Tesseract may take for one shot
constexpr std::size_t mostOutput = 1u << 20;  // bytes of its words kept
constexpr const char* surfaceKey = "surface";

std::uint32_t bigEndian(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A word a person would read: two letters or digits at least.
bool readable(const std::string& word) {
  return std::count_if(word.begin(), word.end(), [](unsigned char c) { return std::isalnum(c); }) >= 2;
}

// The status bar's clock, "9:41" or "09:41": no label of anything on the screen.
bool clockTime(const std::string& word) {
  static const std::regex time("^[0-9]{1,2}:[0-9]{2}$");
  return std::regex_match(word, time);
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  // getline gives no field after a last tab, so a row whose text is empty comes out with 11 fields
  // and linesInside drops it as too short.
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

}  // namespace

std::optional<PictureArea> phonePicture(const std::filesystem::path& shot) {
  std::ifstream in(shot, std::ios::binary);
  unsigned char signature[8];
  if (!in.read(reinterpret_cast<char*>(signature), 8) ||
      std::string_view(reinterpret_cast<char*>(signature), 8) != "\x89PNG\r\n\x1a\n")
    return std::nullopt;
  for (;;) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) return std::nullopt;
    const std::uint32_t length = bigEndian(head);
    const std::string type(reinterpret_cast<char*>(head + 4), 4);
    // The length is checked before the buffer is made, so a damaged one cannot ask for up to 4
    // GiB. A chunk over the limit ends the search even if the surface text would come after it.
    if (length > mostChunk || type == "IEND") return std::nullopt;
    std::string data(length, '\0');
    if (!in.read(data.data(), length) || !in.ignore(4)) return std::nullopt;  // and its CRC
    // The zero byte that ends a tEXt keyword is part of the match, so a longer key such as
    // surface2 does not pass.
    if (type != "tEXt" || !data.starts_with(std::string(surfaceKey) + '\0')) continue;
    std::istringstream numbers(data.substr(std::string_view(surfaceKey).size() + 1));
    PictureArea area;
    if (!(numbers >> area.x >> area.y >> area.width >> area.height) || area.width <= 0 || area.height <= 0)
      return std::nullopt;
    return area;
  }
}

std::vector<std::string> linesInside(std::string_view tsv, const PictureArea& area) {
  // Tesseract's columns: level, page, block, paragraph, line, word, left, top, width, height,
  // confidence, text; words are level 5.
  std::map<std::tuple<int, int, int, int>, std::pair<int, std::string>> lines;  // by block, paragraph, line
  std::istringstream in{std::string(tsv)};
  for (std::string row; std::getline(in, row);) {
    const auto f = fields(row);
    if (f.size() < 12 || f[0] != "5") continue;
    try {
      const int left = std::stoi(f[6]), top = std::stoi(f[7]), width = std::stoi(f[8]), height = std::stoi(f[9]);
      const double confidence = std::stod(f[10]);
      const std::string& word = f[11];
      if (confidence < leastConfidence || !readable(word) || clockTime(word)) continue;
      // A word must lie wholly inside, and touching the edge is inside: with x 100 and width 250
      // it may end at 350.
      if (left < area.x || top < area.y || left + width > area.x + area.width || top + height > area.y + area.height)
        continue;
      auto& line = lines[{std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4])}];
      if (line.second.empty()) line.first = top;
      line.second += (line.second.empty() ? "" : " ") + word;
    } catch (const std::exception&) {
      continue;  // the header, or a row Tesseract left incomplete
    }
  }
  std::vector<std::pair<int, std::string>> ordered;
  for (auto& [key, line] : lines) ordered.push_back(line);
  // Lines with the same top keep the map's order: page, block, paragraph, line.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [top, text] : ordered) out.push_back(std::move(text));
  return out;
}

ScreenLines readPhoneScreen(const std::filesystem::path& shot) {
  const auto area = phonePicture(shot);
  if (!area) return std::nullopt;
  // Sparse text: a screen's labels stand apart, not in paragraphs.
  const auto result =
      valtric::platform::runBounded(tesseract, {shot.string(), "stdout", "--psm", "11", "tsv"}, readLimit, mostOutput);
  if (!result || result->status != 0 || result->cut || result->endedLate) return std::nullopt;
  return linesInside(result->output, *area);
}

std::future<ScreenLines> readPhoneScreenAside(const std::filesystem::path& shot) {
  // std::async copies the path, so the caller's may go at once. The future's destructor waits for
  // the thread, so dropping it early still blocks until the reading is over.
  return std::async(std::launch::async, readPhoneScreen, shot);
}

}  // namespace tools::desktop
