/*
 * Opens the three FFmpeg libraries at run time and fills a table of function pointers from them.
 * The result is all or nothing: callers get a complete table or a null pointer, so they need one
 * check and not one per function. The outcome of the first attempt is shared by later calls.
 */
#include "valtric_video/codec_library.hpp"

#include <dlfcn.h>

#include <optional>
#include <string>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavutil/version.h>
#include <libswscale/version_major.h>
}

namespace valtric_video {

namespace {

// The major versions the headers describe: their structures are what the code reads.
const std::string kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
// The number is fixed at build time, so a build against headers with another major version asks
// for another file name at run time.
const std::string kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
const std::string kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// The slot's own type supplies the cast, so the pointer has the signature that the headers
// declare.
template <typename Function>
bool find(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
  return slot != nullptr;
}

std::optional<CodecLibrary> load() {
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of decoding; RTLD_LOCAL
  // keeps the library's symbols from resolving references in libraries loaded later.
  void* avcodec = ::dlopen(kAvcodec.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* avutil = ::dlopen(kAvutil.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* swscale = ::dlopen(kSwscale.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!avcodec || !avutil || !swscale) return std::nullopt;
  CodecLibrary l;
// One token serves as both the symbol string and the member name, so the two cannot drift apart. A
// new function needs a member in CodecLibrary and an entry in this chain.
#define VALTRIC_FIND(library, name) find(library, #name, l.name)
  const bool found = VALTRIC_FIND(avcodec, avcodec_find_decoder) && VALTRIC_FIND(avcodec, avcodec_alloc_context3) &&
                     VALTRIC_FIND(avcodec, avcodec_free_context) && VALTRIC_FIND(avcodec, avcodec_open2) &&
                     VALTRIC_FIND(avcodec, avcodec_send_packet) && VALTRIC_FIND(avcodec, avcodec_receive_frame) &&
                     VALTRIC_FIND(avcodec, av_packet_alloc) && VALTRIC_FIND(avcodec, av_packet_free) &&
                     VALTRIC_FIND(avcodec, av_packet_unref) && VALTRIC_FIND(avcodec, av_new_packet) &&
                     VALTRIC_FIND(avutil, av_frame_alloc) && VALTRIC_FIND(avutil, av_frame_free) &&
                     VALTRIC_FIND(avutil, av_frame_move_ref) && VALTRIC_FIND(avutil, av_frame_apply_cropping) &&
                     VALTRIC_FIND(avutil, av_log_set_level) && VALTRIC_FIND(avutil, av_malloc) &&
                     VALTRIC_FIND(avutil, av_mallocz) && VALTRIC_FIND(avutil, av_free) &&
                     VALTRIC_FIND(avutil, av_opt_set_int) && VALTRIC_FIND(avutil, av_buffer_create) &&
                     VALTRIC_FIND(avutil, av_strerror) && VALTRIC_FIND(swscale, sws_alloc_context) &&
                     VALTRIC_FIND(swscale, sws_init_context) && VALTRIC_FIND(swscale, sws_freeContext) &&
                     VALTRIC_FIND(swscale, sws_setColorspaceDetails) && VALTRIC_FIND(swscale, sws_getCoefficients) &&
                     VALTRIC_FIND(swscale, sws_scale_frame) && VALTRIC_FIND(swscale, sws_getContext) &&
                     VALTRIC_FIND(swscale, sws_scale);
#undef VALTRIC_FIND
  if (!found) return std::nullopt;
  // The feed reports decoding failures itself; the decoder's own log would only repeat them.
  l.av_log_set_level(AV_LOG_FATAL);
  return l;
}

}  // namespace

const CodecLibrary* codecLibrary() {
  // The language runs this initialisation once even with concurrent first calls. A failure is kept
  // too: installing a library later has no effect until the process restarts.
  static const std::optional<CodecLibrary> loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace valtric_video
