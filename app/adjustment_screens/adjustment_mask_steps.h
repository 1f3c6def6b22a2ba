#pragma once
// An adjustment along a mask: the picker on the geometry preview that attaches a mask before the
// first pass, the scope page that chooses each pass's operation and areas and starts it after the
// safety dialog, and the sensor replacement page it shows between passes.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adjustment_screens/adjustment_flow_page.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class FileStorageRepository;
class TesmarMaskRepository;

// "Adjustment: complete; calibration: pending" and so on.
QString maskAreaStatusText(const AppLocalizations& texts, const AdjustmentMaskSession& session, const TesmarArea& area);

// The dialog that confirms finishing a session with `remaining` areas open; true on Finish.
QCoro::Task<bool> confirmFinishMaskSession(QWidget* context, int remaining);

class AdjustmentSensorReplacementPage final : public QWidget {
 public:
  AdjustmentSensorReplacementPage(std::shared_ptr<AdjustmentFlowBloc> bloc, const AdjustmentMaskCommands& commands,
                                  const AdjustmentFlowState& state, QWidget* parent = nullptr);
};

class AdjustmentMaskScopePage final : public AdjustmentStepPage {
 public:
  AdjustmentMaskScopePage(std::shared_ptr<AdjustmentFlowBloc> bloc, AdjustmentMaskCommands commands,
                          QWidget* parent = nullptr);

  // The operation the next pass runs.
  AdjustmentMaskOperation operation() const { return _shownOperation; }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  void rebuild();
  // The parts of one build, top to bottom.
  void addOperationChoice(QVBoxLayout* column, AdjustmentMaskOperation shown);
  void addAreaList(QHBoxLayout* row, const AdjustmentFlowState& state, const AdjustmentMaskSession& session,
                   const std::set<std::string>& available);
  void addDevicePreviews(QHBoxLayout* row, const AdjustmentFlowState& state, const AdjustmentMaskSession& session,
                         const std::vector<TesmarArea>& selected);
  void addActions(QVBoxLayout* column, const AdjustmentMaskSession& session, int passCount, bool busy, bool anySuccess);
  QCoro::Task<> startPass();
  QCoro::Task<> finish();

  AdjustmentMaskCommands _commands;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  // The user's choice for the next pass.
  std::set<std::string> _selectedAreaIds;
  bool _wholeObject = false;
  std::optional<AdjustmentMaskOperation> _operation;
  int _knownPassCount = -1;
  // What the last build saw.
  std::optional<AdjustmentMaskSession> _builtSession;
  AdjustmentMaskOperation _shownOperation = AdjustmentMaskOperation::adjustment;
  int _availableCount = 0;
};

// The mask button with the area count and Remove on the geometry preview.
class AdjustmentMaskPicker final : public QWidget {
 public:
  AdjustmentMaskPicker(std::shared_ptr<AdjustmentFlowBloc> bloc, AdjustmentMaskCommands commands,
                       std::shared_ptr<TesmarMaskRepository> library, std::shared_ptr<const FileStorageRepository> storage,
                       QWidget* parent = nullptr);
  // Rebuilt from each state by the page that holds it.
  void follow(const AdjustmentFlowState& state);
  QPushButton* maskButton() const { return _button; }

 private:
  QCoro::Task<> chooseMask();

  std::shared_ptr<AdjustmentFlowBloc> _bloc;
  AdjustmentMaskCommands _commands;
  std::shared_ptr<TesmarMaskRepository> _library;
  std::shared_ptr<const FileStorageRepository> _storage;
  QPushButton* _button = nullptr;
  QPushButton* _remove = nullptr;
  QLabel* _count = nullptr;
};

// Whether the picker accepts a new choice in this state.
bool adjustmentMaskPickerEnabled(const AdjustmentFlowState& state);

}  // namespace quantorium
