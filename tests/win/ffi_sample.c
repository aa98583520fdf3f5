/* A real shared object for the DLL-call tests: C entry points of the kinds the
 * runtime's value rules pass. */
#include <string.h>

int add3(int a, int b, int c) { return a + b + c; }
unsigned int highHalf(unsigned int x) { return x >> 16; }
int textLength(const char* s) { return s ? (int)strlen(s) : -1; }
int isNull(const void* p) { return p == 0; }
/* Writes "ok" and its zero into a buffer; gives the old first character. */
int fillOk(char* buf) {
  int old = buf[0];
  buf[0] = 'o';
  buf[1] = 'k';
  buf[2] = 0;
  return old;
}
int setCell(int* cell) {
  int old = *cell;
  *cell = old * 2 + 1;
  return old;
}
/* Writes n bytes whatever the buffer's size: the runtime must catch it. */
int overrun(char* buf, int n) {
  memset(buf, 'x', (size_t)n);
  return n;
}
int negative(void) { return -5; }
