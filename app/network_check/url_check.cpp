/*
 * Fetches each URL of an editable, saved list once and shows per row whether an HTTP answer came.
 * A press splits the field's text, saves the list through the cubit, replaces the box of rows and
 * starts the requests side by side. Each request reports through a callback that writes into its
 * own row. Answers may come in any order and even after a newer press, so a callback holds its row
 * weakly.
 */
#include "network_check/url_check.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "texts/app_localizations.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

PersistedStateCodec<UrlCheckState> urlCodec() { return {urlCheckStateToJson, urlCheckStateFromJson}; }

}  // namespace

nlohmann::ordered_json urlCheckStateToJson(const UrlCheckState& state) {
  nlohmann::ordered_json json;
  json["urls"] = state.urls;
  return json;
}

// All or nothing: a single element that is not a text rejects the whole list, so a shortened list
// is never taken for the saved one. An empty array is valid and gives an empty list.
Result<std::string, UrlCheckState> urlCheckStateFromJson(const nlohmann::ordered_json& json) {
  // The order of these tests matters: reading a key of a const JSON object requires that the key
  // exists.
  if (!json.is_object() || !json.contains("urls") || !json["urls"].is_array()) return Failure(std::string("no urls array"));
  UrlCheckState state;
  for (const auto& url : json["urls"]) {
    if (!url.is_string()) return Failure(std::string("a url is not a text"));
    state.urls.push_back(url.get<std::string>());
  }
  return Success(std::move(state));
}

// The headers, the end of the request and the time limit race, and the first one decides. The
// timer does not report by itself; it aborts the request, whose finished signal then delivers the
// error.
void checkUrl(QNetworkAccessManager& network, const QUrl& url, std::function<void(UrlAnswer)> done,
              std::chrono::milliseconds limit) {
  QNetworkRequest request(url);
  // A redirect is an answer of the URL itself; following it would check another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  auto* reply = network.get(request);
  // Nothing of the body is kept while the headers are awaited.
  reply->setReadBufferSize(1);
  struct Check {
    std::function<void(UrlAnswer)> done;
    bool settled = false;
  };
  // Owned by the reply's connections: it goes with the reply.
  auto check = std::make_shared<Check>(Check{std::move(done)});
  auto settle = [reply](std::shared_ptr<Check> check, UrlAnswer answer) {
    // Headers and finish normally both arrive for one request; whichever comes second stops here,
    // so `done` runs once.
    if (check->settled) return;
    check->settled = true;
    // The abort's own finished finds it settled.
    reply->abort();
    // Deferred because this runs inside a signal of the reply, which must not be destroyed before
    // the signal returns.
    reply->deleteLater();
    if (check->done) check->done(std::move(answer));
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check, settle] {
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is unset until the status line and headers have been read; a change without it is
    // left to a later signal.
    if (status.isValid()) settle(check, {status.toInt(), {}});
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, check, settle] {
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 or 500 also finishes as an error in Qt but carries a status, so the status is looked
    // at before the error. Without one, as after a refused connection or the limit, the error text
    // is the answer.
    if (status.isValid()) {
      settle(check, {status.toInt(), {}});
    } else {
      settle(check, {std::nullopt, reply->errorString()});
    }
  });
  // However slowly the answer trickles in: aborted, it finishes with the client's reason.
  auto* timer = new QTimer(reply);
  // The timer is a child of the reply and goes with it, so it cannot fire into a deleted request.
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
  timer->start(limit);
}

std::string textOf(const UrlCheckState& state) { return "UrlCheckState(" + std::to_string(state.urls.size()) + " urls)"; }

UrlCheckState UrlCheckCubit::initialState() {
  UrlCheckState state;
  // Both ends are included, so hosts 100 to 110 give eleven URLs.
  for (int host = 100; host <= 110; ++host) state.urls.push_back("http://192.168.4." + std::to_string(host));
  return state;
}

// initialState is static because it is called before the base class is constructed. Its list
// stands in when the store holds no readable one.
UrlCheckCubit::UrlCheckCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(initialState(), kStorageKey, urlCodec(), std::move(store)) {}

// An empty list is a state like any other: it is saved and not replaced by the defaults.
void UrlCheckCubit::updateUrls(std::vector<std::string> urls) { emit(UrlCheckState{std::move(urls)}); }

std::vector<std::string> urlsOfFieldText(const QString& text) {
  std::vector<std::string> urls;
  for (const auto& piece : text.split('\n')) {
    // Trimming also removes a carriage return, so text pasted with Windows line ends gives the
    // same URLs.
    const auto trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) urls.push_back(trimmed.toStdString());
  }
  return urls;
}

// The network manager is a child of the widget, so requests still running end with the widget.
UrlCheckWidget::UrlCheckWidget(std::shared_ptr<UrlCheckCubit> cubit, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)), _network(new QNetworkAccessManager(this)) {
  setObjectName("urlCheck");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout();
  auto* fieldColumn = new QVBoxLayout();
  fieldColumn->addWidget(new QLabel("URLs (one per line)", this));
  _field = new QPlainTextEdit(this);
  _field->setObjectName("urlField");
  const auto lineHeight = _field->fontMetrics().lineSpacing();
  _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Room for three lines plus the frame and the document margin at top and bottom and 4 pixels to
  // spare. With a line spacing of 16, a frame of 1 and a margin of 4 that is 48 + 2 + 8 + 4 = 62
  // pixels.
  _field->setFixedHeight(lineHeight * 3 + 2 * _field->frameWidth() + 2 * static_cast<int>(_field->document()->documentMargin()) + 4);
  QString text;
  for (const auto& url : _cubit->state().urls) text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(url);
  _field->setPlainText(text);
  fieldColumn->addWidget(_field);
  row->addLayout(fieldColumn, 1);
  row->addSpacing(8);
  _check = new QPushButton(uiTexts(parent).checkUrls(), this);
  _check->setObjectName("checkUrls");
  row->addWidget(_check, 0, Qt::AlignBottom);
  column->addLayout(row);
  column->addSpacing(16);
  _rows = new QVBoxLayout();
  column->addLayout(_rows);
  connect(_check, &QPushButton::clicked, this, [this] { startChecking(); });
}

// Finds the labels by object name among the direct children of the current box, so rows of an
// earlier press are not included. Before the first press there is no box and the result is empty.
std::vector<QLabel*> UrlCheckWidget::rows() const {
  std::vector<QLabel*> labels;
  if (!_rowBox) return labels;
  for (auto* label : _rowBox->findChildren<QLabel*>("urlStatus", Qt::FindDirectChildrenOnly)) labels.push_back(label);
  return labels;
}

void UrlCheckWidget::startChecking() {
  const auto urls = urlsOfFieldText(_field->toPlainText());
  // Saved before any URL is examined, so lines that turn out to be invalid are kept for correction
  // too.
  _cubit->updateUrls(urls);
  // A fresh box: answers to an earlier press land in rows that are gone.
  if (_rowBox) {
    _rows->removeWidget(_rowBox);
    retireWidget(_rowBox);
  }
  _rowBox = new QWidget(this);
  auto* list = new QVBoxLayout(_rowBox);
  list->setContentsMargins(0, 0, 0, 0);
  _rows->addWidget(_rowBox);
  for (const auto& url : urls) {
    const auto shown = QString::fromStdString(url);
    auto* label = new QLabel(shown + ": Checking...", _rowBox);
    label->setObjectName("urlStatus");
    label->setProperty("rowState", static_cast<int>(RowState::checking));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    list->addWidget(label);
    // Strict mode rejects a malformed URL instead of repairing it, so the address requested is the
    // one shown in the row.
    const QUrl parsed(shown, QUrl::StrictMode);
    // A text such as localhost/x is a valid relative URL without scheme or host, hence the extra
    // tests and a message of its own. The row fails at once without a request, and the loop goes
    // on with the next URL.
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
      label->setText(shown + ": Error\n" + (parsed.isValid() ? QString("The URL has no scheme or host") : parsed.errorString()));
      label->setProperty("rowState", static_cast<int>(RowState::failed));
      continue;
    }
    // A later press can delete the label while its request is still running; the pointer is null
    // then and the answer is dropped.
    QPointer<QLabel> row = label;
    checkUrl(*_network, parsed, [row, shown](UrlAnswer answer) {
      if (!row) return;
      // The value of the status does not matter: 200, 302, 404 and 500 all show as reachable.
      if (answer.status) {
        row->setText(QString::fromUtf8("\u2714 ") + shown + ": Reachable via HTTP");
        row->setStyleSheet("color: #2e7d32;");
        row->setProperty("rowState", static_cast<int>(RowState::reachable));
      } else {
        row->setText(shown + ": Error\n" + answer.error);
        row->setProperty("rowState", static_cast<int>(RowState::failed));
      }
    });
  }
}

}  // namespace quantorium
