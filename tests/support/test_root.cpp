// Every test program keeps its files under the build folder, never in the user's data
// folder: KV2_ROOT points there unless a test run chose another one.
#include <cstdlib>

namespace {
const int kRootSet = setenv("KV2_ROOT", KV2_TEST_ROOT, 0);
}
