#pragma once
// The mask editor page: a wizard that takes configurations (files chosen in its first step, or a
// measurement's devices), lets the user draw areas, saves the mask file and, opened for a
// measurement, applies the mask to it. It asks before unsaved areas are replaced or left.
//
//   auto* page = new TesmarMaskPage(context, {.initialMask = mask});
//   co_await presentMaskPage(this, page, [page](auto close) { page->onClose = close; });
//
// Thread contract: the UI event loop; every step checks after a wait that the page is still there.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "mask_pages/mask_pages_context.h"
#include "mask_pages/tesmar_mask_creation_cubit.h"
#include "widgets/screen_locker.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class TesmarAreaSelectCells;

struct TesmarMaskPageInputs {
  std::shared_ptr<const TesmarMask> initialMask;
  std::optional<std::filesystem::path> initialMaskFile;
  std::optional<std::filesystem::path> measurementFile;
  std::optional<MaskEditorConfigurations> configurations;
  std::optional<std::string> measurementId;
  bool createNew = false;
  std::function<QCoro::Task<bool>(std::shared_ptr<const TesmarMask>, std::optional<std::filesystem::path>)> onApplyMask;
  std::function<QCoro::Task<bool>()> onClearMask;
};

// Object names: bar items "mask-page-back", "mask-page-reset", "mask-page-open", "mask-page-clear";
// "mask-page-continue" (first step), "mask-save-name", "mask-save-button" (save page),
// "mask-created-new" (end screen), "mask-apply-again".
class TesmarMaskPage : public QWidget, public BackNavigationGuard {
 public:
  TesmarMaskPage(MaskPagesContext context, TesmarMaskPageInputs inputs, QWidget* parent = nullptr);
  ~TesmarMaskPage() override;

  TesmarMaskCreationCubit& cubit() { return *_cubit; }
  bool isMeasurementMode() const { return static_cast<bool>(_inputs.onClearMask); }
  TesmarAreaSelectCells* editor() const { return _editor; }
  QWidget* content() const { return _content; }
  const std::optional<std::filesystem::path>& maskFile() const { return _maskFile; }
  std::shared_ptr<const TesmarMask> currentMask() const;
  bool hasChanges() const;

  // The bar's actions.
  QCoro::Task<> leave();
  QCoro::Task<> reset();
  QCoro::Task<> openMaskFile();
  QCoro::Task<> clearMask();

  // Set by whoever shows the page; without it the page is the root of its tab and closing it
  // returns the wizard to its first step.
  std::function<void()> onClose;

  bool allowsLeaving() override;

 private:
  void startUp();
  void showState();
  QWidget* buildInitial();
  QWidget* buildSavePage(std::shared_ptr<const TesmarMask> mask);
  QWidget* buildFileCreated();
  void showSnackBar(const QString& text);
  QCoro::Task<bool> confirmReplace();
  QCoro::Task<> applyWithFile(std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> file);
  QCoro::Task<> runChange(std::function<QCoro::Task<bool>()> change);
  QCoro::Task<> save(QPointer<QLineEdit> field, QPointer<QPushButton> button, std::shared_ptr<const TesmarMask> mask);
  void closePage();
  void setContent(QWidget* content);

  MaskPagesContext _context;
  TesmarMaskPageInputs _inputs;
  std::unique_ptr<TesmarMaskCreationCubit> _cubit;
  Subscription _states;
  Subscription _errors;
  std::map<std::string, std::filesystem::path> _selectedFiles;
  std::set<std::string> _liveDeviceIds;
  std::optional<std::filesystem::path> _maskFile;
  std::shared_ptr<const TesmarMask> _referenceMask;
  int _editorKey = 0;
  bool _applying = false;
  bool _closing = false;
  bool _leaving = false;
  bool _saving = false;

  QVBoxLayout* _body = nullptr;
  QWidget* _content = nullptr;
  TesmarAreaSelectCells* _editor = nullptr;
  QToolButton* _back = nullptr;
  QToolButton* _reset = nullptr;
  QToolButton* _open = nullptr;
  QToolButton* _clear = nullptr;
};

}  // namespace quantorium
