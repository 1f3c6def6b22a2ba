#pragma once
// The dialog for exact chart ranges: the time range of the bottom axis (seconds) and the value
// ranges of the force, pressure and area axes. It starts with the current ranges written with 3
// decimals, accepts only finite numbers with each min below its max, and hands the ranges to its
// host; it stays open on success until the host closes it. Cancel closes it and changes nothing.
//
//   auto* dialog = new EditBordersDialog(config, this);   // config.onApply closes it
//   dialog->open();
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/clock.h"

class QLineEdit;
class QPushButton;

namespace quantorium {

class SnackBarOverlay;

inline constexpr const char* kEditBordersDialogName = "editBordersDialog";

struct AxisBounds {
  double min = 0;
  double max = 1;
  bool operator==(const AxisBounds&) const = default;
};

struct EditBordersResult {
  double xMin = 0;  // seconds
  double xMax = 1;
  AxisBounds forceRange;
  AxisBounds pressureRange;
  AxisBounds areaRange;
  bool operator==(const EditBordersResult&) const = default;
};

class EditBordersDialog final : public QDialog {
 public:
  struct Config {
    EditBordersResult start;
    std::optional<double> fontSize;  // of the section headings
    std::function<void(const EditBordersResult&)> onApply;
    Clock* clock = nullptr;  // the message's; the system clock when none
  };
  // The fields in reading order: time, force, pressure, area; min before max.
  enum Field { xMin, xMax, forceMin, forceMax, pressureMin, pressureMax, areaMin, areaMax };

  explicit EditBordersDialog(Config config, QWidget* parent = nullptr);
  ~EditBordersDialog() override;

  // Surrounding white space trimmed, then a decimal number; none when empty, not a number or
  // not finite.
  static std::optional<double> parse(const QString& text);
  // Exactly 3 decimals: 12.5 gives "12.500".
  static QString formatNum(double value);

  QLineEdit* field(Field which) const { return _fields[static_cast<std::size_t>(which)]; }
  QPushButton* applyButton() const { return _apply; }
  QPushButton* cancelButton() const { return _cancel; }
  // The transient message showing, or empty.
  QString message() const;

  // Apply: the result when every text is valid; otherwise the reason shows and the dialog stays.
  void apply();

 private:
  Config _config;
  std::array<QLineEdit*, 8> _fields{};
  QPushButton* _apply = nullptr;
  QPushButton* _cancel = nullptr;
  std::unique_ptr<SnackBarOverlay> _messages;
};

}  // namespace quantorium
