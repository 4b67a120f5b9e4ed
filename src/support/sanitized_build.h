// Whether this build carries a sanitizer's runtime, which adds to every frame
// and to what the start-up needs. A build can also say so itself by defining
// COND_SANITIZED_BUILD: GCC names no macro for UndefinedBehaviorSanitizer.
#ifndef COND_SUPPORT_SANITIZED_BUILD_H
#define COND_SUPPORT_SANITIZED_BUILD_H

#ifndef COND_SANITIZED_BUILD
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COND_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define COND_SANITIZED_BUILD 1
#endif
#endif
#endif

#ifdef COND_SANITIZED_BUILD
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

#endif
