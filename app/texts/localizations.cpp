/*
 * Hangs a hidden child object with a locale and its tables under a root, and finds it again by
 * climbing the parents. A table is stored as a void pointer under its catalogue's type, which is
 * what lets the typed `of` cast it back.
 */
#include "texts/localizations.h"

#include <map>

namespace quantorium {
namespace {

class LocalizationsScope : public QObject {
 public:
  explicit LocalizationsScope(QObject* parent) : QObject(parent) {}

  Locale locale;
  std::map<std::type_index, std::shared_ptr<const void>> tables;
};

LocalizationsScope* scopeAt(const QObject* object) {
  // Only direct children are searched, so an installation deeper in the tree is not taken for this
  // object's own.
  for (QObject* child : object->children()) {
    if (auto* scope = dynamic_cast<LocalizationsScope*>(child)) return scope;
  }
  return nullptr;
}

const LocalizationsScope* nearestScope(const QObject* place) {
  for (const QObject* object = place; object; object = object->parent()) {
    if (const LocalizationsScope* scope = scopeAt(object)) return scope;
  }
  return nullptr;
}

}  // namespace

void Localizations::install(QObject* root, const Locale& locale,
                            const std::vector<const LocalizationsDelegateBase*>& delegates) {
  // The new tables are gathered apart from the scope, so a throwing load leaves the installed ones
  // untouched.
  std::map<std::type_index, std::shared_ptr<const void>> tables;
  for (const LocalizationsDelegateBase* delegate : delegates) {
    // The first delegate of a catalogue wins, as in a lookup through the list in order.
    if (!delegate->isSupported(locale) || tables.contains(delegate->catalogueType())) continue;
    tables.emplace(delegate->catalogueType(), delegate->loadErased(locale));
  }
  LocalizationsScope* scope = scopeAt(root);
  if (!scope) scope = new LocalizationsScope(root);
  scope->locale = locale;
  // This drops the scope's hold on the old tables. Pointers from earlier lookups must not be used
  // afterwards unless something else keeps the table alive.
  scope->tables = std::move(tables);
}

const Locale* Localizations::localeOf(const QObject* place) {
  const LocalizationsScope* scope = nearestScope(place);
  return scope ? &scope->locale : nullptr;
}

const void* Localizations::lookup(const QObject* place, std::type_index type) {
  // The nearest installation decides, even when it lacks this catalogue.
  const LocalizationsScope* scope = nearestScope(place);
  if (!scope) return nullptr;
  const auto found = scope->tables.find(type);
  return found == scope->tables.end() ? nullptr : found->second.get();
}

}  // namespace quantorium
