/*
 * Runs a configuration import from a button press as a coroutine that may outlive the button. The
 * constructor ties the context's callbacks to the button's lifetime, and the click handler starts
 * the import unless one is running.
 */
#include "device_config/add_configuration_file_button.h"

#include <QPointer>

#include "device_config/configuration_dialogs.h"
#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"

namespace quantorium {

AddConfigurationFileButton::AddConfigurationFileButton(std::shared_ptr<ConnectedTesmarDevice> device,
                                                       ConfigurationContext context, QWidget* parent)
    : QPushButton(parent), _device(std::move(device)), _context(std::move(context)), _alive(std::make_shared<bool>(true)) {
  setObjectName("importConfigButton");
  setText(uiTexts(this).importConfigFile());
  setFlat(false);
  std::weak_ptr<bool> alive = _alive;
  // Holds only a weak reference to _alive, whose owner is the button, so the answer turns false
  // once the button is destroyed and the callback never touches the button itself.
  _context.isMounted = [alive] { return !alive.expired(); };
  QPointer<QWidget> self(this);
  _context.confirmWrongDevice = [self](WrongDeviceQuestion question) -> QCoro::Task<bool> {
    // Without the button there is no parent for the question, so the answer is no.
    if (!self) co_return false;
    co_return co_await informImportWrongConfigDialog(self, std::move(question));
  };
  connect(this, &QPushButton::clicked, this, [this] {
    if (_importing) return;
    // A QCoro task runs at once up to its first suspension, so _importing is already set when this
    // handler returns and a second click is ignored.
    runDetached(import());
  });
}

AddConfigurationFileButton::~AddConfigurationFileButton() = default;

QCoro::Task<> AddConfigurationFileButton::import() {
  _importing = true;
  QPointer<AddConfigurationFileButton> self(this);
  // The import's own copies: the button may go while it runs.
  auto device = _device;
  auto context = _context;
  auto result = co_await pickConfigurationFileToImport(filePickerOf(this), context, device);
  // From here on members may be reached only through self, since the button can be gone after the
  // wait.
  if (!self) co_return;
  if (result.isFailure() && result.failure() != PickConfigurationFailure::noFilePicked) {
    const AppLocalizations& texts = uiTexts(self.data());
    showMessageDialog(self.data(), "importFailureDialog", texts.fileCouldNotBeImported(),
                      pickConfigurationMessage(texts, result.failure()));
  }
  self->_importing = false;
}

}  // namespace quantorium
