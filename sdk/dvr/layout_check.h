/* Compile-time checks of the SDK's record layouts that work in every
 * language level the SDK supports: C99 (which has no _Static_assert), C11
 * and C++. A failed check stops the build with a negative array size,
 * naming the check in the typedef; a passing one declares only a type. */
#ifndef DVR_LAYOUT_CHECK_H
#define DVR_LAYOUT_CHECK_H

#define DVR_LAYOUT_CHECK_JOIN2(a, b) a##b
#define DVR_LAYOUT_CHECK_JOIN(a, b) DVR_LAYOUT_CHECK_JOIN2(a, b)

/* DVR_LAYOUT_CHECK(name, condition): `name` is one identifier that says
 * what is checked, unique in its header. */
#define DVR_LAYOUT_CHECK(name, condition) \
  typedef char DVR_LAYOUT_CHECK_JOIN(dvr_layout_check_, name)[(condition) ? 1 : -1]

#endif /* DVR_LAYOUT_CHECK_H */
