#pragma once
// The SD card of one device as a page: breadcrumbs, the folder's folders and files, download of a
// file into the storage's device_downloads folder, upload of a local file into the folder shown,
// and deletion of one or all files. Results and failures show in the catalogue's words.
//
//   auto explorer = std::make_shared<SdStorageExplorerCubit>(device, storage);
//   navigator->push(new SdStorageExplorerPage(explorer, back));   // the page lists the root
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <memory>

#include "device_pages/sd_storage_explorer_cubit.h"
#include "foundation/stream.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class AppLocalizations;

// The explorer's failure in the catalogue's words.
QString sdStorageFailureText(const AppLocalizations& texts, SdStorageFailure failure, const std::string& detail);

class SdStorageExplorerPage final : public QWidget {
 public:
  // The page owns the explorer's life: it closes it when it goes.
  SdStorageExplorerPage(std::shared_ptr<SdStorageExplorerCubit> explorer, std::function<void()> back,
                        QWidget* parent = nullptr);
  ~SdStorageExplorerPage() override;

  SdStorageExplorerCubit& explorer() const { return *_explorer; }

 private:
  void onState(const SdStorageExplorerState& state);
  void rebuildContent(const SdStorageExplorerState& state);
  void rebuildBreadcrumbs();
  QWidget* fileRow(const std::string& name, const Breadcrumbs& breadcrumbs, QWidget* parent);
  void startUpload();
  void downloadFrom(const Breadcrumbs& breadcrumbs, const std::string& name);
  void deleteWithQuestion(std::vector<std::string> names, bool all);

  std::shared_ptr<SdStorageExplorerCubit> _explorer;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QString _deviceName;
  QLabel* _title = nullptr;
  QHBoxLayout* _breadcrumbs = nullptr;
  QPushButton* _deleteAll = nullptr;
  QPushButton* _cancelUpload = nullptr;
  QVBoxLayout* _contentLayout = nullptr;
  QWidget* _content = nullptr;
  Subscription _states;
  Subscription _progress;
  bool _uploading = false;
  TransferCancellationToken _uploadToken;
  std::vector<std::string> _listedFiles;
};

}  // namespace quantorium
