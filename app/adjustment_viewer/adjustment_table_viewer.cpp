/*
 * Shows a sensor configuration under a bar of buttons and lets the user export it or edit its
 * palette. checkTesmarConfigurationFile is one way in: it has a file picked, reads it and pushes a
 * viewer for it. The palette button pushes an editor whose Save writes the file first and then
 * passes the edited configuration back through showSaved, so later exports and edits start from
 * what was saved. Pages can vanish during file work, so the coroutines hold them by QPointer and
 * check again after waiting.
 */
#include "adjustment_viewer/adjustment_table_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "adjustment_viewer/adjustment_report_pdf.h"
#include "chart_views/configuration_viewer.h"
#include "domain/enum_names.h"
#include "foundation/detached_task.h"
#include "settings/settings_tiles.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/palette_editor.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr std::uint32_t kHighlight = 0xFFFF0000;
inline const QString kPickerFolderKey = QStringLiteral("debugConfigPicker");

QString qPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void showMessage(QWidget* place, const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(place)) messenger->showSnackBar(text);
}

// The button shows an icon only, so the tip also serves as the name that screen readers announce.
QToolButton* barButton(QWidget* parent, const QString& name, const QIcon& icon, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  return button;
}

// The palette editor with a way back; its Save writes the file and closes it on success only.
class PaletteEditorScreen : public QWidget {
 public:
  PaletteEditorScreen(const TesmarConfiguration& configuration, const std::filesystem::path& file,
                      QPointer<AdjustmentTableViewerPicker> viewer, QWidget* parent)
      : QWidget(parent) {
    setObjectName("adjustmentPaletteEditor");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto title = QString::fromStdString(file.stem().string());
    layout->addWidget(new SettingsPageBar(title, this));
    auto onSave = [file, viewer](QWidget* context, const TesmarConfiguration&,
                                 const TesmarConfiguration& edited) -> QCoro::Task<> {
      QPointer<QWidget> page = context;
      const auto written = co_await TesmarConfigurationFileMagician().serializeConfigurationFile(edited, file);
      // The write has ended by now, but without the page there is nothing to close or to show an
      // alert on.
      if (!page) co_return;
      const auto& texts = uiTexts(page);
      if (written.isFailure()) {
        const auto failure = written.failure();
        // The editor stays open under the alert, with the edits it holds.
        auto* alert = new QMessageBox(QMessageBox::NoIcon, texts.saveFailedTitle(),
                                      failure ? QString::fromStdString(toString(*failure)) : texts.unknownError(),
                                      QMessageBox::NoButton, page->window());
        alert->setObjectName("saveFailedDialog");
        // open() returns at once and no pointer is kept, so the box has to delete itself when
        // closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->addButton(texts.ok(), QMessageBox::AcceptRole);
        alert->open();
        co_return;
      }
      if (auto* navigator = findInTree<PageNavigator>(page)) navigator->pop();
      if (viewer) {
        viewer->showSaved(edited);
        showMessage(viewer, texts.configurationSavedTo(qPath(file)));
      }
    };
    auto* editor = new PaletteEditorPage(configuration, uiTexts(parent).save(), QString(), std::move(onSave), this);
    layout->addWidget(editor, 1);
  }
};

}  // namespace

// The parameter is copied into _given and then moved into _config. Members initialise in the order
// of their declaration, so _given must stay declared before _config, or it would copy a moved-from
// value.
AdjustmentTableViewerPicker::AdjustmentTableViewerPicker(TesmarConfiguration configuration,
                                                         std::optional<std::filesystem::path> file, QWidget* parent)
    : QWidget(parent), _given(configuration), _config(std::move(configuration)), _file(std::move(file)) {
  setObjectName("adjustmentTableViewer");
  const auto& texts = uiTexts(parent ? parent : this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new SettingsPageBar(_file ? QString::fromStdString(_file->filename().string()) : texts.checkTesmarConfigFile(),
                                  this);
  _title = bar->titleLabel();
  // The cast is unchecked: the bar's layout has to be a QHBoxLayout for the buttons to be added to
  // it.
  auto* row = static_cast<QHBoxLayout*>(bar->layout());

  const auto path = _file ? std::optional<QString>(qPath(*_file)) : std::nullopt;
  const auto* factory = findInTree<GeometryExportButtonFactory>(parent ? static_cast<QObject*>(parent) : this);
  // Both the factory and the function it holds may be absent; a disabled button then keeps the
  // place in the bar.
  if (factory && *factory) {
    _geometryExport = (*factory)(_config.sensorGeometry(), kGeometryFolderKey, path, bar);
  } else {
    auto* placeholder = barButton(bar, "geometryExportButton", style()->standardIcon(QStyle::SP_FileIcon), QString());
    placeholder->setEnabled(false);
    _geometryExport = placeholder;
  }
  row->addWidget(_geometryExport);
  // The report is named after the file and the palette is saved into it, so both buttons exist
  // only with a file. That is also why the click handler may dereference _file without a test.
  if (_file) {
    _pdf = barButton(bar, "adjustmentReportPdfButton", QIcon::fromTheme("application-pdf", style()->standardIcon(QStyle::SP_FileDialogDetailedView)),
                     texts.adjustmentReportTitle());
    connect(_pdf, &QToolButton::clicked, this, [this] {
      // exportReport takes the configuration by value, so the report shows the state at the click
      // even if a palette is saved while it runs.
      runDetached(TesmarConfigPdfExporter::exportReport(_config, QPointer<QWidget>(this), *_file));
    });
    row->addWidget(_pdf);
    _palette = barButton(bar, "paletteButton", QIcon::fromTheme("preferences-color", style()->standardIcon(QStyle::SP_DesktopIcon)),
                         texts.configurePaletteAndPose());
    connect(_palette, &QToolButton::clicked, this, [this] { editPalette(); });
    row->addWidget(_palette);
  }
  layout->addWidget(bar);
  _viewer = new TesmarConfigurationViewer(_config, kHighlight, this);
  layout->addWidget(_viewer, 1);
}

void AdjustmentTableViewerPicker::setConfiguration(TesmarConfiguration configuration) {
  // Compares with the last configuration handed in, not with the one shown. After A is given and B
  // saved from the editor, being given A again changes nothing, so the saved edits stay; being
  // given C replaces them.
  if (configuration == _given) return;
  _given = configuration;
  showSaved(std::move(configuration));
}

// Leaves _given alone, which setConfiguration relies on to tell a new configuration from a
// repeated one.
void AdjustmentTableViewerPicker::showSaved(TesmarConfiguration configuration) {
  _config = std::move(configuration);
  _viewer->setConfiguration(_config);
}

void AdjustmentTableViewerPicker::editPalette() {
  if (!_file) return;
  pushSettingsPage(this, new PaletteEditorScreen(_config, *_file, this, this));
}

QCoro::Task<> checkTesmarConfigurationFile(QPointer<QWidget> from) {
  const auto picked = co_await filePickerOf(from).pickFile({.allowedExtensions = {QStringLiteral("tesmarconfig")},
                                                      .buttonId = kPickerFolderKey});
  // A cancelled picker ends the run without a message.
  if (!picked || !from) co_return;
  const std::filesystem::path file = picked->toStdString();
  const auto read = co_await TesmarConfigurationFileMagician().deserializeConfigurationFile(file);
  if (!from) co_return;
  if (read.isFailure()) {
    const auto failure = read.failure();
    showMessage(from, uiTexts(from).configurationFileUnreadable(
                          QString::fromStdString(file.filename().string()),
                          failure ? QString::fromStdString(toString(*failure)) : uiTexts(from).unknownError()));
    co_return;
  }
  // Passing the file along gives the new viewer its report and palette buttons.
  pushSettingsPage(from, new AdjustmentTableViewerPicker(read.value(), file, from));
}

}  // namespace quantorium
