// A picture being drawn: filled rectangles and text in one font, then handed out as a Picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone/screen/picture.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::screen {

// The glyphs of one TrueType font file, rasterised by FreeType.
class Font {
 public:
  // Throws std::runtime_error when the file cannot be read as a font.
  explicit Font(const std::string& path);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The font every picture of the phone uses (DejaVu Sans, from Debian's fonts-dejavu-core).
  static Font& standard();

  struct Glyph {
    int width = 0, rows = 0, left = 0, top = 0, advance = 0;
    std::vector<std::uint8_t> coverage;  // width * rows, 0...255
  };
  const Glyph& glyph(char32_t code, int pixelSize);
  int textWidth(const std::string& utf8, int pixelSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Painter {
 public:
  Painter(int width, int height, Colour background);

  int width() const { return width_; }
  int height() const { return height_; }
  void fill(const Rect& area, Colour colour);
  // A rectangle with corners rounded by `radius`.
  void fillRounded(const Rect& area, int radius, Colour colour);
  void frame(const Rect& area, Colour colour);
  // Text in `area`, centred both ways when `centred`, else from the left edge, cut at the right.
  void text(const Rect& area, const std::string& utf8, int pixelSize, Colour colour, bool centred = true);
  Picture finish() const;

 private:
  void blend(int x, int y, Colour colour, std::uint8_t coverage);

  int width_;
  int height_;
  std::vector<std::uint8_t> bgra_;
};

}  // namespace tools::phone::screen
