#pragma once
// What happens when a legacy export refuses a peak its scale cannot hold: the dialog asks whether
// to write clipped peaks or to use another divider, and runLegacyExport runs the export again with
// that choice until it passes or the user gives up.
//
//   auto options = co_await askLegacyPressureOption(page, *failure.pressureRange);  // none: cancelled
//   auto done = co_await runLegacyExport(page, [=](LegacyExportOptions o) { return exportLegacyMat(s, t, o, d); });
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <type_traits>

#include "legacy_export/entry/legacy_export_entry_points.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quantorium {

inline constexpr const char* kLegacyPressureDialogName = "legacyPressureDialog";

class LegacyPressureDialog final : public QDialog {
 public:
  // `failed` are the options of the refused attempt: clipping keeps their divider.
  LegacyPressureDialog(const LegacyPressureRange& refusal, const LegacyExportOptions& failed, QWidget* parent = nullptr);

  // A whole number of at least 1, surrounding spaces ignored; none otherwise.
  static std::optional<int> parseDivider(const QString& text);

  const std::optional<LegacyExportOptions>& choice() const { return _choice; }
  QLabel* message() const { return _message; }
  QLineEdit* dividerField() const { return _divider; }
  QLabel* dividerError() const { return _error; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* clippingButton() const { return _clipping; }
  QPushButton* retryButton() const { return _retry; }

 private:
  void retry();

  QLabel* _message;
  QLineEdit* _divider;
  QLabel* _error;
  QPushButton* _cancel;
  QPushButton* _clipping;
  QPushButton* _retry;
  std::optional<LegacyExportOptions> _choice;
};

// Shows the dialog above the context's window; none on cancel, or when the context goes away.
QCoro::Task<std::optional<LegacyExportOptions>> askLegacyPressureOption(QPointer<QWidget> context, LegacyPressureRange refusal,
                                                                       LegacyExportOptions failed = {});

// Runs `attempt` (LegacyExportOptions -> Task<Result<LegacyExportFailure, T>>) with the default options,
// and after each pressure-range refusal with the user's answer to it. Gives the last attempt's result
// (a success or any other failure), or none when the user gives up or the context is gone.
template <typename Attempt>
auto runLegacyExport(QPointer<QWidget> context, Attempt attempt)
    -> QCoro::Task<std::optional<typename std::invoke_result_t<Attempt&, LegacyExportOptions>::value_type>> {
  LegacyExportOptions options;
  while (context) {
    auto done = co_await attempt(options);
    if (done.isSuccess() || done.failure()->kind != LegacyExportFailureKind::pressureRange || !done.failure()->pressureRange) {
      co_return done;
    }
    if (!context) co_return std::nullopt;
    auto next = co_await askLegacyPressureOption(context, *done.failure()->pressureRange, options);
    if (!next) co_return std::nullopt;
    options = *next;
  }
  co_return std::nullopt;
}

}  // namespace quantorium
