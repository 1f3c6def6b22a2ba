/*
 * Builds a form of four min/max pairs from the start ranges and turns the texts back into ranges
 * on Apply. The eight fields sit in one array in the order of the Field enum, and construction,
 * checking and the result all rely on that order. Apply passes through parsing, then the order
 * check, then the host's callback; the first failure shows a message and ends it. Nothing is
 * stored back in the dialog, so the texts stay as typed.
 */
#include "pressure_views/edit_borders_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <string>

#include "pressure_charts/chart_load_status.h"
#include "texts/visualization_localizations.h"
#include "widgets/snack_bar.h"

namespace quantorium {

namespace {

const VisualizationLocalizations& textsFor(const QWidget* place) {
  const auto* texts = place ? VisualizationLocalizations::of(place) : nullptr;
  return texts ? *texts : englishVisualizationTexts();
}

constexpr int kHeadingGap = 4;
constexpr int kFieldGap = 8;
constexpr int kSectionGap = 16;

}  // namespace

std::optional<double> EditBordersDialog::parse(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty()) return std::nullopt;
  double value = 0;
  // from_chars ignores the locale and stops at the first character it can't use, hence the check
  // that it reached the end: "12.5" and "1e3" pass, "12,5" and "5 s" don't. A leading plus sign is
  // refused too.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // "inf" and "nan" parse as numbers; neither is a range end.
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// QString::number writes a point in any locale, which is what parse() expects.
QString EditBordersDialog::formatNum(double value) { return QString::number(value, 'f', 3); }

EditBordersDialog::EditBordersDialog(Config config, QWidget* parent) : QDialog(parent), _config(std::move(config)) {
  setObjectName(kEditBordersDialogName);
  setModal(true);
  const auto& t = textsFor(parent ? parent : this);
  setWindowTitle(t.chartEditBordersTitle());

  auto* outer = new QVBoxLayout(this);
  auto* title = new QLabel(t.chartEditBordersTitle());
  title->setObjectName("title");
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  outer->addWidget(title);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Read from the member, as the parameter has been moved from.
  const EditBordersResult& s = _config.start;
  const struct Section {
    QString heading, minLabel, maxLabel;
    double min, max;
  } sections[] = {
      {t.chartEditBordersTime(), t.chartEditBordersMinSec(), t.chartEditBordersMaxSec(), s.xMin, s.xMax},
      {t.chartEditBordersForce(), t.chartEditBordersMinN(), t.chartEditBordersMaxN(), s.forceRange.min, s.forceRange.max},
      {t.chartEditBordersPressure(), t.chartEditBordersMinKpa(), t.chartEditBordersMaxKpa(), s.pressureRange.min,
       s.pressureRange.max},
      {t.chartEditBordersArea(), t.chartEditBordersMinCm2(), t.chartEditBordersMaxCm2(), s.areaRange.min, s.areaRange.max},
  };
  // Runs on across the sections, so their order must match Field: the force minimum is the third
  // field made and lands at index 2, forceMin. The object names field0 to field7 follow the same
  // count.
  std::size_t next = 0;
  for (const auto& section : sections) {
    if (next > 0) column->addSpacing(kSectionGap);
    auto* heading = new QLabel(section.heading);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    // The size is in whole pixels, so 15.6 becomes 16; a size of 0 or less keeps the default font
    // size.
    if (_config.fontSize && *_config.fontSize > 0) font.setPixelSize(static_cast<int>(std::lround(*_config.fontSize)));
    heading->setFont(font);
    column->addWidget(heading);
    column->addSpacing(kHeadingGap);
    auto* row = new QHBoxLayout;
    row->setSpacing(kFieldGap);
    for (const auto& [label, value] : {std::pair{section.minLabel, section.min}, std::pair{section.maxLabel, section.max}}) {
      auto* cell = new QVBoxLayout;
      cell->setSpacing(2);
      auto* caption = new QLabel(label);
      auto* edit = new QLineEdit(formatNum(value));
      edit->setObjectName(QString("field%1").arg(next));
      edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      caption->setBuddy(edit);
      cell->addWidget(caption);
      cell->addWidget(edit);
      row->addLayout(cell, 1);
      _fields[next++] = edit;
    }
    column->addLayout(row);
  }
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox;
  _cancel = buttons->addButton(t.chartCancel(), QDialogButtonBox::RejectRole);
  _cancel->setObjectName("cancel");
  _cancel->setFlat(true);
  _apply = buttons->addButton(t.chartEditBordersApply(), QDialogButtonBox::ApplyRole);
  _apply->setObjectName("apply");
  _apply->setDefault(true);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Does not accept the dialog, so closing after a valid Apply is left to onApply.
  connect(_apply, &QPushButton::clicked, this, [this] { apply(); });
  outer->addWidget(buttons);

  _messages = std::make_unique<SnackBarOverlay>(this, _config.clock ? *_config.clock : Clock::system());
  resize(std::max(420, sizeHint().width()), std::max(480, content->sizeHint().height() + 140));
}

// Defined here because the header only declares SnackBarOverlay, and the unique_ptr needs the
// complete type to delete it.
EditBordersDialog::~EditBordersDialog() = default;

QString EditBordersDialog::message() const {
  const auto* label = _messages->label();
  return label && label->isVisible() ? label->text() : QString();
}

// All eight texts are parsed before any pair is compared, so an unreadable number is reported
// ahead of a wrong order, and the host never gets part of a result.
void EditBordersDialog::apply() {
  std::array<double, 8> v{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto parsed = parse(_fields[i]->text());
    if (!parsed) {
      _messages->showSnackBar(textsFor(this).chartEditBordersInvalidNumbers());
      return;
    }
    v[i] = *parsed;
  }
  for (std::size_t i = 0; i < v.size(); i += 2) {
    // Steps over the pairs at 0, 2, 4 and 6. Equal ends are refused as well: 5 and 5 would leave
    // an axis without extent.
    if (!(v[i] < v[i + 1])) {
      _messages->showSnackBar(textsFor(this).chartEditBordersMinBelowMax());
      return;
    }
  }
  if (_config.onApply) _config.onApply({v[0], v[1], {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}});
}

}  // namespace quantorium
