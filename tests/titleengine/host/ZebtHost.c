/* A C host of the title engine library: dlopens libZEBT.so alone, opens a
 * 640 x 480 page, opens a template, lists and replaces its fields, exports,
 * saves and closes.
 *   zebt_host LIB TEMPLATE OUT.png OUT.tga SAVED.pg EXPORTED.png [NAME=TEXT]...
 * Prints what it saw; exits 1 at the first unexpected answer. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "titleengine/editor/api/ZEBT.h"

/* Returns 1 from the enclosing function, so it belongs in main only. The message is evaluated
   after the condition has failed, which lets dlerror() report the dlopen that has just been tried.
   The do-while makes the macro a single statement. */
#define NEED(cond, what)                          \
  do {                                            \
    if (!(cond)) {                                \
      fprintf(stderr, "zebt_host: %s\n", (what)); \
      return 1;                                   \
    }                                             \
  } while (0)

/* Set by main before the first call of Sym, which looks names up in this handle only. */
static void* lib;
static void* Sym(const char* name) {
  void* p = dlsym(lib, name);
  if (!p) fprintf(stderr, "zebt_host: no %s\n", name);
  return p;
}

/* ASCII to UTF-16 with "\n" as a line feed. */
static void Wide(const char* text, uint16_t* out, size_t cap) {
  size_t n = 0;
  /* One unit is always kept back for the terminator, so longer text is cut without notice. The
     capacity must be at least 1. */
  for (; *text && n + 1 < cap; ++text) {
    /* text[0] is a backslash here, so text[1] is at worst the terminator, and a lone backslash at
       the end is copied as it stands. */
    if (text[0] == '\\' && text[1] == 'n') {
      out[n++] = '\n';
      ++text;
    } else {
      /* Without the cast, a byte above 127 would be sign-extended where char is signed. */
      out[n++] = (uint8_t)*text;
    }
  }
  out[n] = 0;
}

static void Print(const uint16_t* units) {
  for (; *units; ++units) putchar(*units < 128 ? (int)*units : '?');
}

int main(int argc, char** argv) {
  NEED(argc >= 7, "usage: zebt_host LIB TEMPLATE OUT.png OUT.tga SAVED.pg EXPORTED.png [NAME=TEXT]...");
  /* RTLD_NOW resolves the library's undefined functions at once, so a missing dependency shows up
     here and not in a later call. RTLD_LOCAL keeps its symbols out of the global scope, so they
     are reached through the handle. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  NEED(lib, dlerror());
  static const char* const names[] = {"EBT_EarlyInit", "EBT_LateInit", "EBT_Close", "EBT_API_Open", "EBT_API_Close",
                                      "EBT_API_PageTemplateOpen", "EBT_API_PageTemplateOpenW",
                                      "EBT_API_PageTemplateSaveAs", "EBT_API_PageTemplateSaveAsW",
                                      "EBT_API_PageGetTextFieldCount", "EBT_API_FieldGetTagFromName",
                                      "EBT_API_FieldGetInfo", "EBT_API_FieldReplaceText",
                                      "EBT_API_PageGetPreviewHBitmap", "EBT_API_PageExportAsPNG",
                                      "EBT_API_PageExportAsTGA", "EBT_API_PageExportAsTGAW",
                                      "EBT_API_FileGetEmbeddedPicon", "EBT_API_FileGetEmbeddedPiconW",
                                      "EBT_API_FileSaveEmbeddedExportFileAs", "EBT_API_FileSaveEmbeddedExportFileAsW"};
  /* Each function called through a pointer from this list is known to exist from here on. The W
     variants and the Init names are checked for presence only. */
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) NEED(Sym(names[i]), "missing export");
  /* A C++ mangled name stands for the library's internals, which must stay hidden from hosts. */
  NEED(!dlsym(lib, "_ZN8CGEditor7NewPageEiidd"), "internal symbols are exported");

  /* Within main these locals hide any C library functions called open and close; fopen and fclose
     are unaffected. */
  void (*open)(uint32_t, uint32_t) = (void (*)(uint32_t, uint32_t))Sym("EBT_API_Open");
  void (*close)(void) = (void (*)(void))Sym("EBT_API_Close");
  int32_t (*templateOpen)(const char*) = (int32_t(*)(const char*))Sym("EBT_API_PageTemplateOpen");
  int32_t (*saveAs)(const char*, int) = (int32_t(*)(const char*, int))Sym("EBT_API_PageTemplateSaveAs");
  int32_t (*count)(uint32_t*) = (int32_t(*)(uint32_t*))Sym("EBT_API_PageGetTextFieldCount");
  int32_t (*tag)(const uint16_t*, uint32_t*) = (int32_t(*)(const uint16_t*, uint32_t*))Sym("EBT_API_FieldGetTagFromName");
  int32_t (*info)(uint32_t, uint32_t, uint32_t*, uint16_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, int*, int*) =
      (int32_t(*)(uint32_t, uint32_t, uint32_t*, uint16_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                  uint32_t*, uint32_t*, uint32_t*, uint32_t*, int*, int*))Sym("EBT_API_FieldGetInfo");
  int32_t (*replace)(uint32_t, const uint16_t*) = (int32_t(*)(uint32_t, const uint16_t*))Sym("EBT_API_FieldReplaceText");
  int32_t (*png)(const char*) = (int32_t(*)(const char*))Sym("EBT_API_PageExportAsPNG");
  int32_t (*tga)(const char*) = (int32_t(*)(const char*))Sym("EBT_API_PageExportAsTGA");
  int32_t (*preview)(uint32_t, uint32_t, void**) = (int32_t(*)(uint32_t, uint32_t, void**))Sym("EBT_API_PageGetPreviewHBitmap");
  int32_t (*picon)(const char*, uint32_t, uint32_t, void**) =
      (int32_t(*)(const char*, uint32_t, uint32_t, void**))Sym("EBT_API_FileGetEmbeddedPicon");
  int32_t (*extract)(const char*, const char*) = (int32_t(*)(const char*, const char*))Sym("EBT_API_FileSaveEmbeddedExportFileAs");

  open(640, 480);
  /* The environment variable is optional. When set, it names a file that must exist once the
     library has been opened and be gone after the close. */
  const char* marker = getenv("ZEBT_MARKER");
  if (marker) {
    FILE* f = fopen(marker, "rb");
    unsigned char bytes[4] = {0};
    /* Up to four bytes are read although two are expected, so a longer file fails the check as
       well. */
    size_t got = f ? fread(bytes, 1, sizeof bytes, f) : 0;
    if (f) fclose(f);
    NEED(got == 2 && bytes[0] == 1 && bytes[1] == 0, "the start-up marker is not 01 00");
  }
  /* A failed open must leave the library usable, because the real template is opened right after
     it. */
  NEED(templateOpen("/nonexistent/page.pg") == -2, "a missing page opens");
  NEED(templateOpen(argv[2]) == 0, "the template does not open");
  uint32_t n = 0;
  NEED(count(&n) == 0, "field count");
  printf("fields %u\n", n);
  for (uint32_t i = 0; i < n; ++i) {
    /* Both buffers hold 260 units, the capacity passed to info. */
    uint16_t name[260], text[260];
    /* r0 starts at 7, so finding 0 afterwards proves that info wrote it. */
    uint32_t r0 = 7, top, left, w, h, e1, e2, e3, lv;
    int e4, e5;
    NEED(info(i, 260, &r0, name, text, &top, &left, &w, &h, &e1, &e2, &e3, &lv, &e4, &e5) == 0, "field info");
    NEED(r0 == 0 && e1 == 128 && e2 == 9999 && e3 == 0 && e4 == 1 && e5 == 0, "fixed answers");
    printf("field %u name \"", i);
    Print(name);
    printf("\" text \"");
    Print(text);
    printf("\" box %u %u %u %u valign %u\n", top, left, w, h, lv);
  }
  {
    /* Filled with ones, so a zero in the first unit shows that the name is emptied even on
       failure. Index n is the first one past the end, and this call passes null for every other
       output. */
    uint16_t name[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    NEED(info(n, 8, NULL, name, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) == -1 && name[0] == 0,
         "a field past the count");
  }
  for (int a = 7; a < argc; ++a) {
    /* The first '=' ends the name, so the replacement text may contain further ones but a field
       name cannot. */
    const char* eq = strchr(argv[a], '=');
    NEED(eq, "replacement without '='");
    char key[256];
    size_t k = (size_t)(eq - argv[a]);
    /* Strictly less than, which leaves room for the terminator added below. */
    NEED(k < sizeof key, "long name");
    memcpy(key, argv[a], k);
    key[k] = 0;
    uint16_t wname[256], wtext[1024];
    Wide(key, wname, 256);
    Wide(eq + 1, wtext, 1024);
    uint32_t index = 12345;
    /* The text is replaced by index, so the name has to be looked up first. */
    NEED(tag(wname, &index) == 0, "field name not found");
    NEED(replace(index, wtext) == 0, "replace");
    printf("replace \"%s\" index %u\n", key, index);
  }
  {
    uint16_t unknown[] = {'n', 'o', ' ', 's', 'u', 'c', 'h', 0};
    uint32_t index = 5;
    /* The preset 5 has to be overwritten with 0xFFFFFFFF; leaving the old value would pass for a
       valid index. */
    NEED(tag(unknown, &index) == -1 && index == 0xFFFFFFFFu, "an unknown name");
    NEED(replace(n, unknown) == -1, "replace past the count");
  }
  png(argv[3]);
  tga(argv[4]);
  /* The saved page is read again by extract below, so it has to be written first. */
  NEED(saveAs(argv[5], 1) == 0, "save");
  void* bitmap = NULL;
  NEED(preview(160, 120, &bitmap) == 0 && bitmap, "preview bitmap");
  {
    /* The bitmap belongs to the GDI stand-in the library loaded with it: the
     * host deletes it there, once. */
    int32_t (*del)(void*) = (int32_t(*)(void*))dlsym(lib, "_Z12DeleteObjectPv");
    NEED(del, "no DeleteObject beside the library");
    /* The first delete must succeed and the second must fail, which shows that the handle was live
       and released exactly once. */
    NEED(del(bitmap) != 0, "the preview bitmap is unknown to the GDI");
    NEED(del(bitmap) == 0, "the preview bitmap was deleted twice");
  }
  NEED(extract(argv[5], argv[6]) == 0, "embedded export image");
  /* The template given on the command line must therefore carry no export image, unlike the page
     saved above. */
  NEED(extract(argv[2], argv[6]) == 1, "a template without an export image");
  void* icon = NULL;
  NEED(picon(argv[2], 0, 0, &icon) == 0 && icon, "preview icon of another page");
  /* icon still holds the previous result, so the check for null shows that a failure clears the
     output. */
  NEED(picon("/nonexistent/page.pg", 0, 0, &icon) == 1 && !icon, "preview icon of a missing page");
  close();
  if (marker) {
    FILE* f = fopen(marker, "rb");
    if (f) fclose(f);
    /* Tested after fclose, so that the file is not left open when the check fails. */
    NEED(!f, "the start-up marker outlives the close");
  }
  /* The function pointers taken from the library are dead after this, so it has to come after the
     last call. */
  dlclose(lib);
  printf("closed\n");
  return 0;
}
