#include "output/setundo.h"

#include <algorithm>

#include "fileio/filemessages.h"
#include "output/earliercontents.h"

namespace {

// The earlier file of a renamed table kept whole under its earlier name,
// and named; false where the table has none.
bool keepEarlierFile(SetTable& w, std::vector<std::string>& notes) {
  const std::string released = w.replacement->earlierFilePath();
  if (released.empty()) return false;
  notes.push_back(keptAsideNote(w.name, released));
  w.replacement->keepReleased();
  return true;
}

// The tables renamed before the one that failed (or all) get their names
// back, the last first: the earlier file renamed back, a new table
// removed; so does the one that failed, where its earlier file was renamed
// away. One that cannot is named, with where its earlier contents are.
void undoRenames(const std::vector<SetTable*>& order, std::size_t failed, std::vector<std::string>& notes) {
  for (std::size_t i = std::min(failed + 1, order.size()); i-- > 0;) {
    Replacement& table = *order[i]->replacement;
    if (table.copies() || table.undoRename()) continue;
    if (!keepEarlierFile(*order[i], notes)) notes.push_back(leftNewNote(order[i]->name));
  }
}

// The tables copied into before the one that failed get their earlier
// contents back; one that cannot is emptied and named with its aside, which
// it keeps.
void undoCopies(const std::vector<SetTable*>& order, std::size_t failed, std::vector<std::string>& notes) {
  for (std::size_t i = 0; i < failed; ++i) {
    SetTable& w = *order[i];
    if (!w.replacement->copies()) continue;
    bool emptied = false;
    const int error = w.replacement->putBack(emptied);
    if (error == 0) continue;
    notes.push_back(notPutBackNote(w.name, error, emptied, w.replacement->earlier().path()));
    w.named = true;
  }
}

}  // namespace

// Their directories are written out once every table is back, so that what
// the failed run leaves is on disk before the temporaries go.
void undoSet(const std::vector<SetTable*>& order, std::size_t failed, std::vector<std::string>& notes) {
  undoRenames(order, failed, notes);
  undoCopies(order, failed, notes);
  const SetTable* unsynced = nullptr;
  const int error = writeOutTables(
      std::vector<SetTable*>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(failed)), &unsynced);
  if (error != 0) notes.push_back(notWrittenOutNote(unsynced->name, error));
}

void keepEarlierContents(std::vector<SetTable>& tables, std::vector<std::string>& notes) {
  for (SetTable& w : tables) {
    (void)keepEarlierFile(w, notes);
    w.replacement->earlier().hold();
  }
}
