#include "device_pages/device_shell_pages.h"

#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>

#include "ai_account/account_page_cubit.h"
#include "ai_account/account_shell_pages.h"
#include "device_config/configuration.h"
#include "device_pages/firmware_catalog_tile.h"
#include "device_pages/sd_storage_explorer_page.h"
#include "device_pages/tesmar_details_page.h"
#include "device_pages/update_firmware_page.h"
#include "firmware/firmware_verification.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/tesmar_connection_hub.h"
#include "device_config/root_configuration_context.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "widgets/dialog_answer.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

FirmwareSignIn signInOf(QWidget* place) {
  std::weak_ptr<AccountPageCubit> account = accountPageCubitOf(place);
  FirmwareSignIn signIn;
  signIn.isSignedIn = [account] {
    const auto held = account.lock();
    return held && held->isLoggedIn();
  };
  signIn.changes = [account](std::function<void()> changed) {
    const auto held = account.lock();
    if (!held) return Subscription();
    return held->stream().listen([changed](const AccountPageState&) { changed(); });
  };
  return signIn;
}

UpdateFirmwarePage::Verify verifierOf(QWidget* place) {
  std::weak_ptr<TesmarConnectionHub> hub = rootRead<TesmarConnectionHub>(place);
  return [hub](std::shared_ptr<ConnectedTesmarDevice> device) -> QCoro::Task<std::optional<VersionNumber>> {
    const auto held = hub.lock();
    if (!held) co_return std::nullopt;
    co_return co_await verifyTesmarFirmwareAfterReconnect(held, std::move(device));
  };
}

}  // namespace

QWidget* deviceDetailsPage(QWidget* place, std::shared_ptr<TesmarDeviceCubit> cubit,
                           std::shared_ptr<ConnectedTesmarDevice> device) {
  auto firmware = rootRead<FirmwareUpdateCubit>(place);
  std::shared_ptr<const FileStorageRepository> storage = rootRead<FileStorageRepository>(place);
  auto* root = findInTree<RootTree>(place);
  if (!firmware || !storage || !root) {
    zelvoLog()->warning("No root tree for the details of " + device->id());
    return nullptr;
  }
  QPointer<QWidget> at = place;
  auto navigator = [at]() -> PageNavigator* { return at ? findInTree<PageNavigator>(at) : nullptr; };
  auto pop = [navigator] {
    if (auto* held = navigator()) held->pop();
  };
  std::optional<TesmarConfiguration> configuration;
  if (const auto* pages = shellPagesOf(place); pages && pages->deviceInformation) {
    if (auto info = pages->deviceInformation(place, device->id())) configuration = info->configuration;
  }
  TesmarDetailsPage::Links links;
  links.cubit = std::move(cubit);
  links.devices = rootRead<DeviceConnectionBloc>(place);
  const auto context = rootConfigurationContext(*root);
  links.saveConfiguration = [context](std::shared_ptr<ConnectedTesmarDevice> device, std::string name,
                                      TesmarConfiguration configuration) {
    return saveConfiguration(context, std::move(device), std::move(name), std::move(configuration));
  };
  links.push = [navigator](QWidget* page) {
    if (auto* held = navigator()) held->push(page);
  };
  links.back = pop;
  const auto signIn = signInOf(place);
  const auto verify = verifierOf(place);
  links.firmwarePage = [firmware, signIn, verify, pop](std::shared_ptr<ConnectedTesmarDevice> device) -> QWidget* {
    UpdateFirmwarePage::Links page{firmware, signIn, verify, pop, [pop] {
                                     // The firmware page and the details page beneath it.
                                     pop();
                                     pop();
                                   }};
    return new UpdateFirmwarePage(std::move(device), true, std::move(page));
  };
  links.sdExplorerPage = [storage, pop](std::shared_ptr<ConnectedTesmarDevice> device) -> QWidget* {
    auto explorer = std::make_shared<SdStorageExplorerCubit>(std::move(device), storage);
    auto* page = new SdStorageExplorerPage(explorer, pop);
    runDetached(explorer->load());
    return page;
  };
  return new TesmarDetailsPage(std::move(device), std::move(configuration), std::move(links));
}

QCoro::Task<> openFirmwarePageWindow(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device) {
  auto firmware = rootRead<FirmwareUpdateCubit>(context);
  if (!firmware) co_return;
  QPointer<QDialog> window = new QDialog(context ? context->window() : nullptr);
  window->setObjectName("updateFirmwareWindow");
  window->setWindowModality(Qt::WindowModal);
  window->resize(760, 560);
  auto close = [window] {
    if (window) window->accept();
  };
  UpdateFirmwarePage::Links links{firmware, signInOf(context), verifierOf(context), close, close};
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new UpdateFirmwarePage(std::move(device), false, std::move(links), window));
  (void)co_await answerOf(window.data());
}

void installDeviceShellPages(ShellPages& pages) {
  pages.deviceDetailsPage = deviceDetailsPage;
  pages.openFirmwarePage = openFirmwarePageWindow;
  pages.firmwareCatalogCard = [](QWidget* parent) -> QWidget* {
    auto firmware = rootRead<FirmwareUpdateCubit>(parent);
    if (!firmware) return nullptr;
    return new FirmwareCatalogTile(std::move(firmware), signInOf(parent), parent);
  };
}

}  // namespace quantorium
