#ifndef KESTREL_ROOMRESERVATION_H
#define KESTREL_ROOMRESERVATION_H

#include <sys/types.h>

#include <cstddef>
#include <vector>

// Room on disk for tables that are written into their existing files (and
// for the copies of their earlier contents kept aside), all counted before
// any of them is written, so that a full disk or quota stops the run while
// every earlier table is whole.

struct CopyRoom {
  int file;   // the existing file, open for writing
  off_t size; // the bytes that will be written into it, from its start
};

// Checks the free space of each file system against what its copies need
// (on a copy-on-write file system such as btrfs every byte overwritten
// needs a new block; elsewhere the blocks beyond what the file holds, with
// the blocks of its block map on ext2 and ext3, which cannot reserve), then
// reserves each file's size (fallocate, which also unshares reflinked
// blocks where the file system can). The caller writes out the temporaries
// on these file systems before, so that the free space counts them. 0, or
// the errno of the first copy that has no room (counting the copies before
// it on its file system), whose index is set in failed.
int reserveRoom(const std::vector<CopyRoom>& copies, std::size_t& failed);

// Whether added, a file made for the run (or one written into) that will
// hold added.size bytes, has room on its file system beside the copies
// there, counted as reserveRoom counts them. Nothing is reserved.
bool roomFor(const std::vector<CopyRoom>& copies, const CopyRoom& added);

#endif
