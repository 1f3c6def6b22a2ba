/*
 * Checks the run-time binding of FFmpeg and libjpeg-turbo against the libraries installed on the
 * machine, so it needs them and libz present to pass. A good load is proved by calling into the
 * resolved functions. Failures come from swapping one soname for a name that does not exist or for
 * libz, which loads yet lacks the functions looked for, and the reported kind, library and
 * function are compared.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "media_libraries/ffmpeg_libraries.h"
#include "media_libraries/turbojpeg_library.h"

namespace quantorium {
namespace {

constexpr const char* kMissing = "libquantorium-nowhere.so.1";

TEST(FfmpegLibrariesTest, EveryThreadSharesOneLoadedTableWithEveryFunction) {
  const FfmpegLibraries libraries;
  std::vector<std::thread> askers;
  // One slot per thread, sized before any thread starts: each asker writes its own element, so the
  // vector needs no lock. A failed load leaves its slot null.
  std::vector<const FfmpegFunctions*> answers(6, nullptr);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    askers.emplace_back([&, i] {
      auto found = libraries.functions();
      if (found.isSuccess()) answers[i] = found.value();
    });
  }
  for (auto& asker : askers) asker.join();
  ASSERT_NE(answers[0], nullptr) << libraries.functions().toString();
  // Six equal pointers collapse to one set element; a second table would make it two.
  EXPECT_EQ(std::set(answers.begin(), answers.end()).size(), 1u);
  const auto& av = *answers[0];
#define EXPECT_RESOLVED(library, name) EXPECT_NE(av.name, nullptr) << #name;
  QUANTORIUM_FFMPEG_FUNCTIONS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
  // The table calls into the real libraries.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  EXPECT_EQ(av.av_strerror(AVERROR(ENOENT), text, sizeof text), 0);
  EXPECT_STRNE(text, "");
}

TEST(FfmpegLibrariesTest, AMissingLibraryOrFunctionIsAFailureOfItsKindAndStaysOne) {
  struct Case {
    std::size_t replaced;
    const char* soname;
    SharedLibraryFailureKind kind;
    const char* function;
  };
  const Case cases[] = {
      {0, kMissing, SharedLibraryFailureKind::libraryMissing, ""},
      {2, kMissing, SharedLibraryFailureKind::libraryMissing, ""},
      {3, kMissing, SharedLibraryFailureKind::libraryMissing, ""},
      // A library that loads but is not the one asked for: its first function is missing.
      {0, "libz.so.1", SharedLibraryFailureKind::functionMissing, "av_dict_set"},
      {1, "libz.so.1", SharedLibraryFailureKind::functionMissing, "sws_getContext"},
  };
  for (const auto& c : cases) {
    auto sonames = ffmpegSonames();
    // One entry differs from the real sonames. With index 2 replaced, avutil and swscale are still
    // the right ones, and the failure must name the third.
    sonames[c.replaced] = c.soname;
    const FfmpegLibraries libraries(sonames);
    // The second round asks the same object again, so a failure that turned into a success or
    // changed its kind on a retry would show.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto found = libraries.functions();
      ASSERT_TRUE(found.isFailure()) << c.soname;
      const auto failure = *found.failure();
      EXPECT_EQ(failure.kind, c.kind) << failure.toString();
      EXPECT_EQ(failure.library, c.soname);
      EXPECT_EQ(failure.function, c.function);
    }
  }
}

TEST(TurboJpegLibraryTest, LoadsItsFunctionsOrSaysWhatIsMissing) {
  SharedLibrary library;
  TurboJpegFunctions functions;
  ASSERT_TRUE(loadTurboJpeg(library, functions).isSuccess());
  auto* handle = functions.tjInitDecompress();
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(functions.tjDecompressHeader3, nullptr);
  EXPECT_NE(functions.tjDecompress2, nullptr);
  EXPECT_EQ(functions.tjDestroy(handle), 0);

  SharedLibrary absent;
  TurboJpegFunctions none;
  const auto missing = loadTurboJpeg(absent, none, kMissing);
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.failure()->kind, SharedLibraryFailureKind::libraryMissing);
  // The caller's table is written after the last lookup succeeds, so a failed load leaves it as it
  // was, here all null.
  EXPECT_EQ(none.tjInitDecompress, nullptr);

  SharedLibrary other;
  const auto wrong = loadTurboJpeg(other, none, "libz.so.1");
  ASSERT_TRUE(wrong.isFailure());
  EXPECT_EQ(wrong.failure()->kind, SharedLibraryFailureKind::functionMissing);
  EXPECT_EQ(wrong.failure()->function, "tjInitDecompress");
}

}  // namespace
}  // namespace quantorium
