/*
 * Fills a ConfigurationContext with the holders read from the root tree, so the configuration
 * flows can work without knowing the tree, and connects it to the connection bloc and the
 * wrong-device dialog.
 */
#include "device_config/root_configuration_context.h"

#include "device_config/configuration_dialogs.h"
#include "device_config/transfer_configuration_cubit.h"
#include "hub/device_connection_bloc.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_dialogs.h"

namespace quantorium {

ConfigurationContext rootConfigurationContext(RootTree& root) {
  ConfigurationContext context;
  context.deviceInformation = root.read<DeviceInformationCubit>();
  context.transfer = root.read<TransferConfigurationCubit>();
  context.archive = root.read<TesmarConfigurationArchiveCubit>();
  context.storage = root.read<FileStorageRepository>();
  context.sendInitializationTo(root.read<DeviceConnectionBloc>());
  // The anchor is looked up when the question is asked, not when the context is built, because the
  // active window can change in between.
  context.confirmWrongDevice = [](WrongDeviceQuestion question) {
    return informImportWrongConfigDialog(dialogAnchor(), std::move(question));
  };
  return context;
}

}  // namespace quantorium
