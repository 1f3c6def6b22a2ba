#pragma once
// Small file, stream and list helpers shared by the measurement-file code: quiet deletes and
// closes, whole-file reads and atomic writes off the event loop, closing stream controllers,
// grouping a stream into large lists, removing duplicates, and a recording's length.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/result.h"
#include "foundation/stream.h"

namespace quantorium {

// Deletes the file; a failure (also a missing file) is swallowed, and logged as a warning on
// measurementIoLog when logError is set. True when the file is gone afterwards.
bool tryDelete(const std::filesystem::path& file, bool logError = false);
// The same, logging a failure at debug level on zelvoLog.
bool tryDeleteSync(const std::filesystem::path& file);
// Closes the stream; a failure is logged as a warning on measurementIoLog and swallowed.
void tryCloseSync(std::fstream& file, const std::filesystem::path& path);

// The whole file, or the reason (path and system error) why it cannot be read.
Result<std::string, std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& file);
QCoro::Task<Result<std::string, std::vector<std::uint8_t>>> readWholeFileInWorker(std::filesystem::path file);
// writeFileAtomically (temporary file beside the target, then rename) in a worker.
QCoro::Task<Result<std::string>> writeFileAtomicallyInWorker(std::filesystem::path file, std::vector<std::uint8_t> bytes);

template <class T>
void closeAlways(StreamController<T>& controller) {
  if (!controller.isClosed()) controller.close();
}

// Groups a stream into lists of `size` items, in order; when the source ends the rest follows as
// one shorter list (if any), then the output ends. Thread contract: the source's thread.
template <class T>
class Chunker {
 public:
  static constexpr std::size_t kListSize = 240'000;

  explicit Chunker(Stream<T> source, std::size_t size = kListSize) : _size(size) {
    _buffer.reserve(_size);
    _subscription = source.listen(
        [this](const T& item) {
          _buffer.push_back(item);
          if (_buffer.size() == _size) {
            auto full = std::exchange(_buffer, {});
            _buffer.reserve(_size);
            _output.add(full);
          }
        },
        [this] {
          if (!_buffer.empty()) _output.add(std::exchange(_buffer, {}));
          _output.close();
        });
  }

  Stream<std::vector<T>> stream() const { return _output.stream(); }

 private:
  std::size_t _size;
  std::vector<T> _buffer;
  StreamController<std::vector<T>> _output;
  Subscription _subscription;
};

// The first element of each distinct key, in the list's order.
template <class T, class KeyOf>
std::vector<T> distinctBy(const std::vector<T>& list, KeyOf keyOf) {
  std::unordered_set<std::decay_t<std::invoke_result_t<KeyOf, const T&>>> seen;
  std::vector<T> distinct;
  for (const auto& item : list) {
    if (seen.insert(keyOf(item)).second) distinct.push_back(item);
  }
  return distinct;
}

// frameCount x the sample period in whole milliseconds (the remainder dropped).
std::chrono::milliseconds measurementLengthFrom(std::int64_t frameCount, std::chrono::microseconds samplePeriod);

}  // namespace quantorium
