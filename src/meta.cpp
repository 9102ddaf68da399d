#include "meta.h"

#include <tuple>

const std::string& Meta::allele(std::size_t i) const {
  static const std::string kNone;
  return i < alleles.size() ? alleles[i] : kNone;
}

// std::string compares through char_traits<char>::compare, which is memcmp:
// bytes as unsigned values, the shorter of two prefixes first.
bool operator<(const Meta& a, const Meta& b) {
  return std::tie(a.rsid, a.chromosome, a.position, a.allele(0), a.allele(1)) <
         std::tie(b.rsid, b.chromosome, b.position, b.allele(0), b.allele(1));
}

bool operator==(const Meta& a, const Meta& b) {
  return std::tie(a.rsid, a.chromosome, a.position, a.allele(0), a.allele(1)) ==
         std::tie(b.rsid, b.chromosome, b.position, b.allele(0), b.allele(1));
}
