/*
 * Offers the configuration files of a folder as a list of checkboxes, to which the user can add
 * files picked elsewhere. The folder is read on a worker and its rows start unchecked, while
 * picked files are checked at once. Both ways share one map of boxes keyed by path, so a file gets
 * a single row. Each change is reported as the complete set of checked files.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "mask_pages/mask_pages_context.h"
#include "widgets/file_picker.h"
#include "widgets/ui_texts.h"
#include "texts/app_localizations.h"

namespace quantorium {

namespace {

class FolderConfigurationSelection : public MaskConfigurationFileSelection {
 public:
  FolderConfigurationSelection(std::filesystem::path folder, QWidget* parent)
      : MaskConfigurationFileSelection(parent), _folder(std::move(folder)) {
    auto* column = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* host = new QWidget;
    _list = new QVBoxLayout(host);
    _list->addStretch();
    scroll->setWidget(host);
    column->addWidget(scroll, 1);
    auto* add = new QPushButton(uiTexts(this).selectConfigurationFile(), this);
    add->setObjectName("configuration-add-files");
    connect(add, &QPushButton::clicked, this, [this] { runDetached(addFiles(QPointer(this))); });
    column->addWidget(add, 0, Qt::AlignLeft);
    runDetached(listFolder(QPointer(this)));
  }

 private:
  // Static with a guarded pointer, because the widget may be deleted while the coroutine waits.
  // The pointer must be tested after each co_await before it is used.
  static QCoro::Task<> listFolder(QPointer<FolderConfigurationSelection> self) {
    // Copied before the worker starts, so the worker thread never touches the widget.
    const auto folder = self->_folder;
    auto files = co_await runInWorker("mask-configuration-list", [folder](const CancellationToken&) {
      std::vector<std::filesystem::path> found;
      std::error_code error;
      // With the error code a missing folder gives an empty list instead of an exception.
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".tesmarconfig") found.push_back(it->path());
      }
      // Directory iteration has no defined order.
      std::sort(found.begin(), found.end());
      return found;
    });
    if (!self) co_return;
    for (const auto& file : files) self->addRow(file, false);
  }

  static QCoro::Task<> addFiles(QPointer<FolderConfigurationSelection> self) {
    const auto picked = co_await filePickerOf(self).pickFiles(QStringLiteral("maskConfigurationFiles"),
                                                        {.allowedExtensions = {"tesmarconfig"}});
    if (!self || !picked) co_return;
    for (const auto& path : *picked) self->addRow(std::filesystem::path(path.toStdString()), true);
    // New boxes are checked before their signal is connected, so nothing has announced them yet.
    self->report();
  }

  void addRow(const std::filesystem::path& file, bool checked) {
    const auto key = file.string();
    if (auto found = _boxes.find(key); found != _boxes.end()) {
      // A row is never unchecked here: if a file was picked before the listing arrives, false ||
      // true keeps it checked.
      found->second->setChecked(checked || found->second->isChecked());
      return;
    }
    auto* box = new QCheckBox(QString::fromStdString(file.filename().string()));
    box->setObjectName(QString::fromStdString("configuration-file-" + file.filename().string()));
    box->setToolTip(QString::fromStdString(key));
    box->setChecked(checked);
    connect(box, &QCheckBox::toggled, this, [this] { report(); });
    // The stretch stays the last item and keeps the rows at the top: with only the stretch
    // present, the first box goes to index 0.
    _list->insertWidget(_list->count() - 1, box, 0, Qt::AlignLeft);
    _boxes.emplace(key, box);
  }

  void report() {
    std::map<std::string, std::filesystem::path> files;
    for (const auto& [key, box] : _boxes) {
      if (box->isChecked()) files.emplace(key, std::filesystem::path(key));
    }
    if (onChanged) onChanged(std::move(files), {});
  }

  std::filesystem::path _folder;
  QVBoxLayout* _list;
  std::map<std::string, QCheckBox*> _boxes;
};

}  // namespace

MaskConfigurationFileSelection* folderConfigurationSelection(std::filesystem::path folder, QWidget* parent) {
  return new FolderConfigurationSelection(std::move(folder), parent);
}

}  // namespace quantorium
