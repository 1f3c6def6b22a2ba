#pragma once
// The page that converts memory dumps (.load_raw) into .load files: the user picks dumps and
// follows the conversion measurement by measurement; its end shows in a snack bar, with the
// measurements that could not be converted counted.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "usb_hub/dump_to_load_file.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quantorium {

class LoadRawToLoadfilePage final : public QWidget {
 public:
  using Convert = std::function<Stream<DumpToLoadfileProgressState>(std::vector<std::filesystem::path>)>;

  explicit LoadRawToLoadfilePage(Convert convert, QWidget* parent = nullptr);
  ~LoadRawToLoadfilePage() override;

  bool converting() const { return _converting; }

 private:
  QCoro::Task<> pickAndConvert();
  void render(const DumpToLoadfileProgressState& state);
  void finish(std::optional<QString> error);
  void showMessage(const QString& text);

  Convert _convert;
  DumpToLoadfileProgress _presenter;
  Subscription _progress;
  bool _converting = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QWidget* _view = nullptr;
  QLabel* _counter = nullptr;
  QLabel* _status = nullptr;
  QProgressBar* _spinner = nullptr;
  QPushButton* _select = nullptr;
};

}  // namespace quantorium
