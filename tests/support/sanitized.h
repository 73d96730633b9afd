// ORV_SANITIZED is defined in the AddressSanitizer build. A few tests that move gigabytes of real
// data, or repeat one code path over a matrix of sizes, run in the plain build only or in a narrower
// form there: under the sanitizers what matters is each code path once, and their slowdown on
// gigabytes would take the CI run past its time.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ORV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SANITIZED 1
#endif
#endif
