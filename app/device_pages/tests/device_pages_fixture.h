/*
 * Gives a test a running device and a window to show its pages in. startEmulated launches the card
 * server and the emulator and hands both to connect, which builds the hub on first use, connects
 * over loopback and waits until the registry holds the device. Either one returns null when a step
 * fails, so a test checks the pointer first. Devices that connected are remembered, and TearDown
 * disconnects them while the emulator and server members still exist.
 */
#pragma once
// The device pages' tests: an emulated device connected through a hub, with its card in a folder
// served over HTTP, and a window whose navigator the pages are pushed on.

#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage_app_config.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "quiet_scan.h"
#include "sd_card_server_process.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium::device_pages_testing {

using namespace std::chrono_literals;

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // An ofstream creates no folders, so the parents come first. The stream is a temporary that
  // closes at the end of its statement, so the bytes can be read back on return.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A window with a stack of pages, as the devices tab has.
class NavigatorWindow {
 public:
  NavigatorWindow() : stack(new QStackedWidget(&window)), navigator(stack) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
    provideInTree<PageNavigator>(&window, &navigator);
    stack->addWidget(new QWidget);  // the tab's own first page
    window.resize(1100, 720);
    window.show();
  }
  QWidget* top() const { return stack->currentWidget(); }
  // Declared first because the stack is built as its child; on destruction the navigator goes
  // before the window, which then deletes the stack.
  QWidget window;
  QStackedWidget* stack;
  StackedPageNavigator navigator;
};

class EmulatedDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& device : connected) (void)testing::await(device->disconnect());
  }

  std::shared_ptr<ConnectedTesmarDevice> connect(const testing::EmulatorProcess& emulator, const testing::CardServer& server,
                                                 const std::string& id) {
    // Later calls reuse the hub, so several devices of one test share one registry.
    if (!hub) {
      connections = testing::loopbackConnections();
      auto stale = std::make_shared<StaleDeviceRepository>(
          root.path() / "stale.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
      hub = TesmarConnectionHub::init(stale, {connections.get(), &Clock::system(), &Clock::system(),
                                              std::make_shared<testing::QuietScan>()});
    }
    if (testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, id)).isFailure()) return nullptr;
    std::shared_ptr<ConnectedTesmarDevice> device;
    // The cast yields null both for an unknown id and for a device of another type, so the wait
    // goes on in either case, for 20 s at most.
    testing::pumpUntil(
        [&] { return (device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id))) != nullptr; }, 20s);
    if (!device) return nullptr;
    // The card is served by a separate process on its own port, so the port is set before a test
    // gets the device.
    device->wifiDevice()->internalState()->connection()->httpPort = server.port;
    connected.push_back(device);
    return device;
  }

  // The emulator under the id on the card folder, with the card's HTTP side, connected.
  std::shared_ptr<ConnectedTesmarDevice> startEmulated(const std::filesystem::path& card, const std::string& id,
                                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--device-id", id, "--sd-card", card.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // One server and one emulator are held here: a second call replaces both, so a test with two
    // devices keeps its own pairs and calls connect.
    server = std::make_unique<testing::CardServer>(card);
    emulator = std::make_unique<testing::EmulatorProcess>(arguments);
    if (!emulator->ready) return nullptr;
    return connect(*emulator, *server, id);
  }

  std::shared_ptr<FileStorageRepository> storage() {
    return std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (root.path() / "storage").string(), false}), root.path());
  }

  testing::TempDir root;
  // The hub holds a raw pointer to this, so it stays declared before the hub and is destroyed
  // after it.
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> connected;
  std::unique_ptr<testing::CardServer> server;
  std::unique_ptr<testing::EmulatorProcess> emulator;
};

}  // namespace quantorium::device_pages_testing
