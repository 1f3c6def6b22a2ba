#pragma once
// The download-all page: the progress of the root's DownloadAllMeasurementsCubit (files per device,
// matching, the containers being written) and its result, from which the user adds the
// measurements to the archive. Back while files are downloading asks whether to cancel; the
// download goes on when the page is left.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <list>
#include <memory>

#include <QCoro/QCoroTask>

#include "archive_catalog/measurement_archive_repository.h"
#include "foundation/stream.h"
#include "sd_download/download_state_holders.h"

class QVBoxLayout;

namespace quantorium {

class DownloadAllMeasurementsPage final : public QWidget {
 public:
  // Without holders the page takes the root's when it is first shown.
  explicit DownloadAllMeasurementsPage(std::shared_ptr<DownloadAllMeasurementsCubit> cubit = nullptr,
                                       std::shared_ptr<TesmarMeasurementArchiveRepository> archive = nullptr,
                                       QWidget* parent = nullptr);

  void goBack();
  void addToArchive();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void attach();
  void render(const DownloadAllMeasurementsState& state);
  QCoro::Task<> backFlow();
  QCoro::Task<> addFlow();
  void leave();

  std::shared_ptr<DownloadAllMeasurementsCubit> _cubit;
  std::shared_ptr<TesmarMeasurementArchiveRepository> _archive;
  Subscription _subscription;
  QWidget* _body = nullptr;
  QVBoxLayout* _bodyLayout = nullptr;
  std::list<QCoro::Task<>> _flows;
};

}  // namespace quantorium
