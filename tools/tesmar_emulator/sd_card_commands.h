#pragma once
// The command-channel side of an SD card held in a folder (the folder tesmar_sd_card serves over
// HTTP): listing, new folders and deletes. Device paths begin with "/sdcard"; a backslash is a
// separator as well, as the device reads it. Paths never leave the folder: "..", and empty
// segments are refused.
//
//   --sd-card DIR          answers ListFolders, NewFolder and DeleteFile from DIR
//   --sd-listed-name NAME  one more file name listed in every folder (a hostile card: "../x")

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesmar_emulator {

class SdCardCommands {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // True when the option is --sd-card; its value is taken.
  bool parse(const std::string& option, const char* value);
  // The payload of a command this card answers, or nothing to leave it to the emulator.
  std::optional<Bytes> payloadFor(int code, const Bytes& args) const;
  const std::string& folder() const { return _folder; }

 private:
  std::optional<std::string> localPath(const Bytes& args) const;
  std::string _folder;
  std::vector<std::string> _listedNames;
};

}  // namespace tesmar_emulator
