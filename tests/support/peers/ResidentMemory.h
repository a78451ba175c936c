#pragma once
// Whether a process's resident size tells what it holds: ASan keeps freed
// memory in quarantine, so in a sanitizer build it says nothing, and tests
// check their memory bounds in the normal build only.

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ResidentSizeIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ResidentSizeIsMeaningful = false;
#else
inline constexpr bool ResidentSizeIsMeaningful = true;
#endif
#else
inline constexpr bool ResidentSizeIsMeaningful = true;
#endif

// The same build also runs the server several times slower, which can change
// which of its deadlines ends a link first.
inline constexpr bool AddressSanitized = !ResidentSizeIsMeaningful;
