#pragma once
// The page that turns raw recordings copied off a card into one synchronised .tesmar container.
// It first tries the configurations the recordings carry; after that fails once, it asks for a
// configuration file per recording for as long as it lives. A successful conversion names the
// saved file and closes the page.
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "sd_download/raw_file_conversion.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quantorium {

enum class ConvertFailureType { listEmpty, notMounted, convertionErrorManualConfig, convertionErrorAutoConfig };

class TesmarRawToTesmarfilePage final : public QWidget {
 public:
  struct Conversions {
    std::function<QCoro::Task<RawConversionResult>(std::vector<std::filesystem::path>, FileStorageRepository)> automatic =
        convertTesmarRawToTesmarAutoConfig;
    std::function<QCoro::Task<RawConversionResult>(std::vector<std::pair<std::filesystem::path, std::filesystem::path>>,
                                                   FileStorageRepository)>
        manual = convertTesmarRawToTesmar;
  };

  explicit TesmarRawToTesmarfilePage(FileStorageRepository storage, QWidget* parent = nullptr)
      : TesmarRawToTesmarfilePage(std::move(storage), Conversions{}, parent) {}
  TesmarRawToTesmarfilePage(FileStorageRepository storage, Conversions conversions, QWidget* parent = nullptr);
  ~TesmarRawToTesmarfilePage() override;

  const std::vector<std::filesystem::path>& rawFiles() const { return _rawFiles; }
  bool manualMode() const { return _manualMode; }
  bool converting() const { return _converting; }

 private:
  void rebuild();
  void listFiles();
  QCoro::Task<> pickRawFiles();
  QCoro::Task<> pickConfiguration(std::filesystem::path rawFile);
  QCoro::Task<> convertPressed();
  QCoro::Task<Result<ConvertFailureType, void>> convertFiles();
  void removeFile(const std::filesystem::path& file);
  void showMessage(const QString& text);
  void closePage();

  FileStorageRepository _storage;
  Conversions _conversions;
  std::vector<std::filesystem::path> _rawFiles;
  std::map<std::filesystem::path, std::optional<std::filesystem::path>> _configurationChoice;
  bool _converting = false;
  bool _manualMode = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QStackedWidget* _body = nullptr;
  QWidget* _fileList = nullptr;
  QVBoxLayout* _fileListLayout = nullptr;
  QPushButton* _removeAll = nullptr;
  QPushButton* _convert = nullptr;
  QPushButton* _select = nullptr;
};

}  // namespace quantorium
