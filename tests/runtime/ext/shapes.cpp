// tests/runtime/ext/shapes.cpp
#include "rt_test.h"

namespace korvel::rt_test {

void declare_shapes(rt::Module& m) { (void)m; }

}  // namespace korvel::rt_test
