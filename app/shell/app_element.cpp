/*
 * Turns the outcome of start-up into what the user sees: an error text, or the application with
 * its home page, plus the dark look for both. MyApp builds from the root tree outwards to
 * mediators and home page, and close() takes this apart so that widgets go before the objects they
 * observe. The sign-in token takes a separate path: InMemoryTokenStore answers reads from its own
 * copy and passes each change to InMemoryTokenStorage, which persists it in the form codec()
 * defines.
 */
#include "shell/app_element.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "shell/main_page.h"
#include "shell/phone_layouts.h"
#include "shell/platform_menu_bar.h"
#include "shell/root_mediators.h"
#include "shell_interface/zelvo_branding.h"
#include "texts/localization_cubit.h"
#include "widgets/widget_tree.h"

namespace quantorium {

BootstrapErrorScreen::BootstrapErrorScreen(std::optional<QString> message, QWidget* parent) : QWidget(parent) {
  setObjectName("bootstrapErrorScreen");
  auto* column = new QVBoxLayout(this);
  // The default text stands in for an absent message alone; a message that is present but empty is
  // shown as it is.
  auto* label = new QLabel(message.value_or(kUnknownError), this);
  label->setObjectName("bootstrapError");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  column->addWidget(label);
}

// Finds the label by the object name set in the constructor. The two names must stay equal, since
// findChild returns null for an unknown name and the result is dereferenced.
QString BootstrapErrorScreen::message() const { return findChild<QLabel*>("bootstrapError")->text(); }

QPalette darkThemePalette() {
  const auto& scheme = darkColorScheme();
  const QColor outline(0x8d, 0x91, 0x99);
  QPalette palette;
  palette.setColor(QPalette::Window, scheme.surface);
  palette.setColor(QPalette::WindowText, scheme.onBackground);
  // Optional colours of the scheme fall back to the plain surface, so the palette is complete even
  // for a scheme that leaves them out.
  palette.setColor(QPalette::Base, scheme.surfaceContainerLow.value_or(scheme.surface));
  palette.setColor(QPalette::AlternateBase, scheme.surface);
  palette.setColor(QPalette::Text, scheme.onBackground);
  const QColor button = scheme.surfaceContainer.value_or(scheme.surface);
  palette.setColor(QPalette::Button, button);
  // The light shades a style draws the lit edge of sunken lines, raised frames and size grips
  // with; left at the light palette's they are drawn white on the dark surface. Mid stays the
  // light palette's grey: the outlines and chart grids drawn with it are to stand out.
  palette.setColor(QPalette::Light, button.lighter(150));
  palette.setColor(QPalette::Midlight, button.lighter(125));
  palette.setColor(QPalette::ButtonText, scheme.onBackground);
  palette.setColor(QPalette::Highlight, scheme.primary);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, withOpacity(scheme.surface, 0.96));
  palette.setColor(QPalette::ToolTipText, scheme.onBackground);
  palette.setColor(QPalette::PlaceholderText, outline);
  // setColor without a group writes the role for all groups, so these disabled colours have to
  // come after the general ones or they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, outline);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, outline);
  palette.setColor(QPalette::Disabled, QPalette::Text, outline);
  return palette;
}

QString darkThemeStyleSheet() {
  const auto& scheme = darkColorScheme();
  const QString primary = scheme.primary.name();
  const QString border = scheme.outlineVariant.value_or(scheme.onBackground).name();
  const QString surface = scheme.surface.name();
  const QColor field = withOpacity(scheme.surface, 0.36);
  // The colour is spelled out because QColor::name() drops the alpha. The 0.36 in the text repeats
  // the opacity above; change both together.
  const QString fieldRgba = QString("rgba(%1, %2, %3, 0.36)").arg(field.red()).arg(field.green()).arg(field.blue());
  const auto radius = static_cast<int>(ZelvoBranding::from(scheme).radiusSmall);
  // The first arg call fills %1 to %4 in one pass with the strings; %5 is then the lowest marker
  // left and takes the radius. A new string marker must therefore be numbered below the radius.
  return QString(
             "QPushButton { font-weight: bold; }"
             "QPushButton[raised=\"true\"] { background: %1; color: white; border: none; border-radius: %5px; "
             "padding: 6px 14px; }"
             "QPushButton[outlined=\"true\"] { background: transparent; color: %1; border: 1px solid %2; "
             "border-radius: %5px; padding: 6px 14px; }"
             "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox { background: %4; "
             "border: 1px solid %2; border-radius: %5px; }"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus "
             "{ border: 1.6px solid %1; }"
             "QScrollBar:vertical { width: 8px; background: %3; }"
             "QScrollBar:horizontal { height: 8px; background: %3; }"
             "QScrollBar::handle { background: %2; border-radius: 4px; min-height: 24px; min-width: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
             "QToolTip { border: 1px solid %2; }")
      .arg(primary, border, surface, fieldRgba)
      .arg(radius);
}

void applyDarkTheme(QApplication& application) {
  application.setPalette(darkThemePalette());
  application.setStyleSheet(darkThemeStyleSheet());
}

HomeLayout homeForCapabilities(const QuantoriumPlatformCapabilities& capabilities) {
  // A shortest side of exactly 600 counts as large.
  if (capabilities.shortestSide < 600) {
    // A short side of 599 on iOS gives the iOS phone page and 600 the desktop page. Other
    // platforms fall through to the desktop page however small the window is.
    if (capabilities.platform == TargetPlatform::iOS) return HomeLayout::iosPhone;
    if (capabilities.platform == TargetPlatform::android) return HomeLayout::androidPhone;
  }
  return HomeLayout::desktop;
}

MyApp::MyApp(QMainWindow* window, RootObjectInputs inputs, std::optional<std::filesystem::path> startupFile,
             std::optional<QuantoriumPlatformCapabilities> capabilities)
    : _window(window), _root(std::make_unique<GlobalDependencyInjection>(std::move(inputs))) {
  // The tree is attached first because the language, the mediators and the home page below all
  // take their objects from it.
  _root->attachTo(window);
  // The window is given a plain pointer to a member of this object, which is why close() has to
  // withdraw it.
  provideInTree<AfterPaintScheduler>(window, &_paints);
  _language = followLanguage(window, *_root->read<LocalizationCubit>());
  _mediators = std::make_unique<RootMediators>(*_root);
  // The layout is chosen once, here; a later resize does not switch the page.
  _layout = homeForCapabilities(capabilities.value_or(QuantoriumPlatformCapabilities::fromContext(window)));
  switch (_layout) {
    case HomeLayout::iosPhone: _home = new IosPhoneMainPage(*_root, window); break;
    case HomeLayout::androidPhone: _home = new MobileMainPage(*_root, window); break;
    case HomeLayout::desktop:
      // The builder holds the start-up file by reference and moves it out, so it must run at most
      // once and before this constructor returns. The phone pages are not given the file.
      _home = new ZelvoPlatformMenuBar(
          [this, &startupFile](QWidget* parent) { return new MainPage(*_root, parent, std::move(startupFile)); }, window);
      break;
  }
  window->setCentralWidget(_home);
  // After the bench's check at start: a pressure alarm comes first and stays on top.
  if (const auto& offer = _root->pages().calibrationLeftoversAtStart) {
    // The check may finish after the window is gone, hence the guarded pointer. The offer is
    // copied into the callback, so it does not depend on the pages object.
    _mediators->afterStartCheck([window = QPointer<QMainWindow>(window), offer] {
      if (window) offer(window);
    });
  }
}

// An earlier explicit close() makes this call a no-op through the _closed flag.
MyApp::~MyApp() { close(); }

void MyApp::close() {
  if (_closed) return;
  _closed = true;
  // Widgets first, then the holders they observe.
  if (_home && _window && _window->centralWidget() == _home) delete _window->takeCentralWidget();
  _home = nullptr;
  if (_window) provideInTree<AfterPaintScheduler>(_window, nullptr);  // the window may outlive the application
  _language.cancel();
  _mediators.reset();
  // The tree is closed last, as the home page and the mediators were built on it. The object
  // itself lives until destruction, so root() still returns a valid reference after close().
  _root->close();
}

// --- The sign-in token ----------------------------------------------------------------------------

PersistedStateCodec<std::optional<SignInToken>> InMemoryTokenStorage::codec() {
  return {
      .toJson = [](const std::optional<SignInToken>& token) -> nlohmann::ordered_json {
        // No token is written as JSON null, which reads back as a success without a token. That
        // keeps signed out apart from damaged data, which reads back as a failure.
        if (!token) return nullptr;
        nlohmann::ordered_json json;
        json["userId"] = token->userId ? nlohmann::ordered_json(*token->userId) : nlohmann::ordered_json(nullptr);
        json["idToken"] = token->idToken;
        json["refreshToken"] = token->refreshToken;
        json["expiry"] = token->expiry;
        return json;
      },
      .fromJson = [](const nlohmann::ordered_json& json) -> Result<std::string, std::optional<SignInToken>> {
        if (json.is_null()) return Success(std::optional<SignInToken>());
        if (!json.is_object()) return Failure<std::string>("the token is not an object");
        // These three are required texts. The expiry is checked for being a text, not for being a
        // date.
        for (const char* key : {"idToken", "refreshToken", "expiry"}) {
          if (!json.contains(key) || !json[key].is_string()) return Failure<std::string>(std::string(key) + " is not a text");
        }
        SignInToken token;
        // A missing, null or non-text user id leaves the field empty and does not reject the
        // token, unlike the three keys above.
        if (json.contains("userId") && json["userId"].is_string()) token.userId = json["userId"].get<std::string>();
        token.idToken = json["idToken"].get<std::string>();
        token.refreshToken = json["refreshToken"].get<std::string>();
        token.expiry = json["expiry"].get<std::string>();
        return Success(std::optional<SignInToken>(std::move(token)));
      },
  };
}

InMemoryTokenStorage::InMemoryTokenStorage(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(std::nullopt, kStorageKey, codec(), std::move(store)) {}

void InMemoryTokenStorage::set(std::optional<SignInToken> token) { emit(std::move(token)); }

// _storage is declared before _token, so the restored state is available when the copy is taken.
// From then on read() answers from the copy.
InMemoryTokenStore::InMemoryTokenStore(std::shared_ptr<PersistedStateStore> store)
    : _storage(std::move(store)), _token(_storage.state()) {}

void InMemoryTokenStore::write(SignInToken token) {
  // The copy has to be taken before the token is moved into the storage.
  _token = token;
  _storage.set(std::move(token));
}

void InMemoryTokenStore::remove() {
  _token.reset();
  // Signing out overwrites the stored token with null; the entry itself is kept.
  _storage.set(std::nullopt);
}

}  // namespace quantorium
