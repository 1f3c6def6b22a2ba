#pragma once
// The palette step (the default palette for every cell group, or the palette editor) and the
// text-field step (the geometry's name, version and chirality and the seven hardware
// identifiers). Each edit sends the whole edited configuration back.
//
// Thread contract: the UI thread.

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

#include "domain/tesmar_configuration.h"

class QButtonGroup;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quantorium {

enum class ManufacturerPaletteChoice { defaultPalette, customPalette };

// The initial choice for a configuration: default without a usable palette or when every palette
// is the default one.
ManufacturerPaletteChoice initialPaletteChoice(const TesmarConfiguration& configuration);

class SelectManufacturerPalettePage final : public QWidget {
 public:
  using OnChanged = std::function<void(const TesmarConfiguration&)>;
  SelectManufacturerPalettePage(TesmarConfiguration configuration, OnChanged onConfigurationChanged,
                                QWidget* parent = nullptr);
  // The configuration the host holds now (edits start from it).
  void setConfiguration(TesmarConfiguration configuration) { _received = std::move(configuration); }
  ManufacturerPaletteChoice choice() const { return _choice; }
  void choose(ManufacturerPaletteChoice choice);
  const TesmarConfiguration& edited() const { return _edited; }

 private:
  void rebuild();
  TesmarConfiguration _received;
  TesmarConfiguration _edited;
  ManufacturerPaletteChoice _choice;
  OnChanged _onChanged;
  QPushButton* _default;
  QPushButton* _custom;
  QWidget* _card;
  QVBoxLayout* _cardLayout;
};

class EditManufacturerConfigurationTextPage final : public QWidget {
 public:
  using OnChanged = std::function<void(const TesmarConfiguration&)>;
  EditManufacturerConfigurationTextPage(TesmarConfiguration configuration, OnChanged onConfigurationChanged,
                                        QWidget* parent = nullptr);
  void setConfiguration(TesmarConfiguration configuration) { _received = std::move(configuration); }
  QLineEdit* field(const std::string& key) const { return _fields.at(key); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void edited();
  void layoutFields();
  TesmarConfiguration _received;
  OnChanged _onChanged;
  std::vector<std::string> _order;
  std::map<std::string, QLineEdit*> _fields;
  std::map<std::string, QWidget*> _boxes;
  QWidget* _flow;
};

}  // namespace quantorium
