#pragma once
// Catalogues installed in the object tree. The application installs the tables of its locale at
// its root widget; any widget below asks for a catalogue with `Catalogue::of(widget)`, which walks
// up the parents to the nearest installation. Each catalogue comes with a delegate that says which
// locales it serves and makes its table for one.
//
//   Localizations::install(window, locale, {&AppLocalizations::delegate(), ...});
//   const AppLocalizations* texts = AppLocalizations::of(button);

#include <QObject>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "texts/locale.h"

namespace quantorium {

class LocalizationsDelegateBase {
 public:
  virtual ~LocalizationsDelegateBase() = default;
  virtual std::type_index catalogueType() const = 0;
  virtual bool isSupported(const Locale& locale) const = 0;
  virtual std::shared_ptr<const void> loadErased(const Locale& locale) const = 0;
};

template <class Catalogue>
class LocalizationsDelegate : public LocalizationsDelegateBase {
 public:
  // The table for a supported locale, ready at once.
  virtual std::shared_ptr<const Catalogue> load(const Locale& locale) const = 0;
  // Whether a replacement of `old` needs the tables loaded again.
  virtual bool shouldReload(const LocalizationsDelegate<Catalogue>& old) const = 0;

  std::type_index catalogueType() const final { return typeid(Catalogue); }
  std::shared_ptr<const void> loadErased(const Locale& locale) const final { return load(locale); }
};

class Localizations {
 public:
  // Loads, for `locale`, the table of every delegate that supports it and installs them at `root`
  // (a child object that lives as long as root); an installation already there is replaced. An
  // exception of a delegate's load passes on, and the old installation stays.
  static void install(QObject* root, const Locale& locale,
                      const std::vector<const LocalizationsDelegateBase*>& delegates);

  // The locale installed nearest above `place` (itself included), or null.
  static const Locale* localeOf(const QObject* place);

  template <class Catalogue>
  static const Catalogue* of(const QObject* place) {
    return static_cast<const Catalogue*>(lookup(place, typeid(Catalogue)));
  }

 private:
  static const void* lookup(const QObject* place, std::type_index type);
};

}  // namespace quantorium
