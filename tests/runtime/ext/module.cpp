// tests/runtime/ext/module.cpp — korvel._rt_test, a module that exists only for the runtime's
// tests and benchmarks.
#include "rt_test.h"

KORVEL_MODULE(_rt_test, "korvel._rt_test", "Declarations that exercise the korvel runtime.") {
    korvel::rt_test::declare_shapes(m);
    korvel::rt_test::declare_features(m);
    korvel::rt_test::declare_calls(m);
    korvel::rt_test::declare_inline_values(m);
    korvel::rt_test::declare_loops(m);
    korvel::rt_test::declare_thread_states(m);
    korvel::rt_test::declare_failures(m);
}
