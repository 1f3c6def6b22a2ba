/*
 * Hooks the gait analysis into the shell: three holders go into the root tree by slot name, and
 * two shell entries lead to them. An opening gathers the holders and the navigator above the
 * calling widget and hands them to the second overload. That one picks the reader by file
 * extension, reads the duration and device ids, updates the device list and time frame, adds the
 * calculation and then pushes the page. The settings must be updated before the request is built
 * from them.
 */
#include "gait/gait_shell_pages.h"

#include <QString>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "gait/gait_analysis_page.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// A .pdo is read by the force front end through its own conversion.
bool isForceFile(const std::filesystem::path& file) {
  const auto extension = QString::fromStdString(file.extension().string());
  return extension.compare(".load", Qt::CaseInsensitive) == 0 || extension.compare(".pdo", Qt::CaseInsensitive) == 0;
}

// Stays at zero and without devices when the read fails, so the opener needs no failure path of
// its own.
struct FileFacts {
  std::chrono::microseconds duration{0};
  std::vector<std::string> devices;
};

QCoro::Task<FileFacts> factsOf(std::filesystem::path file, GaitMeasurementReader reader) {
  FileFacts facts;
  if (auto* force = std::get_if<std::shared_ptr<OmbrilexIoMagician>>(&reader)) {
    // One frame is enough, as the headers carry the total frame counts. The longest device sets
    // the duration here, the shortest one in a pressure file.
    const auto first = co_await (*force)->partialMeasurementByFrameNumber(file, 0, 1);
    if (first.isSuccess()) {
      for (const auto& [device, header] : first.value().sensorHeaders()) {
        facts.duration = std::max(facts.duration, device.timePerFrame() * header.totalFramesCount);
      }
    }
    co_return facts;
  }
  const auto raw = co_await std::get<std::shared_ptr<TesmarIoMagician>>(reader)->rawInfo(file);
  if (raw.isFailure()) co_return facts;
  std::optional<std::chrono::microseconds> shortest;
  for (const auto& [header, last] : raw.value().deviceToLastFrameNumber) {
    // Frame numbers start at 0: a last frame 799 at 10 ms is 800 frames or 8 s, and a last number
    // of -1 gives zero.
    const auto length = header.samplePeriod() * std::max<std::int64_t>(last + 1, 0);
    shortest = shortest ? std::min(*shortest, length) : length;
    facts.devices.push_back(header.offlineInformation().tesmarId());
  }
  facts.duration = shortest.value_or(std::chrono::microseconds(0));
  co_return facts;
}

}  // namespace

std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> gaitRootHolders() {
  using P = RootProviders;
  return {
      {"BasicGaitAnalysisCubit",
       [](P& providers, std::shared_ptr<PersistedStateStore> store) {
         providers.provide<BasicGaitAnalysisCubit>("BasicGaitAnalysisCubit", Creation::lazy, [store](P&) {
           return std::make_shared<BasicGaitAnalysisCubit>(store);
         });
       }},
      {"AnalysisPageCubit",
       [](P& providers, std::shared_ptr<PersistedStateStore>) {
         providers.provide<AnalysisPageCubit>("AnalysisPageCubit", Creation::lazy,
                                              [](P&) { return std::make_shared<AnalysisPageCubit>(); });
       }},
      {"BasicGaitAnalysisCalculationBloc",
       [](P& providers, std::shared_ptr<PersistedStateStore>) {
         providers.provide<BasicGaitAnalysisCalculationBloc>(
             "BasicGaitAnalysisCalculationBloc", Creation::lazy, [](P& tree) {
               // Without a storage the context stays empty, and the results come without mask step
               // reports.
               const auto storage = tree.read<FileStorageRepository>();
               GaitResultsContext context;
               if (storage) context.storage = *storage;
               return BasicGaitAnalysisCalculationBloc::create(std::move(context));
             });
       }},
  };
}

QCoro::Task<> openBasicGaitAnalysisPage(QPointer<QWidget> from, std::filesystem::path file, TimeSpan span) {
  if (!from) co_return;
  GaitAnalysisHolders holders{rootRead<BasicGaitAnalysisCubit>(from), rootRead<AnalysisPageCubit>(from),
                              rootRead<BasicGaitAnalysisCalculationBloc>(from)};
  auto* navigator = findInTree<PageNavigator>(from.data());
  if (!holders.settings || !holders.timeFrame || !holders.calculation || !navigator) {
    zelvoLog()->warning("The gait analysis is not available for " + file.string());
    co_return;
  }
  co_await openBasicGaitAnalysisPage(QPointer<QObject>(from.data()), navigator, std::move(holders), std::move(file),
                                     span);
}

QCoro::Task<> openBasicGaitAnalysisPage(QPointer<QObject> alive, PageNavigator* navigator, GaitAnalysisHolders holders,
                                        std::filesystem::path file, TimeSpan span) {
  GaitMeasurementReader reader;
  if (isForceFile(file)) {
    reader = OmbrilexIoMagician::create();
  } else {
    reader = TesmarIoMagician::create();
  }
  const auto facts = co_await factsOf(file, reader);
  // The file was read across a suspension, so the owner is checked again before the raw navigator
  // pointer is used; `alive` must not outlive the navigator.
  if (!alive || !navigator) co_return;
  const auto& listed = holders.settings->state().devicesListToAnalyze;
  const bool namesOne = std::any_of(facts.devices.begin(), facts.devices.end(), [&](const std::string& id) {
    return std::find(listed.begin(), listed.end(), id) != listed.end();
  });
  // No devices means a force file or a failed read, and the stored list then stays. One match is
  // enough to keep it too.
  if (!facts.devices.empty() && !namesOne) holders.settings->updateDevicesListToAnalyze(facts.devices);
  // Whole milliseconds, the rest cut off. A missing bound becomes 0 or the duration: a start of
  // 2.5 s in an 8 s file gives 2500 to 8000.
  const auto start = span.start ? span.start->count() / 1000 : 0;
  const auto end = span.end ? span.end->count() / 1000 : facts.duration.count() / 1000;
  if (span.start || span.end) {
    holders.timeFrame->updateTimeFrameStartAndEnd(start, end);
  } else {
    holders.timeFrame->updateTimeFrameToInitial(end);
  }
  // The span goes in as given, so an open bound stays open for the calculation although the time
  // frame shows a number.
  holders.calculation->add(calculationOf(file, reader, holders.settings->state(), span));
  navigator->push(new BasicGaitAnalysisPage(file, reader, holders, [navigator] { navigator->pop(); }));
}

void installGaitShellPages(ShellPages& pages) {
  pages.openGaitAnalysis = [](QWidget* from, const std::filesystem::path& file,
                                     std::optional<std::chrono::milliseconds> start,
                                     std::optional<std::chrono::milliseconds> end) {
    TimeSpan span;
    if (start) span.start = *start;
    if (end) span.end = *end;
    // The coroutine takes path and span by value, since it can run on after this entry has
    // returned.
    runDetached(openBasicGaitAnalysisPage(QPointer<QWidget>(from), file, span));
  };
  pages.gaitDevicesToAnalyze = [](QWidget* from, std::vector<std::string> devices) {
    if (auto settings = rootRead<BasicGaitAnalysisCubit>(from)) settings->updateDevicesListToAnalyze(std::move(devices));
  };
}

}  // namespace quantorium
