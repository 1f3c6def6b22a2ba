#pragma once
// The area cell-selection editor: the area list on the left, the selected area's geometries on
// the right (cells picked by click or marquee), undo and redo, split, merge and the transfers
// between left and right sensors, and Continue, which hands the mask on under a new uuid.
//
//   auto* editor = new TesmarAreaSelectCells({.configurations = configs, .onDone = [&](auto mask) { ... }});
//
// Thread contract: the UI event loop. Nothing is written to disk here.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mask_model/mask_editor_history.h"
#include "mask_results/mask_result_channel.h"

class QBoxLayout;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class DeviceGeometryArrangement;
class DisplaySettingsCubit;
class MaskLiveMeasuring;
class MeasurementFileTurns;
class MaskPressureSource;
class MaskPressureValues;
class TesmarMultiSensorGeometrySelector;

struct TesmarAreaSelectCellsInputs {
  MaskEditorConfigurations configurations;
  std::shared_ptr<const TesmarMask> initialMask;
  std::optional<std::filesystem::path> measurementFile;
  std::optional<std::string> measurementId;
  std::set<std::string> liveDeviceIds;
  std::shared_ptr<const MaskLiveMeasuring> live;
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  std::function<void(std::shared_ptr<const TesmarMask>)> onDone;
  // What the file's chart writes its totals back in; null: the chart's own.
  std::shared_ptr<MeasurementFileTurns> turns;
};

enum class MaskTransferKind { copyCells, copyAreas };
enum class MaskTransferDirection { leftToRight, rightToLeft };

struct MaskTransferPair {
  std::string source;
  std::string target;
  bool operator==(const MaskTransferPair&) const = default;
};

// The (source, target) pairs a transfer control offers: sources are the configurations whose
// trimmed, lower-case chirality is the direction's start side, targets every configured device.
std::vector<MaskTransferPair> maskTransferPairs(const TesmarMask& mask, const MaskEditorConfigurations& configurations,
                                                MaskTransferKind kind, MaskTransferDirection direction);

// Every area carries a part for every configured device: a missing one is added without cells,
// placed where another area has that device, else side by side.
std::shared_ptr<const TesmarMask> completeAreaParts(const std::shared_ptr<const TesmarMask>& mask,
                                                    const MaskEditorConfigurations& configurations);

// Object names: "editor-undo", "editor-redo", "editor-split", "editor-merge", "editor-new-area",
// "editor-continue", transfers "editor-transfer-<cells|areas>-<ltr|rtl>"; per row (by uuid)
// "area-row-<uuid>" with "area-handle", "area-select", "area-visibility", "area-rename",
// "area-delete"; the rename dialog "rename-area-dialog" with "rename-area-field",
// "rename-area-cancel" and "rename-area-confirm".
class TesmarAreaSelectCells : public QWidget {
 public:
  explicit TesmarAreaSelectCells(TesmarAreaSelectCellsInputs inputs, QWidget* parent = nullptr);
  ~TesmarAreaSelectCells() override;

  TesmarMaskEditorState& state() { return *_state; }
  const TesmarMaskEditorState& state() const { return *_state; }
  const std::shared_ptr<const TesmarMask>& mask() const { return _state->mask(); }
  const MaskEditorConfigurations& configurations() const { return _state->configurations(); }

  // The user's actions, as the controls run them.
  void addArea(bool recordHistory = true);
  void deleteArea(std::size_t index);
  // From position p to q, where q counts the dragged row as still in place.
  void moveArea(std::size_t from, std::size_t to);
  void selectArea(std::size_t index);
  void toggleHidden(const std::string& uuid);
  void renameArea(const std::string& uuid);
  void replaceArea(const TesmarArea& area);
  void applyAreaOperation(const std::shared_ptr<const TesmarMask>& result);
  void applyTransfer(MaskTransferKind kind, const MaskTransferPair& pair);
  void beginSelection();
  void finishSelection();
  void undo();
  void redo();
  void continueWithMask();

  // The display name of the area at the list position.
  QString displayName(std::size_t index) const;
  std::vector<TesmarArea> visibleAreas() const;
  TesmarMultiSensorGeometrySelector* selectorFor(const std::string& uuid) const;
  TesmarMultiSensorGeometrySelector* currentSelector() const;
  MaskPressureValues* pressureValues() const { return _values; }
  MaskPressureSource* pressureSource() const { return _source; }
  QWidget* areaRow(const std::string& uuid) const;
  QToolButton* transferControl(MaskTransferKind kind, MaskTransferDirection direction) const;
  // Runs a pending rebuild now.
  void rebuildNow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class RowHandle;
  friend class RowHandle;

  QWidget* buildBody();
  void scheduleRebuild();
  void rebuild();
  void rebuildToolbar();
  void rebuildRows();
  void rebuildSelectors();
  void rebuildValues();
  void setFrames(const MaskFramesByDevice& frames);
  void showSnackBar(const QString& text);
  int rowIndexAt(int globalY) const;

  TesmarAreaSelectCellsInputs _inputs;
  std::unique_ptr<TesmarMaskEditorState> _state;
  std::unique_ptr<DeviceGeometryArrangement> _arrangement;
  MaskFramesByDevice _frames;
  bool _initialized = false;
  bool _rebuildPending = false;

  MaskPressureSource* _source = nullptr;
  QWidget* _body = nullptr;
  QVBoxLayout* _panelSlot = nullptr;
  QToolButton* _undo = nullptr;
  QToolButton* _redo = nullptr;
  QToolButton* _split = nullptr;
  QToolButton* _merge = nullptr;
  std::map<std::pair<MaskTransferKind, MaskTransferDirection>, QToolButton*> _transfers;
  QWidget* _listPane = nullptr;
  QVBoxLayout* _rows = nullptr;
  std::vector<QWidget*> _rowWidgets;
  QPushButton* _newArea = nullptr;
  QStackedWidget* _stack = nullptr;
  std::map<std::string, TesmarMultiSensorGeometrySelector*> _selectors;
  MaskPressureValues* _values = nullptr;
  QPushButton* _continue = nullptr;
};

}  // namespace quantorium
