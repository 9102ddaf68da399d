#ifndef KESTREL_TESTS_SUPPORT_ACL_H
#define KESTREL_TESTS_SUPPORT_ACL_H

// POSIX ACLs as the kernel stores them in the extended attributes
// system.posix_acl_access and system.posix_acl_default (version 2: a 4-byte
// header, then 8 bytes an entry, little-endian), written by the tests from
// that description; the writer shares no code with them.

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace acl {

inline constexpr const char* kAccess = "system.posix_acl_access";
inline constexpr const char* kDefault = "system.posix_acl_default";

// Tags of entries.
inline constexpr std::uint16_t kUserObj = 0x01;   // user::
inline constexpr std::uint16_t kUser = 0x02;      // user:<id>:
inline constexpr std::uint16_t kGroupObj = 0x04;  // group::
inline constexpr std::uint16_t kMask = 0x10;      // mask::
inline constexpr std::uint16_t kOther = 0x20;     // other::

// The id of an entry that names no user or group.
inline constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// One entry: tag, permissions (4 read, 2 write, 1 execute), id.
inline std::string entry(std::uint16_t tag, std::uint16_t perm, std::uint32_t id = kNoId) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 2; ++i) bytes[i] = static_cast<char>(tag >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[2 + i] = static_cast<char>(perm >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(id >> (8 * i));
  return bytes;
}

// The value of an ACL attribute with these entries, in the order given (the
// kernel wants them sorted by tag, then id).
inline std::string value(std::initializer_list<std::string> entries) {
  std::string bytes("\x02\0\0\0", 4);
  for (const std::string& e : entries) bytes += e;
  return bytes;
}

// user:: rw, user 4242 rw, group:: r, mask as given, other none.
inline std::string namedUser(std::uint16_t mask) {
  return value({entry(kUserObj, 6), entry(kUser, 6, 4242), entry(kGroupObj, 4), entry(kMask, mask), entry(kOther, 0)});
}

// The value of a file's ACL attribute (kAccess or kDefault); empty when it
// has none or it cannot be read.
inline std::string read(const std::filesystem::path& file, const char* attribute = kAccess) {
  const ssize_t size = getxattr(file.c_str(), attribute, nullptr, 0);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const ssize_t n = getxattr(file.c_str(), attribute, &bytes[0], bytes.size());
  return n < 0 ? std::string() : bytes.substr(0, static_cast<std::size_t>(n));
}

// Sets a file's ACL attribute; false, with errno, where the file system
// refuses it.
inline bool write(const std::filesystem::path& file, const std::string& bytes, const char* attribute = kAccess) {
  return setxattr(file.c_str(), attribute, bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace acl

#endif
