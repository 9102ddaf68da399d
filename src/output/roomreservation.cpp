#include "output/roomreservation.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileio/posixio.h"

namespace {

// The magic numbers of bcachefs and ZFS, which <linux/magic.h> does not have.
constexpr unsigned long kBcachefsMagic = 0xCA451A4EUL;
constexpr unsigned long kZfsMagic = 0x2FC12FC1UL;

// File systems whose overwritten blocks are written anew elsewhere: btrfs,
// bcachefs, ZFS.
bool copiesOnWrite(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;  // not known: count every byte
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == BTRFS_SUPER_MAGIC || type == kBcachefsMagic || type == kZfsMagic;
}

// ext2, ext3, and ext4 files without extents: every 1,024 data blocks (of
// 4 KiB) need a block of the map that addresses them.
bool blockMapped(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != EXT4_SUPER_MAGIC) return false;
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_EXTENT_FL) == 0;
}

// The blocks of the map of a file of blocks data blocks: twelve addressed
// by the inode, then one indirect block, one double-indirect block with its
// indirect blocks, one triple-indirect block with its own.
unsigned long long mapBlocks(unsigned long long blocks, unsigned long long perBlock) {
  unsigned long long map = 0;
  if (blocks <= 12) return map;
  blocks -= 12;
  map += 1;
  if (blocks <= perBlock) return map;
  blocks -= perBlock;
  const unsigned long long doubly = perBlock * perBlock;
  map += 1 + (std::min(blocks, doubly) + perBlock - 1) / perBlock;
  if (blocks <= doubly) return map;
  blocks -= doubly;
  return map + 1 + (blocks + doubly - 1) / doubly + (blocks + perBlock - 1) / perBlock;
}

// Bytes this copy takes from the free space of its file system, counted
// high: a copy-on-write file system writes every byte anew, in whole
// blocks; a block-mapped file takes its map's blocks as well.
unsigned long long needed(const CopyRoom& copy, const struct stat& st, bool cow) {
  const auto size = static_cast<unsigned long long>(copy.size);
  const auto block = static_cast<unsigned long long>(st.st_blksize > 0 ? st.st_blksize : 4096);
  const unsigned long long blocks = (size + block - 1) / block;
  if (cow) return blocks * block;
  const auto held = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
  unsigned long long whole = blocks * block;
  if (blockMapped(copy.file)) whole += mapBlocks(blocks, block / 4) * block;
  return whole > held ? whole - held : 0;
}

unsigned long long available(int fd, bool cow) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return ~0ULL;  // not known: fallocate and the copy will tell
  // Blocks kept for root are there for root; a copy-on-write file system
  // counts in its free blocks room that data cannot take.
  const auto blocks = ::geteuid() == 0 && !cow ? vfs.f_bfree : vfs.f_bavail;
  return static_cast<unsigned long long>(blocks) * vfs.f_frsize;
}

int allocate(int fd, int mode, off_t size) {
  return retryOnInterrupt([&] { return ::fallocate(fd, mode, 0, size); }) == 0 ? 0 : errno;
}

// Where the file system cannot reserve or unshare, nothing is reserved.
bool unsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// Checks the free space of each file system against what its copies need.
int checkRoom(const std::vector<CopyRoom>& copies, std::vector<struct stat>& status, std::size_t& failed) {
  status.resize(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    failed = i;
    if (::fstat(copies[i].file, &status[i]) != 0) return errno;
  }
  // Each file system once, with every copy on it; the copy whose room is
  // not there, counting those before it, is the one that fails.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = status[j].st_dev == status[i].st_dev;
    if (seen) continue;
    const bool cow = copiesOnWrite(copies[i].file);
    const unsigned long long free = available(copies[i].file, cow);
    unsigned long long need = 0;
    for (std::size_t j = i; j < copies.size(); ++j) {
      if (status[j].st_dev != status[i].st_dev) continue;
      need += needed(copies[j], status[j], cow);
      failed = j;
      if (need > free) return ENOSPC;
    }
  }
  return 0;
}

}  // namespace

bool roomFor(const std::vector<CopyRoom>& copies, const CopyRoom& added) {
  struct stat at {};
  if (::fstat(added.file, &at) != 0) return false;
  std::vector<CopyRoom> there;
  for (const CopyRoom& copy : copies) {
    struct stat st {};
    if (::fstat(copy.file, &st) == 0 && st.st_dev == at.st_dev) there.push_back(copy);
  }
  there.push_back(added);
  std::vector<struct stat> status;
  std::size_t failed = 0;
  return checkRoom(there, status, failed) == 0;
}

int reserveRoom(const std::vector<CopyRoom>& copies, std::size_t& failed) {
  std::vector<struct stat> status;
  const int checked = checkRoom(copies, status, failed);
  if (checked != 0) return checked;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    failed = i;
    if (copies[i].size == 0) continue;
    int error = allocate(copies[i].file, FALLOC_FL_KEEP_SIZE, copies[i].size);
    if (error == 0 || unsupported(error))
      error = allocate(copies[i].file, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, copies[i].size);
    if (error != 0 && !unsupported(error)) return error;
  }
  return 0;
}
