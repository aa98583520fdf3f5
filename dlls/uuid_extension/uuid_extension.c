/* The host runtime's UUID extension: a shared object that DllLoad takes as an
 * extension of the runtime (its third argument true), after which UuidCreateStr()
 * is a runtime function. The text is the new UUID in upper case with hyphens,
 * kept per thread until that thread's next call. */
#include <uuid/uuid.h>

static __thread char text[37];

const char* UuidCreateStr(void) {
  uuid_t id;
  uuid_generate(id);
  uuid_unparse_upper(id, text);
  return text;
}

/* The runtime functions this library gives: name, then ":C" for a text result. */
const char* const LkRuntimeExtension[] = {"UuidCreateStr:C", 0};
