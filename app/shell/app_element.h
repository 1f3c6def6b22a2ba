#pragma once
// What the start-up hands to the UI: the application (root object tree, language, mediators and
// the home page chosen for the platform), the one error screen when start-up cannot go on, the dark
// theme, and the store in which the cloud sign-in keeps its token.
//
//   MyApp app(window, std::move(inputs), startupFile);   // builds the tree and the home page
//   ...
//   app.close();                                          // at shutdown
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/persisted_cubit.h"
#include "foundation/stream.h"
#include "shell/global_dependency_injection.h"
#include "widgets/after_paint_scheduler.h"
#include "widgets/platform_capabilities.h"

class QApplication;
class QMainWindow;

namespace quantorium {

class RootMediators;

// The text in the middle of an otherwise empty screen; "Unknown error during bootstrap" without one.
class BootstrapErrorScreen final : public QWidget {
 public:
  static constexpr const char* kUnknownError = "Unknown error during bootstrap";
  explicit BootstrapErrorScreen(std::optional<QString> message, QWidget* parent = nullptr);
  QString message() const;
};

// The dark theme: the scheme's colours as the application palette and the look of bars, buttons,
// fields, switches, scroll bars and tooltips.
QPalette darkThemePalette();
QString darkThemeStyleSheet();
void applyDarkTheme(QApplication& application);

enum class HomeLayout { desktop, androidPhone, iosPhone };
// A phone layout on iOS or Android with a shortest side below 600, the desktop page otherwise.
HomeLayout homeForCapabilities(const QuantoriumPlatformCapabilities& capabilities);

// The application inside the main window: the root object tree over the window, the language
// followed by every widget, the mediators and the home page.
class MyApp final {
 public:
  // `capabilities`: none reads them from the window (tests force a platform here).
  MyApp(QMainWindow* window, RootObjectInputs inputs, std::optional<std::filesystem::path> startupFile,
        std::optional<QuantoriumPlatformCapabilities> capabilities = std::nullopt);
  ~MyApp();
  MyApp(const MyApp&) = delete;
  MyApp& operator=(const MyApp&) = delete;

  GlobalDependencyInjection& root() { return *_root; }
  QWidget* home() const { return _home; }
  HomeLayout layout() const { return _layout; }
  // Drops the home page and the mediators, then closes the tree.
  void close();

 private:
  QMainWindow* _window;
  std::unique_ptr<GlobalDependencyInjection> _root;
  std::unique_ptr<RootMediators> _mediators;
  EventLoopAfterPaintScheduler _paints;  // offered to the window: one burst of after-paint work at a time
  Subscription _language;
  QWidget* _home = nullptr;
  HomeLayout _layout = HomeLayout::desktop;
  bool _closed = false;
};

// The cloud sign-in token as stored: "userId" (text or null), "idToken", "refreshToken" and
// "expiry" (ISO 8601).
struct SignInToken {
  std::optional<std::string> userId;
  std::string idToken;
  std::string refreshToken;
  std::string expiry;  // ISO 8601 date-time
  bool operator==(const SignInToken&) const = default;
};

// The token persisted in the encrypted store under "InMemoryTokenStorage"; absent is stored as null.
class InMemoryTokenStorage final : public PersistedCubit<std::optional<SignInToken>> {
 public:
  static constexpr const char* kStorageKey = "InMemoryTokenStorage";
  explicit InMemoryTokenStorage(std::shared_ptr<PersistedStateStore> store);
  static PersistedStateCodec<std::optional<SignInToken>> codec();
  void set(std::optional<SignInToken> token);
};

// What the cloud sign-in client reads and writes its token through.
class InMemoryTokenStore final {
 public:
  explicit InMemoryTokenStore(std::shared_ptr<PersistedStateStore> store);
  const std::optional<SignInToken>& read() const { return _token; }
  void write(SignInToken token);
  void remove();

 private:
  InMemoryTokenStorage _storage;
  std::optional<SignInToken> _token;
};

}  // namespace quantorium
