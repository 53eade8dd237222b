// tests/runtime/ext/features.cpp
#include "rt_test.h"

namespace korvel::rt_test {

void declare_features(rt::Module& m) { (void)m; }

}  // namespace korvel::rt_test
