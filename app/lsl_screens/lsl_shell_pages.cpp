/*
 * Makes the LSL state holder for the root tree and gives the shell the two functions that build
 * the LSL widgets. When the holder's slot is filled, the factory builds from the inside out:
 * library access, background session, session service, then the holder over them. It then ties the
 * holder to the running measurement and to the application's state through a followers object
 * handed to the holder itself. The links back to the holder and the measuring bloc written here
 * are weak, so the followers don't keep their own keeper alive.
 */
#include "lsl_screens/lsl_shell_pages.h"

#include <QGuiApplication>
#include <QObject>

#include "core/method_channel.h"
#include "foundation/worker.h"
#include "lsl_screens/lsl_page.h"
#include "lsl_session/lsl_client.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_session/lsl_measuring_mediator.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

namespace {

// What follows the measurement and the application for the holder, as long as it lives.
struct LslFollowers {
  std::unique_ptr<lsl::LslMeasuringMediator> measuring;
  // Context object of the application-state connection: destroying it disconnects the lambda.
  std::unique_ptr<QObject> lifecycle;
};

}  // namespace

std::map<std::string, std::function<void(RootProviders&, std::shared_ptr<PersistedStateStore>)>> lslRootHolders(
    MethodChannelRegistry& channels, lsl::LslLibrarySettings library) {
  using P = RootProviders;
  return {
      {"LslCubit",
       [&channels, library](P& providers, std::shared_ptr<PersistedStateStore> store) {
         providers.provide<lsl::LslCubit>("LslCubit", Creation::atInsertion, [&channels, library, store](P& tree) {
           Clock& clock = Clock::system();
           // Nothing is loaded before the first LSL request: a machine without the library only
           // learns it when sending or discovery starts, and the page shows the reason.
           auto natives = std::make_shared<lsl::LslNatives>(library);
           auto session = std::make_shared<lsl::LslPlatformBackgroundSession>(channels);
           auto service = lsl::LslSessionService::create(
               clock, session, [natives, &clock]() -> QCoro::Task<std::shared_ptr<lsl::LslTransport>> {
                 // Runs when the service asks for a transport, not when the tree is built.
                 co_return co_await lsl::LslClient::start(clock, lsl::lslWorkerThreadSpawner(natives));
               });
           auto cubit = lsl::LslCubit::create(
               service, {.store = store,
                         .clock = &clock,
                         .interfaces = std::make_shared<NetworkInterfaceRepository>(),
                         .libraryCheck = [natives]() -> QCoro::Task<> {
                           // The lookup leaves the UI thread free. Its result is dropped, so only
                           // an exception can tell the caller that something is missing.
                           co_await runInWorker("LSL library check", [natives](const CancellationToken&) {
                             (void)natives->provides("lsl_local_clock");
                           });
                         }});
           auto followers = std::make_shared<LslFollowers>();
           // Without a measuring bloc in the tree the holder still works, but it gets no mediator.
           if (auto measuring = tree.read<TesmarMeasuringBloc>()) {
             followers->measuring = std::make_unique<lsl::LslMeasuringMediator>(
                 measuring, cubit,
                 [weak = std::weak_ptr<TesmarMeasuringBloc>(measuring),
                  none = TimeSyncsById{}]() mutable -> const TimeSyncsById& {
                   // The tree owns the holder beyond the mediator; the empty map only answers a late call.
                   if (auto held = weak.lock()) return held->timeSyncsStart();
                   // The lambda returns a reference, so the fallback map is a capture, which lives
                   // as long as the lambda; a local map would dangle.
                   return none;
                 },
                 clock);
           }
           followers->lifecycle = std::make_unique<QObject>();
           if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
             // The holder is given the followers below, so a shared pointer in this connection
             // would close an ownership cycle.
             std::weak_ptr<lsl::LslCubit> weak = cubit;
             QObject::connect(application, &QGuiApplication::applicationStateChanged, followers->lifecycle.get(),
                              [weak](Qt::ApplicationState state) {
                                if (state != Qt::ApplicationActive) return;
                                if (auto held = weak.lock()) held->applicationResumed();
                              });
           }
           cubit->keepWhileOpen(followers);
           return cubit;
         });
       }},
  };
}

void installLslShellPages(ShellPages& pages) {
  pages.lslSettingsTile = lslSettingsTile;
  pages.measureStreamingNotice = lslMeasureNotice;
}

}  // namespace quantorium
