// The environment under which a child program's file system refuses what
// tests/shims/refusing_calls.c can refuse, for the tests that build it
// (TAMBLOR_REFUSING_CALLS is the library's path).
#pragma once

#include <cstdlib>
#include <string>

#include "../test_support.h"

namespace tamblor::test {

// Shell assignments for RunBatch: `what` is "dates", "attributes" or
// "folders" (or several, comma-separated).
inline std::string RefusingEnvironment(const std::string& what) {
    // The sanitizer's runtime is then not the first library loaded, which it
    // accepts when told.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return "LD_PRELOAD=" + Quote(TAMBLOR_REFUSING_CALLS) + " TAMBLOR_REFUSE=" + Quote(what) +
           " ASAN_OPTIONS=" + Quote(asanOptions);
}

}  // namespace tamblor::test
