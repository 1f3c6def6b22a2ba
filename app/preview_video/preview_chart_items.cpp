/*
 * Asks for filter values or devices in a dialog, and works out the axis windows of the mask
 * charts. Both dialogs are coroutines: they build their widgets, suspend until answered, then read
 * a shared result that the click and toggle handlers filled, so it doesn't depend on the widgets
 * still being there. The filter dialog leaves checking to the text parser, while the device dialog
 * rules out a wrong choice by enabling and disabling its controls. The axis windows need no
 * widget.
 */
#include "preview_video/preview_chart_items.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "pressure_views/chart_axis_scale.h"
#include "texts/localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

// A plain decimal number: digits with at most one point, a sign in front.
std::optional<double> decimalOf(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)\\s*$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Refuses a point, so 3 reads and 3.0 doesn't. A number too large for an int, such as 3000000000,
// fits the form but fails in toInt and gives none as well.
std::optional<int> wholeOf(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TesmarPressureHysteresisFilter> filterFromTexts(const QString& threshold, const QString& step,
                                                              const QString& reversal, const QString& minOffFrames) {
  const auto t = decimalOf(threshold);
  const auto s = decimalOf(step);
  const auto r = decimalOf(reversal);
  const auto f = wholeOf(minOffFrames);
  // The emptiness tests come first, so no empty optional is dereferenced. Texts 0, 0.5, 1 and 3
  // give a filter; with a step of 0 there is none.
  if (!t || !s || !r || !f || *t < 0 || *s <= 0 || *r <= 0 || *f < 1) return std::nullopt;
  return TesmarPressureHysteresisFilter{.thresholdKpa = *t, .stepKpa = *s, .reversalKpa = *r, .minOffFrames = *f};
}

QCoro::Task<std::optional<TesmarPressureHysteresisFilter>> askFilterSettings(QWidget* context,
                                                                             TesmarPressureHysteresisFilter current) {
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kFilterSettingsDialog);
  dialog->setWindowTitle(QStringLiteral("TESMAR filter settings"));
  auto* column = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  const auto field = [&](const QString& label, const char* name, const QString& value) {
    auto* edit = new QLineEdit(value, dialog);
    edit->setObjectName(name);
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    form->addRow(label, edit);
    return edit;
  };
  auto* threshold = field(QStringLiteral("Threshold (kPa)"), "filter-threshold", QString::number(current.thresholdKpa, 'f', 1));
  auto* step = field(QStringLiteral("Step (kPa)"), "filter-step", QString::number(current.stepKpa, 'f', 1));
  auto* reversal = field(QStringLiteral("Reversal (kPa)"), "filter-reversal", QString::number(current.reversalKpa, 'f', 1));
  auto* frames = field(QStringLiteral("Min off frames"), "filter-min-off-frames", QString::number(current.minOffFrames));
  // Replaces the hint set by field, as a count has no decimal point. Hints only guide input
  // methods; the text is still checked on Apply.
  frames->setInputMethodHints(Qt::ImhDigitsOnly);
  auto* holder = new QWidget(dialog);
  holder->setFixedWidth(380);
  holder->setLayout(form);
  column->addWidget(holder);
  auto* buttons = new QDialogButtonBox(dialog);
  QObject::connect(buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                   &QDialog::reject);
  auto* apply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
  apply->setObjectName("filter-apply");
  // Shared by the Apply handler and this coroutine, so the values read on the click outlast the
  // line edits.
  auto result = std::make_shared<std::optional<TesmarPressureHysteresisFilter>>();
  // Apply isn't wired straight to accept: each click parses the texts anew, and only a complete
  // filter closes the dialog. Without a messenger for the context a refusal shows no message.
  QObject::connect(apply, &QPushButton::clicked, dialog, [=] {
    *result = filterFromTexts(threshold->text(), step->text(), reversal->text(), frames->text());
    if (*result) {
      dialog->accept();
    } else if (auto* messenger = SnackBarMessenger::of(context)) {
      messenger->showSnackBar(QStringLiteral("Please enter valid filter parameters"));
    }
  });
  column->addWidget(buttons);
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted) co_return std::nullopt;
  co_return *result;
}

QCoro::Task<std::optional<std::vector<std::string>>> chooseGaitDevices(QWidget* context,
                                                                       RawTesmarMeasurementInformation info) {
  constexpr std::size_t kMostDevices = 2;
  const auto& texts = uiTexts(context);
  std::vector<std::string> ids;
  for (const auto& [header, last] : info.deviceToLastFrameNumber) ids.push_back(header.offlineInformation().tesmarId());
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kGaitDevicesDialog);
  dialog->setWindowTitle(QStringLiteral("Choose devices to analyze"));
  auto* column = new QVBoxLayout(dialog);
  auto ticked = std::make_shared<std::vector<std::string>>();
  auto* buttons = new QDialogButtonBox(dialog);
  QObject::connect(buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                   &QDialog::reject);
  auto* analyze = buttons->addButton(QStringLiteral("Analyze"), QDialogButtonBox::AcceptRole);
  analyze->setObjectName("gait-devices-analyze");
  // Nothing is ticked yet and refresh runs only on a toggle, so the button has to start disabled;
  // with no devices it stays so.
  analyze->setEnabled(false);
  QObject::connect(analyze, &QPushButton::clicked, dialog, &QDialog::accept);
  if (ids.empty()) {
    column->addWidget(new QLabel(QStringLiteral("No devices found in this measurement."), dialog));
  } else {
    auto* scroll = new QScrollArea(dialog);
    scroll->setFixedWidth(280);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    auto boxes = std::make_shared<std::vector<QCheckBox*>>();
    // Shares the list of boxes, which is still empty here and is filled by the loop below. With A
    // and B ticked out of A, B and C, only C is disabled, so A or B can be unticked to make room.
    const auto refresh = [ticked, boxes, analyze] {
      // An unticked row can be ticked only while fewer than two are.
      for (auto* box : *boxes) box->setEnabled(box->isChecked() || ticked->size() < kMostDevices);
      analyze->setEnabled(!ticked->empty());
    };
    for (const auto& id : ids) {
      auto* box = new QCheckBox(QString::fromStdString(id), list);
      box->setObjectName(QString::fromStdString("gait-device-" + id));
      boxes->push_back(box);
      QObject::connect(box, &QCheckBox::toggled, dialog, [ticked, id, refresh](bool on) {
        // Erasing first keeps an id at most once and puts a re-ticked one last: tick A, tick B,
        // untick A, tick A gives B, A. refresh must follow, as it reads the count.
        std::erase(*ticked, id);
        if (on) ticked->push_back(id);
        refresh();
      });
      rows->addWidget(box);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);
  }
  column->addWidget(buttons);
  const auto answer = co_await answerOf(dialog);
  if (answer != QDialog::Accepted) co_return std::nullopt;
  co_return *ticked;
}

std::map<int, MaskChartRange> previewChartValueRanges(const TesmarChartLoaded& chart) {
  // Dividing by 1e6 below gives seconds for a period in microseconds: at 20000, frames 100 to 600
  // span 2 to 12 s, and frame 100 alone spans 2 to 3 s.
  const double period = static_cast<double>(chart.sampleRate.count());
  const double first = static_cast<double>(chart.minFrameNumberInChunk) * period / 1e6;
  const double last = chart.minFrameNumberInChunk < chart.maxFrameNumberInChunk
                          ? static_cast<double>(chart.maxFrameNumberInChunk) * period / 1e6
                          : first + 1;
  // Every window starts at 0, and a maximum of 0 gets the top 1, so the axis keeps a height.
  const auto range = [&](double maximum) {
    return MaskChartRange{first, last, 0, maximum > 0 ? niceAxisMaximum(0, maximum) : 1};
  };
  // Peak and mean pressure use the same loaded maximum, so their two axes match.
  return {{kMaskMetricForce, range(chart.maxYforceN)},
          {kMaskMetricPeakPressure, range(chart.maxYpressurekPa)},
          {kMaskMetricMeanPressureLoadedCells, range(chart.maxYpressurekPa)},
          {kMaskMetricArea, range(chart.maxYareaCm2)}};
}

}  // namespace quantorium
