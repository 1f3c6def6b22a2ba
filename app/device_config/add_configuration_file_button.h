#pragma once
// "Import config file": picks a .tesmarconfig file and imports it for its device. A press while
// its import runs is ignored; a failure other than picking nothing is shown in a dialog.
//
// Thread contract: the UI thread.

#include <QPushButton>

#include <memory>

#include "device_config/configuration.h"

namespace quantorium {

class AddConfigurationFileButton final : public QPushButton {
 public:
  // context.isMounted and context.confirmWrongDevice are set to this button's.
  AddConfigurationFileButton(std::shared_ptr<ConnectedTesmarDevice> device, ConfigurationContext context,
                             QWidget* parent = nullptr);
  ~AddConfigurationFileButton() override;

  bool isImporting() const { return _importing; }

 private:
  QCoro::Task<> import();

  std::shared_ptr<ConnectedTesmarDevice> _device;
  ConfigurationContext _context;
  std::shared_ptr<bool> _alive;
  bool _importing = false;
};

}  // namespace quantorium
