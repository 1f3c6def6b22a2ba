#pragma once
// The URL check of the network check page: a persisted list of URLs, each fetched with one HTTP GET
// on a press, all at once; a row shows whether any HTTP answer came back.
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/persisted_cubit.h"

class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QLabel;
class QUrl;

namespace quantorium {

struct UrlCheckState {
  std::vector<std::string> urls;
  bool operator==(const UrlCheckState&) const = default;
};
std::string textOf(const UrlCheckState& state);

// The stored list: {"urls": [text, ...]}; anything else does not read.
nlohmann::ordered_json urlCheckStateToJson(const UrlCheckState& state);
Result<std::string, UrlCheckState> urlCheckStateFromJson(const nlohmann::ordered_json& json);

class UrlCheckCubit final : public PersistedCubit<UrlCheckState> {
 public:
  static constexpr const char* kStorageKey = "url_check_cubit";
  explicit UrlCheckCubit(std::shared_ptr<PersistedStateStore> store);
  void updateUrls(std::vector<std::string> urls);
  static UrlCheckState initialState();
};

// The field's text as the list to check: split at line feeds, trimmed, empty lines dropped.
std::vector<std::string> urlsOfFieldText(const QString& text);

// What one URL's request brought: the HTTP status when an answer came, else the client's reason.
struct UrlAnswer {
  std::optional<int> status;
  QString error;
};

inline constexpr std::chrono::milliseconds kUrlCheckLimit{30'000};

// One GET that ends with the answer's headers: its body is never read (only the status counts, a
// redirect's included, which is not followed),
// and the whole request ends within `limit` however slowly the answer comes. `done` is called once,
// unless the manager is destroyed first.
void checkUrl(QNetworkAccessManager& network, const QUrl& url, std::function<void(UrlAnswer)> done,
              std::chrono::milliseconds limit = kUrlCheckLimit);

class UrlCheckWidget final : public QWidget {
 public:
  enum class RowState { checking, reachable, failed };

  UrlCheckWidget(std::shared_ptr<UrlCheckCubit> cubit, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return _field; }
  QPushButton* checkButton() const { return _check; }
  // The status rows in order.
  std::vector<QLabel*> rows() const;
  // Checks the field's URLs: saves the list and starts one request per URL.
  void startChecking();

 private:
  std::shared_ptr<UrlCheckCubit> _cubit;
  QNetworkAccessManager* _network;
  QPlainTextEdit* _field;
  QPushButton* _check;
  QVBoxLayout* _rows;
  QWidget* _rowBox = nullptr;
};

}  // namespace quantorium
