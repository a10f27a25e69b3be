/*
 * Reports a broken property as a crash the fuzzer notices.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace brimble::fuzz {

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
    // Unlike a throw, no target's catch can swallow this.
    std::abort();
}

}  // namespace brimble::fuzz
