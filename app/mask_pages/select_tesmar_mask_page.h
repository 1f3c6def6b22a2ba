#pragma once
// The mask selection page: the mask library on the left, each mask fitted to the target
// configurations (usable ones can be ticked, the others are greyed out with a warning), and the
// active mask's areas on the right, switched on and off by their buttons. As a selector it makes
// the chosen mask the active one; as a chooser it closes with the chosen mask.
//
// Thread contract: the UI event loop; the library reads the folder in a worker.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <memory>
#include <optional>

#include "foundation/stream.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_pages/mask_pages_context.h"

class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

struct SelectTesmarMaskPageInputs {
  bool hideContinue = false;
  bool returnSelection = false;
  bool keepActiveMask = false;
  bool compatibleOnly = false;
  std::optional<MaskEditorConfigurations> configurations;
  std::function<QCoro::Task<>()> onCreateNewMask;
  std::function<QCoro::Task<>()> onResetMask;
  std::function<QCoro::Task<>(StoredTesmarMaskRef)> onEditMask;
  std::function<QCoro::Task<bool>(StoredTesmarMaskRef)> onMaskChosen;
};

// The text of a library row's second line: how many of the target devices the fitted mask covers.
// n is the fitted mask's distinct device count, or every target when it has no areas.
int maskCompatibleDeviceCount(const TesmarMask& fitted, std::size_t targetCount);

// Object names: bar items "select-mask-back", "select-mask-create", "select-mask-reset",
// "select-mask-edit"; "select-mask-continue"; the list "select-mask-list" (one row per library
// entry, in library order); the viewer "select-mask-viewer" with buttons "mask-area-<uuid>".
class SelectTesmarMaskPage : public QWidget {
 public:
  SelectTesmarMaskPage(MaskPagesContext context, std::shared_ptr<TesmarMaskRepository> library,
                       std::shared_ptr<TesmarMaskCubit> cubit, SelectTesmarMaskPageInputs inputs,
                       QWidget* parent = nullptr);

  // The chooser's result, once chosen.
  const StoredTesmarMaskRef& chosen() const { return _chosen; }
  QListWidget* list() const { return _list; }
  QWidget* viewer() const { return _viewer; }
  std::optional<MaskEditorConfigurations> targetConfigurations() const;
  bool isBusy() const { return _busy; }

  QCoro::Task<> refreshMasks();
  // A library row chosen (by click or its check box).
  QCoro::Task<> selectOrClearMask(StoredTesmarMaskRef entry);

  std::function<void()> onClose;

 private:
  void rebuild();
  void rebuildList();
  void rebuildViewer();
  void rebuildBar();
  void selectMask(const StoredTesmarMaskRef& entry);
  std::shared_ptr<const TesmarMask> fitted(const std::shared_ptr<const TesmarMask>& mask) const;
  QCoro::Task<> runMaskAction(std::function<QCoro::Task<>()> action);
  QCoro::Task<> openMaskEditor(std::shared_ptr<const TesmarMask> mask);
  void showSnackBar(const QString& text);
  void close(StoredTesmarMaskRef result);

  MaskPagesContext _context;
  std::shared_ptr<TesmarMaskRepository> _library;
  std::shared_ptr<TesmarMaskCubit> _cubit;
  SelectTesmarMaskPageInputs _inputs;
  Subscription _cubitChanges;
  Subscription _deviceChanges;
  StoredTesmarMaskRef _chosen;
  bool _busy = false;
  bool _refreshed = false;
  std::vector<StoredTesmarMaskRef> _rows;
  std::map<std::string, QString> _modified;

  QListWidget* _list = nullptr;
  QWidget* _viewerHost = nullptr;
  QVBoxLayout* _viewerLayout = nullptr;
  QWidget* _viewer = nullptr;
  QToolButton* _create = nullptr;
  QToolButton* _reset = nullptr;
  QToolButton* _edit = nullptr;
};

}  // namespace quantorium
