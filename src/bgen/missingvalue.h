#ifndef KESTREL_BGEN_MISSINGVALUE_H
#define KESTREL_BGEN_MISSINGVALUE_H

#include <ostream>

namespace genfile {

// Marks a missing probability in a decoded genotype block. All missing values
// are alike: they compare equal to each other and print as "NA".
struct MissingValue {};

std::ostream& operator<<(std::ostream& out, const MissingValue& value);
inline bool operator==(const MissingValue&, const MissingValue&) { return true; }
inline bool operator<(const MissingValue&, const MissingValue&) { return false; }
inline bool operator<=(const MissingValue&, const MissingValue&) { return true; }

}  // namespace genfile

#endif
