/*
 * Turns a 32-bit status code into a newly allocated text for log messages. A code is first looked
 * up in a constant table of known statuses. If it isn't there, its four bytes are tried as
 * characters, and if one of them isn't printable the code is written as a decimal number. The
 * three steps run in that order and the first that fits ends the call. The table is constant and
 * no other state is shared, so calls don't affect each other.
 */
#include "library/os_status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "type/contract.h"

ZEM_MODULE_DETAILS(ZemOsStatus, R"({"title":"ZemOsStatus","dependencies":["CoreFoundation.framework"]})")

namespace {

// One row of the table below. The texts are string literals that last as long as the program, so a
// row owns nothing and its text must not be freed. Each code appears in one row; with a duplicate,
// only the earlier row would be found.
struct KnownStatus {
  int32_t code;
  const char *text;
};

// The texts are kept exactly as callers and logs have always shown them.
constexpr KnownStatus kKnownStatuses[] = {
    {-10829, "The app cannot run simultaneously in two different sessions"},
    {-10828, "The Classic environment was required but is not available"},
    {-10827, "The executable is missing"},
    {-10826, "User doesn't have permission to launch the app (managed networks)"},
    {-10825, "The app cannot run on the current OS version"},
    {-10824, "The item contains no registration info"},
    {-10823, "The extension visibility on this item cannot be changed"},
    {-10822, "The server process (registration and recent items) is not available"},
    {-10821, "The app does not support this scheme"},
    {-10820,
     "One or more documents are of types (and/or one or more URLs are of schemes) not supported by the target "
     "application"},
    {-10819, "Not registered"},
    {-10818, "Attempted to launch an already launching application"},
    {-10817, "Data error"},
    {-10816, "Data too old"},
    {-10815, "Don't know anything about the type of the item"},
    {-10814, "Application not found (e.g., no application claims the file)"},
    {-10813, "Data unavailable (e.g., no kind string)"},
    {-10812, "Not initialized"},
    {-10811, "Item needs to be an application, but is not"},
    {-10810, "Unexpected internal error"},
    {-10666, "The app needs garbage collection, which is no longer supported"},
    {-10665, "The Rosetta environment was required not available"},
    {-10664, "The app is incompatible with the current OS"},
    {-10663, "The attribute is not settable"},
    {-10662, "An item attribute value could not be found with the specified name"},
    {-10661, "No compatible executable was found"},
    {-10660, "The app cannot be run when inside a Trash folder"},
    {-6692,
     "A scan hasn't completely traversed the CVBufferPool due to a concurrent operation. The client can retry the "
     "scan."},
    {-6691, "A CVBufferPool cannot be created with the given attributes."},
    {-6690,
     "The allocation for the buffer pool failed. Most likely because of lack of resources. Check if your "
     "parameters are in range."},
    {-6689,
     "The allocation request failed because it would have exceeded a specified allocation threshold (see "
     "kCVPixelBufferPoolAllocationThresholdKey)."},
    {-6684,
     "The Buffer cannot be used with Metal as either its size, pixelformat or attributes are not supported by "
     "Metal."},
    {-6683,
     "The Buffer cannot be used with OpenGL as either its size, pixelformat or attributes are not supported by "
     "OpenGL."},
    {-6682, "A CVBuffer cannot be created with the given attributes."},
    {-6681, "The requested size (most likely too big) is not supported for the CVBuffer type."},
    {-6680, "The requested pixelformat is not supported for the CVBuffer type."},
    {-6673, "The output callback is not set."},
    {-6672, "The CVDisplayLink has not been started."},
    {-6671, "The CVDisplayLink is already started and running."},
    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
    {-6663, "Unsupported."},
    {-6662, "The allocation for a buffer or buffer pool failed. Most likely because of lack of resources."},
    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
    {-43, "File not found"},
    {-37, "Bad file name"},
    {0, "(no error)"},
    {560100710, "Not enough buffer space."},
    {560226676, "The CMIOStream doesn't support the requested format."},
    {560227702, "The CMIODeviceID passed to the function doesn't map to a valid CMIODevice."},
    {560492391, "The requested operation can't be completed because the process doesn't have permission."},
    {560947818, "The CMIOObjectID passed to the function doesn't map to a valid CMIOObject."},
    {561211770, "An improperly sized buffer was provided when accessing the data of a property."},
    {561214578, "The CMIODeviceID passed to the function doesn't map to a valid CMIOStream."},
    {561214580, "Codec state error."},
    {1684369017, "The function call failed because because access been suspended by the system."},
    {1852797029, "The requested operation couldn't be completed."},
    {1920298528, "The function call requires that the hardware be stopped but it isn't."},
    {1937010544, "The function call requires that the hardware be running but it isn't."},
    {1970171760, "The device doesn't support the requested operation."},
    {2003329396, "The function call failed while doing something that doesn't provide any error messages."},
    {2003332927, "The object doesn't know about the property at the given address."},
};

// Printable ASCII, whatever the process locale says.
bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

// The table is searched before the bytes are looked at because some known codes also consist of
// four printable bytes; tried the other way round, those would come out as four quoted characters
// instead of their description.
char *ZemOsStatus_getText(int32_t status) {
  for (const KnownStatus &known : kKnownStatuses) {
    // A copy, because the caller frees the result and a literal can't be freed. The search is
    // linear, so the order of the rows doesn't matter. Status 0 ends here as "(no error)" and is
    // not printed as "0".
    if (known.code == status) return strdup(known.text);
  }
  // 12 bytes hold "'abcd'" and every 32-bit number with its sign.
  char *text = static_cast<char *>(calloc(12, 1));
  if (!text) return nullptr;
  // The shifts work on an unsigned value so that a negative status keeps its bit pattern: -50
  // becomes 0xFFFFFFCE.
  uint32_t bits = static_cast<uint32_t>(status);
  // Highest byte first, taken by shifting and not by copying memory, so the characters come out in
  // the same order on every byte order. 1633837924 is 0x61626364 and gives a, b, c, d.
  unsigned char bytes[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                            static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  // All four bytes must pass; one unprintable byte sends the whole code to the decimal form. Small
  // negative codes go that way, since their top byte is 0xFF.
  if (isPrintable(bytes[0]) && isPrintable(bytes[1]) && isPrintable(bytes[2]) && isPrintable(bytes[3])) {
    text[0] = '\'';
    // Bytes 1 to 4 lie between the quotes at 0 and 5. The terminator at 6 is the zero that calloc
    // left there, so a plain malloc would need it written here.
    memcpy(text + 1, bytes, 4);
    text[5] = '\'';
    return text;
  }
  // The longest result, "-2147483648", has 11 characters and fills the 12 bytes with its
  // terminator.
  snprintf(text, 12, "%d", static_cast<int>(status));
  return text;
}
