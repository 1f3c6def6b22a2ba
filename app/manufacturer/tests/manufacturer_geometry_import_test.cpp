#include <gtest/gtest.h>

#include <fstream>

#include "manufacturer/data/manufacturer_geometry_import.h"
#include "manufacturer/domain/manufacturer_layout.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

struct RecordingReaders {
  ManufacturerGeometryReaders readers() {
    return {.sgm = [this](const std::filesystem::path& p) { return read("sgm", p); },
            .txt = [this](const std::filesystem::path& p) { return read("txt", p); }};
  }
  Result<std::string, TesmarSensorGeometry> read(const std::string& kind, const std::filesystem::path&) {
    used.push_back(kind);
    return Success(geometry);
  }
  TesmarSensorGeometry geometry = rectangleGeometry({.columns = 2, .height = 1, .rows = 1, .width = 1})
                                      .withElectricalInformation(electricalInformationFor({16, 16}, {7, 9}));
  std::vector<std::string> used;
};

std::filesystem::path write(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder / name) << text;
  return folder / name;
}

TEST(ManufacturerGeometryImportTest, PicksTheReaderByExtensionAndFindsTheMappingTable) {
  testing::TempDir folder;
  struct Case {
    const char* name;
    const char* text;
    const char* reader;
    bool table;
  };
  const Case cases[] = {{"mat.SGM", "anything", "sgm", false},
                        {"mat.txt", "cells\n\t Matrix Mapping \t\n1\t2", "txt", true},
                        {"mat.txt", "cells\nmatrix mapping:\n", "txt", false},
                        {"mat.txt", "cells\nmatrix mapping table\n", "txt", false},
                        {"mat.geometry", "x\tMATRIX MAPPING", "txt", true}};
  for (const auto& c : cases) {
    RecordingReaders readers;
    const auto file = write(folder.path(), c.name, c.text);
    auto loaded = loadManufacturerGeometry(file, readers.readers());
    ASSERT_TRUE(loaded.isSuccess()) << c.name;
    EXPECT_EQ(readers.used, std::vector<std::string>{c.reader}) << c.name;
    EXPECT_EQ(loaded.value().hasAecTable, c.table) << c.text;
  }
}

TEST(ManufacturerGeometryImportTest, WhatAFileBringsIsBoundedBeforeUse) {
  testing::TempDir folder;
  const auto file = write(folder.path(), "mat.txt", "cells");
  RecordingReaders empty;
  empty.geometry = TesmarSensorGeometry::empty();
  EXPECT_EQ(loadManufacturerGeometry(file, empty.readers()).failure()->kind, ManufacturerGeometryLoadFailure::noCells);

  RecordingReaders wild;
  const auto cell = wild.geometry.allCells()[0];
  wild.geometry = wild.geometry.withAllCells({cell.withLabel(70'000)});
  EXPECT_EQ(loadManufacturerGeometry(file, wild.readers()).failure()->kind, ManufacturerGeometryLoadFailure::tooLarge);

  // A mapping table whose scanning numbers point past its own scanned cells.
  const auto mapped = write(folder.path(), "aec.txt", "x\tmatrix mapping");
  RecordingReaders table;
  table.geometry = table.geometry.withElectricalInformation(electricalInformationFor({16, 16}, {4}))
                       .withAllCells({cell.withScanningOrderNumber(5)});
  EXPECT_TRUE(loadManufacturerGeometry(mapped, table.readers()).isFailure());

  RecordingReaders failing;
  ManufacturerGeometryReaders refusing{.sgm = {}, .txt = [](const std::filesystem::path&) {
                                         return Result<std::string, TesmarSensorGeometry>(Failure(std::string()));
                                       }};
  EXPECT_EQ(loadManufacturerGeometry(file, refusing).failure()->kind, ManufacturerGeometryLoadFailure::unreadable);
  EXPECT_EQ(loadManufacturerGeometry(folder.path() / "missing.txt", failing.readers()).failure()->kind,
            ManufacturerGeometryLoadFailure::unreadable);
}

}  // namespace
}  // namespace quantorium
