/*
 * Keeps the providers in a list and makes their objects on demand. add() appends an entry and maps
 * its type to the entry's index; readErased() follows that map, runs the creator when no object
 * exists yet and stores the result, and insert() takes the same path for entries due at insertion.
 * Entries are never removed or reordered, so the indexes kept for running creators and made
 * objects stay valid.
 */
#include "shell_interface/root_providers.h"

#include <algorithm>

namespace quantorium {

void RootProviders::add(std::type_index type, Entry entry) {
  if (_index.contains(type)) throw std::logic_error(entry.name + " is provided twice");
  _index.emplace(type, _entries.size());
  _entries.push_back(std::move(entry));
}

RootProviders::Entry& RootProviders::entryFor(std::type_index type) {
  const auto found = _index.find(type);
  if (found == _index.end()) throw std::logic_error(std::string("nothing provides ") + type.name());
  return _entries[found->second];
}

bool RootProviders::isMade(std::type_index type) const {
  const auto found = _index.find(type);
  return found != _index.end() && _entries[found->second].object != nullptr;
}

std::shared_ptr<void> RootProviders::readErased(std::type_index type) {
  if (_closed) throw std::logic_error("the root object tree is closed");
  const auto found = _index.find(type);
  if (found == _index.end()) throw std::logic_error(std::string("nothing provides ") + type.name());
  const std::size_t index = found->second;
  Entry& entry = _entries[index];
  if (entry.object) return entry.object;
  if (entry.creation == Creation::slot || !entry.create) return nullptr;
  if (!_creating.empty()) {
    const Entry& reader = _entries[_creating.back()];
    // While the creator at index 3 runs, it may make entries 0 to 2, but making 3 or 5 throws.
    // Creators that read each other in a circle thus end in an exception instead of endless
    // recursion.
    if (index >= _creating.back()) {
      throw std::logic_error(reader.name + " reads " + entry.name + ", which is provided after it");
    }
  }
  _creating.push_back(index);
  std::shared_ptr<void> made;
  try {
    made = entry.create(*this);
  } catch (...) {
    _creating.pop_back();
    throw;
  }
  _creating.pop_back();
  // The creator may have read others meanwhile; this entry is still where it was.
  Entry& settled = _entries[index];
  settled.object = std::move(made);
  // A creator that returned null is not recorded as made, so the next read runs it again.
  if (settled.object) {
    _made.push_back(index);
    _creationOrder.push_back(settled.name);
  }
  return settled.object;
}

void RootProviders::insert() {
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    const Creation creation = _entries[i].creation;
    if (creation != Creation::atInsertion && creation != Creation::givenValue) continue;
    const auto type = std::find_if(_index.begin(), _index.end(), [i](const auto& pair) { return pair.second == i; });
    readErased(type->first);
  }
}

void RootProviders::closeAll() {
  if (_closed) return;
  // Set before the first closer runs, so a closer that reads a provider gets an exception and
  // cannot make a new object during the teardown.
  _closed = true;
  for (auto it = _made.rbegin(); it != _made.rend(); ++it) {
    Entry& entry = _entries[*it];
    if (entry.close && !entry.closed) entry.close(entry.object.get());
    entry.closed = true;
  }
  // Released in a second pass, so that during the first one a closer can still reach objects
  // already closed.
  for (auto it = _made.rbegin(); it != _made.rend(); ++it) _entries[*it].object.reset();
}

std::vector<std::string> RootProviders::emptySlots() const {
  std::vector<std::string> names;
  for (const auto& entry : _entries) {
    if (entry.creation == Creation::slot && !entry.create) names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> RootProviders::names() const {
  std::vector<std::string> names;
  for (const auto& entry : _entries) names.push_back(entry.name);
  return names;
}

}  // namespace quantorium
