// What a server answers to a streamed Drive upload, read as it arrives: the input's first byte
// picks where the answer is cut into two feeds, the rest is the answer, and the peer then closes.
// Fed whole or in two pieces, a short answer must come to the same end.

#include <cstdint>
#include <string>

#include <QByteArrayView>

#include "google_drive/google_drive_upload.h"

using namespace quantorium;

namespace {

struct Outcome {
  HttpAnswerReader::State state;
  int status;
  QByteArray body;
};

Outcome read(QByteArrayView answer, qsizetype cut) {
  HttpAnswerReader reader;
  auto state = reader.feed(answer.first(cut));
  if (state == HttpAnswerReader::State::reading) state = reader.feed(answer.sliced(cut));
  if (state == HttpAnswerReader::State::reading) state = reader.finishAtClose();
  if (reader.body().size() > HttpAnswerReader::kMaxBodyBytes) __builtin_trap();
  return {state, reader.status(), reader.body()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QByteArrayView answer(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const qsizetype cut = answer.isEmpty() ? 0 : data[0] % (answer.size() + 1);
  const auto whole = read(answer, answer.size());
  const auto split = read(answer, cut);
  // Over the line limits a cut can fall before a limit is seen whole, so only short answers compare.
  if (answer.size() > 1024) return 0;
  if (whole.state != split.state) __builtin_trap();
  if (whole.state == HttpAnswerReader::State::complete && (whole.status != split.status || whole.body != split.body))
    __builtin_trap();
  return 0;
}
