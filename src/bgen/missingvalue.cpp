/*
 * Gives MissingValue its stream output: every instance prints NA.
 */
#include "bgen/missingvalue.h"

namespace genfile {

std::ostream& operator<<(std::ostream& out, const MissingValue&) { return out << "NA"; }

}  // namespace genfile
