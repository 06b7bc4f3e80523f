// table_scalar.cpp -- the paths of a build for a CPU that has no vector path
// here: the scalar rule alone.
#include "scan/paths.h"

namespace jex::scan {

const PathRow kPathTable[] = {
    {ScanPath::Scalar, "scalar", Always, &kScalarScans},
};
const std::size_t kPathCount = sizeof kPathTable / sizeof kPathTable[0];

}  // namespace jex::scan
