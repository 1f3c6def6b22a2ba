#pragma once
// Putting a mask on the running measurement, or on the one just stopped and not yet saved: the
// change is bound to the measurement's id, and whether its file gets the new mask is asked later
// (confirmPendingLiveMaskSaves). The library and the editor are modal pages over the measure tab.
//
// Thread contract: the UI thread.

#include <QDialog>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mask_editor/mask_for_measurement.h"
#include "measuring/ui/measuring_views.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace quantorium {

// The running measurement's configurations by device id, in its order.
MeasurementConfigurations measurementConfigurationsOf(const TesmarMeasuringStateMeasuring& measuring);

// A running measurement with at least one device.
bool isLiveMeasurement(const TesmarMeasuringState& state);

// Makes the mask (none: no mask) the active one, bound to the measurement: the given id, else the
// running measurement's. While measuring the mask is first mapped onto the measuring devices.
// False, changing nothing, when there is no id, the mask does not fit, the mask holder is closed,
// or the id is not the current Measuring or Done measurement's.
bool applyLiveMask(const MeasuringViews& views, std::shared_ptr<const TesmarMask> mask,
                   std::optional<std::filesystem::path> file, std::optional<std::string> measurementId = std::nullopt);

// The mask library over the measure tab. Choosing maps the mask onto `configurations` (when given)
// and hands it to the choose action (none for the mask already active); without a choose action
// the page sets or clears the active mask itself.
class LiveMaskLibraryPage : public QDialog {
 public:
  struct Actions {
    std::function<QCoro::Task<>()> createNew;
    std::function<void()> reset;
    std::function<QCoro::Task<>()> edit;  // none: no edit button
    std::function<bool(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> file)> choose;
  };

  LiveMaskLibraryPage(MeasuringViews views, std::optional<MeasurementConfigurations> configurations, Actions actions,
                      QWidget* parent = nullptr);

  QListWidget* maskList() const { return _list; }
  QPushButton* button(const char* name) const;
  // The last message the page showed ("Error", the incompatible-mask text), empty when none.
  QString message() const;

 private:
  void choose(int row);

  MeasuringViews _views;
  std::optional<MeasurementConfigurations> _configurations;
  Actions _actions;
  QListWidget* _list;
  QLabel* _message;
};

// The mask editor bound to a measurement. Save maps the mask onto the configurations and calls the
// apply action (true closes the page, false shows "Error"); Reset calls the clear action.
class LiveMaskEditorPage : public QDialog {
 public:
  struct Actions {
    std::function<bool(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> file)> apply;
    std::function<bool()> clear;
  };

  LiveMaskEditorPage(std::shared_ptr<const TesmarMask> initialMask, std::optional<std::filesystem::path> initialFile,
                     MeasurementConfigurations configurations, std::string measurementId, bool createNew,
                     Actions actions, QWidget* parent = nullptr);

  QPushButton* button(const char* name) const;
  QString message() const;
  const std::string& measurementId() const { return _measurementId; }
  bool isCreateNew() const { return _createNew; }

 private:
  void save();

  std::shared_ptr<const TesmarMask> _mask;
  std::optional<std::filesystem::path> _file;
  MeasurementConfigurations _configurations;
  std::string _measurementId;
  bool _createNew;
  Actions _actions;
  QLabel* _message;
};

struct LiveMaskEditorOptions {
  bool createNew = false;
  std::shared_ptr<const TesmarMask> initialMask;
  std::optional<std::filesystem::path> initialMaskFile;
};

// Opens the editor bound to the running measurement; nothing when no measurement is live.
// Completes when the editor is closed.
QCoro::Task<> openLiveMaskEditor(QWidget* context, MeasuringViews views, LiveMaskEditorOptions options = {});

// Opens the library from the app bars; live or not is decided once, at opening.
QCoro::Task<> openLiveMaskSelection(QWidget* context, MeasuringViews views);

}  // namespace quantorium
