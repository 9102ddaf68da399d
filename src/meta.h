#ifndef KESTREL_META_H
#define KESTREL_META_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The identity of one SNP: rsid, chromosome, position and the two alleles
// (the key), with its minor allele frequency and genotype standard deviation.
//
// Records filled by the Z-file reader carry all six fields; records built by
// the BCOR and genotype readers only serve as look-up keys, so their maf and
// sd stay NaN. maf and sd take no part in ordering or equality.
struct Meta {
  std::string rsid;
  std::string chromosome;
  std::uint32_t position = 0;
  std::vector<std::string> alleles;  // allele1, allele2
  double maf = std::numeric_limits<double>::quiet_NaN();
  double sd = std::numeric_limits<double>::quiet_NaN();

  // allele1 (i = 0) or allele2 (i = 1); an absent entry reads as empty text.
  const std::string& allele(std::size_t i) const;
};

// Lexicographic over (rsid, chromosome, position, allele1, allele2); texts
// compare as unsigned byte strings (a prefix comes first).
bool operator<(const Meta& a, const Meta& b);
// All five key fields equal.
bool operator==(const Meta& a, const Meta& b);
inline bool operator!=(const Meta& a, const Meta& b) { return !(a == b); }

#endif
