// cpp/runtime/src/stacks.cpp — counts kept per stack of a thread (StackCounts): the nesting of
// deallocations.
//
// A greenlet switch changes the stack under the thread without korvel code knowing: the count of
// the stack korvel code runs on is looked up when it enters (take), the one at hand set aside.
#include <new>

#include "internal.h"

namespace korvel::rt {

void StackCounts::switch_to(const void* stack) noexcept {
    if (count > 0) {
        try {
            others[current] += count;
        } catch (std::bad_alloc&) {
            // The count stays at hand, now the sum of both stacks': which holds how much is lost.
            current = stack;
            return;
        }
    }
    int resumed = 0;
    if (const auto found = others.find(stack); found != others.end()) {
        resumed = found->second;
        others.erase(found);
    }
    current = stack;
    count = resumed;
}

void StackCounts::leave_other(const void* stack) noexcept {
    const auto found = others.find(stack);
    if (found == others.end()) return;  // merged into another stack's count
    if (--found->second == 0) others.erase(found);
}

int StackCounts::of(const void* stack) const {
    if (stack == current) return count;
    const auto found = others.find(stack);
    return found == others.end() ? 0 : found->second;
}

void StackCounts::clear() {
    current = nullptr;
    count = 0;
    others.clear();
}

}  // namespace korvel::rt
