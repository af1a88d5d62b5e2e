#ifndef KORVEX_SUPPORT_TESTING_SANITIZERS_H_
#define KORVEX_SUPPORT_TESTING_SANITIZERS_H_

namespace korvex::testing {

// Whether this build runs under AddressSanitizer (KORVEX_SANITIZE), whose
// allocator and address-space reservations tests of memory limits cannot
// meet.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_TESTING_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVEX_TESTING_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace korvex::testing

#endif  // KORVEX_SUPPORT_TESTING_SANITIZERS_H_
