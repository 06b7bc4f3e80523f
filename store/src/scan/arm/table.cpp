// table.cpp -- the paths of a 64-bit ARM build in order of preference: NEON,
// which every AArch64 CPU has, then the scalar rule.
#include "scan/paths.h"

namespace jex::scan {

const PathRow kPathTable[] = {
    {ScanPath::Neon, "NEON", Always, &kNeonScans},
    {ScanPath::Scalar, "scalar", Always, &kScalarScans},
};
const std::size_t kPathCount = sizeof kPathTable / sizeof kPathTable[0];

}  // namespace jex::scan
