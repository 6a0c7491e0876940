/* Stands in for a library of another generation: the version says the major before the
   installed one. */
#include <libavcodec/version.h>
unsigned avcodec_version(void) {
  return (unsigned)(LIBAVCODEC_VERSION_MAJOR - 1) << 16;
}
