/*
 * Asks for the rows, columns and cell size of a rectangular grid and yields a RectangularLayout
 * only when all four inputs parse. The constructor pairs each input with a hidden error label;
 * submit() parses the texts, shows or hides those labels and either stores the result and accepts,
 * or leaves the dialog open for correction.
 */
#include "manufacturer/presentation/rectangular_geometry_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "manufacturer/domain/manufacturer_layout.h"
#include "widgets/ui_texts.h"

namespace quantorium {

RectangularGeometryDialog::RectangularGeometryDialog(int electricalCellCount, std::optional<RectangularLayout> initial,
                                                     QWidget* parent)
    : QDialog(parent) {
  setObjectName("rectangularGeometryDialog");
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  setWindowTitle(texts.wizardRectangular());
  setMinimumWidth(420);
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  // Adds a form row with the input above its error label and records the pair in _errors, where
  // errorOf() finds it. The object name of the label is derived from the input's, as in "rows" and
  // "rowsError".
  auto field = [&](const char* name, const QString& label, const QString& text) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(name);
    auto* error = new QLabel(this);
    error->setObjectName(QString(name) + "Error");
    error->setStyleSheet("color: #b3261e;");
    error->hide();
    auto* box = new QWidget(this);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(edit);
    stack->addWidget(error);
    form->addRow(label, box);
    _errors.emplace_back(edit, error);
    return edit;
  };
  const auto number = [](double v) { return QString::fromStdString(formatRectangleNumber(v)); };
  _rows = field("rows", texts.wizardRows(), initial ? QString::number(initial->rows) : "1");
  // Without an earlier layout the proposal is a single row holding the electrical cells, kept
  // within 1 to 256: 0 cells propose 1 column, 300 propose 256.
  _columns = field("columns", texts.wizardColumns(),
                   QString::number(initial ? initial->columns : std::clamp(electricalCellCount, 1, 256)));
  _width = field("cellWidth", texts.wizardCellWidth(), number(initial ? initial->width : 10.0));
  _height = field("cellHeight", texts.wizardCellHeight(), number(initial ? initial->height : 10.0));
  // The hints only guide on-screen keyboards and reject nothing; the check happens in submit().
  for (auto* count : {_rows, _columns}) count->setInputMethodHints(Qt::ImhDigitsOnly);
  for (auto* size : {_width, _height}) size->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  column->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  auto* proceed = buttons->addButton(texts.continueText(), QDialogButtonBox::AcceptRole);
  proceed->setObjectName("continue");
  proceed->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(proceed, &QPushButton::clicked, this, [this] { submit(); });
  column->addWidget(buttons);
}

// Returns null for an input that is not one of the dialog's four.
QLabel* RectangularGeometryDialog::errorOf(QLineEdit* field) const {
  for (const auto& [edit, error] : _errors) {
    if (edit == field) return error;
  }
  return nullptr;
}

bool RectangularGeometryDialog::submit() {
  const auto& texts = uiTexts(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
  auto check = [&](QLineEdit* edit, bool valid, const QString& message) {
    auto* error = errorOf(edit);
    error->setText(valid ? QString() : message);
    error->setVisible(!valid);
    return valid;
  };
  const auto rows = parseRectangleCount(_rows->text().toStdString());
  const auto columns = parseRectangleCount(_columns->text().toStdString());
  const auto width = parseRectangleSize(_width->text().toStdString());
  const auto height = parseRectangleSize(_height->text().toStdString());
  bool ok = check(_rows, rows.has_value(), texts.wizardValidGridCount());
  // check() stands to the left of && so that it also runs after an earlier failure. One press thus
  // marks all wrong inputs and clears the messages of the corrected ones.
  ok = check(_columns, columns.has_value(), texts.wizardValidGridCount()) && ok;
  ok = check(_width, width.has_value(), texts.wizardValidDimension()) && ok;
  ok = check(_height, height.has_value(), texts.wizardValidDimension()) && ok;
  if (!ok) return false;
  // Stored before accept(), whose signals may make a listener read it at once. Nothing else sets
  // _result, so it stays empty after a cancel.
  _result = RectangularLayout{.columns = *columns, .height = *height, .rows = *rows, .width = *width};
  accept();
  return true;
}

}  // namespace quantorium
