/* The engine's C interface for the browser page. Lengths count characters
 * and travel as doubles, which JavaScript reads as plain numbers (exact far
 * beyond any page that fits in memory). Texts are UTF-8 and stay valid until
 * the next call that returns a text. */
#ifndef VELQOR_WEB_ENGINE_API_H
#define VELQOR_WEB_ENGINE_API_H

#include <stddef.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define VELQOR_API EMSCRIPTEN_KEEPALIVE
#else
#define VELQOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a page's characters are counted: a byte that begins no valid
 * character of the set counts one, as in the desktop tool. */
#define VELQOR_CHARSET_UTF8 0
#define VELQOR_CHARSET_GBK 1

typedef struct velqor_page velqor_page;

/* A page of `size` bytes for the caller to fill through velqor_page_data,
 * or NULL when the memory cannot be had. */
VELQOR_API velqor_page* velqor_page_new(size_t size);
VELQOR_API void velqor_page_free(velqor_page* page);
VELQOR_API unsigned char* velqor_page_data(velqor_page* page);
VELQOR_API size_t velqor_page_size(const velqor_page* page);

/* The page's length in characters of `charset`. */
VELQOR_API double velqor_page_length(const velqor_page* page, int charset);

/* Runs the four passes over the page in place and returns its length after
 * them, given its length before (as velqor_page_length counted it in the
 * same `charset`). Data and size then give the compacted bytes (the data
 * pointer may change). */
VELQOR_API double velqor_page_compact(velqor_page* page, double origLength, int charset);

/* "文件大小：N 字节" */
VELQOR_API const char* velqor_size_text(double length);

/* The question asked before saving, and its title "压缩信息". */
VELQOR_API const char* velqor_confirmation(double origLength, double compLength);
VELQOR_API const char* velqor_confirmation_title(void);

/* The percentage saved, as the question and velqor-compress's report give
 * it; 0 for an empty page. */
VELQOR_API int velqor_percent_saved(double origLength, double compLength);

#ifdef __cplusplus
}
#endif

#endif
