/*
 * Connects the account and the AI page to the shell. One sign-in client is shared by the returned
 * objects and the account state holder, which the slot function creates and whose restore it
 * starts at once. The page factory wraps the one installed before it: it answers for the AI and
 * account tabs and passes the other tabs on.
 */
#include "ai_account/account_shell_pages.h"

#include <QPointer>

#include "ai_account/account_page.h"
#include "ai_account/account_page_cubit.h"
#include "ai_account/ai_page.h"
#include "core/secure_key_storage.h"
#include "shell_interface/zelvo_app_bar.h"
#include "foundation/detached_task.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/root_slots.h"
#include "shell_interface/shell_pages.h"

#include <QVBoxLayout>

namespace quantorium {

AccountObjects makeAccountObjects(std::shared_ptr<PersistedStateStore> store, AccountCloudSettings settings,
                                  Clock& clock) {
  auto client = std::make_shared<EmailPasswordSignIn>(std::move(settings), store, clock);
  auto fill = [client, store, &clock](RootProviders& providers) {
    // The clock is captured by reference and must outlive the slot function and the cubit made
    // from it.
    providers.fill<root_slots::AccountPageCubit>(Creation::atInsertion, [client, store, &clock](RootProviders&) {
      auto account = std::make_shared<AccountPageCubit>(client, store, clock);
      runDetached(account->restorePersistedLogin());
      return std::static_pointer_cast<root_slots::AccountPageCubit>(account);
    }, [](root_slots::AccountPageCubit& account) { static_cast<AccountPageCubit&>(account).close(); });
  };
  return {std::move(client), std::move(fill)};
}

std::shared_ptr<AccountPageCubit> accountPageCubitOf(const QObject* place) {
  // Null also when the slot holds another implementation of the interface, which makes the account
  // tab fall back to the earlier factory.
  return std::dynamic_pointer_cast<AccountPageCubit>(rootRead<root_slots::AccountPageCubit>(place));
}

void installAccountShellPages(ShellPages& pages, std::shared_ptr<SecureKeyStorage> keys) {
  // Taken before the replacement below; a factory assigned to tabContent later without such a copy
  // would hide these two tabs.
  auto others = pages.tabContent;
  pages.tabContent = [others, keys](LeftNavigationMenuState tab, QWidget* parent) -> QWidget* {
    if (tab == LeftNavigationMenuState::ai) {
      auto* page = new QWidget(parent);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(0);
      column->addWidget(tabAppBar({}, page));
      AiPage::Links links{keys, {OpenAiSettings::fromEnvironment()}, {}};
      // Force files reach the AI as their ASCII text, through the archive's one text export.
      links.exportForceAscii = [place = QPointer<QWidget>(page)](
                                   std::filesystem::path file) -> QCoro::Task<std::optional<std::filesystem::path>> {
        const auto* pages = shellPagesOf(place.data());
        const auto exportAscii = pages ? pages->exportMeasurementAsAscii : nullptr;
        // The page can be gone or the shell can offer no export; the measurement then counts as
        // unavailable.
        if (!exportAscii || !place) co_return std::nullopt;
        co_return co_await exportAscii(std::move(file), place.data());
      };
      links.pressureArchive = rootRead<TesmarmeasurementArchiveCubit>(parent);
      links.forceArchive = rootRead<LoadMeasurementArchiveCubit>(parent);
      links.indexer = rootRead<ArchiveIndexerBloc>(parent);
      column->addWidget(new AiPage(std::move(links), page), 1);
      page->setObjectName("tab_ai");
      return page;
    }
    if (tab != LeftNavigationMenuState::account) return others(tab, parent);
    auto account = accountPageCubitOf(parent);
    if (!account) return others(tab, parent);
    auto* page = new AccountPage(std::move(account), parent);
    page->setObjectName("tab_account");
    return page;
  };
}

}  // namespace quantorium
