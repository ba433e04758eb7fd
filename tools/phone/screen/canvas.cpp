/*
 * Draws rectangles and text into a BGRA pixel buffer and hands the result out as an image. Shapes
 * and glyphs alike reach the buffer through Canvas::blend, which clips to the canvas and mixes by
 * coverage. Text takes its glyph bitmaps from one shared font, which renders each character and
 * size with FreeType once and then serves it from a cache.
 */
#include "tools/phone/screen/canvas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/utf8.hpp"

namespace valtric::phone_tool {

namespace {
constexpr const char* kStandardFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  // The loop has no step of its own: nextCodePoint must move `at` forward.
  for (std::size_t at = 0; at < utf8.size();) out.push_back(base::nextCodePoint(utf8, at));
  return out;
}
}  // namespace

// The cache is keyed by code point and pixel size, as the same character at another size is a
// different bitmap.
struct Font::State {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::map<std::pair<char32_t, int>, Glyph> glyphs;
};

Font::Font(const std::string& path) : state_(std::make_unique<State>()) {
  if (FT_Init_FreeType(&state_->library) != 0) throw std::runtime_error("FreeType does not start");
  if (FT_New_Face(state_->library, path.c_str(), 0, &state_->face) != 0) {
    // A throwing constructor never reaches ~Font, so the library is released here by hand.
    FT_Done_FreeType(state_->library);
    throw std::runtime_error("cannot read the font " + path);
  }
}

Font::~Font() {
  // The face goes first: closing the library also destroys the faces still open in it.
  FT_Done_Face(state_->face);
  FT_Done_FreeType(state_->library);
}

// Opened on the first call and shared from then on, so its glyph cache serves every text call.
Font& Font::standard() {
  static Font font(kStandardFont);
  return font;
}

// The returned reference stays valid while further glyphs are added, because std::map does not
// move its elements. A character that fails to load is cached as a default Glyph, so it is not
// tried again.
const Font::Glyph& Font::glyph(char32_t code, int pixelSize) {
  const auto key = std::make_pair(code, pixelSize);
  if (auto found = state_->glyphs.find(key); found != state_->glyphs.end()) return found->second;
  Glyph out;
  FT_Set_Pixel_Sizes(state_->face, 0, static_cast<FT_UInt>(pixelSize));
  if (FT_Load_Char(state_->face, code, FT_LOAD_RENDER) == 0) {
    const FT_GlyphSlot slot = state_->face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    out.width = static_cast<int>(bitmap.width);
    out.rows = static_cast<int>(bitmap.rows);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    // FreeType counts advances in 1/64 pixel: 640 becomes 10 pixels, and any fraction is dropped.
    out.advance = static_cast<int>(slot->advance.x >> 6);
    out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.rows));
    // Rows are copied one by one because the bitmap's pitch may differ from its width, while
    // coverage is packed without gaps.
    for (int row = 0; row < out.rows; ++row)
      std::memcpy(out.coverage.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(out.width),
                  bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch, static_cast<std::size_t>(out.width));
  }
  return state_->glyphs.emplace(key, std::move(out)).first->second;
}

int Font::textWidth(const std::string& utf8, int pixelSize) {
  int width = 0;
  for (char32_t code : codePoints(utf8)) width += glyph(code, pixelSize).advance;
  return width;
}

Canvas::Canvas(int width, int height, Colour background)
    : width_(width), height_(height), bgra_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
  fill({0, 0, width, height}, background);
}

void Canvas::blend(int x, int y, Colour colour, std::uint8_t coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage == 0) return;
  std::uint8_t* p =
      &bgra_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4];
  // Weighted average, with 127 added to round to nearest: 200 over 100 at coverage 128 gives
  // (25600 + 12700 + 127) / 255 = 150. Coverage 255 yields the new colour exactly.
  const auto mix = [coverage](std::uint8_t under, std::uint8_t over) {
    return static_cast<std::uint8_t>((over * coverage + under * (255 - coverage) + 127) / 255);
  };
  p[0] = mix(p[0], colour.blue);
  p[1] = mix(p[1], colour.green);
  p[2] = mix(p[2], colour.red);
  p[3] = 255;
}

void Canvas::fill(const Rect& area, Colour colour) {
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x) blend(x, y, colour, 255);
}

void Canvas::fillRounded(const Rect& area, int radius, Colour colour) {
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      // Distance into the nearest corner's square, 0 outside the corners.
      const int dx = std::max({area.x + radius - x - 1, x - (area.x + area.width - radius), 0});
      const int dy = std::max({area.y + radius - y - 1, y - (area.y + area.height - radius), 0});
      // With radius 4, the corner pixel has dx = dy = 3 and 18 > 16, so it is left out; its
      // neighbour has 2 and 3, and 13 <= 16 paints it.
      if (dx * dx + dy * dy <= radius * radius) blend(x, y, colour, 255);
    }
  }
}

void Canvas::frame(const Rect& area, Colour colour) {
  fill({area.x, area.y, area.width, 1}, colour);
  fill({area.x, area.y + area.height - 1, area.width, 1}, colour);
  fill({area.x, area.y, 1, area.height}, colour);
  fill({area.x + area.width - 1, area.y, 1, area.height}, colour);
}

// Draws a single line. Text wider than the area starts at its left edge even when centred. For
// height 40 and size 20 the baseline lies 27 below the top, leaving 13 pixels above and below
// capitals 14 high.
void Canvas::text(const Rect& area, const std::string& utf8, int pixelSize, Colour colour, bool centred) {
  Font& font = Font::standard();
  const int width = font.textWidth(utf8, pixelSize);
  int penX = centred ? area.x + std::max(0, (area.width - width) / 2) : area.x;
  // The baseline sits so that capitals look centred in the area.
  const int baseline = area.y + (area.height + pixelSize * 7 / 10) / 2;
  for (char32_t code : codePoints(utf8)) {
    const Font::Glyph& g = font.glyph(code, pixelSize);
    // Stops before the first glyph whose advance would cross the right edge, so text is cut at
    // whole characters.
    if (penX + g.advance > area.x + area.width) break;
    for (int row = 0; row < g.rows; ++row)
      for (int column = 0; column < g.width; ++column)
        blend(penX + g.left + column, baseline - g.top + row, colour,
              g.coverage[static_cast<std::size_t>(row) * static_cast<std::size_t>(g.width) +
                         static_cast<std::size_t>(column)]);
    penX += g.advance;
  }
}

// Copies the pixels, so the image outlives the canvas and later drawing does not change it. The
// returned pointer shares ownership with the array pointer, which keeps the array form of delete.
platform::Image Canvas::finish() const {
  auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[bgra_.size()]);
  std::memcpy(pixels.get(), bgra_.data(), bgra_.size());
  return platform::Image{width_, height_, static_cast<std::size_t>(width_) * 4,
                         std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

}  // namespace valtric::phone_tool
