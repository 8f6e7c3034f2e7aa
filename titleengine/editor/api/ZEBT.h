/* The title engine library's C interface for hosts: start-up and close, and
 * the functions that open a title page, list and replace its text fields,
 * render a preview, export and save the page and read a page file's preview
 * icon or embedded export image.
 *
 * Lifecycle: EBT_API_Open (or EBT_EarlyInit then EBT_LateInit) first, any
 * page calls, EBT_API_Close (or EBT_Close) last. Every call holds the
 * library's own recursive lock for its whole run, so calls from several
 * threads are serialised.
 *
 * Narrow paths and texts are UTF-8; wide ones are NUL-terminated UTF-16.
 * A returned HBITMAP belongs to the caller, who deletes it with DeleteObject.
 * Results: 0 success, -1 no such text field, -2 page file not readable,
 * 1 a page-file query found nothing (or the output could not be written). */
#ifndef ZEBT_H
#define ZEBT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEBT_API __attribute__((visibility("default")))

/* Start-up. commandLine: a null text makes the engine read the process's own
 * command line (its "prj:" and "bg:" tokens); any other text is read instead. */
ZEBT_API void EBT_EarlyInit(uint32_t edition, void* instance, intptr_t value, const char* commandLine);
/* hostWindow null: no edit view. */
ZEBT_API void EBT_LateInit(void* hostWindow, intptr_t hostValue);
ZEBT_API void EBT_Close(void);
/* The host's callback for an attribute it shows that changed (called with
 * 4186, on the thread of the call that changed it); null unregisters. */
ZEBT_API void EBT_RegisterNotifyUIAttributeChange(void (*callback)(uint32_t id));

ZEBT_API void EBT_API_Open(uint32_t width, uint32_t height);
ZEBT_API void EBT_API_Close(void);
ZEBT_API int32_t EBT_API_PageTemplateOpen(const char* path);
ZEBT_API int32_t EBT_API_PageTemplateOpenW(const uint16_t* path);
ZEBT_API int32_t EBT_API_PageTemplateSaveAs(const char* path, int exportOnSave);
ZEBT_API int32_t EBT_API_PageTemplateSaveAsW(const uint16_t* path, int exportOnSave);
ZEBT_API int32_t EBT_API_PageGetTextFieldCount(uint32_t* count);
ZEBT_API int32_t EBT_API_FieldGetTagFromName(const uint16_t* name, uint32_t* index);
/* name and text receive at most bufferLength - 1 units and a NUL; with a
 * bufferLength of 0 nothing is written to them. Null outputs are skipped. */
ZEBT_API int32_t EBT_API_FieldGetInfo(uint32_t index, uint32_t bufferLength, uint32_t* reserved0, uint16_t* name,
                                      uint16_t* text, uint32_t* top, uint32_t* left, uint32_t* width,
                                      uint32_t* height, uint32_t* extra1, uint32_t* extra2, uint32_t* extra3,
                                      uint32_t* layerValue, int* extra4, int* extra5);
ZEBT_API int32_t EBT_API_FieldReplaceText(uint32_t index, const uint16_t* text);
/* The field's whole text as EBT_API_FieldReplaceText takes it: from the
 * field's first non-empty paragraph to its last, paragraphs and line breaks
 * as LF. At most capacity - 1 units and a NUL are written (nothing with a
 * capacity of 0); *length (when given) gets the whole length. -1 for no such
 * field. */
ZEBT_API int32_t EBT_FieldGetWholeText(uint32_t index, uint16_t* text, uint32_t capacity, uint32_t* length);
/* A 32-bit top-down DIB section of the page over a grey checkerboard. */
ZEBT_API int32_t EBT_API_PageGetPreviewHBitmap(uint32_t width, uint32_t height, void** bitmap);
ZEBT_API int32_t EBT_API_PageExportAsPNG(const char* path);
ZEBT_API int32_t EBT_API_PageExportAsTGA(const char* path);
ZEBT_API int32_t EBT_API_PageExportAsTGAW(const uint16_t* path);
ZEBT_API int32_t EBT_API_FileGetEmbeddedPicon(const char* path, uint32_t width, uint32_t height, void** bitmap);
ZEBT_API int32_t EBT_API_FileGetEmbeddedPiconW(const uint16_t* path, uint32_t width, uint32_t height,
                                               void** bitmap);
ZEBT_API int32_t EBT_API_FileSaveEmbeddedExportFileAs(const char* pagePath, const char* outputPath);
ZEBT_API int32_t EBT_API_FileSaveEmbeddedExportFileAsW(const uint16_t* pagePath, const uint16_t* outputPath);

#ifdef __cplusplus
}
#endif

#endif
