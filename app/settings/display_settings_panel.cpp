/*
 * Builds the panel on which the user edits display settings and keeps its controls in step with a
 * shared cubit. Data runs one way round: a click or pick calls a setter on the cubit, the cubit
 * emits a new state, and showState() writes that state back into the controls. The constructor
 * creates every control before the first showState(), because that method touches all of them. Two
 * kinds of list can grow by one entry so that an unusual stored value stays selectable, while the
 * chart and digit lists are fixed. The cell border colour takes a longer path, through a coroutine
 * that waits for a modal dialog and then calls the cubit like the other controls.
 */
#include "settings/display_settings_panel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>

#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

// Both width lists start from these values. They stay within 0..10, the range the cubit's width
// setters accept; an entry beyond it could be picked but would change nothing.
constexpr std::array<double, 11> kBorderWidths = {0, 0.5, 1, 1.5, 2, 3, 4, 5, 6, 8, 10};
// ARGB with alpha in the top byte, so all seven are opaque. The order here is the order in the
// list.
constexpr std::array<std::int64_t, 7> kEdgeColors = {0xFFFFFFFFll, 0xFF000000ll, 0xFF808080ll, 0xFFFF0000ll,
                                                     0xFF00FF00ll, 0xFF00FFFFll, 0xFFFFFF00ll};

// Keeps the low 32 bits and reads them as alpha, red, green, blue: 0xFFFF0000 becomes opaque red.
// fromRgba() is needed because the plain QColor(QRgb) constructor ignores the alpha byte.
QColor argbColor(std::int64_t argb) { return QColor::fromRgba(static_cast<QRgb>(static_cast<std::uint32_t>(argb))); }

void elevateCard(QFrame* card) {
  card->setFrameShape(QFrame::StyledPanel);
  // Elevation 2.
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 60));
  card->setGraphicsEffect(shadow);
}

// Draws at double resolution so the icon stays sharp on dense screens: a 24x24 swatch has 48x48
// real pixels, yet the painter still works in 24x24 units because the pixmap carries the ratio.
QPixmap swatch(QSize size, QColor fill, QColor outline, bool round) {
  const qreal ratio = 2;
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(fill);
  // The pen is centred on the edge, so a half-unit inset keeps the whole outline inside. For 24x24
  // the shape runs from 0.5 to 23.5 and its line covers 0 to 24.
  const QRectF area(0.5, 0.5, size.width() - 1, size.height() - 1);
  if (round) {
    painter.drawEllipse(area);
  } else {
    painter.drawRect(area);
  }
  return pixmap;
}

// A card whose press anywhere runs an action (the colour tile opens its dialog from the whole row).
class PressableCard final : public QFrame {
 public:
  PressableCard(std::function<void()> onPressed, QWidget* parent) : QFrame(parent), _onPressed(std::move(onPressed)) {}

 protected:
  // Acts on release, and only while the pointer is still over the card, so dragging off cancels
  // the press. Clicks that a child button handles itself do not arrive here.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _onPressed();
  }

 private:
  std::function<void()> _onPressed;
};

// Adds a card with a checkbox to the layout and returns the box unconnected, so the caller has to
// wire it to the cubit. An empty subtitle adds no second line.
QCheckBox* switchCard(QVBoxLayout* layout, QWidget* parent, const QString& title, const QString& subtitle,
                      const QString& name) {
  auto* card = new QFrame(parent);
  elevateCard(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(2);
  auto* box = new QCheckBox(title, card);
  box->setObjectName(name);
  column->addWidget(box);
  if (!subtitle.isEmpty()) {
    auto* line = new QLabel(subtitle, card);
    line->setWordWrap(true);
    line->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(line);
  }
  layout->addWidget(card);
  return box;
}

QComboBox* combo(QWidget* parent, const QString& name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  return box;
}

// Shows `value` when an entry holds it, otherwise the first entry; the stored value stays.
void selectOrFirst(QComboBox* box, const QVariant& value) {
  const int index = box->findData(value);
  box->setCurrentIndex(index >= 0 ? index : (box->count() ? 0 : -1));
}

// The label is rounded to a whole number, but the item data keeps the double. Selection and the
// setters work from the data, never from the text.
void fillNumbers(QComboBox* box, const std::vector<double>& options) {
  for (double option : options) box->addItem(QString::number(option, 'f', 0), option);
}

// The entries are replaced only when they differ, so an open list is not rebuilt under the user.
template <class T, class Label>
void refill(QComboBox* box, const std::vector<T>& options, Label label) {
  // Entries are compared by count, order and value. This relies on the label callback storing each
  // option as item data that converts back to T; otherwise the list would be rebuilt on every
  // state.
  bool same = box->count() == static_cast<int>(options.size());
  for (int i = 0; same && i < box->count(); ++i) same = box->itemData(i).value<T>() == options[static_cast<std::size_t>(i)];
  if (same) return;
  // Clearing drops the user's selection, so callers must set the current index after each refill.
  box->clear();
  for (const T& option : options) label(box, option);
}

}  // namespace

// --- ResponsiveDropdownSettingsTile ---------------------------------------------------------------

ResponsiveDropdownSettingsTile::ResponsiveDropdownSettingsTile(const QString& title, QWidget* control, int controlWidth,
                                                               QWidget* parent)
    : QFrame(parent), _control(control), _controlWidth(controlWidth) {
  // The tile is built in its stacked form, with the control under the title, so the flag that
  // arrange() compares against has to start out as stacked.
  elevateCard(this);
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(16, 12, 16, 12);
  _outer->setSpacing(8);
  _row = new QHBoxLayout;
  _row->setSpacing(16);
  _title = new QLabel(title, this);
  _title->setWordWrap(true);
  QFont font = _title->font();
  font.setPointSizeF(font.pointSizeF() * 1.1);
  font.setWeight(QFont::Medium);
  _title->setFont(font);
  _row->addWidget(_title, 1);
  _outer->addLayout(_row);
  _control->setParent(this);
  _control->setMaximumWidth(controlWidth);
  // Stacked, the control may shrink: a width of 140 allows 80 to 140. In the row form arrange()
  // raises the minimum to the full width, which fixes it at 140.
  _control->setMinimumWidth(std::min(controlWidth, 80));
  _outer->addWidget(_control, 0, Qt::AlignLeft);
}

void ResponsiveDropdownSettingsTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Takes the new width from the event. A tile exactly kWideFrom wide already uses the row form.
  arrange(event->size().width() < kWideFrom);
}

void ResponsiveDropdownSettingsTile::arrange(bool stacked) {
  // Layouts are touched only when the threshold is crossed, not on each step of a resize.
  if (stacked == _stacked) return;
  _stacked = stacked;
  if (stacked) {
    _outer->setContentsMargins(16, 12, 16, 12);
    // A widget belongs in one layout at a time, so it leaves the old one before joining the new.
    // Its parent stays this tile throughout.
    _row->removeWidget(_control);
    _control->setMinimumWidth(std::min(_controlWidth, 80));
    _outer->addWidget(_control, 0, Qt::AlignLeft);
  } else {
    _outer->setContentsMargins(16, 8, 16, 8);
    _outer->removeWidget(_control);
    _control->setMinimumWidth(_controlWidth);
    _row->addWidget(_control, 0, Qt::AlignVCenter);
  }
}

// --- options --------------------------------------------------------------------------------------

std::vector<double> borderWidthOptions(double current) {
  std::vector<double> options(kBorderWidths.begin(), kBorderWidths.end());
  if (std::isfinite(current) && std::find(options.begin(), options.end(), current) == options.end()) {
    options.push_back(current);
  }
  std::sort(options.begin(), options.end());
  return options;
}

// to_chars() writes the shortest text that reads back as the same double, whatever the locale.
// Whole numbers then gain a decimal: 3 becomes "3.0", 0.5 stays "0.5", and exponent forms are left
// alone.
QString borderWidthLabel(double width) {
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), width);
  QString text = QString::fromLatin1(buffer.data(), static_cast<int>(written.ptr - buffer.data()));
  if (!text.contains('.') && !text.contains('e')) text += ".0";
  return text;
}

// An unlisted current colour is appended, so the fixed ones keep their places. Since the list is
// derived from the current colour alone, the extra entry disappears once another colour is chosen.
std::vector<std::int64_t> surfaceEdgeColorOptions(std::int64_t current) {
  std::vector<std::int64_t> options(kEdgeColors.begin(), kEdgeColors.end());
  if (std::find(options.begin(), options.end(), current) == options.end()) options.push_back(current);
  return options;
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// The default maximum from DisplaySettingsState, 1000, should remain in the list, or a fresh panel
// would show 400 instead.
const std::vector<double>& chartMaxForceOptions() {
  static const std::vector<double> options = {400, 600, 800, 1000, 1200, 1500, 1800, 2000};
  return options;
}

const std::vector<double>& chartMaxPressureOptions() {
  static const std::vector<double> options = {300, 500, 600, 800, 1000, 1250, 1500, 1800, 2000};
  return options;
}

const std::vector<double>& chartMaxAreaOptions() {
  static const std::vector<double> options = {80, 100, 120, 160, 200, 240, 300};
  return options;
}

// --- DisplaySettingsPanel -------------------------------------------------------------------------

ResponsiveDropdownSettingsTile* DisplaySettingsPanel::dropdown(QVBoxLayout* layout, const QString& title,
                                                               QComboBox* box, int width) {
  auto* tile = new ResponsiveDropdownSettingsTile(title, box, width, this);
  // The tile's name derives from the box's, so the box must be named before it gets here; combo()
  // does that.
  tile->setObjectName(box->objectName() + "Tile");
  layout->addWidget(tile);
  _tiles.push_back(tile);
  return tile;
}

DisplaySettingsPanel::DisplaySettingsPanel(std::shared_ptr<DisplaySettingsCubit> cubit, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)) {
  setObjectName("displaySettingsPanel");
  const auto& texts = uiTexts(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* title = new QLabel(texts.displaySettings(), this);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.1);
  font.setWeight(QFont::Medium);
  title->setFont(font);
  layout->addWidget(title);

  _smooth = switchCard(layout, this, texts.smoothPressure(), {}, "smoothPressure");
  // The switches listen to clicked, which setChecked() does not emit. With toggled, showState()
  // would call back into the cubit while displaying its state.
  connect(_smooth, &QCheckBox::clicked, this, [this](bool on) { _cubit->setSmothedPressureColors(on); });
  _coloredBorders = switchCard(layout, this, texts.coloredGeometryBorders(), texts.coloredGeometryBordersDescription(),
                               "coloredGeometryBorders");
  connect(_coloredBorders, &QCheckBox::clicked, this, [this](bool on) { _cubit->setShouldDrawColoredBorder(on); });

  _borderWidth = combo(this, "geometryBorderWidth");
  dropdown(layout, texts.geometryBorderWidth(), _borderWidth, 140);
  // activated fires for user picks only, so refilling the list or setting its index from
  // showState() stores nothing.
  connect(_borderWidth, &QComboBox::activated, this, [this](int index) {
    const QVariant value = _borderWidth->itemData(index);
    if (value.isValid()) _cubit->setBorderWidth(value.toDouble());
  });

  _mode3D = combo(this, "pressure3DRendering");
  _mode3D->addItem(texts.pressure3DColumns(), static_cast<int>(Pressure3DMode::columns));
  _mode3D->addItem(texts.pressure3DSurface(), static_cast<int>(Pressure3DMode::surface));
  dropdown(layout, texts.pressure3DRendering(), _mode3D, 140);
  connect(_mode3D, &QComboBox::activated, this, [this](int index) {
    const QVariant value = _mode3D->itemData(index);
    if (value.isValid()) _cubit->setPressure3DMode(static_cast<Pressure3DMode>(value.toInt()));
  });

  // The coroutine starts running at once. Letting the task object go at the end of the lambda does
  // not cancel it; it carries on when the dialog finishes.
  auto* colorTile = new PressableCard([this] { auto choosing = selectCellBorderColor(); }, this);
  colorTile->setObjectName("cellBorderColorTile");
  elevateCard(colorTile);
  auto* colorRow = new QHBoxLayout(colorTile);
  colorRow->setContentsMargins(16, 8, 16, 8);
  auto* colorTitle = new QLabel(texts.cellBorderColor(), colorTile);
  colorTitle->setWordWrap(true);
  colorRow->addWidget(colorTitle, 1);
  _colorButton = new QToolButton(colorTile);
  _colorButton->setObjectName("cellBorderColorSwatch");
  _colorButton->setAutoRaise(true);
  _colorButton->setIconSize({24, 24});
  _colorButton->setToolTip(texts.selectColor());
  colorRow->addWidget(_colorButton);
  // The button consumes its own clicks, so it needs this connection, and one click still opens
  // just one dialog.
  connect(_colorButton, &QToolButton::clicked, this, [this] { auto choosing = selectCellBorderColor(); });
  layout->addWidget(colorTile);

  _maskBorderWidth = combo(this, "maskBorderWidth");
  dropdown(layout, texts.maskBorderWidth(), _maskBorderWidth, 140);
  connect(_maskBorderWidth, &QComboBox::activated, this, [this](int index) {
    const QVariant value = _maskBorderWidth->itemData(index);
    if (value.isValid()) _cubit->setMaskBorderWidth(value.toDouble());
  });

  _edgeColor = combo(this, "pressure3DSurfaceEdges");
  _edgeColor->setIconSize({64, 18});
  dropdown(layout, texts.pressure3DSurfaceEdges(), _edgeColor, 140);
  connect(_edgeColor, &QComboBox::activated, this, [this](int index) {
    const QVariant value = _edgeColor->itemData(index);
    if (value.isValid()) _cubit->setPressure3DSurfaceEdgeColor(value.toLongLong());
  });

  _swap = switchCard(layout, this, QStringLiteral("Swap L/R colors (red/blue)"), {}, "swapLeftRightColors");
  connect(_swap, &QCheckBox::clicked, this, [this](bool on) { _cubit->setSwapLeftRightColors(on); });

  // Creates, fills and wires one digits list. The inner handler copies the box pointer and the
  // setter, since it runs long after this local lambda is gone.
  auto digits = [this, layout](const QString& label, const char* name, void (DisplaySettingsCubit::*setter)(std::int64_t)) {
    auto* box = combo(this, name);
    // Offers 0 to 3, although the cubit accepts up to kMaxFractionDigits.
    for (int n = 0; n <= 3; ++n) box->addItem(QString::number(n), n);
    dropdown(layout, label, box, 140);
    connect(box, &QComboBox::activated, this, [this, box, setter](int index) {
      const QVariant value = box->itemData(index);
      // shared_ptr has no ->* operator, so the member pointer is applied to the raw pointer.
      if (value.isValid()) (_cubit.get()->*setter)(value.toInt());
    });
    return box;
  };
  _digitsPressure = digits(texts.fractionDigitsPressure(), "fractionDigitsPressure",
                           &DisplaySettingsCubit::setFractionDigitsPressure);
  _digitsForce = digits(texts.fractionDigitsForce(), "fractionDigitsForce", &DisplaySettingsCubit::setFractionDigitsForce);
  _digitsArea = digits(texts.fractionDigitsArea(), "fractionDigitsArea", &DisplaySettingsCubit::setFractionDigitsArea);

  _liveChart = switchCard(layout, this, QStringLiteral("Live chart"), {}, "showLiveCharts");
  connect(_liveChart, &QCheckBox::clicked, this, [this](bool on) { _cubit->setShowLiveCharts(on); });

  auto maximum = [this, layout](const QString& label, const char* name, const std::vector<double>& options,
                                void (DisplaySettingsCubit::*setter)(double)) {
    auto* box = combo(this, name);
    // Filled once and never refilled, so a stored maximum that is not in the options gets no entry
    // of its own.
    fillNumbers(box, options);
    dropdown(layout, label, box, 160);
    connect(box, &QComboBox::activated, this, [this, box, setter](int index) {
      const QVariant value = box->itemData(index);
      if (value.isValid()) (_cubit.get()->*setter)(value.toDouble());
    });
    return box;
  };
  _maxForce = maximum(QStringLiteral("Live chart Y max (Force, N)"), "chartMaxForce", chartMaxForceOptions(),
                      &DisplaySettingsCubit::setChartMaxForce);
  _maxPressure = maximum(QStringLiteral("Live chart Y max (Pressure, kPa)"), "chartMaxPressure",
                         chartMaxPressureOptions(), &DisplaySettingsCubit::setChartMaxPressure);
  _maxArea = maximum(QString::fromUtf8("Live chart Y max (Area, cm²)"), "chartMaxArea", chartMaxAreaOptions(),
                     &DisplaySettingsCubit::setChartMaxArea);

  // Also fills the border width and edge colour lists for the first time; they are empty until
  // this call.
  showState(_cubit->state());
  // The callback uses this panel, so the subscription must end no later than the panel does.
  _changes = _cubit->stream().listen([this](const DisplaySettingsState& state) { showState(state); });
}

// Writes the state into the controls without triggering their handlers, so it can run for every
// emitted state. Lists that depend on the state are refilled first and selected second, because
// the index refers to the new entries.
void DisplaySettingsPanel::showState(const DisplaySettingsState& state) {
  _smooth->setChecked(state.smoothedPressureColors);
  _coloredBorders->setChecked(state.shouldDrawColoredBorder);
  auto widthLabel = [](QComboBox* box, double option) { box->addItem(borderWidthLabel(option), option); };
  refill(_borderWidth, borderWidthOptions(state.borderWidth), widthLabel);
  // findData() gives -1 when nothing matches, which leaves the box without a selection.
  _borderWidth->setCurrentIndex(_borderWidth->findData(state.borderWidth));
  refill(_maskBorderWidth, borderWidthOptions(state.maskBorderWidth), widthLabel);
  _maskBorderWidth->setCurrentIndex(_maskBorderWidth->findData(state.maskBorderWidth));
  _mode3D->setCurrentIndex(_mode3D->findData(static_cast<int>(state.pressure3DMode)));

  // The outline comes from the palette, so a white or black swatch keeps a visible edge on a
  // similar background.
  const QColor outline = palette().color(QPalette::Mid);
  _colorButton->setIcon(QIcon(swatch({24, 24}, argbColor(state.cellBorderColorArgb), outline, true)));
  // Colours are stored as qlonglong because std::int64_t can be a different C++ type of the same
  // size. Using one type both here and in the lookup below lets findData() compare like with like.
  refill(_edgeColor, surfaceEdgeColorOptions(state.pressure3DSurfaceEdgeColor),
         [outline](QComboBox* box, std::int64_t argb) {
           box->addItem(QIcon(swatch({64, 18}, argbColor(argb), outline, false)), QString(),
                        QVariant::fromValue<qlonglong>(argb));
         });
  _edgeColor->setCurrentIndex(_edgeColor->findData(QVariant::fromValue<qlonglong>(state.pressure3DSurfaceEdgeColor)));

  _swap->setChecked(state.swapLeftRightColors);
  // Digits outside 0..3 (possible from the configuration) select no entry.
  _digitsPressure->setCurrentIndex(_digitsPressure->findData(static_cast<int>(state.fractionDigitsPressure)));
  _digitsForce->setCurrentIndex(_digitsForce->findData(static_cast<int>(state.fractionDigitsForce)));
  _digitsArea->setCurrentIndex(_digitsArea->findData(static_cast<int>(state.fractionDigitsArea)));
  _liveChart->setChecked(state.showLiveCharts);
  // An unlisted maximum only looks like the first entry: with 700 stored, the box shows 400 while
  // the charts' setting remains 700 until the user picks something.
  selectOrFirst(_maxForce, state.chartMaxForce);
  selectOrFirst(_maxPressure, state.chartMaxPressure);
  selectOrFirst(_maxArea, state.chartMaxArea);
}

QCoro::Task<> DisplaySettingsPanel::selectCellBorderColor() {
  // The panel can be destroyed while the dialog is open, so no member may be used after the wait
  // until this pointer has been checked.
  QPointer<DisplaySettingsPanel> self(this);
  const auto chosen = co_await askCellBorderColor(this, argbColor(_cubit->state().cellBorderColorArgb));
  if (!self || !chosen) co_return;
  // rgba() is unsigned, so the widened value lies in 0..0xFFFFFFFF, as the setter requires. Opaque
  // red gives 4294901760; going through a signed 32-bit integer would make it negative and the
  // setter would ignore it.
  _cubit->setCellBorderColorArgb(static_cast<std::int64_t>(chosen->rgba()));
}

// Shows a window-modal colour dialog and resumes when it finishes. The result is empty if the user
// cancels or the dialog has been destroyed meanwhile. The guarded pointer matters because the
// dialog is a child of the context's window and goes with it.
QCoro::Task<std::optional<QColor>> askCellBorderColor(QWidget* context, QColor initial) {
  const auto& texts = uiTexts(context);
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName("cellBorderColorDialog");
  dialog->setWindowTitle(texts.cellBorderColor());
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(texts.cellBorderColor(), dialog);
  column->addWidget(heading);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A colour dialog is normally a window of its own. The options remove its buttons and rule out
  // the platform's native dialog, which could not be embedded, and the Qt::Widget flag lets it sit
  // inside the scroll area, which then owns it.
  auto* picker = new QColorDialog(initial);
  picker->setObjectName("cellBorderColorPicker");
  picker->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
  picker->setWindowFlags(Qt::Widget);
  scroll->setWidget(picker);
  // Room for the whole picker where the screen has it; smaller screens scroll.
  scroll->setMinimumSize(picker->sizeHint().boundedTo(QSize(720, 480)));
  column->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancelCellBorderColor");
  auto* ok = buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("okCellBorderColor");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  column->addWidget(buttons);
  // open() returns immediately, so the event loop keeps running while the coroutine waits below.
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  // Checked before the picker is read, since the picker is destroyed together with the dialog.
  if (!dialog) co_return std::nullopt;
  std::optional<QColor> chosen;
  if (result == QDialog::Accepted) chosen = picker->currentColor();
  // Deletion is deferred because the coroutine may be resumed from inside the dialog's own
  // finished signal, where deleting it directly would pull it from under the running call.
  dialog->deleteLater();
  co_return chosen;
}

}  // namespace quantorium
