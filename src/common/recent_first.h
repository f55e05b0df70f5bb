#pragma once
// A small cache kept newest first: what is found moves to the front, what is added goes there,
// and the oldest falls off the back.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

namespace commonFunction {

// The first entry `matches` accepts, moved to the front; null when there is none.
template <class Entry, class Matches>
Entry* FindRecent(std::deque<Entry>& entries, Matches matches) {
  auto found = std::find_if(entries.begin(), entries.end(), matches);
  if (found == entries.end()) return nullptr;
  if (found != entries.begin()) {
    Entry entry = std::move(*found);
    entries.erase(found);
    entries.push_front(std::move(entry));
  }
  return &entries.front();
}

// Puts `entry` at the front, keeping at most `most` entries.
template <class Entry>
Entry& AddRecent(std::deque<Entry>& entries, Entry entry, size_t most) {
  entries.push_front(std::move(entry));
  if (entries.size() > most) entries.pop_back();
  return entries.front();
}

}  // namespace commonFunction
