/* leastwork: the screen that teq prints when run without options, made
 * with the least work the host's files allow, as the yardstick that
 * bench/callgrind.sh counts teq's instructions against. It reads the same
 * files in the same modes, each in one pass, looks in the call-out list only
 * for the two keys that change the screen, joins the contacts to a set of
 * the called systems' numbers (65536 bits), writes each row from a template
 * with its own digit writer and sends the whole screen in one write.
 *
 * It handles what the benchmark directories hold and no more: a missing
 * file, a failed read or a short write ends it with status 1 and no word.
 * Run it in a BBS directory, as teq. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define YELLOW "\x1b[1;33;40m"
#define CYAN "\x1b[1;36;40m"
#define BLUE "\x1b[1;34;40m"
#define RED "\x1b[1;31;40m"
#define WHITE "\x1b[1;37;40m"
#define INDENT "          "
#define H10 "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
#define H11 H10 "\xCD"
#define H22 H11 H11
#define END "\r\r\n" /* a DOS text stream's CR LF */

static const char head[] =
    "\x1b[2J" WHITE "TEQ v.20\xE1 - network data queue" END END END INDENT YELLOW "\xC9" H22
    "\xBB" END INDENT YELLOW "\xBA" CYAN "Network data pending: " YELLOW "\xBA" END INDENT YELLOW
    "\xCC" H10 "\xCB" H11 "\xB9" END INDENT YELLOW "\xBA" BLUE "  System  " YELLOW "\xBA" BLUE
    "   Bytes   " YELLOW "\xBA" END INDENT YELLOW "\xCC" H10 "\xCE" H11 "\xB9" END;
static const char foot[] = INDENT YELLOW "\xC8" H10 "\xCA" H11 "\xBC" END WHITE END;
#define ROW_LEFT INDENT YELLOW "\xBA" RED "  "
#define ROW_MIDDLE \
  "   " YELLOW     \
  "\xBA"           \
  "   " RED
#define ROW_RIGHT " " YELLOW "\xBA" END
static const char row_right[] = ROW_RIGHT;
static const char row[] = ROW_LEFT "     " ROW_MIDDLE "       " ROW_RIGHT;
static const char dead_label[] = " DEAD        ";

static void fail(void) { _exit(1); }

/* The whole file, with `pad` zero bytes after it; its length in *length. */
static unsigned char* read_whole(int fd, size_t* length, size_t pad) {
  struct stat st;
  if (fstat(fd, &st) != 0) fail();
  size_t n = (size_t)st.st_size;
  unsigned char* bytes = calloc(n + pad + 1, 1);
  if (bytes == NULL) fail();
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, bytes + got, n - got);
    if (r < 0) fail();
    if (r == 0) break;
    got += (size_t)r;
  }
  *length = got;
  close(fd);
  return bytes;
}

static char path[81 + 16];
static size_t prefix;

/* Opens DATADIR + name, the backslashes of the prefix as slashes. */
static int open_data(const char* name, int mode) {
  strcpy(path + prefix, name);
  return open(path, mode | O_CLOEXEC);
}

/* The decimal digits of 0 to 99, two by two. */
static char pairs[200];

/* `value` in decimal, its digits ending just before `end`, two at a time;
 * returns the first digit. */
static char* digits_before(char* end, uint64_t value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    memcpy(end, pairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    end -= 2;
    memcpy(end, pairs + 2 * value, 2);
  } else {
    *--end = (char)('0' + value);
  }
  return end;
}

/* `value` right-aligned in seven characters, or all its digits; returns
 * the end. */
static char* right7(char* to, uint64_t value) {
  char text[20];
  char* first = digits_before(text + 20, value);
  size_t n = (size_t)(text + 20 - first);
  if (n < 7) {
    memset(to, ' ', 7 - n);
    to += 7 - n;
  }
  memcpy(to, first, n);
  return to + n;
}

static uint64_t called[65536 / 64];

static int is_blank(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

/* A number as the "@" key takes it: blanks, one sign, digits. The number
 * keys' numbers need no reading: what they hold is neither an "@" nor a
 * quote, so passing over them byte by byte finds the same keys. */
static const unsigned char* number(const unsigned char* at, uint32_t* value) {
  while (is_blank(*at)) ++at;
  int negative = *at == '-';
  if (negative || *at == '+') ++at;
  uint32_t v = 0;
  while ((unsigned)(*at - '0') < 10) v = v * 10 + (uint32_t)(*at++ - '0');
  *value = negative ? 0u - v : v;
  return at;
}

int main(void) {
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = (char)('0' + i / 10);
    pairs[2 * i + 1] = (char)('0' + i % 10);
  }
  static unsigned char config[5660], status[151];
  int fd = open("CONFIG.DAT", O_RDWR | O_CLOEXEC);
  if (fd < 0) fail();
  ssize_t got = read(fd, config, sizeof config);
  if (got > 0 && pwrite(fd, config, (size_t)got, 0) != got) fail();
  close(fd);
  for (prefix = 0; prefix < 81 && config[204 + prefix] != 0; ++prefix) {
    path[prefix] = config[204 + prefix] == '\\' ? '/' : (char)config[204 + prefix];
  }

  if ((fd = open_data("STATUS.DAT", O_RDWR)) < 0) fail();
  if (read(fd, status, sizeof status) < 0) fail();
  close(fd);

  size_t length;
  int list = open_data("BBSDATA.IND", O_RDWR);
  if (list < 0) list = open_data("BBSDATA.NET", O_RDWR);
  if (list >= 0) {
    free(read_whole(list, &length, 0));
    if ((fd = open_data("CALLOUT.NET", O_RDWR)) >= 0) {
      unsigned char* text = read_whole(fd, &length, 32);
      const unsigned char *at = text, *end = text + length;
      /* Only two keys change the screen: "@", whose number is a called
       * system, and the quote, whose window is passed over so that an "@"
       * inside it counts for nothing. Every other byte is a plain one. */
      while (at < end) {
        unsigned char key = *at++;
        if (key == '"') {
          int n = 0;
          while (n < 19 && at[n] != '"') ++n;
          at += n + 1;
        } else if (key == '@') {
          uint32_t value;
          at = number(at, &value);
          called[(value & 0xFFFF) >> 6] |= (uint64_t)1 << (value & 63);
        }
      }
      free(text);
    }
  }

  unsigned char* contacts = NULL;
  size_t records = 0;
  if ((fd = open_data("CONTACT.NET", O_RDWR)) >= 0) {
    contacts = read_whole(fd, &length, 0);
    records = length / 34;
  }
  char* out = malloc(sizeof head + records * 96 + 256);
  if (out == NULL) fail();
  char* to = out;
  memcpy(to, head, sizeof head - 1);
  to += sizeof head - 1;
  int any = 0;
  for (size_t i = 0; i < records; ++i) {
    const unsigned char* c = contacts + 34 * i;
    uint32_t system = (uint32_t)(c[0] | c[1] << 8);
    uint32_t waiting =
        (uint32_t)c[30] | (uint32_t)c[31] << 8 | (uint32_t)c[32] << 16 | (uint32_t)c[33] << 24;
    if (waiting == 0 || !((called[system >> 6] >> (system & 63)) & 1)) continue;
    any = 1;
    /* The template holds the blanks of "%-5u" and "%7u": the system's
     * digits go at its start, the bytes' end at the second field's end. */
    memcpy(to, row, sizeof row - 1);
    char* field = to + sizeof ROW_LEFT - 1;
    if (system >= 10000) {
      memcpy(field, pairs + 2 * (system / 1000 % 100), 2);
      memcpy(field + 2, pairs + 2 * (system / 10 % 100), 2);
      field[4] = (char)('0' + system % 10);
    } else {
      char text[4];
      char* first = digits_before(text + 4, system);
      memcpy(field, first, (size_t)(text + 4 - first));
    }
    if (waiting < 10000000) {
      digits_before(field + 5 + sizeof ROW_MIDDLE - 1 + 7, waiting);
      to += sizeof row - 1;
    } else {
      to = right7(field + 5 + sizeof ROW_MIDDLE - 1, waiting);
      memcpy(to, row_right, sizeof row_right - 1);
      to += sizeof row_right - 1;
    }
  }
  if ((fd = open_data("DEAD.NET", O_RDONLY)) > 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) fail();
    close(fd);
    any = 1;
    memcpy(to, dead_label, sizeof dead_label - 1);
    to = right7(to + sizeof dead_label - 1, (uint64_t)st.st_size);
  }
  if (!any) {
    memcpy(to, "--NONE--", 8);
    to += 8;
  }
  memcpy(to, foot, sizeof foot - 1);
  to += sizeof foot - 1;
  for (const char* at = out; at < to;) {
    ssize_t w = write(1, at, (size_t)(to - at));
    if (w <= 0) fail();
    at += w;
  }
  free(out);
  free(contacts);
  return 0;
}
