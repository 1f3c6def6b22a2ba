// The catalogue from bucket listings: the layout rules, version folders, the case rules of the
// image names, ordering, and the stored JSON forms of releases.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "firmware/firmware_release.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

nlohmann::json listingOf(const std::vector<std::string>& paths) { return {{"files", paths}}; }

std::vector<std::string> versionsOf(const std::vector<FirmwareUpdateBundle>& bundles) {
  std::vector<std::string> versions;
  for (const auto& bundle : bundles) versions.push_back(bundle.version().toString());
  return versions;
}

TEST(FirmwareCatalogTest, PathsOfTheBucketSortIntoChannels) {
  const auto catalog = parseJsonForFirmwareChannels(listingOf({
      "tesmar_firmware/1.9.9/zelvo_esp32.bin",
      "tesmar_firmware/1.10.0/zelvo_esp32.bin",
      "tesmar_firmware/1.10.0/zelvo_fpga_max10.bin",
      "tesmar_firmware/BETA/2.0.0/ZELVO_STM_CM7.BIN",
      "tesmar_firmware/beta/2.0.1.3/zelvo_stm_CM4.bin",
      "tesmar_firmware/beta/zelvo_esp32.bin",
      "tesmar_firmware/readme.txt",
  }));
  EXPECT_EQ(versionsOf(catalog.stableBundles), (std::vector<std::string>{"1.10.0.0", "1.9.9.0"}));
  EXPECT_EQ(versionsOf(catalog.versionedBetaBundles), (std::vector<std::string>{"2.0.1.3", "2.0.0.0"}));
  ASSERT_TRUE(catalog.unversionedBetaBundle.has_value());
  EXPECT_EQ(catalog.unversionedBetaBundle->version(), VersionNumber(0, 0, 0, 0));
  // The newest versioned beta wins over the unversioned one.
  ASSERT_TRUE(catalog.betaBundle().has_value());
  EXPECT_EQ(catalog.betaBundle()->version(), VersionNumber(2, 0, 1, 3));

  // Some images only: those, in the fixed order, under their published names.
  const auto& newest = catalog.stableBundles.front();
  ASSERT_EQ(newest.files().size(), 2u);
  EXPECT_EQ(newest.files()[0].type(), FirmwareUpdateFileType::esp32);
  EXPECT_EQ(newest.files()[1].type(), FirmwareUpdateFileType::fpga);
  const auto cm7 = catalog.versionedBetaBundles[1].file(FirmwareUpdateFileType::cm7);
  ASSERT_TRUE(cm7.has_value());
  EXPECT_EQ(cm7->fileName(), "zelvo_stm_CM7.bin");
  EXPECT_EQ(cm7->pathInBucket(), "tesmar_firmware/BETA/2.0.0/ZELVO_STM_CM7.BIN");

  FirmwareChannelCatalog onlyUnversioned;
  onlyUnversioned.unversionedBetaBundle = catalog.unversionedBetaBundle;
  EXPECT_EQ(onlyUnversioned.betaBundle(), catalog.unversionedBetaBundle);
  EXPECT_FALSE(FirmwareChannelCatalog{}.betaBundle().has_value());
}

TEST(FirmwareCatalogTest, WhatDoesNotFitTheLayoutIsLeftOut) {
  struct Case {
    const char* name;
    nlohmann::json listing;
  };
  const std::vector<Case> cases = {
      {"no files member", {{"names", {"tesmar_firmware/1.2.3/zelvo_esp32.bin"}}}},
      {"files not an array", {{"files", "tesmar_firmware/1.2.3/zelvo_esp32.bin"}}},
      {"a listing that is an array", nlohmann::json::array({"tesmar_firmware/1.2.3/zelvo_esp32.bin"})},
      {"non-string elements", {{"files", {1, nullptr, nlohmann::json::object(), nlohmann::json::array()}}}},
      {"empty last segment", listingOf({"tesmar_firmware/1.2.3/"})},
      {"root in another case", listingOf({"Tesmar_firmware/1.2.3/zelvo_esp32.bin"})},
      {"two segments", listingOf({"tesmar_firmware/zelvo_esp32.bin"})},
      {"stable path too deep", listingOf({"tesmar_firmware/1.2.3/extra/zelvo_esp32.bin"})},
      {"beta path too deep", listingOf({"tesmar_firmware/beta/1.2.3/extra/zelvo_esp32.bin"})},
      {"folder 1.2", listingOf({"tesmar_firmware/1.2/zelvo_esp32.bin"})},
      {"folder 1.2.3-rc", listingOf({"tesmar_firmware/1.2.3-rc/zelvo_esp32.bin"})},
      {"folder 0.0.0", listingOf({"tesmar_firmware/0.0.0/zelvo_esp32.bin"})},
      {"folder 0.0.0.0", listingOf({"tesmar_firmware/beta/0.0.0.0/zelvo_esp32.bin"})},
      {"folder v1.2.3", listingOf({"tesmar_firmware/v1.2.3/zelvo_esp32.bin"})},
      {"folder 1.2.3.4.5", listingOf({"tesmar_firmware/1.2.3.4.5/zelvo_esp32.bin"})},
      {"a part beyond int", listingOf({"tesmar_firmware/1.99999999999.3/zelvo_esp32.bin"})},
      {"no image name", listingOf({"tesmar_firmware/1.2.3/zelvo_esp32.bin.sig", "tesmar_firmware/beta/notes.md"})},
      {"one image under two names", listingOf({"tesmar_firmware/1.2.3/zelvo_esp32.bin", "tesmar_firmware/1.2.3/ZELVO_ESP32.bin",
                                                "tesmar_firmware/1.2.3/zelvo_stm_CM4.bin"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseJsonForFirmwareChannels(c.listing), FirmwareChannelCatalog{});
  }
}

TEST(FirmwareCatalogTest, VersionsReadThreeOrFourDecimalParts) {
  EXPECT_EQ(parseFirmwareVersion("1.2.3"), VersionNumber(1, 2, 3, 0));
  EXPECT_EQ(parseFirmwareVersion("10.0.20.7"), VersionNumber(10, 0, 20, 7));
  for (const char* text : {"", "1", "1.2", "1.2.3.", ".1.2.3", "1.2.3 ", "1..2.3", "+1.2.3", "1.2.x", "１.2.3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseFirmwareVersion(text).has_value());
  }
}

TEST(FirmwareCatalogTest, EqualVersionsAreOrderedByTheirFirstImagesPath) {
  const auto catalog = parseJsonForFirmwareChannels(listingOf({
      "tesmar_firmware/1.2.3/zelvo_esp32.bin",
      "tesmar_firmware/1.2.3.0/zelvo_esp32.bin",
      "tesmar_firmware/1.2.4/zelvo_stm_CM4.bin",
  }));
  ASSERT_EQ(catalog.stableBundles.size(), 3u);
  EXPECT_EQ(catalog.stableBundles[0].version(), VersionNumber(1, 2, 4));
  // Ordinal order: "." sorts before "/".
  EXPECT_EQ(catalog.stableBundles[1].files()[0].pathInBucket(), "tesmar_firmware/1.2.3.0/zelvo_esp32.bin");
  EXPECT_EQ(catalog.stableBundles[2].files()[0].pathInBucket(), "tesmar_firmware/1.2.3/zelvo_esp32.bin");
}

TEST(FirmwareCatalogTest, ReleasesMatchByVersionAndPathsAndKnowTheirDownloads) {
  testing::TempDir folder;
  const auto bundle = FirmwareUpdateBundle::fromFilePaths(
      VersionNumber(1, 2, 3), {"tesmar_firmware/1.2.3/zelvo_esp32.bin", "tesmar_firmware/1.2.3/zelvo_stm_CM4.bin"});
  EXPECT_TRUE(bundle.matchesRelease(bundle));
  EXPECT_FALSE(bundle.matchesRelease(FirmwareUpdateBundle::fromFilePaths(VersionNumber(1, 2, 3, 1), {"tesmar_firmware/1.2.3/zelvo_esp32.bin", "tesmar_firmware/1.2.3/zelvo_stm_CM4.bin"})));
  EXPECT_FALSE(bundle.matchesRelease(bundle.withFile(FirmwareUpdateFileType::cm4, std::nullopt)));
  EXPECT_FALSE(bundle.matchesRelease(bundle.withFile(FirmwareUpdateFileType::fpga, FirmwareUpdateFile("x/zelvo_fpga_max10.bin", FirmwareUpdateFileType::fpga))));

  EXPECT_FALSE(bundle.hasCompleteDownload());
  EXPECT_FALSE(FirmwareUpdateBundle(VersionNumber(1, 2, 3)).hasCompleteDownload());
  const auto esp = folder.path() / "esp.bin";
  const auto cm4 = folder.path() / "cm4.bin";
  std::ofstream(esp) << "e";
  const auto half = bundle.attachDownloadedFiles({{FirmwareUpdateFileType::esp32, esp}});
  EXPECT_FALSE(half.hasCompleteDownload());
  EXPECT_TRUE(half.matchesRelease(bundle));
  const auto whole = bundle.attachDownloadedFiles({{FirmwareUpdateFileType::esp32, esp}, {FirmwareUpdateFileType::cm4, cm4}});
  EXPECT_FALSE(whole.hasCompleteDownload());  // cm4's file does not exist yet
  std::ofstream(cm4) << "c";
  EXPECT_TRUE(whole.hasCompleteDownload());
}

TEST(FirmwareCatalogTest, StoredReleasesReadBackAndRefuseStrangeImages) {
  const auto bundle = FirmwareUpdateBundle::fromFilePaths(VersionNumber(1, 2, 3, 4), {"tesmar_firmware/1.2.3.4/zelvo_stm_CM7.bin"})
                          .attachDownloadedFiles({{FirmwareUpdateFileType::cm7, "/tmp/x_zelvo_stm_CM7_encrypted.bin"}});
  const auto json = bundle.toJson();
  EXPECT_EQ(json.dump(),
            R"({"version":{"major":1,"minor":2,"patch":3,"hotfix":4},"esp32":null,"cm4":null,)"
            R"("cm7":{"pathInBucket":"tesmar_firmware/1.2.3.4/zelvo_stm_CM7.bin","fileName":"zelvo_stm_CM7.bin",)"
            R"("type":"cm7","downloadedFile":"/tmp/x_zelvo_stm_CM7_encrypted.bin"},"fpga":null})");
  auto read = FirmwareUpdateBundle::fromJson(json);
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value(), bundle);
  EXPECT_EQ(bundle.file(FirmwareUpdateFileType::cm7)->toString(),
            "FirmwareUpdateFile{pathInBucket: tesmar_firmware/1.2.3.4/zelvo_stm_CM7.bin, fileName: zelvo_stm_CM7.bin, "
            "type: FirmwareUpdateFileType.cm7, downloadedFile: /tmp/x_zelvo_stm_CM7_encrypted.bin}");

  auto withoutHotfix = json;
  withoutHotfix["version"].erase("hotfix");
  EXPECT_EQ(FirmwareUpdateBundle::fromJson(withoutHotfix).value().version(), VersionNumber(1, 2, 3, 0));

  struct Case {
    const char* name;
    const char* pointer;
    nlohmann::ordered_json value;
  };
  const std::vector<Case> refused = {
      {"unknown type", "/cm7/type", "dsp"},
      {"a name from outside", "/cm7/fileName", "../../evil.bin"},
      {"another image in the slot", "/cm7/type", "esp32"},
      {"a file that is no path", "/cm7/downloadedFile", 7},
      {"no version", "/version", nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto changed = json;
    changed[nlohmann::ordered_json::json_pointer(c.pointer)] = c.value;
    EXPECT_TRUE(FirmwareUpdateBundle::fromJson(changed).isFailure());
  }
}

}  // namespace
}  // namespace quantorium
