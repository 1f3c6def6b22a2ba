#pragma once
// The page that turns memory dumps (.load_raw) into .load files: the user picks the dumps, follows
// the conversion measurement by measurement, and hears of its end in a snack bar. The pick is
// refused while a conversion runs.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "usb_hub/dump_to_load_file.h"

class QLabel;
class QPushButton;

namespace quantorium {

class LoadRawToLoadfilePage final : public QWidget {
 public:
  // Runs the conversion of the dumps, handing each state to the callback; completes after the last.
  using Convert = std::function<QCoro::Task<>(std::vector<std::filesystem::path>,
                                              std::function<void(const DumpToLoadfileProgressState&)>)>;
  explicit LoadRawToLoadfilePage(Convert convert, QWidget* parent = nullptr);
  ~LoadRawToLoadfilePage() override;

  bool converting() const { return _converting; }
  QPushButton* selectButton() const { return _select; }

 private:
  QCoro::Task<> pickAndConvert();
  void follow(const DumpToLoadfileProgressState& state);
  void setConverting(bool converting);

  Convert _convert;
  DumpProgressText _text;
  bool _converting = false;
  QWidget* _progress;
  QLabel* _counter;
  QLabel* _status;
  QPushButton* _select;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
