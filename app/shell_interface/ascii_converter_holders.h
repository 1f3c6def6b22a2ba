#pragma once
// The two ASCII converter state holders of the root tree. The force one runs the text export of a
// force measurement file and reports its file; the legacy export room implements it and the runner
// hands it in (RootObjectInputs). Until then NoOmbrilexAsciiConverterCubit serves, which fails
// every conversion. The pressure one stays idle: its text exports run through the export entry
// points, not through a holder.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

struct OmbrilexAsciiConverterState {
  enum class Kind {
    initial,     // no ASCII file known for the file last looked at
    inProgress,  // a conversion of `file` runs
    fileExists,  // `file` is the ASCII file
    failure,     // the last check or conversion failed
  };
  Kind kind = Kind::initial;
  std::filesystem::path file;

  bool operator==(const OmbrilexAsciiConverterState&) const = default;
};

class OmbrilexAsciiConverterCubit : public Cubit<OmbrilexAsciiConverterState> {
 public:
  OmbrilexAsciiConverterCubit() : Cubit(OmbrilexAsciiConverterState{}) {}

  // Dropped while a conversion runs; an existing ASCII file is reported, never overwritten.
  virtual QCoro::Task<> convertMeasurementFileToAsciiFile(std::filesystem::path file,
                                                          std::optional<OmbrilexMeasurementReport> report = std::nullopt) = 0;
  virtual void checkAsciiFileExists(std::filesystem::path file,
                                    std::optional<OmbrilexMeasurementReport> report = std::nullopt) = 0;
  // The running conversion's percentages.
  virtual Stream<double> progress() const = 0;

 protected:
  void publish(OmbrilexAsciiConverterState next) { emit(std::move(next)); }
};

class NoOmbrilexAsciiConverterCubit final : public OmbrilexAsciiConverterCubit {
 public:
  QCoro::Task<> convertMeasurementFileToAsciiFile(std::filesystem::path, std::optional<OmbrilexMeasurementReport>) override;
  void checkAsciiFileExists(std::filesystem::path, std::optional<OmbrilexMeasurementReport>) override;
  Stream<double> progress() const override { return _progress.stream(); }

 private:
  StreamController<double> _progress;
};

struct TesmarAsciiSerializationIdle {
  bool operator==(const TesmarAsciiSerializationIdle&) const = default;
};

// Never leaves its idle state; its callbacks run in registration order on every change.
class TesmarAsciiConverterCubit final : public Cubit<TesmarAsciiSerializationIdle> {
 public:
  using Listener = std::function<void()>;
  TesmarAsciiConverterCubit();
  // The id removes the callback again.
  int addListener(Listener listener);
  void removeListener(int id);
  void dispose() { close(); }

 private:
  std::vector<std::pair<int, Listener>> _listeners;
  Subscription _changes;
  int _next = 0;
};

}  // namespace quantorium
