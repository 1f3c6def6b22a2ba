#pragma once
// The raw recording a device in local-storage or hybrid mode leaves in its card's data/ folder,
// written from the file's byte layout: version 0.2 header (fixed part, nine texts, cell mask, cell
// values), the embedded configuration bytes, then one measurement packet per frame on the device's
// own clock. Packets are written block by block, so a long recording is never held in memory.
//
//   --recording-config FILE      bytes embedded as the recordings' configuration (else none)
//   --preload-recording N:F      a recording named N of F frames in data/ at start, ending now
//   --preload-ends-at-us US      ... ending at device-clock time US instead, so emulators started
//                                one after another can hold recordings of the same moments
//   --sd-late-ms MS              a measurement's recording begins MS after the stream's start
//   --sd-gap-ms FROM:TO          ... lacks the frames from FROM to TO ms after the stream's start
//   --sd-cut-ms MS               ... ends MS before the stream's stop
// A measurement's recording holds the frames the stream sent, each with its number, time and
// values, but those these leave out.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesmar_emulator {

struct RawRecordingPlan {
  std::string name;  // the file name in data/, also the recording name of the header
  std::string deviceId;
  std::string deviceName;
  int rows = 16;
  int cols = 16;
  double rateHz = 100;
  std::int64_t startUs = 0;  // device clock
  long frames = 0;
  // Frame n is timed startUs + n x periodNs / 1000, as the stream times it.
  std::int64_t periodNs = 0;  // 0: 1e9 / rateHz
  // Frames [first, second) of the n = 0 .. frames - 1 that the card does not hold.
  std::vector<std::pair<long, long>> leftOut;
  std::vector<std::uint8_t> configuration;
};

// Written beside the target and renamed, so a reader never sees half a recording.
bool writeRawRecording(const std::string& path, const RawRecordingPlan& plan);

// The cell value of a frame, as the data datagrams carry it.
std::int16_t emulatedCellValue(std::uint32_t frameNumber, std::size_t cell);

// "yyMMdd_HHmmss_EM01_<nnnn>" for a device-clock time in microseconds (UTC).
std::string recordingNameAt(std::int64_t deviceMicros, int number);

}  // namespace tesmar_emulator
