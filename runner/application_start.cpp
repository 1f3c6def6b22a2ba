#include "application_start.h"

#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>

#include "core/app_config.h"
#include "core/bootstrap.h"
#include "core/file_storage_repository.h"
#include "foundation/named_loggers.h"
#include "shell/left_navigation_menu_cubit.h"
#include "shell/main_page.h"
#include "shell/sample_data.h"
#include "texts/localization_cubit.h"

extern "C" const char* quantoriumAppVersion();

namespace quantorium {

namespace {

std::filesystem::path applicationSupportFolder() {
  auto folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

RunningApplication::~RunningApplication() { shutDown(); }

void RunningApplication::showError(QMainWindow* window, const std::string& text) {
  zelvoLog()->error("Start-up failed: " + text);
  auto* label = new QLabel(QString::fromStdString(text), window);
  label->setObjectName("bootstrapError");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  window->setCentralWidget(label);
  window->show();
}

QCoro::Task<> RunningApplication::start(QMainWindow* window, std::vector<std::string> arguments) {
  const auto support = applicationSupportFolder();
  const auto bootstrap = Bootstrap::invoke(support);
  if (bootstrap.isFailure()) {
    showError(window, bootstrap.failure().value_or("The start-up failed"));
    co_return;
  }
  setAppConfigFilePath(bootstrap.value().appConfigFile);
  const auto config = AppConfig::loadAppConfigFromFilePath(appConfigFilePath());
  if (config.isFailure()) {
    showError(window, config.failure().value_or("The configuration cannot be read"));
    co_return;
  }
  if (const auto refused = validateDirectoryPermission(config.value().storage)) {
    showError(window, *refused);
    co_return;
  }
  auto storage = std::make_shared<FileStorageRepository>(config.value().storage, support);
  _store = co_await installEncryptedPersistedStateStore(support);

  const auto assets = std::make_shared<QtResourceAssets>();
  readBundledConfigFiles(*assets);
  zelvoLog()->info("Starting zelvo quantorium application");
  std::string joined;
  for (const auto& argument : arguments) joined += (joined.empty() ? "" : ", ") + argument;
  zelvoLog()->info("Command line arguments: [" + joined + "]");
  co_await seedSampleLoadFiles(storage, assets);

  RootObjectInputs inputs;
  inputs.storage = storage;
  _root = std::make_unique<GlobalDependencyInjection>(std::move(inputs));
  _root->attachTo(window);
  _language = followLanguage(window, *_root->read<LocalizationCubit>());
  _mediators = std::make_unique<RootMediators>(*_root);
  window->setCentralWidget(new MainPage(*_root, window));
  window->setWindowTitle(QString::fromStdString(windowTitle(quantoriumAppVersion(), "1")));

  _windowStore = std::make_shared<WindowStateStore>(support / kWindowStateFileName);
  const auto stored = co_await _windowStore->load();
  _restored = co_await showRestoredWindow(window, stored, _windowStore);

  if (const auto file = co_await ingestStartupMeasurement(arguments, storage)) {
    zelvoLog()->info("Opening startup measurement " + file->string());
    _root->read<LeftNavigationMenuCubit>()->select(LeftNavigationMenuState::archive);
  }
  zelvoLog()->info("Zelvo Quantorium started");
}

void RunningApplication::shutDown() {
  if (_down) return;
  _down = true;
  _restored.persistence.reset();
  _restored.manager.reset();
  _mediators.reset();
  if (_root) _root->close();
  if (_store) _store->close();
}

}  // namespace quantorium
