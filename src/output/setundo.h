#ifndef KESTREL_SETUNDO_H
#define KESTREL_SETUNDO_H

#include <cstddef>
#include <string>
#include <vector>

#include "output/settable.h"

// A set that cannot be put in place whole is either put back (its tables
// given their earlier contents again) or, where its record cannot be on
// disk while that is done, kept where it stands with every earlier content
// the record listed. What neither can do for a table is said in a note
// appended to notes, for the set to say before its message. Used on the
// set's one thread, with the signals held.

// The tables of order (the copies, then the renames) put in place before
// the one at failed (or all, failed == order.size()) get their earlier
// contents back: the renamed ones their names, the last first (a new table
// removed; the one that failed too, where its earlier file was renamed
// away), then the copied ones their contents, written back from their
// asides. Then each is written out again, its directory too. A table that
// cannot be given them back is named with where they are kept (a copied
// one emptied, with its aside, which it keeps), and so is a write-out that
// fails.
void undoSet(const std::vector<SetTable*>& order, std::size_t failed, std::vector<std::string>& notes);

// A set that stands while the removal of its record may not be on disk:
// every earlier file and aside the record listed stays whole and is named,
// so that the record, where a power cut brings it back, gives the whole
// earlier set back. The temporaries still go.
void keepEarlierContents(std::vector<SetTable>& tables, std::vector<std::string>& notes);

#endif
