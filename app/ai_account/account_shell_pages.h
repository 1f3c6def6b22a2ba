#pragma once
// Puts the AI tab's page and the account into the program: the sign-in client (also the firmware's cloud sign-in), the
// account state holder in its root slot, restored as the tree is put in place, and the account
// tab's page. Called once at start-up, before the root tree is made.
//
//   auto account = makeAccountObjects(store);
//   inputs.cloudSignIn = account.client;
//   inputs.fillSlots = account.fillSlots;
//   installAccountShellPages(pages, keys);

#include <functional>
#include <memory>

#include "ai_account/email_password_sign_in.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

class AccountPageCubit;
class SecureKeyStorage;

struct AccountObjects {
  std::shared_ptr<EmailPasswordSignIn> client;
  std::function<void(RootProviders&)> fillSlots;
};

AccountObjects makeAccountObjects(std::shared_ptr<PersistedStateStore> store,
                                  AccountCloudSettings settings = AccountCloudSettings::fromEnvironment(),
                                  Clock& clock = Clock::system());

// The account state holder of the tree above `place`, or null.
std::shared_ptr<AccountPageCubit> accountPageCubitOf(const QObject* place);

// The AI page keeps its key in `keys`.
void installAccountShellPages(ShellPages& pages, std::shared_ptr<SecureKeyStorage> keys);

}  // namespace quantorium
