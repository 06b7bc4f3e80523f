// cpu_other.cpp -- the paths of a build for a CPU other than x86: the scalar
// rule alone.  The vector files are not built there, so nothing names them.
#include "scan/paths.h"
#include "scan/scan.h"

namespace jex {

bool ScanPathAvailable(ScanPath path) { return path == ScanPath::Scalar; }

namespace scan {

const Scans &ScansOf(ScanPath) { return kScalarScans; }

}  // namespace scan
}  // namespace jex
