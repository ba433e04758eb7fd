// How the stand-in agent reads the iPhone's screen in the viewer's window: Tesseract (Debian's
// tesseract-ocr) reads the words of the window's picture, and the agent keeps those on the phone's
// picture, line by line, as a person reading the screen would.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::desktop {

struct PictureArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the phone's picture lies in the viewer's window shot: the PNG's "surface" text, as the
// viewer's hook writes it ("X Y WIDTH HEIGHT"). None for another file.
std::optional<PictureArea> phonePicture(const std::filesystem::path& shot);

// The lines of words in Tesseract's TSV output that lie inside `area`, top to bottom; words it
// is unsure of, marks that are no words and the status bar's clock are left out.
std::vector<std::string> linesInside(std::string_view tsv, const PictureArea& area);

using ScreenLines = std::optional<std::vector<std::string>>;

// The lines on the phone's picture in the viewer's window shot; none when the shot or Tesseract
// cannot be read, or Tesseract takes more than a few seconds.
ScreenLines readPhoneScreen(const std::filesystem::path& shot);
// The same on a thread of its own, so that the desktop goes on while Tesseract reads.
std::future<ScreenLines> readPhoneScreenAside(const std::filesystem::path& shot);

}  // namespace tools::desktop
