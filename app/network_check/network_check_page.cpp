/*
 * Builds the network check page and its two report lists, and keeps them in step with the checker.
 * A button starts a detached coroutine on the checker cubit; the cubit emits a state after each
 * step, and the listener hands it to show(), which rebuilds both lists. The coroutine unlocks its
 * button at the end, through a QPointer because the page may be gone by then. The specific devices
 * go to the checker before a run starts, since the run copies them at its beginning.
 */
#include "network_check/network_check_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "hub/static_devices_cubit.h"
#include "hub/ui/specific_ip_list_tile.h"
#include "network_check/url_check.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// The helper dialog shows this text and its copy button puts the same constant on the clipboard,
// so the two cannot differ.
const char* const kAddMdnsKeyCommand =
    "New-ItemProperty -Path \"HKLM:\\Software\\Policies\\Microsoft\\Windows NT\\DNSClient\" -Name \"EnableMulticast\" "
    "-PropertyType DWORD -Value 0 -Force";

namespace {

// The switch has no default, so a compiler can warn when a step is added without a label. The
// empty string is reached just for a value outside the enumeration.
QString stepLabel(const AppLocalizations& t, NetworkCheckerStep step) {
  using S = NetworkCheckerStep;
  switch (step) {
    case S::generalConnectivity: return t.generalConnectivity();
    case S::adapters: return t.networkAdapters();
    case S::mdns: return t.mdns();
    case S::mdnsRegistry: return t.mdnsRegistry();
    case S::tcp: return t.tcpConnections();
    case S::udp: return t.udpConnections();
    case S::privateNetwork: return t.privateNetwork();
    case S::firewall: return t.firewallRulesForApp();
    case S::internetAccess: return t.internetAccess();
    case S::done: return t.done();
  }
  return {};
}

// Builds a framed line of icon, title and an optional control. The control is given to the frame
// as its child, so it is deleted with the row; the title takes the spare width and pushes it to
// the right. A null control leaves icon and title alone.
QWidget* row(QWidget* parent, QStyle::StandardPixmap icon, const QString& title, QWidget* trailing) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* line = new QHBoxLayout(frame);
  auto* picture = new QLabel(frame);
  picture->setPixmap(parent->style()->standardIcon(icon).pixmap(20, 20));
  line->addWidget(picture);
  auto* label = new QLabel(title, frame);
  label->setWordWrap(true);
  line->addWidget(label, 1);
  if (trailing) {
    trailing->setParent(frame);
    line->addWidget(trailing);
  }
  return frame;
}

}  // namespace

// Builds the parts that stay for the widget's life: divider, about button, an empty layout for the
// rows, and the progress line below it. show() later refills the rows and switches the visibility
// of the rest.
NetworkCheckerResultList::NetworkCheckerResultList(QWidget* parent) : QWidget(parent) {
  setObjectName("networkCheckerResults");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  _divider = new QFrame(this);
  _divider->setFrameShape(QFrame::HLine);
  column->addWidget(_divider);
  _about = new QPushButton(uiTexts(parent).aboutTheseResults(), this);
  _about->setObjectName("aboutTheseResults");
  _about->setStyleSheet("QPushButton { border: 1px solid #fbc02d; padding: 4px 10px; }");
  column->addWidget(_about, 0, Qt::AlignLeft);
  // The rows have a layout of their own, so show() can empty it completely without touching the
  // button above or the progress line below.
  _rows = new QVBoxLayout();
  column->addLayout(_rows);
  _progressRow = new QWidget(this);
  auto* progress = new QHBoxLayout(_progressRow);
  progress->setContentsMargins(0, 0, 0, 0);
  _progressIcon = new QLabel(_progressRow);
  _progressIcon->setFixedSize(16, 16);
  _progress = new QLabel(_progressRow);
  _progress->setObjectName("progressLine");
  QFont italic = _progress->font();
  italic.setItalic(true);
  _progress->setFont(italic);
  progress->addWidget(_progressIcon);
  progress->addWidget(_progress, 1);
  column->addWidget(_progressRow);
  // exec() runs its own event loop until the box is closed, so the box can live on the stack.
  connect(_about, &QPushButton::clicked, this, [this] {
    const auto& t = uiTexts(this);
    QMessageBox box(QMessageBox::NoIcon, t.aboutTheseResults(), t.networkCheckerAboutResults(), QMessageBox::Ok, this);
    box.setObjectName("aboutTheseResultsDialog");
    box.button(QMessageBox::Ok)->setText(t.ok());
    box.exec();
  });
  // An empty list and no current step hide the divider, the button and the progress line until
  // there is something to tell.
  show({}, std::nullopt);
}

// Finds the labels by the object name that show() gives them. show() deletes old rows at once, not
// later, so labels of an earlier list do not turn up here.
std::vector<QLabel*> NetworkCheckerResultList::messages() const {
  std::vector<QLabel*> labels;
  for (auto* label : findChildren<QLabel*>("reportMessage")) labels.push_back(label);
  return labels;
}

// Rebuilds the list from scratch for each state, in the order of the reports. An unset step hides
// the progress line.
void NetworkCheckerResultList::show(const StepReports& reports, std::optional<NetworkCheckerStep> current) {
  const auto& t = uiTexts(this);
  while (auto* item = _rows->takeAt(0)) {
    // Deleting a layout item does not delete the widget it manages, so both have to be deleted
    // here.
    delete item->widget();
    delete item;
  }
  _divider->setVisible(!reports.empty());
  _about->setVisible(!reports.empty());
  for (const auto& [step, report] : reports) {
    auto* entry = new QWidget(this);
    auto* line = new QHBoxLayout(entry);
    line->setContentsMargins(0, 2, 0, 2);
    // The green tick stands unless a branch below replaces it. A successful adapter report is a
    // plain listing and gets a blue network icon; an adapter report with a warning still falls
    // through to the amber branch.
    QStyle::StandardPixmap icon = QStyle::SP_DialogApplyButton;
    QString colour = "#2e7d32";
    if (report.result == NetworkCheckerResult::success && step == NetworkCheckerStep::adapters) {
      icon = QStyle::SP_DriveNetIcon;
      colour = "#1565c0";
    } else if (report.result == NetworkCheckerResult::warning) {
      icon = QStyle::SP_MessageBoxWarning;
      colour = "#ff8f00";
    } else if (report.result == NetworkCheckerResult::failure) {
      icon = QStyle::SP_MessageBoxCritical;
      colour = "#c62828";
    }
    auto* picture = new QLabel(entry);
    picture->setPixmap(style()->standardIcon(icon).pixmap(18, 18));
    line->addWidget(picture, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* message = new QLabel(QString::fromStdString(report.message), entry);
    message->setObjectName("reportMessage");
    // The result is kept on the label as a number, so it can be read back without judging by
    // colour or icon.
    message->setProperty("result", static_cast<int>(report.result));
    message->setWordWrap(true);
    message->setStyleSheet("font-weight: bold; font-size: 14pt; color: " + colour + ";");
    texts->addWidget(message);
    // The details share one label, one line each; an empty detail string becomes a blank line,
    // which the adapter report uses to set its primary adapter apart.
    if (!report.details.empty()) {
      QStringList lines;
      for (const auto& detail : report.details) lines << QString::fromStdString(detail);
      auto* details = new QLabel(lines.join('\n'), entry);
      details->setObjectName("reportDetails");
      details->setStyleSheet("font-size: 12pt;");
      texts->addWidget(details);
    }
    line->addLayout(texts, 1);
    _rows->addWidget(entry);
  }
  _progressRow->setVisible(current.has_value());
  if (current) {
    // A finished run ends with the step "done" as its current one, so the line stays visible after
    // the run and changes from the reload icon to the tick.
    const bool done = *current == NetworkCheckerStep::done;
    _progressIcon->setPixmap(style()->standardIcon(done ? QStyle::SP_DialogApplyButton : QStyle::SP_BrowserReload).pixmap(16, 16));
    _progress->setText(t.checkingX(stepLabel(t, *current)));
  }
}

// Builds the widgets, connects them, and then shows the state the checker already holds. The raw
// widget pointers are owned by Qt's parent tree, while the three cubits are shared with whoever
// made the page. The static devices may be null; the page then has no tile for specific addresses.
NetworkCheckPage::NetworkCheckPage(std::shared_ptr<NetworkCheckerCubit> checker, std::shared_ptr<UrlCheckCubit> urls,
                                   std::shared_ptr<StaticDevicesCubit> staticDevices, QWidget* parent)
    : QWidget(parent), _checker(std::move(checker)), _urls(std::move(urls)), _staticDevices(std::move(staticDevices)) {
  setObjectName("networkCheckPage");
  const auto& t = uiTexts(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The body follows the width of the view, so the long labels wrap instead of needing the
  // horizontal bar that is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(8);

  auto* banner = new QFrame(body);
  banner->setObjectName("networkDisclaimer");
  banner->setStyleSheet("#networkDisclaimer { background: #fde7e9; border-radius: 8px; } #networkDisclaimer QLabel { color: #410e0b; }");
  auto* bannerRow = new QHBoxLayout(banner);
  auto* info = new QLabel(banner);
  info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  auto* disclaimer = new QLabel(t.networkCheckerDisclaimer(), banner);
  disclaimer->setWordWrap(true);
  bannerRow->addWidget(info, 0, Qt::AlignTop);
  bannerRow->addWidget(disclaimer, 1);
  column->addWidget(banner);

  auto* trailing = new QWidget(body);
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  // Add and Help share this place in the row; show() makes one of them visible according to the
  // state's helper flag.
  _add = new QPushButton(t.add(), trailing);
  _add->setObjectName("addMdnsKey");
  _help = new QPushButton(t.help(), trailing);
  _help->setObjectName("mdnsHelp");
  _help->setFlat(true);
  trailingRow->addWidget(_add);
  trailingRow->addWidget(_help);
  // What only Windows has (its mDNS policy, network category and firewall rule) is not offered
  // elsewhere: it cannot be checked there.
  const bool windows = _checker->platform() == NetworkCheckerPlatform::windows;
  auto* registryRow = row(body, QStyle::SP_DialogYesButton, t.addMdnsRegistryKey(), trailing);
  registryRow->setObjectName("mdnsRegistryRow");
  // The row is built on each platform and merely hidden, so that addKeyButton(), helpButton() and
  // registryResults() return real widgets everywhere.
  registryRow->setVisible(windows);
  column->addWidget(registryRow);
  _registryResults = new NetworkCheckerResultList(body);
  _registryResults->setVisible(windows);
  column->addWidget(_registryResults);

  _urlCheck = new UrlCheckWidget(_urls, body);
  column->addWidget(_urlCheck);

  _check = new QPushButton(t.check(), body);
  _check->setObjectName("checkNetwork");
  column->addWidget(row(body, QStyle::SP_DriveNetIcon,
                        windows ? t.checkNetworkConnectionWindowsOnly() : t.checkNetworkConnection(), _check));

  _advancedToggle = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), t.advancedChecks(), body);
  _advancedToggle->setObjectName("advancedChecks");
  _advancedToggle->setCheckable(true);
  _advancedToggle->setFlat(true);
  column->addWidget(_advancedToggle, 0, Qt::AlignLeft);
  _advanced = new QWidget(body);
  auto* options = new QVBoxLayout(_advanced);
  options->setContentsMargins(24, 0, 0, 0);
  _firewall = new QCheckBox(_advanced);
  _firewall->setObjectName("includeFirewall");
  auto* firewallRow = row(_advanced, QStyle::SP_VistaShield, t.includeFirewallCheck(), _firewall);
  // The box starts unchecked and the hidden row keeps it out of the user's reach, so a run started
  // elsewhere than on Windows leaves the firewall step out.
  firewallRow->setVisible(windows);
  options->addWidget(firewallRow);
  auto* portBox = new QWidget(_advanced);
  portBox->setMaximumWidth(200);
  auto* portRow = new QHBoxLayout(portBox);
  portRow->setContentsMargins(0, 0, 0, 0);
  _usePort = new QCheckBox(portBox);
  _usePort->setObjectName("useSpecificPort");
  _port = new QLineEdit(portBox);
  _port->setObjectName("udpPort");
  _port->setPlaceholderText(t.port());
  _port->setFixedWidth(100);
  // Ports are 1-65535: digits only, and an edit that would leave the range is taken back.
  _port->setValidator(new QIntValidator(0, 99999, _port));
  connect(_port, &QLineEdit::textEdited, _port, [this](const QString& text) {
    // The validator lets through five digits, so the upper limit is kept here: typing 6 after 6553
    // gives 65536, and 6553 is put back. setText() does not emit textEdited, so this handler does
    // not call itself.
    if (text.toInt() > 65535) _port->setText(_lastPortText);
    _lastPortText = _port->text();
  });
  // toggled fires on a change and not for the starting value, so the field must be disabled by
  // hand to match the unchecked box.
  _port->setEnabled(false);
  portRow->addWidget(_usePort);
  portRow->addWidget(_port);
  options->addWidget(row(_advanced, QStyle::SP_FileDialogContentsView, t.includeSpecificPort(), portBox));
  if (_staticDevices) {
    auto* tile = new SpecificIpListTile(*_staticDevices, t.includeSpecificIpForTcp(),
                                        [this](bool active) {
                                          // The switch is set first because syncSpecificDevices()
                                          // reads it back from the cubit's state.
                                          _staticDevices->setActive(active);
                                          syncSpecificDevices();
                                        },
                                        _advanced);
    tile->setObjectName("specificIpTile");
    options->addWidget(tile);
  }
  // Hidden to match the toggle button, which starts unchecked.
  _advanced->setVisible(false);
  column->addWidget(_advanced);
  _runResults = new NetworkCheckerResultList(body);
  column->addWidget(_runResults);
  column->addStretch(1);
  scroll->setWidget(body);

  connect(_advancedToggle, &QPushButton::toggled, _advanced, &QWidget::setVisible);
  connect(_usePort, &QCheckBox::toggled, _port, &QLineEdit::setEnabled);
  connect(_help, &QPushButton::clicked, this, [this] { showHelperDialog(); });
  connect(_check, &QPushButton::clicked, this, [this] {
    // The list may have been edited since the last sync, so it is handed over again right before
    // the run takes its copy.
    syncSpecificDevices();
    _running = true;
    _check->setEnabled(false);
    // The coroutine outlives this handler and the lambda object itself, so it captures nothing:
    // what it needs comes in as parameters, which are kept in its frame. The shared pointer keeps
    // the checker alive when the page is closed during a run.
    auto run = [](QPointer<NetworkCheckPage> page, std::shared_ptr<NetworkCheckerCubit> checker, bool firewall,
                  int port) -> QCoro::Task<> {
      co_await checker->checkNetworkConnection(firewall, port);
      if (!page) co_return;
      page->_running = false;
      page->_check->setEnabled(true);
    };
    // The firewall choice and the port are read at the click; later edits count for the next run.
    runDetached(run(this, _checker, _firewall->isChecked(), udpPort()));
  });
  // Locks its own button and leaves the check button alone, so an add and a check can overlap. The
  // checker keeps their reports and steps in separate fields of the state.
  connect(_add, &QPushButton::clicked, this, [this] {
    _adding = true;
    _add->setEnabled(false);
    auto run = [](QPointer<NetworkCheckPage> page, std::shared_ptr<NetworkCheckerCubit> checker) -> QCoro::Task<> {
      co_await checker->addMDNSRegistryKey();
      if (!page) co_return;
      page->_adding = false;
      page->_add->setEnabled(true);
    };
    runDetached(run(this, _checker));
  });
  _states = _checker->stream().listen([this](const NetworkCheckerState& state) { show(state); });
  // The listener serves states to come; this call fills the page with the one already there, such
  // as the reports of an earlier run.
  show(_checker->state());
  syncSpecificDevices();
}

// A field that is empty, not a number or 0 falls back to 5000 even with the switch on, so the
// result is always from 1 to 65535. Typed 8080 gives 8080; typed 0 gives 5000.
int NetworkCheckPage::udpPort() const {
  if (!_usePort->isChecked()) return 5000;
  bool ok = false;
  const int port = _port->text().toInt(&ok);
  return ok && port >= 1 && port <= 65535 ? port : 5000;
}

// Passing no list makes the TCP step try the router instead of devices, so a missing cubit and a
// switch that is off come to the same.
void NetworkCheckPage::syncSpecificDevices() {
  if (_staticDevices && _staticDevices->state().isActive()) {
    _checker->setSpecificDevices(_staticDevices->state().endpoints());
  } else {
    _checker->setSpecificDevices(std::nullopt);
  }
}

// Takes the whole state each time and keeps nothing between calls. This overload hides
// QWidget::show(), so a call without arguments has to go through a QWidget pointer.
void NetworkCheckPage::show(const NetworkCheckerState& state) {
  _add->setVisible(!state.shouldShowHelperDialog);
  _help->setVisible(state.shouldShowHelperDialog);
  _registryResults->show(state.mdnsOnlyReports, currentStep(state.mdnsOnlyIsBusy));
  if (_checker->platform() == NetworkCheckerPlatform::windows) {
    _runResults->show(state.reports, currentStep(state.isBusy));
    return;
  }
  // The checker answers the Windows steps with a warning on other systems; they are left out of
  // the list here. A run without the firewall step makes six reports, of which four are shown.
  StepReports here;
  for (const auto& [step, report] : state.reports) {
    if (step != NetworkCheckerStep::mdnsRegistry && step != NetworkCheckerStep::privateNetwork &&
        step != NetworkCheckerStep::firewall) {
      here.emplace_back(step, report);
    }
  }
  _runResults->show(here, currentStep(state.isBusy));
}

// Builds a new dialog for each call. open() returns at once, so the dialog lives on the heap and
// deletes itself when closed.
void NetworkCheckPage::showHelperDialog() {
  const auto& t = uiTexts(this);
  auto* dialog = new QDialog(this);
  dialog->setObjectName("mdnsHelperDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(t.help());
  dialog->resize(440, 440);
  auto* column = new QVBoxLayout(dialog);
  auto wrapped = [dialog](const QString& text) {
    auto* label = new QLabel(text, dialog);
    label->setWordWrap(true);
    return label;
  };
  column->addWidget(wrapped(t.mdnsWhy()));
  auto* divider = new QFrame(dialog);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  column->addWidget(wrapped(t.mdnsAlt()));
  column->addWidget(wrapped("1  " + t.openPowershellAsAdmin()));
  column->addWidget(wrapped("2  " + t.runFollowingCommand()));
  auto* command = new QLabel(QString::fromUtf8(kAddMdnsKeyCommand), dialog);
  command->setObjectName("mdnsCommand");
  command->setWordWrap(true);
  command->setTextInteractionFlags(Qt::TextSelectableByMouse);
  command->setStyleSheet("font-style: italic; font-size: 12pt;");
  column->addWidget(command);
  auto* copy = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), t.copyToClipboard(), dialog);
  copy->setObjectName("copyCommand");
  column->addWidget(copy, 0, Qt::AlignLeft);
  auto* copied = new QLabel(t.copiedToClipboard(), dialog);
  copied->setObjectName("copiedNotice");
  copied->setVisible(false);
  column->addWidget(copied);
  column->addWidget(wrapped("3  " + t.restartYourComputer()));
  column->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(t.ok());
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  // The dialog is the context of the connection, so the handler cannot run after the notice label
  // it points to is gone.
  connect(copy, &QPushButton::clicked, dialog, [copied] {
    QApplication::clipboard()->setText(QString::fromUtf8(kAddMdnsKeyCommand));
    copied->setVisible(true);
  });
  dialog->open();
}

}  // namespace quantorium
