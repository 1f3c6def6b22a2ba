/*
 * Checks how a geometry file is loaded: which reader gets it, when it counts as carrying a mapping
 * table, and which contents are refused. The first two tests put RecordingReaders in place of the
 * real parsers, so the file text matters only for the mapping table and the geometry is set in
 * memory. The last test writes a real file, loads it with the default readers and passes the
 * result on to ManufacturerLayoutModel.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "manufacturer/data/manufacturer_geometry_import.h"
#include "manufacturer/domain/manufacturer_layout.h"
#include "manufacturer/domain/manufacturer_layout_model.h"
#include "recording/sensor_geometry_text.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

// Answers with a preset geometry and notes which reader was asked. The lambdas capture this, so
// the object has to outlive the readers it hands out.
struct RecordingReaders {
  ManufacturerGeometryReaders readers() {
    return {.sgm = [this](const std::filesystem::path& p) { return read("sgm", p); },
            .txt = [this](const std::filesystem::path& p) { return read("txt", p); }};
  }
  Result<std::string, TesmarSensorGeometry> read(const std::string& kind, const std::filesystem::path&) {
    used.push_back(kind);
    return Success(geometry);
  }
  // Two cells and two scanned positions, 7 and 9, so the preset is accepted unless a test changes
  // it.
  TesmarSensorGeometry geometry = rectangleGeometry({.columns = 2, .height = 1, .rows = 1, .width = 1})
                                      .withElectricalInformation(electricalInformationFor({16, 16}, {7, 9}));
  std::vector<std::string> used;
};

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is used. An existing file is overwritten, which lets several cases share mat.txt.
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
  // The extension is matched without regard to case, and an unknown one such as .geometry goes to
  // the text reader. The mapping table counts only when a whole tab-separated field, trimmed and
  // in any case, reads "matrix mapping"; a trailing colon or a further word does not match.
  const Case cases[] = {{"mat.SGM", "anything", "sgm", false},
                        {"mat.txt", "cells\n\t Matrix Mapping \t\n1\t2", "txt", true},
                        {"mat.txt", "cells\nmatrix mapping:\n", "txt", false},
                        {"mat.txt", "cells\nmatrix mapping table\n", "txt", false},
                        {"mat.geometry", "x\tMATRIX MAPPING", "txt", true}};
  for (const auto& c : cases) {
    // Fresh for each case, so the comparison below also proves that exactly one reader was called,
    // and once.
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
  // A single cell with an oversized label is enough to have the whole geometry refused.
  wild.geometry = wild.geometry.withAllCells({cell.withLabel(70'000)});
  EXPECT_EQ(loadManufacturerGeometry(file, wild.readers()).failure()->kind, ManufacturerGeometryLoadFailure::tooLarge);

  // A mapping table whose scanning numbers point past its own scanned cells.
  const auto mapped = write(folder.path(), "aec.txt", "x\tmatrix mapping");
  // One scanned position leaves 0 as the only valid scanning number, so 5 points past the end.
  RecordingReaders table;
  table.geometry = table.geometry.withElectricalInformation(electricalInformationFor({16, 16}, {4}))
                       .withAllCells({cell.withScanningOrderNumber(5)});
  EXPECT_TRUE(loadManufacturerGeometry(mapped, table.readers()).isFailure());

  RecordingReaders failing;
  // The .sgm reader can stay empty because a .txt path does not reach it.
  ManufacturerGeometryReaders refusing{.sgm = {}, .txt = [](const std::filesystem::path&) {
                                         return Result<std::string, TesmarSensorGeometry>(Failure(std::string()));
                                       }};
  EXPECT_EQ(loadManufacturerGeometry(file, refusing).failure()->kind, ManufacturerGeometryLoadFailure::unreadable);
  // These readers would answer with a geometry, so the failure comes from the missing file itself.
  EXPECT_EQ(loadManufacturerGeometry(folder.path() / "missing.txt", failing.readers()).failure()->kind,
            ManufacturerGeometryLoadFailure::unreadable);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(ManufacturerGeometryImportTest, AGeometryTextFileWithItsMappingTableArrivesFullyAssigned) {
  testing::TempDir folder;
  // Two cells on electrical positions 20 and 37, written as the geometry text form writes them.
  const auto cells = rectangleGeometry({.columns = 2, .height = 4, .rows = 1, .width = 5}).allCells();
  // The scanning numbers run against the cell order, so the round trip does not rely on the two
  // orders being the same.
  const TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "BENCH", "2026-12-18"),
                                      "left", electricalInformationFor({16, 16}, {20, 37}),
                                      {cells[0].withScanningOrderNumber(1), cells[1].withScanningOrderNumber(0)});
  const auto file = folder.path() / "bench.txt";
  ASSERT_TRUE(SensorGeometrySerialization::saveTxt(file, geometry));
  auto loaded = loadManufacturerGeometry(file, defaultManufacturerGeometryReaders());
  ASSERT_TRUE(loaded.isSuccess());
  EXPECT_TRUE(loaded.value().hasAecTable);
  const auto& read = loaded.value().geometry;
  EXPECT_EQ(read.allCells().size(), 2u);
  EXPECT_EQ(read.electricalInformation().activeCellMask().scannedElectricalIndexes(), (std::vector<int>{20, 37}));

  // Declared before the model, whose callback refers to it, so that it is destroyed after the
  // model.
  std::vector<ManufacturerLayoutDraft> drafts;
  ManufacturerLayoutModel model({.plug = std::nullopt, .electricalMatrixActiveCells = {1, 2, 3, 4}},
                                [&](const ManufacturerLayoutDraft& d) { drafts.push_back(d); });
  // The model starts with cells 1 to 4 active. Applying the geometry with its table replaces them
  // by 20 and 37 and assigns both cells, which is enough to build a configuration and open the
  // save step without any assignment by hand.
  ASSERT_TRUE(model.applyGeometry(read, "bench.txt", true).isSuccess());
  EXPECT_EQ(model.activeCells(), (std::vector<int>{20, 37}));
  EXPECT_EQ(model.assignedCells(), 2);
  ASSERT_TRUE(model.configuration());
  EXPECT_TRUE(model.enabledSteps().contains(ManufacturerWizardStep::save));
  ASSERT_FALSE(drafts.empty());
  EXPECT_TRUE(drafts.back().usesImportedAec);

  // Anything that is no geometry reads as a failure, never a geometry without cells.
  std::ofstream(folder.path() / "junk.sgm") << "not a geometry";
  EXPECT_TRUE(loadManufacturerGeometry(folder.path() / "junk.sgm", defaultManufacturerGeometryReaders()).isFailure());
}

}  // namespace
}  // namespace quantorium
