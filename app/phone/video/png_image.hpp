// PNG pictures read into BGRA images.
#pragma once

#include <optional>

#include "base/bytes.hpp"
#include "phone/video/live_decoder.hpp"

namespace valtric::phone::video {

// The first picture of PNG bytes as BGRA; nothing when the bytes are no PNG picture.
std::optional<platform::Image> readPng(base::ByteView bytes);

}  // namespace valtric::phone::video
