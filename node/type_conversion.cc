#include "node/type_conversion.h"

#include <string.h>

#include <string>

#include "framework/app.h"
#include "node/fetch.h"
#include "node/math_round.h"
#include "type/contract.h"

namespace {

// What the data's messages call it: the resource it was fetched from, when
// the fetch node made it.
std::string nameOf(const ZemData &data) {
  std::string url = zem::node::fetchedFrom(data.data);
  return url.empty() ? "The data" : "\"" + url + "\"";
}

}  // namespace

extern "C" {

// The text ends at the first NUL: a fetched file's data counts the NUL after
// its bytes.
void zem_type_data_text__nodeEvent(ZemData data, ZemText *text) {
  const uint64_t size = data.size > 0 ? static_cast<uint64_t>(data.size) : 0;
  *text = ZemText_makeFromData(data.data, size);
  if (!data.data || size == 0) return;
  // Bytes that are there but give no text are not UTF-8: say so, since
  // whatever shows the text otherwise just stays empty.
  if (!*text && data.data[0] != 0) {
    ZEM_LOG("Warning: %s isn't UTF-8 text, so it gives no text.", nameOf(data).c_str());
    return;
  }
  // Nor may a NUL inside the data drop what follows it unseen: the text is
  // what comes before it, and the log says how much was left out. NULs at
  // the end lose nothing; but NULs alone, more than the one a fetch adds,
  // are no text either.
  const auto *end = static_cast<const unsigned char *>(memchr(data.data, 0, size));
  if (!*text || !end) return;
  const auto *last = data.data + size;
  while (last > end + 1 && last[-1] == 0) --last;
  if (last > end + 1)
    ZEM_LOG("Warning: %s holds a NUL byte at byte %llu: the text ends there, and the %llu bytes after it are left "
            "out.",
            nameOf(data).c_str(), static_cast<unsigned long long>(end - data.data),
            static_cast<unsigned long long>(last - end - 1));
  else if (end == data.data && size > 1)
    ZEM_LOG("Warning: %s holds only NUL bytes, so it gives no text.", nameOf(data).c_str());
}

void zem_type_integer_real__nodeEvent(ZemInteger integer, ZemReal *real) { *real = static_cast<ZemReal>(integer); }

void zem_type_list_real_integer__nodeEvent(ZemList_ZemReal reals, ZemList_ZemInteger *integers) {
  const uint64_t count = ZemListGetCount_ZemReal(reals);
  *integers = ZemListCreateWithCount_ZemInteger(count, 0);
  const ZemReal *from = ZemListGetData_ZemReal(reals);
  ZemInteger *to = ZemListGetData_ZemInteger(*integers);
  if (!from || !to) return;
  for (uint64_t i = 0; i < count; ++i) to[i] = zem::node::roundToInteger(from[i]);
}

void zem_type_point2d_real_x__nodeEvent(ZemPoint2d xy, ZemReal *x) { *x = xy.x; }

void zem_type_point2d_real_y__nodeEvent(ZemPoint2d xy, ZemReal *y) { *y = xy.y; }

void zem_type_real_boolean__nodeEvent(ZemReal real, ZemBoolean *boolean) { *boolean = !ZemReal_areEqual(real, 0); }

void zem_type_real_point2d_x__nodeEvent(ZemReal x, ZemPoint2d *point2d) {
  *point2d = ZemPoint2d_make(static_cast<float>(x), 0);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_type_data_text,
                   R"({"title":"Convert Data to Text","keywords":["bytes","string","utf8","decode"],)"
                   R"("version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_type_integer_real,
                   R"({"title":"Convert Integer to Real Number","keywords":["number","float","double","cast"],)"
                   R"("version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_type_list_real_integer,
                   R"({"title":"Convert Real List to Integer List","keywords":["round","number","cast","list"],)"
                   R"("version":"1.0.1","description":"Outputs a list containing integer approximations of )"
                   R"(the input list's real numbers.  Real numbers are rounded to the nearest integer."})")
ZEM_MODULE_DETAILS(zem_type_point2d_real_x,
                   R"j({"title":"Convert 2D Point to Real (X)","keywords":["coordinate","horizontal","split"],)j"
                   R"("version":"1.0.1"})")
ZEM_MODULE_DETAILS(zem_type_point2d_real_y,
                   R"j({"title":"Convert 2D Point to Real (Y)","keywords":["coordinate","vertical","split"],)j"
                   R"("version":"1.0.1"})")
ZEM_MODULE_DETAILS(zem_type_real_boolean,
                   R"({"title":"Is Real Nonzero","keywords":["zero","boolean","true","false","cast"],)"
                   R"("version":"1.0.0"})")
ZEM_MODULE_DETAILS(zem_type_real_point2d_x,
                   R"j({"title":"Convert Real to 2D Point (X,0)","keywords":["coordinate","horizontal","make"],)j"
                   R"("version":"1.0.1"})")
