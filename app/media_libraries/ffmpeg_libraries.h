#pragma once
// FFmpeg's libraries bound at run time. The program is compiled against their headers (types,
// macros, versions) but links none of them: they and their dozens of dependencies load when a
// recording or a video probe first needs them, not at every start. The sonames come from the
// headers' major versions, so the table always matches the declarations it was compiled with.
//
// Thread contract: functions() may be called from any thread; the first call loads, the others
// wait for it and share its answer. It blocks on files: never call it on the UI thread.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "foundation/shared_library.h"

namespace quantorium {

// (library index, function): every FFmpeg function the program calls.
#define QUANTORIUM_FFMPEG_FUNCTIONS(X)                                                                  \
  X(0, av_dict_set) X(0, av_dict_free) X(0, av_display_rotation_get) X(0, av_log_set_level)            \
  X(0, av_strerror) X(0, av_opt_set) X(0, av_mallocz) X(0, av_frame_alloc) X(0, av_frame_free)         \
  X(0, av_frame_get_buffer) X(0, av_frame_make_writable)                                               \
  X(1, sws_getContext) X(1, sws_scale) X(1, sws_freeContext)                                           \
  X(2, avcodec_find_encoder_by_name) X(2, avcodec_find_encoder) X(2, avcodec_alloc_context3)           \
  X(2, avcodec_open2) X(2, avcodec_free_context) X(2, avcodec_parameters_from_context)                 \
  X(2, avcodec_send_frame) X(2, avcodec_receive_packet) X(2, av_packet_alloc) X(2, av_packet_free)     \
  X(2, av_packet_unref) X(2, av_new_packet) X(2, av_packet_rescale_ts)                                 \
  X(3, avformat_open_input) X(3, avformat_close_input) X(3, avformat_alloc_output_context2)            \
  X(3, avformat_new_stream) X(3, avformat_write_header) X(3, avformat_free_context)                    \
  X(3, av_interleaved_write_frame) X(3, av_write_trailer) X(3, avio_open) X(3, avio_closep)            \
  X(3, av_stream_get_side_data)

struct FfmpegFunctions {
#define QUANTORIUM_FFMPEG_SLOT(library, name) decltype(&::name) name = nullptr;
  QUANTORIUM_FFMPEG_FUNCTIONS(QUANTORIUM_FFMPEG_SLOT)
#undef QUANTORIUM_FFMPEG_SLOT
};

// In load order: avutil, swscale, avcodec, avformat.
using FfmpegSonames = std::array<std::string, 4>;
FfmpegSonames ffmpegSonames();

class FfmpegLibraries {
 public:
  explicit FfmpegLibraries(FfmpegSonames sonames = ffmpegSonames()) : _sonames(std::move(sonames)) {}
  FfmpegLibraries(const FfmpegLibraries&) = delete;
  FfmpegLibraries& operator=(const FfmpegLibraries&) = delete;

  // The table, or what was missing. Loads at the first call.
  Result<SharedLibraryFailure, const FfmpegFunctions*> functions() const;

 private:
  void load() const;

  const FfmpegSonames _sonames;
  mutable std::once_flag _loaded;
  mutable std::array<SharedLibrary, 4> _libraries;
  mutable FfmpegFunctions _functions;
  mutable std::optional<SharedLibraryFailure> _failure;
};

}  // namespace quantorium
