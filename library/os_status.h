#pragma once
// English texts for the status codes that platform services return, for log
// messages.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new text for the code: its description when it is a known code, else the
// code's four bytes between single quotes when all four are printable ASCII
// (0x20 to 0x7E), else the code as a signed decimal number. Never null; the
// caller frees it with free().
char *ZemOsStatus_getText(int32_t status);

#ifdef __cplusplus
}
#endif
